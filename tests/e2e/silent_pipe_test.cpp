// Input from a pipe with no terminal anywhere, as sshd gives a command, sftp
// or scp: input that stays silent for 5 seconds counts as ended, so a run
// whose other end waits for it ends instead of waiting for ever; a pause
// shorter than that is only a pause.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "e2e_support.h"

namespace {

struct SilentCase {
    const char* name;
    std::string before;  // written at once
    int pauseMs;         // then silence for this long (-1: for ever, the pipe kept open)
    std::string after;   // then written, and the pipe closed
    ExitStatus status;
    bool recordAdded;
    int64_t atMostMs;    // the run's whole time
};

const std::string kFourLines = "Zero Cool\nDade Murphy\n18\n555-0199\n";
const std::string kOtherFour = "1 Main St\nApt 2\nnone\nCODER\n";

const SilentCase kCases[] = {
    {"PauseShorterThanTheLimit", kFourLines, 3000, kOtherFour, ExitedWith(0), true, 30000},
    {"SilentFromTheStart", "", -1, "", ExitedWith(255), false, 15000},
    {"SilentAfterFourAnswers", kFourLines, -1, "", ExitedWith(255), false, 15000},
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class SilentPipeTest : public testing::TestWithParam<SilentCase> {};

TEST_P(SilentPipeTest, EndsTheInputAfterFiveSecondsOfSilence) {
    const SilentCase& c = GetParam();
    TempDir dir;
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    int64_t start = NowMs();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();  // no controlling terminal: the screen is drawn nowhere
        int devNull = open("/dev/null", O_WRONLY);
        dup2(input[0], STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        execl(SBL_BINARY, SBL_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    auto write_all = [&](const std::string& text) {
        ASSERT_EQ(write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    write_all(c.before);
    if (c.pauseMs >= 0) {
        usleep(c.pauseMs * 1000);
        write_all(c.after);
        close(input[1]);
    }
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && NowMs() - start < 60000) usleep(10000);
    int64_t took = NowMs() - start;
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (c.pauseMs < 0) close(input[1]);
    EXPECT_EQ(ExitStatus::From(status), c.status) << "after " << took << " ms";
    EXPECT_LE(took, c.atMostMs);
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")),
              c.recordAdded ? RecordOf({"Zero Cool", "Dade Murphy", "18", "555-0199", "1 Main St", "Apt 2", "none", "CODER"})
                            : "");
}

INSTANTIATE_TEST_SUITE_P(Pipes, SilentPipeTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SilentCase>& info) { return info.param.name; });

}  // namespace
