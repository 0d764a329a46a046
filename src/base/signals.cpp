/*
 * Signal handling is split between a handler, which sets a flag and then writes a byte to a
 * nonblocking pipe, and ordinary code, which polls the pipe and reads the flags. CatchSignals must
 * run first to create the pipe and install the handler. After a wake, drain the pipe before
 * reading the flags: a signal landing in between then leaves its byte for the next wait.
 */
#include "base/signals.h"

#include <fcntl.h>
#include <sys/time.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace {

struct SignalState {
    int pipe[2] = {-1, -1};  // a byte arrives here for every signal caught
    volatile sig_atomic_t terminateSignal = 0;  // SIGHUP, SIGTERM or SIGQUIT caught
    volatile sig_atomic_t breakSignal = 0;      // SIGINT from outside: Ctrl-Break
    volatile sig_atomic_t resizeSignal = 0;     // SIGWINCH
    volatile sig_atomic_t stopSignal = 0;       // SIGTSTP from outside
    volatile sig_atomic_t continueSignal = 0;   // SIGCONT after any stop
};

SignalState signals;

void OnSignal(int sig) {
    // The write below can change errno, which the interrupted code may be about to test.
    int savedErrno = errno;
    if (sig == SIGINT)
        signals.breakSignal = 1;
    else if (sig == SIGWINCH)
        signals.resizeSignal = 1;
    else if (sig == SIGTSTP)
        signals.stopSignal = 1;
    else if (sig == SIGCONT)
        signals.continueSignal = 1;
    else if (sig != SIGALRM)
        signals.terminateSignal = sig;
    if (signals.pipe[1] >= 0) {
        char byte = 0;
        // A full pipe makes this write fail harmlessly, since the unread bytes already keep the
        // read end readable.
        ssize_t ignored = write(signals.pipe[1], &byte, 1);
        (void)ignored;
    }
    errno = savedErrno;
}

volatile sig_atomic_t& FlagOf(SignalFlag flag) {
    switch (flag) {
        case SignalFlag::Break: return signals.breakSignal;
        case SignalFlag::Resize: return signals.resizeSignal;
        case SignalFlag::Stop: return signals.stopSignal;
        case SignalFlag::Continue: break;
    }
    return signals.continueSignal;
}

}  // namespace

void SetSignalAction(int sig, void (*handler)(int)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns EINTR
    sigaction(sig, &sa, nullptr);
}

void WakeAfterMs(int64_t ms) {
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    // 1500 ms gives 1 s and 500000 us; it_interval stays zero, so the timer fires once.
    timer.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void CatchSignals() {
    // Nonblocking ends keep the handler from hanging and let the drain loop finish. If pipe2
    // fails, flags are still set but nothing wakes a poll.
    if (pipe2(signals.pipe, O_CLOEXEC | O_NONBLOCK) != 0) signals.pipe[0] = signals.pipe[1] = -1;
    for (int sig : {SIGHUP, SIGTERM, SIGQUIT, SIGINT, SIGWINCH, SIGALRM, SIGTSTP, SIGCONT})
        SetSignalAction(sig, OnSignal);
    SetSignalAction(SIGPIPE, SIG_IGN);
}

void StopProcess() {
    SetSignalAction(SIGTSTP, SIG_DFL);
    // Returns only after the process has been continued.
    raise(SIGTSTP);
    SetSignalAction(SIGTSTP, OnSignal);
}

int SignalWakeFd() { return signals.pipe[0]; }

void DrainSignalWake() {
    char drain[64];
    while (signals.pipe[0] >= 0 && read(signals.pipe[0], drain, sizeof drain) > 0) {
    }
}

int TerminatingSignal() { return signals.terminateSignal; }

bool TakeSignal(SignalFlag flag) {
    volatile sig_atomic_t& pending = FlagOf(flag);
    if (pending == 0) return false;
    // Cleared before the caller acts, so a repeat arriving meanwhile is kept; several earlier ones
    // count once.
    pending = 0;
    return true;
}

void ResetSignals() {
    int pipe[2] = {signals.pipe[0], signals.pipe[1]};
    signals.pipe[0] = signals.pipe[1] = -1;  // before the close: a handler may run meanwhile
    for (int fd : pipe)
        if (fd >= 0) close(fd);
    signals.terminateSignal = 0;
    signals.breakSignal = 0;
    signals.resizeSignal = 0;
    signals.stopSignal = 0;
    signals.continueSignal = 0;
}
