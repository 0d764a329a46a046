"""Many telnet callers at once, through socat, as the serving guide serves
them: `socat TCP-LISTEN:…,fork,nodelay EXEC:sbl` on a loopback port, and a
client spread over several processes (each a loop of its own over its share
of the connections), so that the client is not what is measured.

Each caller negotiates as a BBS terminal (type ANSI, 80 x 25) and waits for
the first question ("HANDLE:"): the time from its connect to that is its
time to the first screen. Once every caller waits there, the private memory
of every run is read (Private_Clean + Private_Dirty of smaps_rollup), and
then every caller types ECHO_KEYS keys, one every ECHO_GAP seconds, each
caller starting at a random point of the first gap; a key's echo time runs
from its send to the first data that comes back (the waiting line input
sends nothing else).

    scale.py PROGRAM CALLERS  (or imported by measure.py)
"""

import multiprocessing
import os
import random
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, TTYPE, NAWS = 0, 1, 3, 24, 31
ECHO_KEYS = 20
ECHO_GAP = 0.1
FIRST_SCREEN = b"HANDLE:"
PATIENCE = 120.0  # seconds for every caller to reach the first question


class Caller:
    """One connection's telnet side: the answers of a BBS terminal, and the
    data bytes watched for the first screen and for echoes."""

    def __init__(self, port):
        self.sock = socket.socket()
        self.sock.setblocking(False)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.started = time.monotonic()
        self.sock.connect_ex(("127.0.0.1", port))
        self.state, self.sub = "data", bytearray()
        self.tail = b""
        self.first_screen = None
        self.sent_at = None
        self.echoes = []
        self.keys_left = ECHO_KEYS
        self.next_key = None
        self.closed = False

    def _send(self, data):
        try:
            self.sock.send(data)
        except OSError:
            pass

    def _reply(self, verb, option):
        if verb == WILL:
            self._send(bytes([IAC, DO if option in (BINARY, ECHO, SGA) else DONT, option]))
        elif verb == DO and option in (BINARY, TTYPE, NAWS):
            self._send(bytes([IAC, WILL, option]))
            if option == NAWS:
                self._send(bytes([IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE]))
        elif verb == DO:
            self._send(bytes([IAC, WONT, option]))

    def readable(self, now):
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.closed = True
            return
        out = bytearray()
        for b in data:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    out.append(b)
            elif self.state == "iac":
                self.state = "data"
                if b == IAC:
                    out.append(b)
                elif b in (WILL, WONT, DO, DONT):
                    self.state, self.verb = "option", b
                elif b == SB:
                    self.state, self.sub = "sub", bytearray()
            elif self.state == "option":
                self.state = "data"
                self._reply(self.verb, b)
            elif self.state == "sub":
                if b == IAC:
                    self.state = "subiac"
                else:
                    self.sub.append(b)
            else:
                self.state = "sub" if b == IAC else "data"
                if b == SE and bytes(self.sub) == bytes([TTYPE, 1]):
                    self._send(bytes([IAC, SB, TTYPE, 0]) + b"ANSI" + bytes([IAC, SE]))
        if not out:
            return
        if self.first_screen is None:
            self.tail = (self.tail + bytes(out))[-64:]
            if FIRST_SCREEN in self.tail:
                self.first_screen = now - self.started
        if self.sent_at is not None:
            self.echoes.append(now - self.sent_at)
            self.sent_at = None

    def key_due(self, now):
        if self.keys_left == 0 or self.next_key is None or now < self.next_key:
            return
        self._send(b"abcdefghijklmnopqrstuvwxyz"[self.keys_left % 26:][:1])
        self.sent_at = time.monotonic()
        self.keys_left -= 1
        self.next_key += ECHO_GAP


def worker(port, count, ready, go, results):
    """count callers in one loop; reports the first screens, waits for go,
    types the keys, and reports the echo times."""
    callers, selector = [], selectors.DefaultSelector()
    for _ in range(count):
        c = Caller(port)
        callers.append(c)
        selector.register(c.sock, selectors.EVENT_READ, c)
    deadline = time.monotonic() + PATIENCE
    waiting = count
    while waiting > 0 and time.monotonic() < deadline:
        for key, _ in selector.select(0.05):
            c = key.data
            had = c.first_screen is not None
            c.readable(time.monotonic())
            if c.closed:
                selector.unregister(c.sock)
            if not had and (c.first_screen is not None or c.closed):
                waiting -= 1
                with ready.get_lock():
                    ready.value += 1
    go.wait(PATIENCE)
    start = time.monotonic()
    for c in callers:
        c.next_key = start + random.uniform(0, ECHO_GAP)
    end = start + ECHO_KEYS * ECHO_GAP + 1.0
    while time.monotonic() < end:
        now = time.monotonic()
        for c in callers:
            if not c.closed:
                c.key_due(now)
        for key, _ in selector.select(0.002):
            c = key.data
            c.readable(time.monotonic())
            if c.closed:
                selector.unregister(c.sock)
    results.put(([c.first_screen for c in callers], [e for c in callers for e in c.echoes],
                 sum(1 for c in callers if c.first_screen is not None)))
    for c in callers:
        c.sock.close()


def private_kib(pid):
    total = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(("Private_Clean:", "Private_Dirty:")):
                    total += int(line.split()[1])
    except OSError:
        return None
    return total


def runs_of(program, session):
    """The pids of the program running in socat's session."""
    real = os.path.realpath(program)
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") != real:
                continue
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[3]) == session:
                pids.append(int(entry))
        except OSError:
            pass
    return pids


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def serve(program, callers, work):
    """One measurement with `callers` at once: a dict of the figures."""
    port = free_port()
    env = {k: v for k, v in os.environ.items() if k not in ("SSH_CONNECTION", "SBL_LINES", "SBL_IDLE_LIMIT")}
    socat = subprocess.Popen(["socat", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork,nodelay,backlog=4096",
                              f"EXEC:{program}"], cwd=work, env=env, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    try:
        deadline = time.monotonic() + 10
        while True:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    break
            if time.monotonic() > deadline:
                raise RuntimeError("socat does not listen")
            time.sleep(0.05)
        time.sleep(1.5)  # the probe's run ends
        workers = max(1, min(8, (os.cpu_count() or 2) // 2, callers))
        ctx = multiprocessing.get_context("fork")
        ready, go, results = ctx.Value("i", 0), ctx.Event(), ctx.Queue()
        shares = [callers // workers + (1 if i < callers % workers else 0) for i in range(workers)]
        procs = [ctx.Process(target=worker, args=(port, n, ready, go, results)) for n in shares]
        for p in procs:
            p.start()
        deadline = time.monotonic() + PATIENCE
        while ready.value < callers and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)
        memory = [m for m in (private_kib(pid) for pid in runs_of(program, socat.pid)) if m is not None]
        go.set()
        firsts, echoes, served = [], [], 0
        for _ in procs:
            f, e, n = results.get(timeout=PATIENCE + 60)
            firsts += [x for x in f if x is not None]
            echoes += e
            served += n
        for p in procs:
            p.join()
        return {
            "served": served, "workers": workers,
            "first_median": statistics.median(firsts) if firsts else float("nan"),
            "first_worst": max(firsts) if firsts else float("nan"),
            "echo_median": statistics.median(echoes) * 1000 if echoes else float("nan"),
            "echo_p99": percentile(echoes, 99) * 1000 if echoes else float("nan"),
            "echoes": len(echoes), "keys": served * ECHO_KEYS,
            "memory_median": statistics.median(memory) if memory else float("nan"),
            "runs": len(memory),
        }
    finally:
        try:
            os.killpg(socat.pid, 9)
        except ProcessLookupError:
            pass
        socat.wait()


if __name__ == "__main__":
    work = tempfile.mkdtemp(prefix="sbl-scale-")
    try:
        print(serve(os.path.abspath(sys.argv[1]), int(sys.argv[2]), work))
    finally:
        shutil.rmtree(work, ignore_errors=True)
