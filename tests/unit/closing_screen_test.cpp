// The closing screen, which ends the program: the screen looked at before
// every key poll and at the end it comes to.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/keys/keyboard.h"
#include "console/screen/screen.h"
#include "console/link/terminal.h"
#include "display/random_source.h"
#include "record/answer_set.h"
#include "intake/closing_screen.h"
#include "intake/driver.h"
#include "intake/record_file.h"
#include "record/record_format.h"
#include "hooks.h"
#include "support/file_bytes.h"
#include "support/pty_session.h"

namespace {

uint32_t Step(uint32_t state) { return StepRandomState(state); }
int Colour(uint32_t state) { return ColourOfState(state); }
uint32_t ReseedAtNoon(uint32_t state) { return ReseededState(state, 43200.0); }

struct ClosingLine {
    int row;
    std::string text;
};
const ClosingLine kLines[] = {
    {1, "                 E-MAiL ThE App.TxT FiLE To [VExOr] At VOrN"},
    {2, "                           OR Orin aT DusKY BArN           "},
    {3, "Thanx go to"},
    {4, "Halvard coded the display routines"},
    {5, "Vexor/SBL made the group"},
};
const std::string kPrompt = "Press any key to exit this dump!";

// The screen and the random state before a poll.
struct Event {
    uint32_t randomState;
    ScreenModel model;
};

Event Snapshot() { return Event{RandomState, screen}; }

// The screen at a poll: the five lines in their colours, the prompt at row
// 13 column 20 in its colour, every other cell blank, the cursor at the
// start of row 14.
void ExpectClosingScreen(const ScreenModel& m, const int lineColours[5], int promptColour) {
    for (const ClosingLine& line : kLines) {
        SCOPED_TRACE(line.row);
        EXPECT_EQ(RowText(m, line.row), line.text + std::string(80 - line.text.size(), ' '));
        for (size_t k = 1; k <= line.text.size(); ++k)
            EXPECT_EQ(m.cells[line.row - 1][k - 1].colour, lineColours[line.row - 1]) << "column " << k;
    }
    for (int r = 6; r <= 25; ++r) {
        std::string expected(80, ' ');
        if (r == 13) expected.replace(19, kPrompt.size(), kPrompt);
        EXPECT_EQ(RowText(m, r), expected) << "row " << r;
    }
    for (size_t k = 20; k < 20 + kPrompt.size(); ++k) EXPECT_EQ(m.cells[12][k - 1].colour, promptColour) << k;
    EXPECT_EQ(m.row, 14);
    EXPECT_EQ(m.column, 1);
}

void ExpectBlankScreen(const ScreenModel& m) {
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(RowText(m, r), std::string(80, ' ')) << "row " << r;
    EXPECT_EQ(m.row, 1);
    EXPECT_EQ(m.column, 1);
}

using ClosingScreenTest = DisplayTest;

// The keyboard is a pipe standing in for a terminal; keys are written into it
// (or queued, for Ctrl-Break) just before a chosen poll.
TEST_F(ClosingScreenTest, LinesPromptAndAnyKeyEndingTheWait) {
    struct Case {
        const char* what;
        int keyAtPoll;     // 1: typed ahead before the screen started
        std::string bytes;  // empty: Ctrl-Break
    };
    const Case cases[] = {
        {"a letter typed ahead", 1, "x"},
        {"a letter at the third poll", 3, "x"},
        {"Enter at the second poll", 2, "\r"},
        {"an arrow key at the fourth poll", 4, "\x1b[A"},
        {"F1 at the second poll", 2, "\x1bOP"},
        {"Ctrl-C at the third poll", 3, "\x03"},
        {"Ctrl-Break at the second poll", 2, ""},
        {"Ctrl-Break typed ahead", 1, ""},
    };
    const uint32_t start = 0x123456;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetConsoleForTest();
        int keys[2];
        ASSERT_EQ(pipe(keys), 0);
        ConsoleSetup terminal;
        terminal.keyFd = keys[0];
        terminal.keyboardIsTerminal = true;
        UseConsole(terminal);
        FreezeClock(12, 0, 0, 0);
        RandomState = start;
        std::vector<Event> events;
        auto press = [&] {
            if (c.bytes.empty()) QueueKey({0, kScanBreak});
            else ASSERT_EQ(write(keys[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        };
        if (c.keyAtPoll == 1) press();
        // A key pressed in the hook is there for the poll that follows it.
        onPollKey = [&] {
            events.push_back(Snapshot());
            if (static_cast<int>(events.size()) == c.keyAtPoll && c.keyAtPoll > 1) press();
            if (events.size() > 20) EndProgram(99);  // the key did not end the wait
        };
        RunEnd end = EndOf(ShowClosingScreen);
        close(keys[0]);
        close(keys[1]);
        EXPECT_EQ(end.kind, EndKind::Exit);
        EXPECT_EQ(end.code, 0);
        ASSERT_EQ(events.size(), static_cast<size_t>(c.keyAtPoll));

        uint32_t state = start;
        int lineColours[5];
        for (int& colour : lineColours) colour = Colour(state = Step(state));
        for (int poll = 1; poll <= c.keyAtPoll; ++poll) {
            SCOPED_TRACE("poll " + std::to_string(poll));
            const Event& e = events[poll - 1];
            state = Step(ReseedAtNoon(state));
            EXPECT_EQ(e.randomState, state);
            ExpectClosingScreen(e.model, lineColours, Colour(state));
            EXPECT_EQ(e.model.colour, Colour(state));
        }
        ExpectBlankScreen(screen);
    }
}

// A whole run with redirected input and the clock frozen at noon: at the
// closing screen's first poll the random state has taken exactly the steps
// and reseeds of seven banners, eight prompt picks, five sweeps and the key
// prompt's pick, and the record is in APP.TXT.
TEST_F(ClosingScreenTest, WholeRunAdvancesTheRandomStateExactly) {
    TempDir dir;
    const char* answers[] = {"Zed", "Zed Smith", "17", "555-0100", "1 Main St", "Springfield", "none", "coder"};
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    std::string lines;
    for (const char* a : answers) lines += std::string(a) + "\n";
    lines += "k";  // the key that ends the closing screen
    ASSERT_EQ(write(input[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    close(input[1]);
    ConsoleSetup redirected;
    redirected.keyFd = input[0];
    UseConsole(redirected);
    FreezeClock(12, 0, 0, 0);
    RandomState = kRandomStart;
    std::vector<Event> events;
    onPollKey = [&] { events.push_back(Snapshot()); };
    RunEnd end;
    {
        WorkingDirectory here(dir.path());
        end = EndOf(RunIntake);
        CloseRecordFile();
    }
    close(input[0]);
    EXPECT_EQ(end.kind, EndKind::Exit);
    EXPECT_EQ(end.code, 0);
    ASSERT_EQ(events.size(), 1u);

    uint32_t state = kRandomStart;
    for (int question = 1; question <= 8; ++question) {
        if (question != 6)
            for (int line = 0; line < 4; ++line) state = Step(Step(ReseedAtNoon(state)));
        state = Step(ReseedAtNoon(state));
    }
    int lineColours[5];
    for (int& colour : lineColours) colour = Colour(state = Step(state));
    state = Step(ReseedAtNoon(state));
    EXPECT_EQ(events[0].randomState, state);
    ExpectClosingScreen(events[0].model, lineColours, Colour(state));
    ExpectBlankScreen(screen);

    AnswerSet expected{answers[0], answers[1], answers[2], answers[3],
                       answers[4], answers[5], answers[6], answers[7]};
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), FormatRecord(expected));
}

}  // namespace
