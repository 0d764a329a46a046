// What the unit tests put between the library and a few of its services
// (the program is linked with --wrap for each of them): a wall clock that can
// be frozen, and a look at the screen at every pause, key poll and at the end
// of the program.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "console/screen.h"

// Local time of day as the frozen clock reports it (the zone is UTC).
void FreezeClock(int hours, int minutes, int seconds, long nanoseconds);
void ThawClock();

// Called instead of the real Pause when set.
extern std::function<void(int ms)> onPause;
// Called before every PollKey when set; the real PollKey follows.
extern std::function<void()> onPollKey;
// Called before the real RestoreConsole when set (every end of the program
// passes there, after the last drawing).
extern std::function<void()> onRestoreConsole;

// The console as a test starts it: no terminal, nothing drawn, no waits,
// a fresh screen model, empty type-ahead, the random source at its start.
void ResetConsoleForTest();

// The fixture of every test here: a fresh console, hooks and clock undone.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { ResetConsoleForTest(); }
    void TearDown() override;
};

// Characters of a row, columns 1-80.
std::string RowText(const ScreenModel& model, int row);
std::string RowText(int row);

// Runs body in a child process whose standard output goes to a pipe; the
// body is expected to end the process. Returns the wait status and what the
// child wrote to its pipe (fd passed to body) and to standard output.
struct ChildResult {
    int status = 0;
    std::string data;    // written by the body to the fd it was given
    std::string output;  // written to standard output
};
ChildResult RunInChild(const std::function<void(int fd)>& body);

// Writes all of a buffer to fd (in a child).
void WriteAll(int fd, const void* data, size_t size);
