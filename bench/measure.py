#!/usr/bin/env python3
"""Runs the program on pseudo-terminals and headless, and prints every figure
with its goal beside it: one line each (figure, value, goal, met/missed).

    measure.py PROGRAM BENCH_BUILD_DIR

The frames the program sends are read back by BENCH_BUILD_DIR/terminal_bytes
(the tests' VT interpreter), which also prices their lower bound.
Nothing here asserts: the figures are printed for a person to read.
"""

import fcntl
import json
import os
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

TERM = os.environ.get("BENCH_TERM", "xterm-256color")
ANSWERS = ["Zero Cool", "Dade Murphy", "18", "555-0199", "1 Main St", "Apt 2", "none", "CODER"]
PROMPT = "Press any key to exit this dump!"
CLOSING_LINES = {
    1: "                 E-MAiL ThE App.TxT FiLE To [VExOr] At VOrN",
    2: "                           OR Orin aT DusKY BArN           ",
    3: "Thanx go to",
    4: "Halvard coded the display routines",
    5: "Vexor/SBL made the group",
}
BANNER = {1: "sTRoBeLiTeS AppLAcTiON", 2: "EMAiL ApP.TxT TO [VEXOR] iN VORN",
          3: "PRESDENT = MoRdeN7", 4: "ViCE PRESDENT = Orin"}

results = []  # (figure, value, goal, verdict)
TERMINAL_BYTES = None  # the frames' reader, in the benchmark's build folder (set by main)


def figure(name, value, goal, met):
    verdict = "n/a" if met is None else ("met" if met else "MISSED")
    results.append((name, value, goal, verdict))
    print("%-52s %-30s goal %-16s %s" % (name, value, goal, verdict), flush=True)


def note(text):
    print("    " + text, flush=True)


def term_env():
    env = {k: v for k, v in os.environ.items() if k not in ("COLORTERM", "NO_COLOR", "LC_ALL", "LC_CTYPE")}
    env.update(TERM=TERM, LANG="C.UTF-8")
    return env


class PtyRun:
    """A program on a new 80 x 25 pseudo-terminal, its output read as it comes."""

    def __init__(self, argv, cwd, stderr=None):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

        def take_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(argv, cwd=cwd, env=term_env(), stdin=slave, stdout=slave,
                                     stderr=stderr if stderr is not None else slave,
                                     start_new_session=True, preexec_fn=take_terminal)
        os.close(slave)
        self.chunks = []  # (monotonic time, bytes)
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.chunks.append((time.monotonic(), data))

    def sent(self, text):
        """Whether the program has sent this text (drawn in one colour, its
        glyphs go out one after the other)."""
        return text.encode() in self.output()

    def output(self):
        with self.lock:
            return b"".join(d for _, d in self.chunks)

    def last_output_time(self):
        with self.lock:
            return self.chunks[-1][0] if self.chunks else 0.0

    def count(self):
        with self.lock:
            return len(self.chunks)

    def wait_for(self, predicate, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return True
            time.sleep(0.01)
        raise RuntimeError("timed out waiting for the program; its last output: %r" % self.output()[-400:])

    def settle(self, quiet=0.4, after_count=None, timeout=30.0):
        """Waits for new output (past after_count chunks), then for `quiet` seconds without any."""
        if after_count is not None:
            self.wait_for(lambda: self.count() > after_count, timeout)
        self.wait_for(lambda: time.monotonic() - self.last_output_time() >= quiet, timeout)

    def send(self, data):
        os.write(self.master, data)

    def close(self):
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        try:
            os.close(self.master)
        except OSError:
            pass


def drive_to_closing(run, answers=ANSWERS):
    """Answers the eight questions as a person would, each once its screen is still."""
    run.wait_for(lambda: run.sent("HANDLE:"))
    run.settle()
    for i, answer in enumerate(answers):
        n = run.count()
        run.send(answer.encode())
        run.settle(0.3, after_count=n)
        n = run.count()
        run.send(b"\r")
        if i + 1 < len(answers):
            run.settle(0.4, after_count=n)
    run.wait_for(lambda: run.sent(PROMPT))


def parse_writes(trace_path):
    """The bytes of every write system call on a terminal, in order, from an
    strace -y -xx log (the program writes through a descriptor of its own)."""
    writes = []
    pattern = re.compile(r'^(?:\d+ +)?write\((\d+)<((?:\\x[0-9a-f]{2})*)>, "((?:\\x[0-9a-f]{2})*)"(?:\.\.\.)?, '
                         r'(\d+)\) += (-?\d+)')
    with open(trace_path) as f:
        for line in f:
            m = pattern.match(line)
            if m and bytes.fromhex(m.group(2).replace("\\x", "")).startswith(b"/dev/pts/"):
                data = bytes.fromhex(m.group(3).replace("\\x", ""))
                writes.append(data[:max(0, int(m.group(5)))])
    return writes


# --- 1. terminal output ---

KINDS = ("glyph", "colour", "motion", "other")


def frames_of_program(program, work):
    """The program's frames in a file for terminal_bytes, and what that makes of
    each: bytes sent and bound by kind, cursor shown, the rows' text after it."""
    trace = os.path.join(work, "frames.trace")
    run = PtyRun(["strace", "-o", trace, "-y", "-xx", "-s", "1000000", "-e", "trace=write", "-e", "signal=none",
                  program], work)
    try:
        drive_to_closing(run)
        time.sleep(0.3)
        run.send(b"x")
    finally:
        run.close()
    frames = os.path.join(work, "frames")
    with open(frames, "wb") as f:
        for w in parse_writes(trace):
            f.write(b"%d\n" % len(w) + w)
    out = subprocess.run([TERMINAL_BYTES, frames], capture_output=True, text=True, check=True).stdout
    lines = [json.loads(line) for line in out.splitlines()]
    return frames, lines[:-1], lines[-1]["errors"]


def section_bounds(states):
    """Frame indexes of the first question screen and the closing screen."""
    n = len(states)
    first_end = next(i for i in range(n) if states[i]["visible"] and states[i]["rows"][4].startswith("HANDLE:"))
    pos8 = next(i for i in range(n) if states[i]["rows"][5].startswith("POSiTiON:"))
    closing_start = next(i for i in range(pos8 + 1, n) if states[i]["rows"][5].strip() == "")
    closing_end = next(i for i in range(closing_start, n) if PROMPT in states[i]["rows"][12])
    return (0, first_end), (closing_start, closing_end)


def measure_section(states, span):
    a, b = span
    sent = dict.fromkeys(KINDS, 0)
    bound = dict.fromkeys(KINDS, 0)
    for state in states[a:b + 1]:
        for k, s, l in zip(KINDS, state["sent"], state["bound"]):
            sent[k] += s
            bound[k] += l
    return sent, bound, b + 1 - a


def peer_script(frames, span, path):
    """The same frames for the ncurses peer: before the span, the screen as it stood; then
    for every frame the cells that changed, the cursor, and a refresh."""
    subprocess.run([TERMINAL_BYTES, frames, "--peer", str(span[0]), str(span[1]), path], check=True)


def peer_bytes(peer, script, work):
    trace = script + ".trace"
    run = PtyRun(["strace", "-o", trace, "-xx", "-s", "1000000", "-e", "trace=write", "-e", "signal=none",
                  peer, script], work, stderr=subprocess.DEVNULL)
    run.close()
    pattern = re.compile(r'^write\((\d+), "((?:\\x[0-9a-f]{2})*)"(?:\.\.\.)?, (\d+)\) += (-?\d+)')
    marks, total, counting = 0, 0, False
    with open(trace) as f:
        for line in f:
            m = pattern.match(line)
            if not m:
                continue
            if int(m.group(1)) == 2:
                marks += 1
                counting = marks == 1
                continue
            if int(m.group(1)) == 1 and counting:
                total += max(0, int(m.group(4)))
    return total


def terminal_output(program, peer, work):
    frames_path, states, errors = frames_of_program(program, work)
    first, closing = section_bounds(states)
    # The rows come without their trailing blanks.
    ok_first = all(states[first[1]]["rows"][r - 1].startswith(t.rstrip()) for r, t in BANNER.items())
    ok_closing = all(states[closing[1]]["rows"][r - 1].startswith(t.rstrip()) for r, t in CLOSING_LINES.items())
    for name, span, ok in (("first question screen", first, ok_first), ("closing screen", closing, ok_closing)):
        sent, bound, frames = measure_section(states, span)
        total, least = sum(sent.values()), sum(bound.values())
        ratio = total / least
        figure("Terminal, %s: bytes / bound" % name, "%d / %d B = %.3fx" % (total, least, ratio),
               "<= 1.25x", ratio <= 1.25)
        note("%d frames; sent glyph %d colour %d motion %d other %d; bound glyph %d colour %d motion %d "
             "other %d" % (frames, sent["glyph"], sent["colour"], sent["motion"], sent["other"],
                           bound["glyph"], bound["colour"], bound["motion"], bound["other"]))
        if not ok:
            note("the terminal did not show the expected text at the end of this screen")
        script = os.path.join(work, name.replace(" ", "_") + ".peer")
        peer_script(frames_path, span, script)
        theirs = peer_bytes(peer, script, work)
        figure("Terminal, %s: bytes vs ncurses" % name, "%d vs %d B = %.3fx" % (total, theirs, total / theirs),
               "< ncurses", total < theirs)
    if errors:
        note("interpreter found unexpected output: %s" % "; ".join(sorted(set(errors))[:5]))


# --- 2. idle cost ---

def proc_sample(pid):
    with open("/proc/%d/schedstat" % pid) as f:
        cpu_ns = int(f.read().split()[0])
    switches = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches"):  # each sleep ended: a wake-up
                switches += int(line.split()[1])
    return time.monotonic(), cpu_ns, switches


def window(run, seconds):
    pid = run.proc.pid
    t0, cpu0, sw0 = proc_sample(pid)
    time.sleep(seconds)
    t1, cpu1, sw1 = proc_sample(pid)
    with run.lock:
        data = b"".join(d for t, d in run.chunks if t0 < t <= t1)
    dt = t1 - t0
    return {"cpu": (cpu1 - cpu0) / 1e9 / dt * 100, "bytes": len(data) / dt, "wakeups": (sw1 - sw0) / dt,
            # a colour set, not the reset to the terminal's own colours each pause ends in
            "colours": len(re.findall(rb"\x1b\[[0-9;]*[1-9][0-9;]*m", data)) / dt}


def idle_cost(program, work):
    run = PtyRun([program], work)
    try:
        run.wait_for(lambda: run.sent("HANDLE:"))
        run.settle(0.5)
        line = window(run, 3.0)
        drive_to_closing(run)
        time.sleep(0.5)
        closing = window(run, 3.0)
        start = time.monotonic()
        run.send(b"x")
        run.proc.wait(timeout=10)
        key_ms = (time.monotonic() - start) * 1000
    finally:
        run.close()
    figure("Idle, line input: processor", "%.3f %% of a core" % line["cpu"], "< 1 %", line["cpu"] < 1)
    figure("Idle, line input: bytes sent", "%.1f B/s" % line["bytes"], "0 B/s", line["bytes"] == 0)
    figure("Idle, line input: wake-ups", "%.1f /s" % line["wakeups"], "(as few as can be)", None)
    figure("Idle, closing wait: processor", "%.3f %% of a core" % closing["cpu"], "< 5 %", closing["cpu"] < 5)
    figure("Idle, closing wait: bytes sent", "%.0f B/s" % closing["bytes"], "< 65536 B/s",
           closing["bytes"] < 65536)
    figure("Idle, closing wait: wake-ups", "%.1f /s" % closing["wakeups"], "(one a frame)", None)
    figure("Idle, closing wait: prompt colour changes", "%.1f /s" % closing["colours"], ">= 20 /s",
           closing["colours"] >= 20)
    figure("Idle, closing wait: key to exit", "%.1f ms" % key_ms, "< 50 ms", key_ms < 50)


# --- 7. telnet callers ---

IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
BINARY, ECHO, SGA, TTYPE, NAWS = 0, 1, 3, 24, 31


class TelnetRun:
    """The program served to a telnet caller over the loopback, the accepted
    connection its standard input and output as inetd hands it over. This side
    negotiates as a BBS terminal (type ANSI, 80 x 25) or, with answer=False,
    answers nothing, as a raw client."""

    def __init__(self, program, cwd, answer=True, socat=None):
        """socat: the options of a socat listener to serve the program
        through instead (the connection is then socat's, and the program's a
        socket pair)."""
        self.answer = answer
        if socat is not None:
            port = free_port()
            self.start = time.monotonic()
            self.proc = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr%s" % (port, socat),
                                          "EXEC:" + program], cwd=cwd, stderr=subprocess.DEVNULL,
                                         start_new_session=True)
            deadline = time.monotonic() + 10
            while True:
                try:
                    self.sock = socket.create_connection(("127.0.0.1", port))
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.01)
        else:
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            self.sock = socket.create_connection(listener.getsockname())
            connection, _ = listener.accept()
            listener.close()
            self.start = time.monotonic()
            self.proc = subprocess.Popen([program], cwd=cwd, stdin=connection, stdout=connection,
                                         stderr=subprocess.DEVNULL, start_new_session=True)
            connection.close()
        self.chunks = []  # (monotonic time, data bytes)
        self.received = 0  # every byte, commands included
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _reply(self, verb, option):
        if not self.answer:
            return
        if verb == WILL:
            self.sock.sendall(bytes([IAC, DO if option in (BINARY, ECHO, SGA) else DONT, option]))
        elif verb == DO and option in (BINARY, TTYPE, NAWS):
            self.sock.sendall(bytes([IAC, WILL, option]))
            if option == NAWS:
                self.sock.sendall(bytes([IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE]))
        elif verb == DO:
            self.sock.sendall(bytes([IAC, WONT, option]))

    def _read(self):
        state, verb, sub = "data", 0, bytearray()
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            now = time.monotonic()
            out = bytearray()
            for b in data:
                if state == "data":
                    if b == IAC:
                        state = "iac"
                    else:
                        out.append(b)
                elif state == "iac":
                    state = "data"
                    if b == IAC:
                        out.append(b)
                    elif b in (WILL, WONT, DO, DONT):
                        state, verb = "option", b
                    elif b == SB:
                        state, sub = "sub", bytearray()
                elif state == "option":
                    state = "data"
                    self._reply(verb, b)
                elif state == "sub":
                    if b == IAC:
                        state = "subiac"
                    else:
                        sub.append(b)
                else:
                    state = "sub" if b == IAC else "data"
                    if b == SE and bytes(sub) == bytes([TTYPE, 1]) and self.answer:
                        self.sock.sendall(bytes([IAC, SB, TTYPE, 0]) + b"ANSI" + bytes([IAC, SE]))
            with self.lock:
                self.received += len(data)
                if out:
                    self.chunks.append((now, bytes(out)))

    # What window() and the waits need of a run, as a run on a terminal has it.
    sent = PtyRun.sent
    output = PtyRun.output
    last_output_time = PtyRun.last_output_time
    count = PtyRun.count
    wait_for = PtyRun.wait_for
    settle = PtyRun.settle

    def first_data_ms(self):
        with self.lock:
            return (self.chunks[0][0] - self.start) * 1000 if self.chunks else float("nan")

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
            self.sock.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def telnet_cost(program, work):
    run = TelnetRun(program, work)
    try:
        run.wait_for(lambda: run.sent("HANDLE:"))
        run.settle(0.5)
        first_ms = run.first_data_ms()
        with run.lock:
            screen_bytes = run.received
        line = window(run, 3.0)
        start = time.monotonic()
        run.sock.shutdown(socket.SHUT_RDWR)  # the reader thread still holds the socket: close alone sends nothing
        run.proc.wait(timeout=10)
        hang_up_ms = (time.monotonic() - start) * 1000
    finally:
        run.close()
    silent = TelnetRun(program, work, answer=False)
    try:
        silent.wait_for(lambda: silent.sent("HANDLE:"))
        silent_ms = silent.first_data_ms()
    finally:
        silent.close()
    figure("Telnet: start to first frame, BBS client", "%.1f ms" % first_ms, "< 50 ms", first_ms < 50)
    figure("Telnet: start to first frame, silent client", "%.0f ms" % silent_ms, "<= 1100 ms (the wait)",
           silent_ms <= 1100)
    figure("Telnet: first question screen, all bytes", "%d B" % screen_bytes, "(reported)", None)
    figure("Telnet, line input: processor", "%.3f %% of a core" % line["cpu"], "< 1 %", line["cpu"] < 1)
    figure("Telnet, line input: bytes sent", "%.1f B/s" % line["bytes"], "0 B/s", line["bytes"] == 0)
    figure("Telnet, line input: wake-ups", "%.1f /s" % line["wakeups"], "(as few as can be)", None)
    figure("Telnet: hang-up to exit", "%.1f ms" % hang_up_ms, "< 100 ms", hang_up_ms < 100)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


ECHO_KEYS = 200
ECHO_WINDOW = 0.1  # seconds after each key in which its echo is collected


def echo_times(run):
    """Milliseconds from each key sent to the last byte of what the program
    sends back for it (the line input waiting sends nothing else: the
    echo, then the terminal's own colours back), ECHO_KEYS keys each
    ECHO_WINDOW apart."""
    times = []
    for i in range(ECHO_KEYS):
        with run.lock:
            before = len(run.chunks)
        sent = time.monotonic()
        run.sock.sendall(bytes([ord("a") + i % 26]))
        time.sleep(ECHO_WINDOW)
        with run.lock:
            if len(run.chunks) > before:
                times.append((run.chunks[-1][0] - sent) * 1000)
    return sorted(times)


def percentile(values, p):
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def telnet_echo(program, work):
    """Key to echo over the loopback: the connection handed to the program,
    and through socat (the README's line, with its nodelay)."""
    ways = [("connection handed over", None)]
    if shutil.which("socat"):
        ways.append(("through socat", ",nodelay"))
    for name, socat in ways:
        run = TelnetRun(program, work, socat=socat)
        try:
            run.wait_for(lambda: run.sent("HANDLE:"))
            run.settle(0.5)
            times = echo_times(run)
        finally:
            run.close()
        if len(times) < ECHO_KEYS:
            figure("Telnet: key to echo, %s" % name, "%d of %d keys echoed" % (len(times), ECHO_KEYS),
                   "< 5 ms (99th)", False)
            continue
        median, p99 = percentile(times, 50), percentile(times, 99)
        figure("Telnet: key to echo, %s" % name, "%.2f ms median, %.2f ms 99th, %.2f ms worst" %
               (median, p99, times[-1]), "< 5 ms (99th)", p99 < 5)


def telnet_flood(program, work):
    """A caller that floods the first question with keys: the program's
    processor time for each byte taken, for 1 MiB and 8 MiB, each followed
    by an Enter and timed to the second question. Then 1 MiB followed by a
    Ctrl-C: the time from the Ctrl-C's send to the "*Break*" coming back."""
    block = bytes(ord("a") + i % 26 for i in range(65536))
    for mib, goal in ((1, 100), (8, None)):
        flood = mib * 1024 * 1024
        run = TelnetRun(program, work)
        try:
            run.wait_for(lambda: run.sent("HANDLE:"))
            run.settle(0.5)
            _, cpu0, _ = proc_sample(run.proc.pid)
            for _ in range(flood // len(block)):
                run.sock.sendall(block)
            run.sock.sendall(b"\r")
            run.wait_for(lambda: run.sent("NAME:"), timeout=120)
            _, cpu1, _ = proc_sample(run.proc.pid)
        finally:
            run.close()
        per_byte = (cpu1 - cpu0) / flood
        figure("Telnet: flood of keys, processor per byte (%d MiB)" % mib, "%.0f ns" % per_byte,
               "<= %d ns" % goal if goal else "(reported)", per_byte <= goal if goal else None)
    times = []
    for _ in range(5):
        run = TelnetRun(program, work)
        try:
            run.wait_for(lambda: run.sent("HANDLE:"))
            run.settle(0.3)
            for _ in range(16):
                run.sock.sendall(block)
            run.sock.sendall(b"\x03")
            sent = time.monotonic()
            run.wait_for(lambda: run.sent("*Break*"), timeout=30)
            with run.lock:
                arrived = next((t for t, _ in run.chunks if t >= sent and b"*Break*" in
                                b"".join(d for u, d in run.chunks if u <= t)), time.monotonic())
            times.append((arrived - sent) * 1000)
        finally:
            run.close()
    figure("Telnet: Ctrl-C after a 1 MiB flood to *Break*", "%.1f ms median, %.1f ms worst of %d" %
           (statistics.median(times), max(times), len(times)), "<= 50 ms", max(times) <= 50)


def telnet_scale(program, work):
    """1,000 telnet callers at once through socat against one alone (scale.py)."""
    if not shutil.which("socat"):
        figure("Telnet: 1000 callers through socat", "no socat", "", None)
        return
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import scale
    alone = scale.serve(program, 1, work)
    many = scale.serve(program, 1000, work)
    figure("Telnet, 1000 callers: served", "%d of 1000 (client in %d processes)" % (many["served"], many["workers"]),
           "all", many["served"] == 1000)
    figure("Telnet, 1000 callers: first screen", "%.2f s median, %.2f s worst (alone %.2f s)" %
           (many["first_median"], many["first_worst"], alone["first_median"]), "(reported)", None)
    figure("Telnet, 1000 callers: key to echo", "%.2f ms median, %.2f ms 99th (alone %.2f / %.2f)" %
           (many["echo_median"], many["echo_p99"], alone["echo_median"], alone["echo_p99"]), "< 5 ms (99th)",
           many["echo_p99"] < 5)
    figure("Telnet, 1000 callers: keys echoed", "%d of %d" % (many["echoes"], many["keys"]), "all",
           many["echoes"] == many["keys"])
    figure("Telnet, 1000 callers: private memory per run", "%.0f KiB median of %d" %
           (many["memory_median"], many["runs"]), "(reported)", None)


# --- 3 and 4. the record, start-up and size ---

def headless(program, spawner, work):
    input_path = os.path.join(work, "answers.txt")
    with open(input_path, "w") as f:
        f.write("".join(a + "\n" for a in ANSWERS))
    runs_dir = os.path.join(work, "headless")
    os.mkdir(runs_dir)
    runs = int(os.environ.get("BENCH_RUNS", "51"))
    out = subprocess.run([spawner, str(runs), runs_dir, input_path, program, "0", str(1 << 30)],
                         capture_output=True, text=True, check=True).stdout
    kinds = {}
    for line in out.splitlines():
        fields = dict(kv.split("=") for kv in line.split())
        kinds[int(fields["size"])] = fields
    empty, big = kinds[0], kinds[1 << 30]
    ratio = float(big["median_us"]) / float(empty["median_us"])
    figure("Record: headless run, empty APP.TXT", "%.2f ms median" % (float(empty["median_us"]) / 1000),
           "(reference)", None)
    figure("Record: headless run, 1 GiB sparse APP.TXT", "%.2f ms median" % (float(big["median_us"]) / 1000),
           "(reference)", None)
    figure("Record: wall-time ratio 1 GiB / empty", "%.3f" % ratio, "< 1.2", ratio < 1.2)
    if int(empty["failures"]) or int(big["failures"]):
        note("runs that did not exit 0: %s empty, %s 1 GiB" % (empty["failures"], big["failures"]))

    # The system calls of a commit: from taking the lock to giving it back.
    for label, size in (("empty", 0), ("1 GiB", 1 << 30)):
        d = os.path.join(work, "strace-" + str(size))
        os.mkdir(d)
        with open(os.path.join(d, "APP.TXT"), "wb") as f:
            f.truncate(size)
        trace = os.path.join(d, "trace")
        with open(input_path) as stdin:
            subprocess.run(["strace", "-o", trace, "setsid", program], cwd=d, stdin=stdin,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        calls = []
        with open(trace) as f:
            lines = f.read().splitlines()
        inside = False
        for line in lines:
            name = line.split("(")[0].split()[-1] if "(" in line else ""
            if "F_OFD_SETLK" in line and "F_WRLCK" in line:
                inside = True
            if inside:
                calls.append(name)
            if inside and "F_UNLCK" in line:
                break
        reads = [i for i, l in enumerate(lines) if re.match(r"^(\d+ +)?read\(0,", l)]
        tail = len(lines) - 1 - reads[-1] if reads else 0
        figure("Record: system calls of a commit (%s)" % label, "%d" % len(calls), "(reported)", None)
        note(" ".join(calls) + "; %d calls from the last read of input to the end" % tail)

    # Commits that meet: 32 runs finishing at once against 32 one after another.
    race_dir = os.path.join(work, "race")
    os.mkdir(race_dir)
    out = subprocess.run([spawner, "--together", "7", "32", race_dir, input_path, program],
                         capture_output=True, text=True, check=True).stdout
    rounds = [dict(kv.split("=") for kv in line.split()) for line in out.splitlines()]
    serial = statistics.median(float(r["serial_us"]) for r in rounds)
    together = statistics.median(float(r["together_us"]) for r in rounds)
    figure("Record: 32 runs one after another", "%.1f ms median of %d" % (serial / 1000, len(rounds)),
           "(reference)", None)
    figure("Record: 32 runs at once / one after another", "%.1f ms, %.2f x" % (together / 1000, together / serial),
           "<= 1.5 x", together <= 1.5 * serial)
    if any(int(r["failures"]) for r in rounds):
        note("runs that did not exit 0: %s" % ", ".join(r["failures"] for r in rounds))

    figure("Start-up: headless run, start to exit", "%.2f ms median of %s" % (float(empty["median_us"]) / 1000,
                                                                            empty["runs"]),
           "< 5 ms", float(empty["median_us"]) < 5000)
    rss = max(int(empty["max_rss_kib"]), int(big["max_rss_kib"]))
    figure("Start-up: peak resident memory", "%.2f MiB" % (rss / 1024), "< 4 MiB", rss < 4096)
    stripped = os.path.join(work, "sbl.stripped")
    shutil.copy(program, stripped)
    subprocess.run(["strip", stripped], check=True)
    figure("Size: stripped binary", "%d B (%.0f KiB)" % (os.path.getsize(stripped), os.path.getsize(stripped) / 1024),
           "(reported)", None)


# --- 5. the presenter alone ---

def presenter(render_bench):
    out = subprocess.run([render_bench, "--benchmark_format=json", "--benchmark_min_time=0.2"],
                         capture_output=True, text=True, check=True).stdout
    data = {b["name"]: b for b in json.loads(out)["benchmarks"]}
    single = data["BM_SingleCell"]
    sweep = data["BM_SweepStep"]
    full = data["BM_FullRepaint"]
    figure("Presenter: RenderFrame, one cell changed", "%.0f ns (%d B)" % (single["real_time"], single["bytes"]),
           "(reported)", None)
    figure("Presenter: RenderFrame, one sweep step", "%.0f ns (%.1f B)" % (sweep["ns_per_step"],
                                                                          sweep["bytes_per_step"]),
           "(reported)", None)
    figure("Presenter: RenderFrame, every cell changed", "%.0f ns (%d B)" % (full["real_time"], full["bytes"]),
           "(reported)", None)


# --- 6. the reader ---

def timed_run(argv):
    """Wall time in seconds of one run, its output thrown away, and its exit code."""
    start = time.monotonic()
    code = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    return time.monotonic() - start, code


def peak_memory_kib(argv):
    """Peak resident memory of one run, by GNU time: a child of this process would
    count this process's own memory, copied at the fork, as its peak."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True).stderr
    return int(out.strip().splitlines()[-1])


def reader(reader_program, maker, work):
    """sbl-read in its forms against iconv on the same large file, and its memory."""
    records = 100000
    big, small = os.path.join(work, "APP-big.TXT"), os.path.join(work, "APP-small.TXT")
    workbook = os.path.join(work, "applications.xlsx")
    subprocess.run([maker, str(records), big], check=True)
    subprocess.run([maker, "1000", small], check=True)
    size = os.path.getsize(big)
    runs = 7
    times = {}
    # --xlsx only where sbl-read was built with the workbook library.
    forms = ["text", "csv", "json"]
    if subprocess.run([reader_program, "--xlsx", workbook, small], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode == 0:
        forms.append("xlsx")
    else:
        note("sbl-read was built without --xlsx (libxlsxwriter missing): no workbook figure")

    def argv(form, path):
        return [reader_program, "--xlsx", workbook, path] if form == "xlsx" else [reader_program, "--" + form, path]
    # Taking turns, so that what the machine does meanwhile falls on all alike.
    kinds = {"iconv": ["iconv", "-f", "CP437", "-t", "UTF-8", big]}
    for form in forms:
        kinds[form] = argv(form, big)
    for _ in range(runs):
        for kind, command in kinds.items():
            seconds, code = timed_run(command)
            if code != 0:
                note("%s ended with %d" % (" ".join(command), code))
            times.setdefault(kind, []).append(seconds)
    iconv = statistics.median(times["iconv"])
    figure("Reader: iconv -f CP437 -t UTF-8, %d records (%.1f MiB)" % (records, size / 2**20),
           "%.1f ms median of %d" % (iconv * 1000, runs), "(reference)", None)
    # CSV and JSON are no slower than iconv turning the same bytes into UTF-8.
    goals = {"text": 3, "csv": 1, "json": 1, "xlsx": None}
    for form in forms:
        t = statistics.median(times[form])
        goal = goals[form]
        figure("Reader: sbl-read --%s / iconv" % form, "%.1f / %.1f ms = %.2fx" % (t * 1000, iconv * 1000, t / iconv),
               "(reported)" if goal is None else "<= %dx" % goal, None if goal is None else t / iconv <= goal)
    listing = [form for form in forms if form != "xlsx"]
    big_kib = max(peak_memory_kib(argv(form, big)) for form in listing)
    small_kib = max(peak_memory_kib(argv(form, small)) for form in listing)
    figure("Reader: peak resident memory, 100000 / 1000 records", "%.2f / %.2f MiB" % (big_kib / 1024, small_kib / 1024),
           "the same", big_kib <= small_kib + 64)
    if "xlsx" in forms:
        # The workbook library keeps a little per row, on top of the reader's own.
        figure("Reader: --xlsx peak resident memory, 100000 / 1000 records",
               "%.2f / %.2f MiB" % (peak_memory_kib(argv("xlsx", big)) / 1024, peak_memory_kib(argv("xlsx", small)) / 1024),
               "(reported)", None)
    note("iconv on the 100000 records: %.2f MiB" % (peak_memory_kib(kinds["iconv"]) / 1024))


def main():
    global TERMINAL_BYTES
    program, bench_build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    TERMINAL_BYTES = os.path.join(bench_build, "terminal_bytes")
    work = tempfile.mkdtemp(prefix="sbl-bench-")
    try:
        print("sbl benchmark: %s, TERM=%s LANG=C.UTF-8, %s, %d cores" %
              (program, TERM, open("/proc/cpuinfo").read().split("model name")[1].split(":")[1].split("\n")[0]
               .strip() if "model name" in open("/proc/cpuinfo").read() else "?", os.cpu_count()))
        print("%-52s %-30s %-21s %s" % ("figure", "value", "goal", "verdict"))
        terminal_output(program, os.path.join(bench_build, "ncurses_peer"), work)
        idle_cost(program, work)
        telnet_cost(program, work)
        telnet_echo(program, work)
        telnet_flood(program, work)
        telnet_scale(program, work)
        headless(program, os.path.join(bench_build, "spawn_runs"), work)
        presenter(os.path.join(bench_build, "render_bench"))
        reader_program = os.path.join(os.path.dirname(program), "sbl-read")
        if not os.access(reader_program, os.X_OK):
            reader_program = os.path.join(bench_build, "sbl-read")
        reader(reader_program, os.path.join(bench_build, "make_app_file"), work)
        missed = [r for r in results if r[3] == "MISSED"]
        print("%d figures, %d goals met, %d missed" %
              (len(results), sum(1 for r in results if r[3] == "met"), len(missed)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
