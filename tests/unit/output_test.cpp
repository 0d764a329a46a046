// The write-all loop and what closes off a frame cut short: the rest of an
// escape sequence, a UTF-8 character, or to a telnet caller a doubled IAC or
// a CR NUL cut in two.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "base/clock.h"
#include "console/link/output.h"
#include "console/reset.h"
#include "base/signals.h"
#include "hooks.h"

namespace {

// Checks which bytes complete a unit cut partway through, from a table of cuts, and runs the write
// loop against a non-blocking pipe that serves as the terminal. Tests write to one end and Read
// drains the other, so what arrived can be compared with done. TearDown also restores signals and
// console state, which outlive a test.
struct CutCase {
    const char* what;
    std::string text;
    size_t done;  // how much of text went out
    bool telnet;
    bool utf8;
    // Bytes still owed after the cut, empty when it fell on a boundary. With 4 bytes of the colour
    // sequence out, ESC [ 3 8 has gone and the rest up to the m is owed, but not the X.
    std::string rest;
};

TEST(RestOfUnit, CompletesTheUnitAFrameWasCutIn) {
    const CutCase cases[] = {
        {"between characters", "abc", 1, false, true, ""},
        {"after a whole sequence", "\x1b[0mX", 4, false, true, ""},
        {"right after ESC", "\x1b[HX", 1, false, true, "[H"},
        {"inside a colour's parameters", "\x1b[38;2;1;2;3mX", 4, false, true, ";2;1;2;3m"},
        {"inside a UTF-8 character", std::string("a\xE2\x96\x88" "b"), 2, false, true, "\x96\x88"},
        {"a byte of code page 437 is whole", std::string("a\xDB\xB2" "b"), 2, false, false, ""},
        {"telnet: between the IACs of a pair", std::string("a\xFF\xFF" "b"), 2, true, false, "\xFF"},
        {"telnet: after a whole pair", std::string("a\xFF\xFF" "b"), 3, true, false, ""},
        {"telnet: inside the second of two pairs", std::string("\xFF\xFF\xFF\xFF" "b"), 3, true, false, "\xFF"},
        {"telnet: between CR and its NUL", std::string("a\r\0b", 4), 2, true, false, std::string(1, '\0')},
        {"telnet: inside a sequence", "\x1b[2JX", 2, true, true, "2J"},
        {"telnet: inside a UTF-8 character", std::string("\xE2\x96\x88"), 1, true, true, "\x96\x88"},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RestOfUnit(c.text, c.done, c.telnet, c.utf8), c.rest);
    }
}

class WriteAllTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        ASSERT_EQ(pipe2(terminal, O_CLOEXEC | O_NONBLOCK), 0);
    }
    void TearDown() override {
        close(terminal[0]);
        close(terminal[1]);
        // Signal dispositions are process-wide, so a handler left installed would reach the next
        // test.
        for (int sig : {SIGHUP, SIGTERM, SIGQUIT, SIGINT, SIGWINCH, SIGALRM, SIGTSTP, SIGCONT}) signal(sig, SIG_DFL);
        ResetConsole();
        ConsoleTest::TearDown();
    }
    std::string Read() {
        std::string got;
        char buffer[65536];
        // An emptied non-blocking pipe gives -1 and ends the loop; a blocking read would hang, as
        // the write end is still open.
        for (ssize_t n; (n = read(terminal[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
        return got;
    }
    int terminal[2] = {-1, -1};
};

TEST_F(WriteAllTest, WritesFromWhereItStood) {
    size_t done = 3;
    EXPECT_EQ(WriteAll(terminal[1], false, "abcdef", done, kNoDeadline), WriteEnd::Done);
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(Read(), "def");
}

TEST_F(WriteAllTest, GivesUpOnATerminalThatDoesNotReadWhenTheTimeRunsOut) {
    std::string text(200000, 'x');  // more than the pipe holds
    size_t done = 0;
    int64_t start = MonotonicMs();
    // Nobody reads the full pipe, so only the deadline ends this call; done then holds the part
    // the pipe took, which Read confirms below.
    EXPECT_EQ(WriteAll(terminal[1], false, text, done, start + 100), WriteEnd::Failed);
    EXPECT_GE(MonotonicMs() - start, 100);
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, text.size());
    EXPECT_EQ(Read().size(), done);
}

TEST_F(WriteAllTest, ATerminatingSignalStopsItButNotTheLastWrite) {
    CatchSignals();
    raise(SIGTERM);
    EXPECT_EQ(TerminatingSignal(), SIGTERM);
    size_t done = 0;
    EXPECT_EQ(WriteAll(terminal[1], false, "frame", done, kNoDeadline), WriteEnd::Terminated);
    EXPECT_EQ(done, 0u);
    // The end's last bytes go out all the same.
    EXPECT_EQ(WriteAll(terminal[1], false, "end", done, MonotonicMs() + 100), WriteEnd::Done);
    EXPECT_EQ(Read(), "end");
}

TEST_F(WriteAllTest, ATerminalGoneAwayFails) {
    close(terminal[0]);
    // Fills the slot of the closed read end: the pipe has no reader left, yet TearDown has a valid
    // descriptor to close.
    terminal[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Writing to a pipe without a reader would otherwise kill the test process; with SIGPIPE
    // ignored the write fails with EPIPE.
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    EXPECT_EQ(WriteAll(terminal[1], false, "abc", done, kNoDeadline), WriteEnd::Failed);
    EXPECT_EQ(done, 0u);
    signal(SIGPIPE, SIG_DFL);
}

}  // namespace
