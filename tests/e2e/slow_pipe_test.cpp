// Input from a pipe with no terminal anywhere is read as it comes, however
// slowly: a pause of any length is only a pause, and the input ends only
// when the pipe is closed (an SSH session without a terminal is refused
// before anything is read: served_limits_test.cpp).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "e2e_support.h"

namespace {

struct SlowCase {
    const char* name;
    std::string before;  // written at once
    int pauseMs;         // then silence for this long, the program still running at its end
    std::string after;   // then written, and the pipe closed
    ExitStatus status;
    bool recordAdded;
};

const std::string kFourLines = "Zero Cool\nDade Murphy\n18\n555-0199\n";
const std::string kOtherFour = "1 Main St\nApt 2\nnone\nCODER\n";

// Longer than the five seconds after which such input once counted as ended.
constexpr int kLongPauseMs = 6500;

const SlowCase kCases[] = {
    {"PauseMidwayThenTheRest", kFourLines, kLongPauseMs, kOtherFour, ExitedWith(0), true},
    {"SilentFromTheStartThenClosed", "", kLongPauseMs, "", ExitedWith(255), false},
    {"SilentAfterFourAnswersThenClosed", kFourLines, kLongPauseMs, "", ExitedWith(255), false},
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class SlowPipeTest : public testing::TestWithParam<SlowCase> {};

TEST_P(SlowPipeTest, IsReadHoweverSlowlyItComes) {
    const SlowCase& c = GetParam();
    TempDir dir;
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();  // no controlling terminal: the screen is drawn nowhere
        int devNull = open("/dev/null", O_WRONLY);
        dup2(input[0], STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        unsetenv("SSH_CONNECTION");
        execl(SBL_BINARY, SBL_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    auto write_all = [&](const std::string& text) {
        ASSERT_EQ(write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    write_all(c.before);
    usleep(c.pauseMs * 1000);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "still waiting for its input after the pause";
    write_all(c.after);
    close(input[1]);
    int64_t start = NowMs();
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && NowMs() - start < 60000) usleep(10000);
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_EQ(ExitStatus::From(status), c.status);
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")),
              c.recordAdded ? RecordOf({"Zero Cool", "Dade Murphy", "18", "555-0199", "1 Main St", "Apt 2", "none", "CODER"})
                            : "");
}

INSTANTIATE_TEST_SUITE_P(Pipes, SlowPipeTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SlowCase>& info) { return info.param.name; });

}  // namespace
