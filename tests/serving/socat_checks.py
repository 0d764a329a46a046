"""The telnet recipe through socat, as the serving guide gives it, with a
short idle limit: socat TCP-LISTEN:…,fork EXEC:sbl on a loopback port, and
a raw client (one that answers no telnet option, as nc). An applicant who
types nothing at the first question, and one at the closing screen, get the
one-line notice, the cursor and the terminal's own colours back, and the
connection closed; the closing screen's record is kept, the question's run
keeps none.

    python3 tests/serving/socat_checks.py build/sbl
"""

import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
from checks import check, free_port, summary  # noqa: E402

SKIP = 77
IDLE_LIMIT = 2
NOTICES = {"question": b"No key for 2 s: the application is closed, nothing was kept.",
           "closing screen": b"No key for 2 s: your application is kept. Bye!"}


def read_until(sock, got, pred, patience):
    """Reads into got until pred(got) or the connection closes (False then)."""
    deadline = time.monotonic() + patience
    while not pred(got):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        r, _, _ = select.select([sock], [], [], left)
        if r:
            chunk = sock.recv(65536)
            if not chunk:
                return pred(got)
            got += chunk
    return True


def one_caller(port, where, work):
    sock = socket.create_connection(("127.0.0.1", port))
    got = bytearray()
    try:
        if not check(f"{where}: the first question", read_until(sock, got, lambda g: b"HANDLE:" in g, 15)):
            return
        if where == "closing screen":
            sock.sendall(b"h\rn\r1\rp\ra\ra2\rg\rc\r")
            if not check(f"{where}: it is shown",
                         read_until(sock, got, lambda g: b"Press any key to exit this dump!" in g, 30)):
                return
        idle_from = time.monotonic()
        notice = NOTICES[where]
        read_until(sock, got, lambda g: False, IDLE_LIMIT + 10)  # up to the close
        took = time.monotonic() - idle_from
        print(f"#   idle at the {where}: closed {took:.1f} s after the screen waited")
        check(f"idle at the {where}: the notice, then the connection closes",
              notice in got and IDLE_LIMIT - 1.0 <= took < IDLE_LIMIT + 9, bytes(got[-300:]))
        tail = bytes(got[got.rfind(notice):])
        check(f"idle at the {where}: the cursor shown and colours reset after it",
              b"\x1b[?25h" in tail and (b"\x1b[m" in tail or b"\x1b[0m" in tail), tail)
        try:
            with open(os.path.join(work, "APP.TXT"), "rb") as f:
                record = f.read()
        except FileNotFoundError:
            record = b""
        check(f"idle at the {where}: a record only once all was answered",
              (record.count(b"\n") > 0) == (where == "closing screen"), record)
        os.unlink(os.path.join(work, "APP.TXT")) if os.path.exists(os.path.join(work, "APP.TXT")) else None
    finally:
        sock.close()


def main():
    binary = os.path.abspath(sys.argv[1])
    if shutil.which("socat") is None:
        print("skipped: no socat")
        return SKIP
    work = tempfile.mkdtemp(prefix="sbl-socat-")
    port = free_port()
    env = dict(os.environ, SBL_IDLE_LIMIT=str(IDLE_LIMIT), TERM="xterm", LANG="C.UTF-8")
    env.pop("SSH_CONNECTION", None)
    # socat splits its EXEC command at blanks (and its addresses at commas and
    # colons): it starts sbl by a link at a path free of them.
    link = os.path.join(work, "sbl")
    os.symlink(binary, link)
    socat = subprocess.Popen(["socat", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork,nodelay", f"EXEC:{link}"],
                             cwd=work, env=env, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while True:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    break
            if time.monotonic() > deadline:
                check("socat listens", False)
                return 1
            time.sleep(0.05)
        time.sleep(0.2)  # the probe connection's run ends first
        for where in ("question", "closing screen"):
            one_caller(port, where, work)
    finally:
        socat.terminate()
        socat.wait()
        shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
