// How a run ends before it reaches its own end: a break, a fatal error, a
// signal or a terminal gone away, or a redirected input that has run out.
// Whatever finds the end throws it; the top of the program catches it and
// carries it out in one place (intake/program_end.cpp).
#pragma once
#include <signal.h>


enum class EndKind {
    Exit,    // the program ends with `code`
    Break,   // Ctrl-C or Ctrl-Break in a line input: "*Break*", exit code 0
    Fatal,   // the fatal stop: the report of `message` at `location`, exit code 255
    Signal,  // a hang-up or a terminating signal: the terminal put back, then that signal
    Idle,    // a served run waited too long for a key: a notice of why, exit code kExitLimit
};

struct RunEnd {
    EndKind kind;
    int code = 0;
    const char* message = nullptr;
    const char* location = nullptr;
    int signal = 0;
    bool closingScreen = false;  // Idle: the wait was the closing screen's (the record is written)
};

// The exit code of a served run ended or refused by one of the operator's
// limits: no key for too long, no terminal over SSH, every line busy.
constexpr int kExitLimit = 1;

// Where a failing console step is, shown after " at address " in the report.
constexpr const char* kLocationInputEnded = "1B00:0010";
constexpr const char* kLocationIllegalCall = "1C00:0010";

[[noreturn]] inline void EndProgram(int exitCode) { throw RunEnd{EndKind::Exit, exitCode}; }
[[noreturn]] inline void BreakRun() { throw RunEnd{EndKind::Break}; }
[[noreturn]] inline void FatalStop(const char* message, const char* location) {
    throw RunEnd{EndKind::Fatal, 255, message, location};
}
[[noreturn]] inline void EndBySignal(int signalNumber) { throw RunEnd{EndKind::Signal, 0, nullptr, nullptr, signalNumber}; }
// A terminal or caller gone away: no signal came, but the run ends as a
// hang-up (SIGHUP) ends it.
[[noreturn]] inline void EndAsHangUp() { EndBySignal(SIGHUP); }
// No key came within the idle limit (console/link/idle_limit.h).
[[noreturn]] inline void EndWhenIdle(bool closingScreen) {
    throw RunEnd{EndKind::Idle, kExitLimit, nullptr, nullptr, 0, closingScreen};
}
