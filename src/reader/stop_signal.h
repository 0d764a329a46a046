// The signals sbl-read waits for: a terminating signal (SIGINT, SIGTERM,
// SIGHUP) sets a flag, and it and SIGCHLD (a command run has ended) put a
// byte on a pipe, so that the poll where the program waits wakes. The
// handlers do nothing else; the work is done where the program waits.
#pragma once

// Installs the handlers and makes the pipe; false when the pipe cannot be
// made (reported). Clears the flag.
bool StartStopSignals();

// True once a terminating signal has come.
bool StopRequested();

// The pipe's end to poll for reading.
int StopWakeFd();

// Takes the bytes the handlers have put on the pipe.
void DrainStopWake();

// Closes the pipe (the handlers stay, and write nowhere).
void EndStopSignals();
