// The program's flow from start to end: eight questions, one record.
#pragma once

// Runs the whole application and ends the program; never returns.
[[noreturn]] void RunIntake();
