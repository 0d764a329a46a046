#!/usr/bin/env python3
"""Runs a command on a new 80x25 pseudo-terminal as its controlling terminal,
types the given bytes once the command has first written something (by then
the terminal is in raw mode), keeps reading what it draws, and exits with the
command's exit status (128 + N when signal N ended it).

usage: pty_run.py TYPED_BYTES_FILE TIMEOUT_SECONDS COMMAND..."""
import fcntl
import os
import pty
import select
import struct
import sys
import termios
import time

typed = open(sys.argv[1], "rb").read()
deadline = time.monotonic() + float(sys.argv[2])
command = sys.argv[3:]

pid, master = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.execvp(command[0], command)

sent = False
while time.monotonic() < deadline:
    ready, _, _ = select.select([master], [], [], 0.5)
    if not ready:
        continue
    try:
        data = os.read(master, 65536)
    except OSError:  # EIO: every process on the terminal has closed it
        data = b""
    if not data:
        break
    if not sent:
        os.write(master, typed)
        sent = True
else:
    os.kill(pid, 9)
    print("pty_run: the command did not end in time", file=sys.stderr)

_, status = os.waitpid(pid, 0)
sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))
