"""What the serving checks share: a check that prints its line and is
counted, and a free port on the loopback."""
import socket
import sys

failures = 0


def check(name, ok, detail=""):
    global failures
    print(f"{'ok    ' if ok else 'FAILED'}  {name}" + ("" if ok else f": {detail}"))
    sys.stdout.flush()
    failures += 0 if ok else 1
    return ok


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def summary():
    """The closing line and the exit status of a checking script."""
    print(f"{failures} failed" if failures else "all passed")
    return 1 if failures else 0
