#include "intake/program_end.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "console/terminal.h"
#include "intake/record_file.h"

void EndProgram(int exitCode) {
    PresentScreen();
    CloseRecordFile();
    RestoreConsole();
    std::_Exit(exitCode);
}

void EndBySignal(int signalNumber) {
    RestoreConsole();
    CloseRecordFileQuietly();
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(signalNumber, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signalNumber);
    std::_Exit(128 + signalNumber);  // a signal whose default is to be ignored
}
