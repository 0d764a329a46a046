/*
 * Runs a program on a pseudo-terminal and plays the terminal's part for it. Pump moves output from
 * the master into output_ and the emulated screen, then sends the screen's replies back as input.
 * The waiting methods alternate between Pump and Ended, so the program doesn't stall on a full
 * terminal buffer. When Ended first sees the exit, Reap saves the terminal settings, closes the
 * parent's slave and drains the remaining output. From then on ended_ keeps the process number
 * from being waited for or signalled again.
 */
#include "support/pty_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

PtySession::PtySession(const SessionOptions& o) : screen_(o.rows, o.columns, o.utf8) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(o.rows);
    ws.ws_col = static_cast<unsigned short>(o.columns);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) Fail("openpty");
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // Pump reads until nothing is left and Send writes until the buffer is full; on a blocking
    // master either could hang the test.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (tcgetattr(slave_, &before_) != 0) Fail("tcgetattr");

    int input = -1;
    if (!o.stdinFile.empty()) {
        input = open(o.stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (input < 0) Fail("open " + o.stdinFile);
    }
    ExecArgs args({o.program}, o.environment);
    pid_ = fork();
    if (pid_ < 0) Fail("fork");
    if (pid_ == 0) {
        setsid();
        // Only a session leader without a terminal can take one, hence setsid first. The exit
        // codes tell the stages apart: 125 here, 126 for the directory in PrepareChild, 127 for
        // execve.
        if (ioctl(slave_, TIOCSCTTY, 0) != 0) _exit(125);
        // The standard descriptors must be in place before PrepareChild closes everything from 3
        // up, the originals included.
        dup2(input >= 0 ? input : slave_, 0);
        dup2(slave_, 1);
        dup2(slave_, 2);
        PrepareChild(o.directory);
        execve(args.argv[0], args.argv.data(), args.envp.data());
        _exit(127);
    }
    if (input >= 0) close(input);
}

PtySession::~PtySession() {
    if (!ended_) {
        kill(-pid_, SIGKILL);  // the child leads its own process group
        int w;
        waitpid(pid_, &w, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

void PtySession::Send(std::string_view bytes) {
    size_t done = 0;
    while (master_ >= 0 && done < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            Pump(10);  // the program is not reading: keep its output flowing meanwhile
        } else {
            return;  // the terminal has gone away
        }
    }
}

// Waits up to timeoutMs for the first output only, then takes whatever is ready without waiting
// again.
void PtySession::Pump(int timeoutMs) {
    if (master_ < 0) return;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return;
    char buf[8192];
    for (;;) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return;
        output_.append(buf, static_cast<size_t>(n));
        screen_.Feed(std::string_view(buf, static_cast<size_t>(n)));
        SendReplies();
    }
}

// What the terminal answers to the program's questions goes back as typed.
void PtySession::SendReplies() {
    if (screen_.replies.empty()) return;
    std::string replies;
    // The list is emptied before sending because Send may call Pump, which comes back here; the
    // same replies would otherwise go out twice.
    replies.swap(screen_.replies);
    Send(replies);
}

// Once the program has ended: take the terminal's settings, close our slave
// so that the master reports the end of the output, and read all of it.
void PtySession::Reap(int waitStatus) {
    ended_ = true;
    status_ = ExitStatus::From(waitStatus);
    if (slave_ >= 0) {
        // The settings are read through the slave, so this has to come before the close.
        afterValid_ = tcgetattr(slave_, &after_) == 0;
        close(slave_);
        slave_ = -1;
    }
    Drain();
}

// Unlike Pump, it sends no replies, as the program that asked has ended. A quiet spell doesn't
// stop it: EAGAIN leads to another round until hangup or the deadline.
void PtySession::Drain() {
    if (master_ < 0) return;
    char buf[8192];
    int64_t deadline = NowMs() + 5000;  // another process may still hold the slave
    while (NowMs() < deadline) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 100) < 0 && errno != EINTR) return;
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
            output_.append(buf, static_cast<size_t>(n));
            screen_.Feed(std::string_view(buf, static_cast<size_t>(n)));
        } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return;  // EIO: every slave descriptor is closed and all was read
        }
    }
}

bool PtySession::Ended() {
    if (ended_) return true;
    int w;
    if (waitpid(pid_, &w, WNOHANG) == pid_) Reap(w);
    return ended_;
}

bool PtySession::WaitFor(const std::function<bool(const VtScreen&)>& pred, int timeoutMs) {
    int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        Pump(0);
        if (pred(screen_)) return true;
        // Ended may have just drained the last output into the screen, so the condition gets a
        // final look at it.
        if (Ended()) return pred(screen_);
        if (NowMs() >= deadline) return false;
        Pump(20);
    }
}

bool PtySession::WaitForText(int row, int column, std::string_view text, int timeoutMs) {
    return WaitFor([&](const VtScreen& s) { return s.HasText(row, column, text); }, timeoutMs);
}

std::optional<ExitStatus> PtySession::WaitExit(int timeoutMs) {
    int64_t deadline = NowMs() + timeoutMs;
    while (!Ended()) {
        if (NowMs() >= deadline) return std::nullopt;
        // With the master closed Pump returns at once, and the loop would spin without the sleep.
        if (master_ >= 0)
            Pump(20);
        else
            usleep(10000);
    }
    return status_;
}

void PtySession::Signal(int sig) {
    if (!ended_) kill(pid_, sig);
}

// Hangs up the terminal under the program. The value -1 turns later calls of Send, Pump and Drain
// into no-ops.
void PtySession::CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
}

bool PtySession::SettingsAfter(termios& settings) const {
    if (!ended_ || !afterValid_) return false;
    settings = after_;
    return true;
}

std::vector<pid_t> PtySession::SessionProcesses() const {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* e = readdir(proc)) {
        char* end;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        // A process may vanish between the directory listing and this read; it is then skipped.
        if (!std::getline(stat, line)) continue;
        // The process name stands in parentheses and may itself hold spaces or parentheses, so
        // fields are counted from the last one. From "42 (a) b) S 1 42 42" the rest gives state S,
        // parent 1, group 42 and session 42.
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 1));
        std::string state;
        long ppid, pgrp, session;
        // The child called setsid, so its session number equals pid_. Zombies are left out, as
        // they have already ended.
        if (fields >> state >> ppid >> pgrp >> session && session == pid_ && state != "Z")
            found.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return found;
}

// An empty result means no difference was found. Flags are printed in hexadecimal: c_lflag going
// from 11 to 3 gives "c_lflag b became 3; ".
std::string SettingsDifference(const termios& a, const termios& b) {
    std::ostringstream out;
    auto flags = [&](const char* name, tcflag_t x, tcflag_t y) {
        if (x != y) out << name << " " << std::hex << x << " became " << y << std::dec << "; ";
    };
    flags("c_iflag", a.c_iflag, b.c_iflag);
    flags("c_oflag", a.c_oflag, b.c_oflag);
    flags("c_cflag", a.c_cflag, b.c_cflag);
    flags("c_lflag", a.c_lflag, b.c_lflag);
    if (a.c_line != b.c_line) out << "c_line differs; ";
    for (int i = 0; i < NCCS; ++i)
        if (a.c_cc[i] != b.c_cc[i]) out << "c_cc[" << i << "] " << int(a.c_cc[i]) << " became " << int(b.c_cc[i]) << "; ";
    if (cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b)) out << "speed differs; ";
    return out.str();
}
