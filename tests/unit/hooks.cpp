/*
 * Routes the clock, Pause and PollKey through --wrap functions that consult shared globals: a
 * frozen time and two callbacks. Tests set these, and the fixture's TearDown clears them so that
 * none reaches the next test. Helpers read rows of the model, catch the end of a run and change
 * the directory for a while.
 */
#include "hooks.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/reset.h"

std::function<void(int)> onPause;
std::function<void()> onPollKey;

namespace {

bool clockFrozen = false;
timespec frozenNow;

}  // namespace

extern "C" {

int __real_clock_gettime(clockid_t clock, timespec* ts);
int __wrap_clock_gettime(clockid_t clock, timespec* ts) {
    // Only the wall clock freezes; other clocks run on, so time measured on them still passes.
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
    ResetConsole();
}

void ConsoleTest::TearDown() {
    onPause = nullptr;
    onPollKey = nullptr;
    ThawClock();
}

// Rows count from 1: row 1 is cells[0].
std::string RowText(const ScreenModel& model, int row) {
    std::string text;
    for (const Cell& c : model.cells[row - 1]) text += static_cast<char>(c.ch);
    return text;
}

std::string RowText(int row) { return RowText(screen, row); }

RunEnd EndOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const RunEnd& end) {
        return end;
    }
    // ADD_FAILURE only records the failure, so a value must still be returned.
    ADD_FAILURE() << "the call returned instead of ending the run";
    return RunEnd{EndKind::Exit, -1};
}

// The old directory is opened before the change, so that the destructor can return to it through
// the descriptor, without its path.
WorkingDirectory::WorkingDirectory(const std::string& path) : previous_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_EQ(chdir(path.c_str()), 0) << path;
}

WorkingDirectory::~WorkingDirectory() {
    EXPECT_EQ(fchdir(previous_), 0);
    close(previous_);
}
