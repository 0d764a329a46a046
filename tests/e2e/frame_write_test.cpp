// A terminal that stops reading: the program's frames are cut short and
// wait for room. What a resize or a stop asks for is done only between
// frames, so when the terminal reads again it shows exactly the screen; a
// terminating signal ends the run at once even from a blocked write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "e2e_support.h"

namespace {

// Bytes the program has sent that the terminal has not read.
int Unread(const PtySession& session) {
    int count = 0;
    ioctl(session.Master(), FIONREAD, &count);
    return count;
}

// Stops reading the terminal and has the program draw whole screens (it
// draws everything again after a resize signal) until its writes wait: what
// waits unread stops growing.
void FillTerminal(PtySession& session) {
    int last = -1;
    int64_t steadySince = NowMs();
    for (int64_t deadline = NowMs() + kWaitMs; NowMs() < deadline;) {
        session.Signal(SIGWINCH);
        usleep(5000);
        int unread = Unread(session);
        if (unread != last) {
            last = unread;
            steadySince = NowMs();
        } else if (NowMs() - steadySince > 300) {
            return;
        }
    }
    FAIL() << "the program's output never filled the terminal";
}

// Reads a little, so that the write the program waits in takes part of its
// bytes and waits again: a frame cut short.
void LetAFewBytesThrough(PtySession& session) {
    char bytes[64];
    ASSERT_GT(read(session.Master(), bytes, sizeof bytes), 0);
    usleep(50000);
}

// The first question's screen with "abc" typed, and nothing else on it.
void ExpectFirstQuestionWithAbc(const VtScreen& s) {
    for (int row = 1; row <= 4; ++row) EXPECT_EQ(s.RowText(row), kBannerLines[row - 1]) << s.Dump();
    EXPECT_EQ(s.RowText(5), std::string(kQuestionScreens[0].prompt) + "abc") << s.Dump();
    for (int row = 6; row <= kScreenRows; ++row) EXPECT_EQ(s.RowText(row), "") << "row " << row << "\n" << s.Dump();
    EXPECT_EQ(s.errors, std::vector<std::string>{});
}

class BlockedFrame : public RunInFreshDirectory {
protected:
    // The run waits at its first question with "abc" typed.
    void SetUp() override {
        ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << session.Screen().Dump();
        session.Send("abc");
        ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0, 3); }))
            << session.Screen().Dump();
        ASSERT_NO_FATAL_FAILURE(FillTerminal(session));
        ASSERT_NO_FATAL_FAILURE(LetAFewBytesThrough(session));
    }

    // Reads again: the terminal must settle on the screen, whole.
    void ExpectScreenWhole() {
        ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0, 3); }))
            << session.Screen().Dump();
        session.Pump(300);  // anything still on its way
        ExpectFirstQuestionWithAbc(session.Screen());
        // And the run goes on from there.
        session.Send("d");
        ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0, 4); }))
            << session.Screen().Dump();
        EXPECT_EQ(session.Screen().RowText(5), std::string(kQuestionScreens[0].prompt) + "abcd");
    }

};

TEST_F(BlockedFrame, ResizeWhileAFrameWaitsLeavesTheScreenWhole) {
    session.Signal(SIGWINCH);
    usleep(50000);
    ExpectScreenWhole();
}

TEST_F(BlockedFrame, StopSignalWhileAFrameWaitsLeavesTheScreenWhole) {
    // The program leads its own session here, so the stop signal does not
    // stop it: it gives the terminal back and takes it again at once.
    session.Signal(SIGTSTP);
    usleep(50000);
    ExpectScreenWhole();
}

TEST_F(BlockedFrame, StopAndContinueWhileAFrameWaitsLeaveTheScreenWhole) {
    session.Signal(SIGSTOP);
    usleep(50000);
    session.Signal(SIGCONT);
    usleep(50000);
    ExpectScreenWhole();
}

class BlockedFrameEnd : public BlockedFrame, public testing::WithParamInterface<int> {};

// Nothing is read until the run has ended: the signal alone must end it.
TEST_P(BlockedFrameEnd, TerminatingSignalEndsTheRunFromABlockedWrite) {
    session.Signal(GetParam());
    int64_t deadline = NowMs() + 5000;
    while (!session.Ended() && NowMs() < deadline) usleep(10000);
    ASSERT_TRUE(session.Ended()) << "the run is still blocked in its write";
    std::optional<ExitStatus> status = session.WaitExit(0);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, KilledBy(GetParam()));
    termios after;
    ASSERT_TRUE(session.SettingsAfter(after));
    EXPECT_EQ(SettingsDifference(session.SettingsBefore(), after), "");
}

// A terminal that reads again within the second the end gives it: the frame
// that was cut short is closed off, and the terminal is put back.
TEST_P(BlockedFrameEnd, TerminalThatReadsAgainIsPutBack) {
    session.Signal(GetParam());
    usleep(100000);
    std::optional<ExitStatus> status = session.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, KilledBy(GetParam()));
    ExpectTerminalPutBack(session, true);
}

INSTANTIATE_TEST_SUITE_P(Signals, BlockedFrameEnd, testing::Values(SIGTERM, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
