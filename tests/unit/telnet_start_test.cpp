// The console started on a telnet caller's connection (a socket pair stands
// in for it): what the caller types and a Ctrl-Break from outside while the
// start waits for the caller's answers reach the keyboard, in order, with
// the first wait after the start.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "console/keys/keyboard.h"
#include "console/reset.h"
#include "console/link/telnet.h"
#include "console/link/terminal.h"
#include "hooks.h"

namespace {

class TelnetStartTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link), 0);
    }
    void TearDown() override {
        if (caller.joinable()) caller.join();
        for (int sig : {SIGHUP, SIGTERM, SIGQUIT, SIGINT, SIGWINCH, SIGALRM, SIGTSTP, SIGCONT}) signal(sig, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        ResetConsole();
        close(link[0]);
        close(link[1]);
        ConsoleTest::TearDown();
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(write(link[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    int link[2] = {-1, -1};  // the program's end, the caller's end
    std::thread caller;
};

TEST_F(TelnetStartTest, KeysAndBreaksOfTheStartComeWithTheFirstWait) {
    const char refusals[] = {static_cast<char>(kTelnetIac), static_cast<char>(kTelnetWont),
                             static_cast<char>(kOptionTerminalType), static_cast<char>(kTelnetIac),
                             static_cast<char>(kTelnetWont), static_cast<char>(kOptionWindowSize)};
    caller = std::thread([&] {
        usleep(50000);
        kill(getpid(), SIGINT);  // Ctrl-Break from outside
        usleep(50000);
        Send("ab");
        usleep(50000);
        Send(std::string(refusals, sizeof refusals));  // the start waits no more
    });
    StartConsoleOn(link[0], link[0], TerminalEnvironment{});
    caller.join();
    ASSERT_TRUE(KeyboardIsTerminal());
    ASSERT_TRUE(StdoutIsScreen());
    EXPECT_EQ(PollKey(), std::string(2, '\0'));  // Ctrl-Break: 0 and scan code 0
    EXPECT_EQ(PollKey(), "a");
    EXPECT_EQ(PollKey(), "b");
    EXPECT_EQ(PollKey(), "");
}

}  // namespace
