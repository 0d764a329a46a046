// Every end of a run is carried out here: the normal end, a break, the fatal
// stop, and a signal or a terminal gone away.
#pragma once
#include "console/run_end.h"

// Where running out of memory is reported.
constexpr const char* kLocationNoMemory = "1D00:0010";

// Runs the program from start to end and ends the process with the end the
// run came to.
[[noreturn]] void RunProgram();

// Carries out an end: the record file closed (and written out), the screen's
// last words, the terminal put back, then the exit code or the signal.
[[noreturn]] void EndRun(RunEnd end);
