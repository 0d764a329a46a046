// The limits of a run served to strangers, on the built program: no key for
// SBL_IDLE_LIMIT seconds at a question or at the closing screen ends the run
// with a one-line notice and the terminal put back (over a socket, and on a
// terminal when the variable is set), and a caller who stops reading holds
// the run no longer; SBL_LINES callers at once and the next
// is told the lines are busy, served once a line is free; an SSH session
// without a terminal is refused at once; and a Ctrl-C behind a flood of keys
// takes effect before the keys queued ahead of it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "console/link/telnet.h"
#include "e2e_support.h"
#include "telnet_caller.h"

namespace {

const CallerKind kBbsTerminal = {"BbsTerminal", true, true, "ANSI", true};
constexpr int kIdleLimitS = 2;
const std::string kIdleVariable = "SBL_IDLE_LIMIT=" + std::to_string(kIdleLimitS);
constexpr const char* kQuestionNotice = "No key for 2 s: the application is closed, nothing was kept.";
constexpr const char* kClosingNotice = "No key for 2 s: your application is kept. Bye!";
constexpr const char* kBusyLine = "ALL LiNES ArE BuSY - CALL AGAiN LaTER!";

// Where on the screen a line of text stands, or 0.
int RowWith(const VtScreen& s, std::string_view text) {
    for (int row = 1; row <= s.Rows(); ++row)
        if (s.RowText(row).find(text) != std::string::npos) return row;
    return 0;
}

struct IdleCase {
    const char* name;
    Point point;
    const char* notice;
    bool recordAdded;
};

const IdleCase kIdleCases[] = {
    {"AtAQuestion", Point::Question, kQuestionNotice, false},
    {"AtTheClosingScreen", Point::ClosingScreen, kClosingNotice, true},
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class IdleLimitTest : public testing::TestWithParam<IdleCase> {};

// Over a socket, as inetd, systemd or socat hand a caller over.
TEST_P(IdleLimitTest, EndsATelnetCallerWithANotice) {
    const IdleCase& c = GetParam();
    TempDir dir;
    PrepareRecordFile(dir.file("APP.TXT"), c.point);
    TelnetListener listener(dir.path(), {}, {kIdleVariable});
    TelnetCaller caller(listener.Port(), kBbsTerminal);
    BringTo(caller, c.point, dir.file("APP.TXT"));
    int64_t idleFrom = NowMs();
    EXPECT_TRUE(caller.WaitClosed(30000)) << caller.Screen().Dump();
    int64_t took = NowMs() - idleFrom;
    EXPECT_GE(took, kIdleLimitS * 1000 - 1000);  // the wait began before its screen arrived
    EXPECT_NE(RowWith(caller.Screen(), c.notice), 0) << caller.Screen().Dump();
    EXPECT_TRUE(caller.Screen().cursorVisible);
    std::optional<ExitStatus> status = listener.Log().WaitEnded();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ExitedWith(1));
    ExpectRecordFileAfter(dir.file("APP.TXT"), c.point, c.recordAdded);
}

// On a terminal the wait is endless unless the variable is set; set, the
// terminal is put back as at every end.
TEST_P(IdleLimitTest, EndsARunOnATerminalWhenSet) {
    const IdleCase& c = GetParam();
    TempDir dir;
    PrepareRecordFile(dir.file("APP.TXT"), c.point);
    SessionOptions options;
    options.directory = dir.path();
    options.environment.push_back(kIdleVariable);
    PtySession session(options);
    BringTo(session, c.point, dir.file("APP.TXT"));
    std::optional<ExitStatus> status = session.WaitExit(30000);
    ASSERT_TRUE(status.has_value()) << session.Screen().Dump();
    EXPECT_EQ(*status, ExitedWith(1));
    EXPECT_NE(RowWith(session.Screen(), c.notice), 0) << session.Screen().Dump();
    ExpectTerminalPutBack(session, true);
    ExpectRecordFileAfter(dir.file("APP.TXT"), c.point, c.recordAdded);
}

INSTANTIATE_TEST_SUITE_P(Waits, IdleLimitTest, testing::ValuesIn(kIdleCases),
                         [](const testing::TestParamInfo<IdleCase>& info) { return info.param.name; });

// A caller at the closing screen that stops reading but keeps its side
// open: the closing screen's frames fill the link within seconds, a frame
// then waits in the write, and the run gives the line up once the link has
// taken nothing for the idle limit (as a hang-up: the notice could not reach
// the caller), the record kept. The limit is longer than the link takes to
// fill, so that it is the write that waits, not the key wait between frames.
TEST(IdleLimit, EndsACallerThatStopsReading) {
    TempDir dir;
    TelnetListener listener(dir.path(), {"--send-buffer", "2048"}, {"SBL_IDLE_LIMIT=10"});
    CallerKind kind = kBbsTerminal;
    kind.receiveBuffer = 4096;
    TelnetCaller caller(listener.Port(), kind);
    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << caller.Screen().Dump();
    caller.Send(kTypedAhead);
    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return v.HasText(13, 20, kClosingPrompt); }))
        << caller.Screen().Dump();
    ASSERT_TRUE(caller.WaitLinkFull(500)) << "the closing screen fills the link";
    std::optional<ExitStatus> status = listener.Log().WaitEnded(40000);
    ASSERT_TRUE(status.has_value()) << "the run still waits for a caller that reads nothing";
    EXPECT_EQ(*status, KilledBy(SIGHUP));
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), kTypedAheadRecord);
}

// Two lines: two callers are served, the third is told in one line that all
// are busy and the connection closes within a second; once one of the two
// hangs up, the next caller is served.
TEST(Lines, TheCallerBeyondThemIsToldTheyAreBusy) {
    TempDir dir;
    TelnetListener listener(dir.path(), {}, {"SBL_LINES=2"});
    TelnetCaller first(listener.Port(), kBbsTerminal);
    TelnetCaller second(listener.Port(), kBbsTerminal);
    ASSERT_TRUE(first.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << first.Screen().Dump();
    ASSERT_TRUE(second.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << second.Screen().Dump();
    {
        TelnetCaller third(listener.Port(), kBbsTerminal);
        int64_t start = NowMs();
        EXPECT_TRUE(third.WaitClosed(5000));
        EXPECT_LE(NowMs() - start, 1000) << "closed within a second";
        EXPECT_EQ(RowWith(third.Screen(), kBusyLine), 1) << third.Screen().Dump();
        EXPECT_EQ(third.Commands(), "") << "told before any telnet start";
    }
    first.Close();
    bool served = false;
    for (int tries = 0; tries < 20 && !served; ++tries) {
        TelnetCaller next(listener.Port(), kBbsTerminal);
        served = next.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0) || RowWith(v, kBusyLine) != 0; }) &&
                 AwaitsAnswer(next.Screen(), 0);
        if (!served) usleep(100 * 1000);  // the first run's end still under way
    }
    EXPECT_TRUE(served) << "a line is free again";
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")).value_or(""), "");
}

// A megabyte of keys at the first question, an Enter and more answers behind
// it, then a break (Ctrl-C, or the client's Interrupt Process): the break
// ends the run at the first question, the keys ahead of it passed over, well
// before they could have been worked through one by one.
struct BreakCase {
    const char* name;
    std::string bytes;  // sent as they stand after the flood
};

const BreakCase kBreaks[] = {
    {"CtrlC", "\x03"},
    {"InterruptProcess", std::string{static_cast<char>(kTelnetIac), static_cast<char>(kTelnetIp)}},
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class FloodTest : public testing::TestWithParam<BreakCase> {};

TEST_P(FloodTest, ABreakJumpsTheQueue) {
    TempDir dir;
    TelnetListener listener(dir.path());
    TelnetCaller caller(listener.Port(), kBbsTerminal);
    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << caller.Screen().Dump();
    std::string flood;
    for (int i = 0; i < 1024 * 1024; ++i) flood += static_cast<char>('a' + i % 26);
    flood += "\rname\r";
    for (int i = 0; i < 1024 * 1024; ++i) flood += static_cast<char>('a' + i % 26);
    caller.Send(flood);
    caller.SendRaw(GetParam().bytes);
    int64_t sent = NowMs();
    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return RowWith(v, "*Break*") != 0; }, 60000))
        << caller.Screen().Dump();
    int64_t took = NowMs() - sent;
    std::printf("*Break* %lld ms after the break was sent\n", static_cast<long long>(took));
    EXPECT_TRUE(caller.Screen().HasText(5, 1, "HANDLE:")) << "at the first question" << caller.Screen().Dump();
    EXPECT_LT(took, 5000);  // generous: the tight figure is make bench's
    caller.Close();
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")).value_or(""), "");
}

INSTANTIATE_TEST_SUITE_P(Breaks, FloodTest, testing::ValuesIn(kBreaks),
                         [](const testing::TestParamInfo<BreakCase>& info) { return info.param.name; });

struct RefusalCase {
    const char* name;
    const char* input;  // standard input: a pipe when null
};

const RefusalCase kRefusals[] = {
    {"InputAPipe", nullptr},  // a command, sftp, scp, ssh -T
    {"InputNothing", "/dev/null"},
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SshWithoutTerminalTest : public testing::TestWithParam<RefusalCase> {};

// As sshd starts the program for a session that asked for no terminal:
// SSH_CONNECTION set, no controlling terminal, input and output pipes.
TEST_P(SshWithoutTerminalTest, IsRefusedAtOnce) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    int input[2], output[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    int64_t start = NowMs();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        int in = c.input != nullptr ? open(c.input, O_RDONLY) : input[0];
        dup2(in, STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        setenv("SSH_CONNECTION", "127.0.0.1 50000 127.0.0.1 22", 1);
        execl(SBL_BINARY, SBL_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    // The input stays open and silent: the refusal reads nothing of it.
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    int64_t took = NowMs() - start;
    close(input[1]);
    close(output[0]);
    EXPECT_EQ(ExitStatus::From(status), ExitedWith(1));
    EXPECT_LT(took, 1000);
    EXPECT_EQ(said, "sbl: needs a terminal: connect with ssh -t (sftp, scp and commands are not served)\n");
    EXPECT_FALSE(ReadFileBytes(dir.file("APP.TXT")).has_value()) << "nothing made";
}

INSTANTIATE_TEST_SUITE_P(Sessions, SshWithoutTerminalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
