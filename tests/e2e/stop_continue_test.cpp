// A run stopped and continued from outside: while it is stopped the shell may
// change the terminal's settings and draw over the screen, so on SIGCONT the
// program takes raw mode again and draws the whole screen anew. SIGTSTP gives
// the terminal back before the stop.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <fstream>
#include <string>

#include "e2e_support.h"

namespace {

bool Stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

// After the program went on: the screen drawn again from a clear, raw mode
// back (a key shows without Enter and without an echo), and a clean end.
void ExpectTakenBackAndEnd(PtySession& session, size_t outputBefore) {
    VtScreen& s = session.Screen();
    ASSERT_TRUE(session.WaitFor([&](const VtScreen& v) {
        return session.Output().find("\x1b[2J", outputBefore) != std::string::npos && AwaitsAnswer(v, 0);
    })) << s.Dump();
    termios now;
    ASSERT_EQ(tcgetattr(session.Slave(), &now), 0);
    EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG), 0u);
    session.Send("ab");
    ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0, 2) && v.HasText(5, 12, "ab "); }))
        << s.Dump();
    session.Send("\x03");
    ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return v.HasText(6, 1, kReturnPrompt); })) << s.Dump();
    std::optional<ExitStatus> status = PressKeyUntilEnd(session, "\r");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ExitedWith(0));
    ExpectTerminalPutBack(session, true);
}

// A run waiting at its first question.
class StopAndContinue : public RunInFreshDirectory {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << session.Screen().Dump();
    }
};

TEST_F(StopAndContinue, SettingsChangedWhileStoppedAreTakenBack) {
    session.Signal(SIGSTOP);
    for (int i = 0; i < 3000 && !Stopped(session.Pid()); ++i) usleep(1000);
    ASSERT_TRUE(Stopped(session.Pid()));
    // What a shell does when a job stops: its own settings back.
    ASSERT_EQ(tcsetattr(session.Slave(), TCSANOW, &session.SettingsBefore()), 0);
    session.Pump(100);
    size_t mark = session.Output().size();
    session.Signal(SIGCONT);
    ExpectTakenBackAndEnd(session, mark);
}

TEST_F(StopAndContinue, StopSignalGivesTheTerminalBackFirst) {
    size_t mark = session.Output().size();
    // The program leads its own session here, so the kernel does not stop it:
    // it gives the terminal back, goes on at once and takes it again.
    session.Signal(SIGTSTP);
    ASSERT_TRUE(session.WaitFor([&](const VtScreen&) {
        return session.Output().find("\x1b[?25h\x1b[?7h", mark) != std::string::npos;
    })) << session.Screen().Dump();
    ExpectTakenBackAndEnd(session, session.Output().find("\x1b[?25h\x1b[?7h", mark));
}

}  // namespace
