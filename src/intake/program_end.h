// Every end of the program goes through here: files closed and written
// out, the terminal put back as it was.
#pragma once

// Ends the run with an exit code (0 after a normal end or a break).
[[noreturn]] void EndProgram(int exitCode);

// Ends the run as the signal would, after the clean-up: used for SIGHUP,
// SIGTERM and SIGQUIT, and for a terminal that has gone away (as SIGHUP).
[[noreturn]] void EndBySignal(int signalNumber);
