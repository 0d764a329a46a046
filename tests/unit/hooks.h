// What the unit tests put between the library and a few of its services
// (the program is linked with --wrap for each of them): a wall clock that can
// be frozen, and a look at the screen at every pause and key poll.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "console/run_end.h"
#include "console/screen/screen.h"

// Local time of day as the frozen clock reports it (the zone is UTC).
void FreezeClock(int hours, int minutes, int seconds, long nanoseconds);
void ThawClock();

// Called instead of the real Pause when set.
extern std::function<void(int ms)> onPause;
// Called before every PollKey when set; the real PollKey follows.
extern std::function<void()> onPollKey;

// The console as a test starts it: no terminal, nothing drawn, no waits,
// a fresh screen model, empty type-ahead.
void ResetConsoleForTest();

// The random source at its start (display_hooks.cpp: for the tests of the
// display and the intake only).
void ResetRandomSourceForTest();

// The fixture of every test here: a fresh console, hooks and clock undone.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { ResetConsoleForTest(); }
    void TearDown() override;
};

// The fixture of the display's and the intake's tests: the random source
// at its start as well.
class DisplayTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        ResetRandomSourceForTest();
    }
};

// Characters of a row, columns 1-80.
std::string RowText(const ScreenModel& model, int row);
std::string RowText(int row);

// Runs a call that is to end the run and gives the end it came to; a call
// that returns instead is a test failure.
RunEnd EndOf(const std::function<void()>& call);

// The current directory changed for as long as the object lives.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    int previous_;
};
