// Stands in for intake/program_end.cpp in the fuzz targets: nothing they
// feed the code may end the program, so any end is reported as a crash,
// with the input that led to it saved.
#include "intake/program_end.h"

#include <cstdio>
#include <cstdlib>

void EndProgram(int exitCode) {
    std::fprintf(stderr, "the program ended with exit code %d\n", exitCode);
    std::abort();
}

void EndBySignal(int signalNumber) {
    std::fprintf(stderr, "the program ended by signal %d\n", signalNumber);
    std::abort();
}
