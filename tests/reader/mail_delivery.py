#!/usr/bin/env python3
"""The mail recipe end to end: applications committed by the built sbl, handed
by sbl-read --exec to contrib/sbl-mail-application, sent with Debian's msmtp
to a small SMTP receiver on the loopback (aiosmtpd). One message per
application, its subject and every answer exactly as sbl-read gives them, after
the message is decoded; while the receiver is not there, nothing is lost, and
the next run sends what was left.

  tests/reader/mail_delivery.py build/sbl build/sbl-read contrib/sbl-mail-application
Exit status 77 (skipped) when msmtp or aiosmtpd is missing."""
import email
import email.policy
import json
import os
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile

DEBIAN_PYTHON = "/usr/bin/python3"
try:
    from aiosmtpd.controller import Controller
except ImportError:
    # Debian's python3-aiosmtpd is for Debian's python3.
    if os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON) and os.path.exists(DEBIAN_PYTHON):
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON] + sys.argv)
    print("skipped: no aiosmtpd (Debian's python3-aiosmtpd)")
    sys.exit(77)

# The answers typed, as bytes: code page 437 letters (0x82 is é, 0xF0 ≡),
# blanks kept, commas and quotes, an empty answer, a long one.
APPLICANTS = [
    [b"Zero Cool", b"Dade Murphy", b"18", b"555-0199", b'1 Main St, "Apt 2"', b"", b"none", b"CODER"],
    [b"Acid \x82\xf0 Burn", b"  Kate Libby  ", b"17", b"555-0100", b"=1+2", b"Floor 3", b"elite, l33t", b"PHREAKER"],
    [b"Lord Nikon", b"Paul", b"19", b"555 0000", b"x" * 255, b"y", b"n\x81", b"-"],
]

LABELS = [("name", "Name"), ("age", "Age"), ("handle", "Handle"), ("groups", "Group"), ("address", "Address"),
          ("address2", "Add Ln2"), ("phone", "Phone"), ("role", "Role")]

failures = []

# What a run of sbl gets: a terminal type, a UTF-8 locale, and the
# sanitizers' options of a sanitized build.
SBL_ENV = {"TERM": "xterm", "LANG": "C.UTF-8", "PATH": "/usr/bin:/bin"}
SBL_ENV.update({k: v for k, v in os.environ.items() if k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")})


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED ", what)


class Receiver:
    """Keeps each message it is given."""

    def __init__(self):
        self.messages = []

    async def handle_DATA(self, server, session, envelope):
        self.messages.append((list(envelope.rcpt_tos), envelope.original_content or envelope.content))
        return "250 OK"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_reader(reader, folder, args, env):
    return subprocess.run([reader] + args, cwd=folder, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=120)


def main():
    sbl, reader, mailer = (os.path.abspath(a) for a in sys.argv[1:4])
    msmtp = shutil.which("msmtp")
    if msmtp is None:
        print("skipped: no msmtp (Debian's msmtp)")
        return 77
    work = tempfile.mkdtemp(prefix="sbl-mail-")
    try:
        folder = os.path.join(work, "files")
        os.mkdir(folder)
        for answers in APPLICANTS:
            run = subprocess.run([sbl], cwd=folder, input=b"\n".join(answers) + b"\n", capture_output=True,
                                 start_new_session=True, env=SBL_ENV, timeout=60)
            check(run.returncode == 0, f"sbl committed the answers of {answers[0]!r}: {run.returncode}")
        listed = run_reader(reader, folder, ["--json"], None)
        records = [json.loads(line) for line in listed.stdout.decode("utf-8").splitlines()]
        check(len(records) == len(APPLICANTS), f"{len(records)} records listed")

        port = free_port()
        config = os.path.join(work, "msmtprc")
        with open(os.open(config, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(f"account default\nhost 127.0.0.1\nport {port}\nfrom sbl-read@localhost\nauth off\ntls off\n")
        env = dict(os.environ, SBL_SENDMAIL=f"{msmtp} -C {config}", SBL_MAIL_FROM="sbl-read <sbl-read@localhost>")
        command = f"{shlex.quote(mailer)} group@example.org"  # a shell command: the path may hold blanks
        state = os.path.join(work, "state")

        # Nobody listening yet: the first message fails, and is left.
        first = run_reader(reader, folder, ["--exec", command, "--state", state], env)
        check(first.returncode == 3, f"with no receiver, exit status 3: {first.returncode} {first.stderr!r}")
        check(b"the command exited with status" in first.stderr, f"the failure told: {first.stderr!r}")

        receiver = Receiver()
        controller = Controller(receiver, hostname="127.0.0.1", port=port)
        controller.start()
        try:
            second = run_reader(reader, folder, ["--exec", command, "--state", state], env)
            check(second.returncode == 0, f"sent: exit status {second.returncode} {second.stderr!r}")
            again = run_reader(reader, folder, ["--exec", command, "--state", state], env)
            check(again.returncode == 0 and again.stderr == b"", f"nothing new: {again.returncode} {again.stderr!r}")
        finally:
            controller.stop()

        check(len(receiver.messages) == len(records),
              f"one message per application: {len(receiver.messages)} for {len(records)}")
        for record, (recipients, raw) in zip(records, receiver.messages):
            handle = record["handle"]
            check(recipients == ["group@example.org"], f"{handle}: recipients {recipients}")
            message = email.message_from_bytes(raw, policy=email.policy.default)
            check(message["Subject"] == f"Application: {handle}", f"{handle}: subject {message['Subject']!r}")
            check(message["MIME-Version"] == "1.0", f"{handle}: MIME-Version {message['MIME-Version']!r}")
            check(message.get_content_type() == "text/plain" and message.get_content_charset() == "utf-8",
                  f"{handle}: {message['Content-Type']}")
            check(all(ord(c) < 128 for c in raw.decode("latin-1")), f"{handle}: only ASCII on the wire")
            lines = message.get_content().replace("\r\n", "\n").split("\n")  # CR LF on the wire
            check(lines[0] == "Give this app to [VEXOR] at vorn!", f"{handle}: first line {lines[0]!r}")
            for i, (key, label) in enumerate(LABELS):
                expected = f"{label + ':':<9}{record[key]}"
                check(lines[1 + i] == expected, f"{handle}: line {2 + i} {lines[1 + i]!r}, not {expected!r}")
            check(lines[9] == "-=\u2261NEXT APP\u2261=-", f"{handle}: the end marker {lines[9]!r}")
            check(message["X-Sbl-Record-Id"] == record_id(folder, record), f"{handle}: id {message['X-Sbl-Record-Id']}")
        check(records[1]["handle"] == "Acid \u00e9\u2261 Burn", f"the letters of code page 437: {records[1]['handle']!r}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(failures)} checks failed" if failures else f"ok      {len(APPLICANTS)} applications mailed, each once and exact")
    return 1 if failures else 0


def record_id(folder, record):
    st = os.stat(os.path.join(folder, "APP.TXT"))
    return f"{st.st_dev}:{st.st_ino}:{record['offset']}"


if __name__ == "__main__":
    sys.exit(main())
