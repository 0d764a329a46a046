/*
 * Turns signals into something a poll can wait on: the handlers write a byte to a non-blocking
 * pipe, and the waiting code polls its reading end, drains it and then looks at the flag. The flag
 * stays set until StartStopSignals runs again, so a command run later is asked to stop as well.
 */
#include "reader/stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "reader/listing.h"

namespace {

volatile sig_atomic_t stopRequested = 0;
// The pipe's ends; the handlers write to the second (-1: nowhere).
volatile sig_atomic_t wakeWrite = -1;
int wakeRead = -1;

void Wake() {
    // The interrupted code may be about to read errno, which write can change.
    int saved = errno;
    char byte = 1;
    if (wakeWrite >= 0) [[maybe_unused]] ssize_t n = write(wakeWrite, &byte, 1);
    errno = saved;
}

void OnTerminatingSignal(int) {
    stopRequested = 1;
    Wake();
}

void OnChildEnded(int) { Wake(); }

}  // namespace

bool StartStopSignals() {
    EndStopSignals();
    stopRequested = 0;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        ReportFailure("a pipe", errno);
        return false;
    }
    wakeRead = ends[0];
    wakeWrite = ends[1];
    struct sigaction action{};
    action.sa_handler = OnTerminatingSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    action.sa_handler = OnChildEnded;
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
    return true;
}

bool StopRequested() { return stopRequested != 0; }

int StopWakeFd() { return wakeRead; }

void DrainStopWake() {
    char bytes[64];
    while (wakeRead >= 0 && read(wakeRead, bytes, sizeof bytes) > 0) {
    }
}

void EndStopSignals() {
    int write = wakeWrite;
    // Cleared before the close, so that a handler running in between does not write to a closed or
    // reused descriptor.
    wakeWrite = -1;
    if (write >= 0) close(write);
    if (wakeRead >= 0) close(wakeRead);
    wakeRead = -1;
}
