"""A real telnet client against the program: Debian's inetutils-telnet inside
tmux, calling the tests' own listener (tests/e2e/telnet_listener.cpp) on the
loopback, which serves the program with the connection as its standard input
and output, as inetd or socat would.

screen_checks.py runs these when it is given the listener (run.sh installs
the client and builds the listener). Two calls:

- a whole run in character mode, typed with tmux's keys (arrows, Ins, Del,
  Backspace, Esc, Tab, Enter), a resize told by NAWS in the middle, the
  closing screen, APP.TXT byte for byte, the client told the connection
  closed, and the client's terminal settings as before;
- a caller who quits the client in the middle of a question: the run ends at
  once, as a hang-up, and APP.TXT stays as it was.
"""

import contextlib
import os
import re
import subprocess
import time

CLOSED = "Connection closed by foreign host."


def wait_anywhere(t, text, patience):
    """Polls until some row of the window shows text; False at the deadline."""
    deadline = time.monotonic() + patience
    while True:
        if any(text in t.text(r) for r in range(1, t.rows + 1)):
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)


class Listener:
    """The tests' own listener serving the program in workdir; its report
    (port, started, ended) goes to a file there."""

    def __init__(self, listener, workdir, binary):
        self.log = os.path.join(workdir, "listener.log")
        self.proc = subprocess.Popen([listener, workdir, binary], stdout=open(self.log, "w"),
                                     stdin=subprocess.DEVNULL)
        self.port = None
        deadline = time.monotonic() + 30
        while self.port is None and time.monotonic() < deadline:
            m = re.search(r"^port (\d+)$", self.report(), re.M)
            self.port = int(m.group(1)) if m else None
            time.sleep(0.02)

    def report(self):
        with open(self.log) as f:
            return f.read()

    def wait_ended(self, patience):
        """The end of the program it served ("exit N" or "signal N"), or None."""
        deadline = time.monotonic() + patience
        while True:
            m = re.search(r"^ended \d+ (\w+ \d+)$", self.report(), re.M)
            if m or time.monotonic() > deadline:
                return m.group(1) if m else None
            time.sleep(0.005)

    def stop(self):
        for pid in re.findall(r"^started (\d+)$", self.report(), re.M):
            if f"ended {pid} " not in self.report():
                try:
                    os.killpg(int(pid), 9)
                except ProcessLookupError:
                    pass
        self.proc.kill()
        self.proc.wait()


@contextlib.contextmanager
def call(sc, name, binary, listener_path, workdir):
    """The listener serving the program in workdir, and the client calling it
    in an 80 x 25 tmux window, once the first prompt shows (None if it does not)."""
    os.makedirs(workdir)
    server = Listener(listener_path, workdir, binary)
    t = sc.Terminal(workdir, 80, 25, f"inetutils-telnet 127.0.0.1 {server.port}")
    try:
        shown = t.wait_line(5, sc.QUESTIONS[0][0].rstrip())
        ok = sc.check(f"{name}: first prompt on row 5", shown == "HANDLE:", f"row 5 shows {shown!r}")
        yield (server, t) if ok else None
    finally:
        t.kill()
        server.stop()


def whole_run(sc, binary, listener_path, tmp):
    name = "telnet client"
    with call(sc, name, binary, listener_path, os.path.join(tmp, "telnet-run")) as called:
        if called is None:
            return
        server, t = called
        term = (t.file("term.txt") or b"").decode().strip()
        # The client reports tmux's TERM as the terminal type: a UTF-8 terminal.
        depth = sc.depth_for(term, "")
        print(f"# {name}: inetutils-telnet in tmux 80 x 25, TERM={term}, colours: {depth}")
        answers = [e[1] for e in sc.EDITS]
        for q in range(1, 9):
            frame = sc.question_frame(q, answers[:q - 1], "")
            ok, _ = sc.check_frame(t, f"{name}: question {q}: banner and prompt", frame, depth)
            if not ok:
                return
            if q == 3:
                # A narrower window, told by NAWS: the notice; then the screen again.
                t.resize(79, 24)
                ok, _ = sc.check_frame(t, f"{name}: 79 x 24 told by NAWS shows the notice",
                                       sc.notice_frame(79, 24), depth)
                t.resize(80, 25)
                ok, _ = sc.check_frame(t, f"{name}: 80 x 25 told by NAWS shows the screen again", frame, depth)
                if not ok:
                    return
            sc.type_answer(t, name, q, sc.EDITS[q - 1], answers[:q - 1], depth, None)
        ok, _ = sc.check_frame(t, f"{name}: closing screen", sc.closing_frame(), depth)
        want = sc.record([e[2] for e in sc.EDITS])
        sc.check(f"{name}: APP.TXT holds the record typed, in code page 437", t.file("APP.TXT") == want,
                 f"\n  got  {t.file('APP.TXT')!r}\n  want {want!r}")
        t.key("q")
        ended = server.wait_ended(sc.WAIT)
        sc.check(f"{name}: the program ends with exit code 0", ended == "exit 0", f"ended: {ended}")
        wait_anywhere(t, CLOSED, sc.WAIT)
        rows = [t.text(r) for r in range(1, 26)]
        sc.check(f"{name}: the screen cleared, then the client says the connection closed",
                 rows[0] == CLOSED and all(r == "" or r.startswith("EXIT=") for r in rows[1:]), repr(rows[:4]))

        def settings(data):
            return re.sub(r"rows \d+; columns \d+;", "", (data or b"").decode(errors="replace"))
        after = settings(t.wait_file("stty.after"))
        sc.check(f"{name}: the client's terminal settings as before", after != "" and
                 after == settings(t.file("stty.before")), "stty -a differs")


def caller_quits(sc, binary, listener_path, tmp):
    name = "telnet client quits"
    with call(sc, name, binary, listener_path, os.path.join(tmp, "telnet-quit")) as called:
        if called is None:
            return
        server, t = called
        t.type("half an answer")
        t.wait_line(5, "HANDLE:    half an answer")
        # The client's escape character, then its own command to close.
        t.key("C-]")
        wait_anywhere(t, "telnet>", sc.WAIT)
        start = time.monotonic()
        t.type("close")
        t.key("Enter")
        ended = server.wait_ended(sc.WAIT)
        took = time.monotonic() - start
        print(f"#   the run ended {took * 1000:.0f} ms after the client closed")
        sc.check(f"{name}: the run ends at once as a hang-up", ended == "signal 1" and took < 5.0,
                 f"ended: {ended} after {took:.1f} s")
        sc.check(f"{name}: APP.TXT stays as it was (empty)", t.file("APP.TXT") == b"", repr(t.file("APP.TXT")))


def run_all(sc, binary, listener_path, tmp):
    whole_run(sc, binary, listener_path, tmp)
    caller_quits(sc, binary, listener_path, tmp)
