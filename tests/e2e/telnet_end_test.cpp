// How a run served to a telnet caller ends: a caller who hangs up ends it at
// once as a hang-up, with APP.TXT keeping what was committed and nothing
// else, also when a full link holds the program up; Ctrl-C, the client's
// interrupt and the fatal stop end it as on a terminal, with the same key
// wait. Also the window size told by NAWS, and the operator's terminal,
// which a served run never touches.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "console/link/telnet.h"
#include "e2e_support.h"
#include "telnet_caller.h"

namespace {

const CallerKind kBbsTerminal = {"BbsTerminal", true, true, "ANSI", true};
const std::string kEnter("\r\0", 2);

enum class Action { HangUp, CtrlC, InterruptProcess, Key };

struct EndCase {
    const char* name;
    Point point;
    Action action;
    bool keyPrompt;  // "*Break*", then "Press any key to return to system" and a key
    ExitStatus status;
    bool recordAdded;
};

const EndCase kEnds[] = {
    {"HangUpAtQuestion", Point::Question, Action::HangUp, false, KilledBy(SIGHUP), false},
    {"HangUpDuringBanner", Point::Banner, Action::HangUp, false, KilledBy(SIGHUP), false},
    {"HangUpAtClosingScreen", Point::ClosingScreen, Action::HangUp, false, KilledBy(SIGHUP), true},
    {"HangUpInFatalStopKeyWait", Point::FatalKeyWait, Action::HangUp, false, KilledBy(SIGHUP), false},
    {"CtrlCInLineInput", Point::Question, Action::CtrlC, true, ExitedWith(0), false},
    {"InterruptProcessInLineInput", Point::Question, Action::InterruptProcess, true, ExitedWith(0), false},
    {"FatalStopKeyWaitThenKey", Point::FatalKeyWait, Action::Key, false, ExitedWith(255), false},
};

// Types a key every few hundred milliseconds until the program closes the
// connection: a key wait first pauses and throws away what came before.
bool PressKeyUntilClosed(TelnetCaller& caller, std::string_view key) {
    int64_t deadline = NowMs() + 10000;
    while (NowMs() < deadline) {
        caller.Send(key);
        if (caller.WaitClosed(300)) return true;
    }
    return false;
}

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TelnetEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(TelnetEndTest, EndsAsOnATerminalAndKeepsCommittedRecords) {
    const EndCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.file("APP.TXT");
    ASSERT_NO_FATAL_FAILURE(PrepareRecordFile(file, c.point));
    TelnetListener listener(dir.path());
    TelnetCaller caller(listener.Port(), kBbsTerminal);
    VtScreen& s = caller.Screen();

    ASSERT_NO_FATAL_FAILURE(BringTo(caller, c.point, file));

    int64_t start = NowMs();
    switch (c.action) {
        case Action::HangUp: caller.Close(); break;
        case Action::CtrlC: caller.Send("\x03"); break;
        case Action::InterruptProcess: caller.SendRaw(std::string{char(kTelnetIac), char(kTelnetIp)}); break;
        case Action::Key: EXPECT_TRUE(PressKeyUntilClosed(caller, "k")); break;
    }
    if (c.keyPrompt) {
        ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) {
            return v.HasText(5, 12, "*Break*") && v.RowText(6) == kReturnPrompt;
        })) << s.Dump();
        EXPECT_FALSE(caller.WaitClosed(300)) << "the program must wait for a key";
        EXPECT_TRUE(PressKeyUntilClosed(caller, "q"));
    }
    // A generous limit: the end should take well under a second.
    std::optional<ExitStatus> status = listener.Log().WaitEnded(5000);
    ASSERT_TRUE(status.has_value()) << "still running 5 s after the end was asked for\n" << s.Dump();
    RecordProperty("end_ms", std::to_string(NowMs() - start));
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(s.errors, std::vector<std::string>{}) << "unexpected output";

    ExpectRecordFileAfter(file, c.point, c.recordAdded);
}

INSTANTIATE_TEST_SUITE_P(Ends, TelnetEndTest, testing::ValuesIn(kEnds),
                         [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// A caller whose link is full, the program held up in the middle of a
// frame: a hang-up and a terminating signal still end the run.
class TelnetSlowLinkTest : public testing::TestWithParam<bool> {};

TEST_P(TelnetSlowLinkTest, EndsARunHeldUpByAFullLink) {
    bool hangUp = GetParam();
    TempDir dir;
    TelnetListener listener(dir.path(), {"--send-buffer", "2048"});
    CallerKind kind = kBbsTerminal;
    kind.receiveBuffer = 2048;
    TelnetCaller caller(listener.Port(), kind);
    caller.Send(kTypedAhead);
    // The closing screen draws its prompt anew all the time: the link fills.
    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return v.HasText(13, 20, kClosingPrompt); }))
        << caller.Screen().Dump();
    ASSERT_TRUE(caller.WaitLinkFull()) << "the program kept sending";
    std::vector<pid_t> running = listener.Log().Running();
    ASSERT_EQ(running.size(), 1u);
    int64_t start = NowMs();
    if (hangUp)
        caller.Close();
    else
        kill(running[0], SIGTERM);
    std::optional<ExitStatus> status = listener.Log().WaitEnded(5000);
    ASSERT_TRUE(status.has_value()) << "still running 5 s later";
    RecordProperty("end_ms", std::to_string(NowMs() - start));
    EXPECT_EQ(*status, KilledBy(hangUp ? SIGHUP : SIGTERM));
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), kTypedAheadRecord);
}

INSTANTIATE_TEST_SUITE_P(Ends, TelnetSlowLinkTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "HangUp" : "Sigterm"; });

// The notice that asks for a larger window, anywhere in the window.
bool ShowsNotice(const VtScreen& v) {
    for (int r = 1; r <= v.Rows(); ++r)
        if (v.RowText(r).find("This screen needs a window of") != std::string::npos) return true;
    return false;
}

// A window too narrow shows the notice from the first frame; sizes told
// later are acted on as resizes.
TEST(TelnetWindow, SizesToldByNawsAreActedOn) {
    TempDir dir;
    TelnetListener listener(dir.path());
    CallerKind kind = kBbsTerminal;
    kind.columns = 79;
    TelnetCaller caller(listener.Port(), kind);
    VtScreen& s = caller.Screen();
    ASSERT_TRUE(caller.WaitFor(ShowsNotice)) << s.Dump();
    caller.Send("early" + kEnter);  // keys still work behind the notice
    caller.TellWindowSize(24, 80);
    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 1); })) << s.Dump();
    caller.TellWindowSize(30, 100);
    caller.Send("Dade");
    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 1, 4) && v.HasText(5, 10, "Dade"); }))
        << s.Dump();
    for (int r = 1; r <= 30; ++r) EXPECT_EQ(s.Text(r, 81, 20), std::string(20, ' ')) << "row " << r;
    caller.TellWindowSize(20, 60);
    EXPECT_TRUE(caller.WaitFor(ShowsNotice)) << s.Dump();
}

// Served from a shell the way socat serves it, the program keeps the shell's
// terminal as its controlling terminal and standard error: it draws nothing
// there and leaves its settings as they were.
// A word for the shell, whatever characters it holds.
std::string ShellWord(const std::string& text) {
    std::string word = "'";
    for (char ch : text) word += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return word + "'";
}

TEST(TelnetOperatorTerminal, IsNeverTouched) {
    TempDir dir;
    const std::string script = dir.file("serve.sh");
    WriteFileBytes(script, "#!/bin/sh\nexec " + ShellWord(TELNET_LISTENER) + " --once --keep-terminal " +
                               ShellWord(dir.path()) + " " + ShellWord(SBL_BINARY) + " >" +
                               ShellWord(dir.file("listener.log")) + "\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    SessionOptions options;
    options.program = script;
    options.directory = dir.path();
    PtySession operatorTerminal(options);
    ListenerLog log(dir.file("listener.log"));
    int port = log.WaitPort();
    ASSERT_NE(port, 0);

    TelnetCaller caller(port, kBbsTerminal);
    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << caller.Screen().Dump();
    caller.Send("\x03");
    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return v.RowText(6) == kReturnPrompt; }));
    EXPECT_TRUE(PressKeyUntilClosed(caller, "q"));
    EXPECT_EQ(log.WaitEnded(), ExitedWith(0));

    std::optional<ExitStatus> listenerStatus = operatorTerminal.WaitExit();
    ASSERT_TRUE(listenerStatus.has_value());
    EXPECT_EQ(*listenerStatus, ExitedWith(0));
    EXPECT_EQ(operatorTerminal.Output(), "") << "the program wrote on the operator's terminal";
    termios after;
    ASSERT_TRUE(operatorTerminal.SettingsAfter(after));
    EXPECT_EQ(SettingsDifference(operatorTerminal.SettingsBefore(), after), "");
}

}  // namespace

namespace {

// The server's environment tells of the server's terminal, not the caller's:
// TERM=dumb and GNU screen's STY, say, where the serving daemon was started,
// give a telnet caller neither plain lines nor blanks painted for GNU screen.
TEST(TelnetServerEnvironment, TheServersTerminalIsNotTheCallers) {
    TempDir dir;
    TelnetListener listener(dir.path(), {}, {"TERM=dumb", "STY=4242.pts-3.host", "LANG=C"});
    TelnetCaller caller(listener.Port(), kBbsTerminal);
    VtScreen& s = caller.Screen();
    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0) && v.cursorKnown; })) << s.Dump();
    EXPECT_NE(caller.Data().find("\x1b["), std::string::npos) << "plain lines for a caller";
    EXPECT_GT(s.clears, 0) << "the caller's terminal erases in the background in force";
    EXPECT_EQ(s.cursorReports, 0) << "a telnet caller's character set comes from its terminal type";
    caller.Send("\x03");
    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return v.HasText(6, 1, kReturnPrompt); })) << s.Dump();
}

}  // namespace
