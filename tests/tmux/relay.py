#!/usr/bin/env python3
"""Stands for an SSH connection between the terminal it runs in (a tmux pane:
the caller's own terminal) and the program.

usage: relay.py DIRECTORY PROGRAM [ARGUMENT...]

The program runs on a pseudo-terminal of its own, as an SSH server starts
it, the size of this terminal; bytes are copied both ways as they come, this
terminal in raw mode as an SSH client keeps it. The relay's process id goes
to DIRECTORY/relay.pid and the program's to DIRECTORY/program.pid.

A SIGTERM is the dropped connection: the relay puts this terminal's settings
back, as an SSH client does when it goes, and ends at once. The program's
terminal closes with it, so the program gets SIGHUP and EIO, and nothing it
sends after that reaches this terminal: what this terminal is left with is
what the program's last bytes made of it.
"""

import fcntl
import os
import select
import signal
import subprocess
import sys
import termios
import tty


class Dropped(Exception):
    pass


def on_term(signum, frame):
    raise Dropped()


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def main():
    directory, argv = sys.argv[1], sys.argv[2:]
    saved = termios.tcgetattr(0)
    size = fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8)
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, size)

    def take_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    program = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                               preexec_fn=take_terminal)
    os.close(slave)
    for name, pid in (("relay.pid", os.getpid()), ("program.pid", program.pid)):
        with open(os.path.join(directory, name), "w") as f:
            f.write("%d\n" % pid)
    signal.signal(signal.SIGTERM, on_term)
    tty.setraw(0)
    try:
        while True:
            ready, _, _ = select.select([0, master], [], [])
            if master in ready:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    data = b""
                if not data:
                    break  # the program ended
                write_all(1, data)
            if 0 in ready:
                write_all(master, os.read(0, 65536))
    except Dropped:
        pass
    termios.tcsetattr(0, termios.TCSADRAIN, saved)
    os._exit(255)


if __name__ == "__main__":
    main()
