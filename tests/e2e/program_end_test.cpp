// Every way a run on a terminal can end: the terminal's settings are put back
// exactly, the program is gone within moments with the status it should have,
// no process is left, and APP.TXT keeps what was committed and nothing else.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "e2e_support.h"

namespace {

enum class Action { CtrlC, Key, Signal, HangUp };

enum class Then {
    Nothing,       // the program ends by itself
    KeyPrompt,     // "Press any key to return to system", then a key ends it
};

struct EndCase {
    const char* name;
    Point point;
    Action action;
    int signal;          // for Action::Signal
    Then then;
    ExitStatus status;
    bool recordAdded;    // APP.TXT: the earlier record, and this run's after it
};

const EndCase kEnds[] = {
    {"CtrlCInLineInput", Point::Question, Action::CtrlC, 0, Then::KeyPrompt, ExitedWith(0), false},
    {"SigintFromOutsideIsCtrlBreak", Point::Question, Action::Signal, SIGINT, Then::KeyPrompt, ExitedWith(0), false},
    {"SighupAtQuestion", Point::Question, Action::Signal, SIGHUP, Then::Nothing, KilledBy(SIGHUP), false},
    {"SigtermAtQuestion", Point::Question, Action::Signal, SIGTERM, Then::Nothing, KilledBy(SIGTERM), false},
    {"SigquitAtQuestion", Point::Question, Action::Signal, SIGQUIT, Then::Nothing, KilledBy(SIGQUIT), false},
    {"SigtermDuringBanner", Point::Banner, Action::Signal, SIGTERM, Then::Nothing, KilledBy(SIGTERM), false},
    {"HangUpAtQuestion", Point::Question, Action::HangUp, 0, Then::Nothing, KilledBy(SIGHUP), false},
    {"HangUpDuringBanner", Point::Banner, Action::HangUp, 0, Then::Nothing, KilledBy(SIGHUP), false},
    {"FatalStopKeyWaitThenKey", Point::FatalKeyWait, Action::Key, 0, Then::Nothing, ExitedWith(255), false},
    {"HangUpInFatalStopKeyWait", Point::FatalKeyWait, Action::HangUp, 0, Then::Nothing, KilledBy(SIGHUP), false},
    {"SigtermAtClosingScreen", Point::ClosingScreen, Action::Signal, SIGTERM, Then::Nothing, KilledBy(SIGTERM), true},
    {"HangUpAtClosingScreen", Point::ClosingScreen, Action::HangUp, 0, Then::Nothing, KilledBy(SIGHUP), true},
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ProgramEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProgramEndTest, PutsTheTerminalBackAndKeepsCommittedRecords) {
    const EndCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.file("APP.TXT");
    ASSERT_NO_FATAL_FAILURE(PrepareRecordFile(file, c.point));

    SessionOptions options;
    options.directory = dir.path();
    PtySession session(options);
    VtScreen& s = session.Screen();

    ASSERT_NO_FATAL_FAILURE(BringTo(session, c.point, file));
    if (c.point == Point::FatalKeyWait) {
        EXPECT_FALSE(session.Ended()) << "the fatal stop must wait for a key on a terminal";
    }

    std::optional<ExitStatus> status;
    int64_t start = NowMs();
    switch (c.action) {
        case Action::CtrlC: session.Send("\x03"); break;
        case Action::Key: status = PressKeyUntilEnd(session, "k", 10000); break;
        case Action::Signal: session.Signal(c.signal); break;
        case Action::HangUp: session.CloseMaster(); break;
    }
    if (c.then == Then::KeyPrompt) {
        ASSERT_TRUE(session.WaitFor([](const VtScreen& v) {
            return v.HasText(5, 12, "*Break*") && v.RowText(6) == kReturnPrompt;
        })) << s.Dump();
        EXPECT_FALSE(session.WaitExit(300).has_value()) << "the program must wait for a key";
        start = NowMs();
        status = PressKeyUntilEnd(session, "q", 10000);
    }
    // A generous deadline: the end should take well under a second.
    if (!status) status = session.WaitExit(10000);
    ASSERT_TRUE(status.has_value()) << "still running 10 s after the end was asked for\n" << s.Dump();
    RecordProperty("end_ms", std::to_string(NowMs() - start));
    EXPECT_EQ(*status, c.status);
    ExpectTerminalPutBack(session, c.action != Action::HangUp);

    ExpectRecordFileAfter(file, c.point, c.recordAdded);
}

INSTANTIATE_TEST_SUITE_P(Ends, ProgramEndTest, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The checks above mean something: a run killed outright cannot put the
// terminal back, and the comparison sees raw mode left behind. What a killed
// run leaves is also what a dropped connection leaves the caller's terminal.
TEST(ProgramEndCheck, SeesATerminalLeftInRawMode) {
    TempDir dir;
    SessionOptions options;
    options.directory = dir.path();
    PtySession session(options);
    ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << session.Screen().Dump();
    session.Signal(SIGKILL);
    std::optional<ExitStatus> status = session.WaitExit(10000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, KilledBy(SIGKILL));
    termios after;
    ASSERT_TRUE(session.SettingsAfter(after));
    EXPECT_NE(SettingsDifference(session.SettingsBefore(), after), "");
    // What the program could not put back is only what the line input
    // shows: between frames the terminal keeps its own autowrap, and a
    // line input waits in the terminal's own colours.
    EXPECT_TRUE(session.Screen().cursorVisible) << "the cursor was shown for the line input";
    EXPECT_TRUE(session.Screen().autowrap) << "autowrap is off only inside a frame";
    EXPECT_EQ(session.Screen().colour, -1) << "the line input waits in the terminal's own colours";
    EXPECT_FALSE(session.Screen().blackBackground);
}

}  // namespace
