// The signals that end or affect the run. A handler only sets its flag and
// writes a byte to a pipe that every wait watches, so that the wait wakes
// and no signal is lost while the program is busy. Nothing is acted on here:
// whoever waits takes what is pending and does what it asks.
#pragma once
#include <cstdint>

// Catches SIGHUP, SIGTERM and SIGQUIT (they end the run), SIGINT (Ctrl-Break
// from outside), SIGWINCH, SIGTSTP, SIGCONT and SIGALRM, and ignores SIGPIPE.
// No handler restarts what it interrupts (no SA_RESTART): a blocking call a
// signal comes into returns EINTR. Two waits depend on that: the record
// file's lock wait and the last write of a run set a timer (setitimer,
// ualarm) whose SIGALRM, caught here only to wake, ends a call that would
// block too long.
void CatchSignals();

// Arms the real-time timer to send SIGALRM (caught only to wake) in ms
// milliseconds, so that a blocking call it comes into returns EINTR; 0
// disarms it.
void WakeAfterMs(int64_t ms);

// The one way an action is set: handler (or SIG_DFL, SIG_IGN) for sig, with
// no flags and nothing blocked meanwhile.
void SetSignalAction(int sig, void (*handler)(int));

// Stops the process as SIGTSTP does when it is not caught, and catches it
// again once the process is continued.
void StopProcess();

// Readable once a signal has come since the last DrainSignalWake; -1 when
// signals are not caught.
int SignalWakeFd();
void DrainSignalWake();

// The terminating signal that came (SIGHUP, SIGTERM or SIGQUIT), 0 for none.
// It stays pending: the run ends on it.
int TerminatingSignal();

// The signals that ask for something and are then done with.
enum class SignalFlag {
    Break,     // SIGINT from outside: Ctrl-Break
    Resize,    // SIGWINCH
    Stop,      // SIGTSTP from outside
    Continue,  // SIGCONT after any stop
};

// True when the signal has come since it was last taken; takes it.
bool TakeSignal(SignalFlag flag);

// Nothing pending and the pipe closed, as before CatchSignals (the actions
// set stay as they are).
void ResetSignals();
