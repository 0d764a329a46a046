"""The SSH recipes against a real sshd: Debian's OpenSSH on a loopback port of
its own, with its own host key, and a temporary account "apply" set up as
the serving guide says, removed at the end. Both recipes are checked in turn:

- the dedicated sshd: contrib/sshd/sshd_config (its host key, sbl's path
  and a short idle limit put in), started for each connection by
  systemd-socket-activate --inetd as sbl-sshd.socket starts it (sshd -i);
- the drop-in: the main sshd (-D) with a configuration that includes
  contrib/sshd/sbl.conf unchanged, after it settings as open as a careless
  main configuration could have them.

Checks:

- a whole application over ssh -tt, the record in the account's folder
  byte for byte;
- a command asked for (id, /bin/sh -c 'echo X') and ssh -T are refused at
  once with sbl's one line, never running the command;
- local, remote and dynamic forwarding and -W pass no data;
- sftp, scp and scp -O are refused at once and leave no file (scp -O shows
  the same line; sshd drops a subsystem's standard error, so sftp and scp
  show only the connection closing);
- LD_PRELOAD and BASH_ENV sent by the client (SendEnv, SetEnv) are not in
  sbl's environment, while the locale is;
- a client killed at a question ends sbl within seconds;
- with the dedicated sshd's short idle limit: an applicant idle at a
  question, and one at the closing screen, gets the notice and the
  connection closes, the terminal's settings put back;
- with its short LoginGraceTime: a connection that never logs in is closed.

Needs root (an account is made, sshd runs its own privilege separation) and
openssh-server, openssh-client; exits 77 (skipped) without them, or when an
account named apply exists already, which is never touched.

    python3 tests/serving/ssh_checks.py build/sbl
"""

import os
import pwd
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "tmux"))
import screen_checks as sc  # noqa: E402  (the questions and the record's format)
from checks import check, free_port, summary  # noqa: E402

SKIP = 77
ACCOUNT = "apply"
DROP_IN = os.path.join(ROOT, "contrib", "sshd", "sbl.conf")
SFTP_SERVER = "/usr/lib/openssh/sftp-server"
DEDICATED = os.path.join(ROOT, "contrib", "sshd", "sshd_config")
# Seconds a refusal may take, the connection's own start included (about a
# quarter of a second here); the refusal itself comes before sbl reads
# anything. Generous, so as not to fail on a busy machine: the run once ended
# only after 5 s of silence.
REFUSED_WITHIN = 3.0
NO_TERMINAL_LINE = b"sbl: needs a terminal: connect with ssh -t"
IDLE_LIMIT = 4  # seconds, in the dedicated configuration checked here
LOGIN_GRACE = 3  # seconds, the same
ANSWERS = ["Zero Cool", "Dade Murphy", "18", "555-0199", "1 Main St", "Apt 2", "none", "CODER"]
SECRET = b"the forwarded service answered"



def account_processes(uid):
    """Pids of the processes running as uid."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.stat(f"/proc/{entry}").st_uid == uid:
                    pids.append(int(entry))
            except FileNotFoundError:
                pass
    return pids


def wait_until(pred, patience):
    deadline = time.monotonic() + patience
    while not pred():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class Service:
    """A loopback server that answers every connection with SECRET: what a
    forwarding would reach."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            try:
                conn.sendall(SECRET)
            except OSError:
                pass
            conn.close()


def read_some(sock, patience):
    """What a connection gives within patience seconds (b"" if refused)."""
    got = b""
    deadline = time.monotonic() + patience
    while time.monotonic() < deadline:
        r, _, _ = select.select([sock], [], [], 0.1)
        if r:
            try:
                chunk = sock.recv(4096)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
    return got


class Setup:
    """The account, its folder, sbl, the host key and the private sshd."""

    def __init__(self, binary, dedicated):
        self.dedicated = dedicated
        self.tmp = tempfile.mkdtemp(prefix="sbl-ssh-")
        os.chmod(self.tmp, 0o755)  # the account reaches its folder and sbl through it
        self.home = os.path.join(self.tmp, "home")
        self.sbl = os.path.join(self.tmp, "bin", "sbl")
        os.makedirs(os.path.dirname(self.sbl), mode=0o755)
        shutil.copy(binary, self.sbl)
        os.chmod(self.sbl, 0o755)
        self.sshd = None
        self.account_made = False

    def make_account(self):
        # The README's steps: a system account whose shell is sbl, its
        # password emptied, its home the folder APP.TXT is kept in.
        subprocess.run(["useradd", "--system", "--user-group", "--no-create-home", "--home-dir", self.home,
                        "--shell", self.sbl, ACCOUNT], check=True)
        self.account_made = True
        subprocess.run(["passwd", "-q", "-d", ACCOUNT], check=True, stdout=subprocess.DEVNULL)
        self.uid = pwd.getpwnam(ACCOUNT).pw_uid
        gid = pwd.getpwnam(ACCOUNT).pw_gid
        os.mkdir(self.home)
        os.chown(self.home, 0, gid)
        os.chmod(self.home, 0o1770)
        for name in (".pam_environment", ".ssh"):
            path = os.path.join(self.home, name)
            if name == ".ssh":
                os.mkdir(path, 0o755)
            else:
                open(path, "w").close()
                os.chmod(path, 0o644)

    def start_sshd(self):
        key = os.path.join(self.tmp, "host_key")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        self.port = free_port()
        config = os.path.join(self.tmp, "sshd_config")
        os.makedirs("/run/sshd", exist_ok=True)  # sshd's privilege separation folder
        self.log = os.path.join(self.tmp, "sshd.log")
        if self.dedicated:
            return self.start_dedicated(key, config)
        # The drop-in unchanged, in a folder of its own as in
        # /etc/ssh/sshd_config.d/: Include takes no blank in a path, and the
        # project may stand in a folder whose path has one.
        drop_in = os.path.join(self.tmp, "sshd_config.d", "sbl.conf")
        os.makedirs(os.path.dirname(drop_in))
        shutil.copyfile(DROP_IN, drop_in)
        with open(config, "w") as f:
            f.write(f"Port {self.port}\nListenAddress 127.0.0.1\nHostKey {key}\n"
                    f"PidFile {self.tmp}/sshd.pid\nUsePAM yes\nSubsystem sftp {SFTP_SERVER}\n"
                    f"Include {drop_in}\n"
                    # Whatever the main configuration says, the block holds.
                    "AcceptEnv *\nAllowTcpForwarding yes\nAllowAgentForwarding yes\nX11Forwarding yes\n"
                    "PermitTunnel yes\nGatewayPorts yes\nPermitUserRC yes\n")
        test = subprocess.run(["/usr/sbin/sshd", "-t", "-f", config], capture_output=True, text=True)
        if not check("sshd takes the configuration with the drop-in", test.returncode == 0, test.stderr):
            return False
        self.sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-f", config, "-E", self.log],
                                     stdin=subprocess.DEVNULL)
        return check("sshd listens", wait_until(self.listening, 10))

    def start_dedicated(self, key, config):
        """contrib/sshd/sshd_config as installed, but for the host key, sbl's
        path and the idle limit, run as sbl-sshd@.service runs it: sshd -i on
        each connection, handed over by systemd-socket-activate --inetd."""
        with open(DEDICATED) as f:
            text = f.read()
        for old, new in (("HostKey /etc/ssh/sbl/ssh_host_ed25519_key", f"HostKey {key}"),
                         ("ForceCommand /usr/local/bin/sbl", f"ForceCommand {self.sbl}"),
                         ("SBL_IDLE_LIMIT=900", f"SBL_IDLE_LIMIT={IDLE_LIMIT}"),
                         ("LoginGraceTime 20", f"LoginGraceTime {LOGIN_GRACE}")):
            if not check(f"the dedicated configuration has {old}", old in text):
                return False
            text = text.replace(old, new)
        with open(config, "w") as f:
            f.write(text)
        test = subprocess.run(["/usr/sbin/sshd", "-t", "-f", config], capture_output=True, text=True)
        if not check("sshd takes the dedicated configuration", test.returncode == 0, test.stderr):
            return False
        self.sshd = subprocess.Popen(["systemd-socket-activate", "--inetd", "--accept", "-l", f"127.0.0.1:{self.port}",
                                      "/usr/sbin/sshd", "-i", "-f", config, "-E", self.log],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return check("systemd-socket-activate listens for the dedicated sshd", wait_until(self.listening, 10))

    def listening(self):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def client(self, *args, tool="ssh"):
        port = ["-P" if tool in ("scp", "sftp") else "-p", str(self.port)]
        return [tool, "-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                "-o", "LogLevel=ERROR", "-o", "BatchMode=no", "-o", "ConnectTimeout=10", *port, *args]

    def files(self):
        return sorted(os.listdir(self.home))

    def record_file(self):
        try:
            with open(os.path.join(self.home, "APP.TXT"), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def sbl_runs(self):
        """Pids of sbl running for the account."""
        out = []
        for pid in account_processes(self.uid):
            try:
                if os.readlink(f"/proc/{pid}/exe") == self.sbl:
                    out.append(pid)
            except OSError:
                pass
        return out

    def close(self):
        if self.sshd is not None:
            self.sshd.terminate()
            try:
                self.sshd.wait(10)
            except subprocess.TimeoutExpired:
                self.sshd.kill()
        if self.account_made:
            for pid in account_processes(self.uid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            wait_until(lambda: not account_processes(self.uid), 10)
            subprocess.run(["userdel", ACCOUNT], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.tmp, ignore_errors=True)


class Session:
    """ssh -tt to the account, typed into through a pipe."""

    def __init__(self, setup, *options, env=None):
        environment = dict(os.environ, TERM="xterm", LANG="C.UTF-8")
        environment.update(env or {})
        self.proc = subprocess.Popen(setup.client("-tt", *options, f"{ACCOUNT}@127.0.0.1"), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=environment)
        self.out = b""

    def pump(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            r, _, _ = select.select([self.proc.stdout], [], [], 0.05)
            if r:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    return False
                self.out += chunk
        return True

    def wait_for(self, text, start, patience=sc.WAIT):
        """Reads until text shows in what came after offset start."""
        deadline = time.monotonic() + patience
        while text not in self.out[start:]:
            if time.monotonic() > deadline or not self.pump(0.1):
                return text in self.out[start:]
        return True

    def type(self, keys):
        self.proc.stdin.write(keys)
        self.proc.stdin.flush()

    def end(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def whole_application(setup):
    name = "whole application over ssh -tt"
    session = Session(setup)
    try:
        start = 0
        for q, answer in enumerate(ANSWERS):
            prompt = sc.QUESTIONS[q][0].rstrip().encode()
            if not check(f"{name}: question {q + 1} asked", session.wait_for(prompt, start), session.out[-300:]):
                return
            start = len(session.out)
            session.pump(0.3)
            session.type(answer.encode() + b"\r")
        ok = session.wait_for(sc.KEY_PROMPT.encode(), start)
        check(f"{name}: the closing screen", ok, session.out[-300:])
        want = sc.record(answer.encode() for answer in ANSWERS)
        check(f"{name}: APP.TXT holds the record, byte for byte", setup.record_file() == want,
              f"\n  got  {setup.record_file()!r}\n  want {want!r}")
        session.type(b"q")
        try:
            session.proc.wait(15)
        except subprocess.TimeoutExpired:
            pass
        check(f"{name}: a key ends it and the connection", session.proc.poll() is not None)
    finally:
        session.end()


def commands_never_run(setup):
    before = setup.record_file()
    marker = os.path.join(setup.tmp, "ran")
    for args in (["id"], ["/bin/sh", "-c", f"'echo X; touch {marker}'"], ["-T"]):
        shown = " ".join(args)
        command = args if args != ["-T"] else []
        start = time.monotonic()
        run = subprocess.run(setup.client(*(["-T"] if not command else []), f"{ACCOUNT}@127.0.0.1", *command),
                             stdin=subprocess.PIPE, capture_output=True, timeout=60)
        took = time.monotonic() - start
        out = run.stdout + run.stderr
        print(f"#   ssh {shown} refused after {took:.2f} s")
        check(f"ssh apply@... {shown}: sbl refuses it at once with its one line",
              out.count(NO_TERMINAL_LINE) == 1 and run.returncode != 0 and took < REFUSED_WITHIN,
              f"exit {run.returncode} after {took:.2f} s: {out[-300:]!r}")
        check(f"ssh apply@... {shown}: the command never runs",
              b"uid=" not in out and b"X\n" not in out.replace(b"\r", b"") and not os.path.exists(marker),
              out[-300:])
    check("the commands leave APP.TXT as it was", setup.record_file() == before)


def forwarding_refused(setup):
    service = Service()
    target = f"127.0.0.1:{service.port}"
    # -W: the connection's own standard input and output.
    run = subprocess.run(setup.client("-W", target, f"{ACCOUNT}@127.0.0.1"), stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=60)
    check("-W passes no data", SECRET not in run.stdout and run.returncode != 0, run.stdout[-200:])
    for flag, how in (("-L", "local"), ("-R", "remote"), ("-D", "dynamic")):
        port = free_port()
        forward = {"-L": f"127.0.0.1:{port}:{target}", "-R": f"127.0.0.1:{port}:{target}",
                "-D": f"127.0.0.1:{port}"}[flag]
        proc = subprocess.Popen(setup.client("-N", flag, forward, f"{ACCOUNT}@127.0.0.1"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            got = b""
            time.sleep(1.5)  # logged in, forwarding asked for
            with socket.socket() as s:
                s.settimeout(5)
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    if flag == "-D":  # SOCKS 5: no authentication, then CONNECT to the service
                        s.sendall(b"\x05\x01\x00")
                        read_some(s, 1)
                        s.sendall(b"\x05\x01\x00\x01" + socket.inet_aton("127.0.0.1") +
                                  service.port.to_bytes(2, "big"))
                    got = read_some(s, 3)
            check(f"{flag} ({how} forwarding) passes no data", SECRET not in got, got[:100])
        finally:
            proc.kill()
            proc.wait()


def transfers_refused(setup):
    source = os.path.join(setup.tmp, "sent.txt")
    with open(source, "w") as f:
        f.write("a file sent\n")
    before_files, before_record = setup.files(), setup.record_file()
    for tool, args in (("sftp", ["-b", "-"]), ("scp", [source]), ("scp", ["-O", source])):
        shown = " ".join([tool] + [a for a in args if a == "-O"])
        where = f"{ACCOUNT}@127.0.0.1" + (":sent.txt" if tool == "scp" else "")
        start = time.monotonic()
        try:
            run = subprocess.run(setup.client(*args, where, tool=tool), input=b"put " + source.encode() + b"\n",
                                 capture_output=True, timeout=60)
            code = run.returncode
        except subprocess.TimeoutExpired:
            code = None
        took = time.monotonic() - start
        out = run.stdout + run.stderr if code is not None else b""
        print(f"#   {shown} refused after {took:.2f} s")
        # sshd passes a command's standard error on to the client (scp -O
        # shows sbl's line), but drops a subsystem's: sftp, and scp, which
        # speaks sftp, only see the connection close.
        said = NO_TERMINAL_LINE if "-O" in args else b"Connection closed"
        check(f"{shown} is refused at once" + (" with sbl's one line" if "-O" in args else ""),
              code not in (0, None) and took < REFUSED_WITHIN and said in out,
              f"exit {code} after {took:.2f} s: {out[-300:]!r}")
        check(f"{shown} leaves no file and APP.TXT as it was",
              setup.files() == before_files and setup.record_file() == before_record,
              f"{setup.files()} (was {before_files})")


def environment_kept_out(setup):
    preload = "/nonexistent/preload.so"
    session = Session(setup, "-o", "SetEnv=LD_PRELOAD=" + preload + " BASH_ENV=/nonexistent/bash_env LANG=C.UTF-8",
                      "-o", "SendEnv=LD_PRELOAD BASH_ENV LC_ALL",
                      env={"LC_ALL": "C.UTF-8", "BASH_ENV": "/nonexistent/bash_env2"})
    try:
        asked = session.wait_for(sc.QUESTIONS[0][0].rstrip().encode(), 0)
        runs = setup.sbl_runs()
        environ = b""
        if runs:
            with open(f"/proc/{runs[0]}/environ", "rb") as f:
                environ = f.read()
        names = [item.split(b"=", 1)[0] for item in environ.split(b"\0") if item]
        check("sbl runs with the client's environment requests", asked and len(runs) == 1, runs)
        check("the locale sent reaches sbl", b"LC_ALL" in names and b"LANG" in names, names)
        check("LD_PRELOAD and BASH_ENV sent do not", b"LD_PRELOAD" not in names and b"BASH_ENV" not in names, names)
    finally:
        session.end()
        wait_until(lambda: not setup.sbl_runs(), 10)


def killed_client(setup):
    session = Session(setup)
    try:
        asked = session.wait_for(sc.QUESTIONS[0][0].rstrip().encode(), 0)
        runs = setup.sbl_runs()
        if not check("a client killed at a question: sbl runs", asked and len(runs) == 1, runs):
            return
        start = time.monotonic()
        session.proc.kill()
        gone = wait_until(lambda: not setup.sbl_runs(), 10)
        print(f"#   sbl ended {time.monotonic() - start:.2f} s after the client was killed")
        check("a client killed at a question ends sbl within seconds", gone)
    finally:
        session.end()


def idle_ends(setup):
    """The dedicated configuration's short idle limit: an applicant who types
    nothing at the first question, and one at the closing screen, are told
    so and their connection closes, sbl's last bytes putting the terminal's
    cursor and its own colours back."""
    for where in ("question", "closing screen"):
        before = setup.record_file()
        session = Session(setup)
        try:
            if not check(f"idle at the {where}: the first question",
                         session.wait_for(sc.QUESTIONS[0][0].rstrip().encode(), 0), session.out[-300:]):
                return
            if where == "closing screen":
                start = 0
                for q, answer in enumerate(ANSWERS):
                    prompt = sc.QUESTIONS[q][0].rstrip().encode()
                    session.wait_for(prompt, start)
                    start = len(session.out)
                    session.type(answer.encode() + b"\r")
                if not check("idle at the closing screen: it is shown",
                             session.wait_for(sc.KEY_PROMPT.encode(), start), session.out[-300:]):
                    return
            idle_from = time.monotonic()
            notice = b"your application is kept" if where == "closing screen" else b"nothing was kept"
            shown = session.wait_for(notice, 0, patience=IDLE_LIMIT + 15)
            try:
                session.proc.wait(10)
            except subprocess.TimeoutExpired:
                pass
            took = time.monotonic() - idle_from
            print(f"#   idle at the {where}: ended {took:.1f} s after the screen waited")
            check(f"idle at the {where}: the notice, then the connection closes",
                  shown and session.proc.poll() is not None and took >= IDLE_LIMIT - 1.5, session.out[-300:])
            tail = session.out[session.out.rfind(notice):]
            check(f"idle at the {where}: the cursor shown and colours reset after it",
                  b"\x1b[?25h" in tail and (b"\x1b[m" in tail or b"\x1b[0m" in tail), tail)
            want = before + sc.record(a.encode() for a in ANSWERS) if where == "closing screen" else before
            check(f"idle at the {where}: APP.TXT as it should be", setup.record_file() == want)
        finally:
            session.end()
            wait_until(lambda: not setup.sbl_runs(), 10)


def never_logs_in(setup):
    """A connection that says nothing after sshd's greeting: the dedicated
    sshd closes it after LoginGraceTime, and its process is gone."""
    with socket.create_connection(("127.0.0.1", setup.port)) as s:
        start = time.monotonic()
        greeting = read_some(s, LOGIN_GRACE + 10)
        took = time.monotonic() - start
    print(f"#   a connection that never logs in closed after {took:.1f} s")
    check("a connection that never logs in is closed after LoginGraceTime",
          greeting.startswith(b"SSH-2.0-") and LOGIN_GRACE - 0.5 <= took < LOGIN_GRACE + 9, f"{took:.1f} s")


def run_checks(binary, dedicated):
    setup = Setup(binary, dedicated)
    print("# the dedicated sshd (contrib/sshd/sshd_config, socket-activated)" if dedicated else
          "# the drop-in (contrib/sshd/sbl.conf) in a main sshd")
    try:
        setup.make_account()
        if setup.start_sshd():
            whole_application(setup)
            commands_never_run(setup)
            forwarding_refused(setup)
            transfers_refused(setup)
            environment_kept_out(setup)
            killed_client(setup)
            if dedicated:
                idle_ends(setup)
                never_logs_in(setup)
    finally:
        setup.close()


def main():
    binary = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "sbl")
    if os.geteuid() != 0:
        print("skipped: needs root (makes an account and runs sshd)")
        return SKIP
    missing = [p for p in ("/usr/sbin/sshd", SFTP_SERVER) if not os.path.exists(p)]
    missing += [t for t in ("ssh", "scp", "sftp", "ssh-keygen", "useradd") if shutil.which(t) is None]
    if missing:
        print(f"skipped: missing {' '.join(missing)} (openssh-server, openssh-client)")
        return SKIP
    try:
        pwd.getpwnam(ACCOUNT)
        print(f"skipped: an account named {ACCOUNT} exists here, and is left alone")
        return SKIP
    except KeyError:
        pass
    if shutil.which("systemd-socket-activate") is None:
        print("skipped: no systemd-socket-activate (systemd)")
        return SKIP
    for dedicated in (True, False):
        run_checks(binary, dedicated)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
