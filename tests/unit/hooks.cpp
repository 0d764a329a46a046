#include "hooks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/keyboard.h"
#include "console/terminal.h"
#include "display/random_source.h"

std::function<void(int)> onPause;
std::function<void()> onPollKey;
std::function<void()> onRestoreConsole;

namespace {

bool clockFrozen = false;
timespec frozenNow;

}  // namespace

extern "C" {

int __real_clock_gettime(clockid_t clock, timespec* ts);
int __wrap_clock_gettime(clockid_t clock, timespec* ts) {
    if (clockFrozen && clock == CLOCK_REALTIME) {
        *ts = frozenNow;
        return 0;
    }
    return __real_clock_gettime(clock, ts);
}

void __real__Z5Pausei(int ms);
void __wrap__Z5Pausei(int ms) {
    if (onPause) onPause(ms);
    else __real__Z5Pausei(ms);
}

// std::string PollKey(): the C++ function under its mangled name.
std::string __real__Z7PollKeyB5cxx11v();
std::string __wrap__Z7PollKeyB5cxx11v() {
    if (onPollKey) onPollKey();
    return __real__Z7PollKeyB5cxx11v();
}

void __real__Z14RestoreConsolev();
void __wrap__Z14RestoreConsolev() {
    if (onRestoreConsole) onRestoreConsole();
    __real__Z14RestoreConsolev();
}

}  // extern "C"

void FreezeClock(int hours, int minutes, int seconds, long nanoseconds) {
    setenv("TZ", "UTC", 1);
    tzset();
    // A day well after the epoch, so that the date plays no part.
    frozenNow.tv_sec = 19000L * 86400 + (hours * 60L + minutes) * 60L + seconds;
    frozenNow.tv_nsec = nanoseconds;
    clockFrozen = true;
}

void ThawClock() { clockFrozen = false; }

void ResetConsoleForTest() {
    console = ConsoleState{};
    console.keyboardIsTerminal = false;
    console.screenAttached = false;
    console.stdoutIsScreen = false;
    console.keyFd = -1;
    console.screenFd = -1;
    console.signalPipe[0] = console.signalPipe[1] = -1;
    ResetScreenModel();
    DiscardKeys();
    RandomState = kRandomStart;
}

void ConsoleTest::TearDown() {
    onPause = nullptr;
    onPollKey = nullptr;
    onRestoreConsole = nullptr;
    ThawClock();
}

std::string RowText(const ScreenModel& model, int row) {
    std::string text;
    for (const Cell& c : model.cells[row - 1]) text += static_cast<char>(c.ch);
    return text;
}

std::string RowText(int row) { return RowText(screen, row); }

void WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(98);
        p += n;
        size -= static_cast<size_t>(n);
    }
}

ChildResult RunInChild(const std::function<void(int fd)>& body) {
    ChildResult result;
    int dataPipe[2], outPipe[2];
    if (pipe(dataPipe) != 0 || pipe(outPipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        close(dataPipe[0]);
        close(outPipe[0]);
        dup2(outPipe[1], STDOUT_FILENO);
        close(outPipe[1]);
        body(dataPipe[1]);
        _exit(97);  // the body was to end the process itself
    }
    close(dataPipe[1]);
    close(outPipe[1]);
    // Read both pipes until the child closes them, within a generous deadline.
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool open[2] = {true, true};
    while (open[0] || open[1]) {
        pollfd fds[2] = {{dataPipe[0], POLLIN, 0}, {outPipe[0], POLLIN, 0}};
        int n = poll(fds, 2, 1000);
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 60) {
            ADD_FAILURE() << "the child did not end within 60 s";
            kill(pid, SIGKILL);
            break;
        }
        if (n <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || fds[i].revents == 0) continue;
            char buffer[65536];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) (i == 0 ? result.data : result.output).append(buffer, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR) open[i] = false;
        }
    }
    close(dataPipe[0]);
    close(outPipe[0]);
    while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    return result;
}
