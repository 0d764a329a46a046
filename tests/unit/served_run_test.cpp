// What a served run is admitted under: the idle limit a run gets from
// SBL_IDLE_LIMIT and where it runs, and the line locks of SBL_LINES in a
// folder that must be the program's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "intake/served_run.h"
#include "support/temp_dir.h"

namespace {

struct LimitCase {
    const char* name;
    const char* value;  // SBL_IDLE_LIMIT, null: unset
    bool served;
    int seconds;
};

const LimitCase kLimits[] = {
    {"UnsetOnALocalTerminal", nullptr, false, 0},   // the endless wait
    {"UnsetWhenServed", nullptr, true, kServedIdleLimitS},
    {"SetOnALocalTerminal", "5", false, 5},
    {"SetWhenServed", "120", true, 120},
    {"ZeroTurnsItOff", "0", true, 0},
    {"NotANumber", "15m", true, kServedIdleLimitS},
    {"Negative", "-3", true, kServedIdleLimitS},
    {"Empty", "", false, 0},
    {"HugeIsCapped", "99999999999", true, 1000000},
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class IdleLimitOfTest : public testing::TestWithParam<LimitCase> {};

TEST_P(IdleLimitOfTest, ComesFromTheVariableAndWhereTheRunIs) {
    const LimitCase& c = GetParam();
    EXPECT_EQ(IdleLimitOf(c.value, c.served), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Values, IdleLimitOfTest, testing::ValuesIn(kLimits),
                         [](const testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST(TakeLine, EachLineIsTakenOnceAndFreedWithItsRun) {
    TempDir dir;
    std::string folder = dir.file("APP.LIN");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto take = [&](pid_t& child) {
        child = fork();
        if (child == 0) {
            char byte = TakeLine(folder.c_str(), 2) ? 'y' : 'n';
            (void)!write(fds[1], &byte, 1);
            pause();
            _exit(0);
        }
        char byte = 0;
        EXPECT_EQ(read(fds[0], &byte, 1), 1);
        return byte == 'y';
    };
    pid_t a, b, c, d;
    EXPECT_TRUE(take(a));
    EXPECT_TRUE(take(b));
    EXPECT_FALSE(take(c)) << "both lines are taken";
    kill(a, SIGKILL);
    waitpid(a, nullptr, 0);
    EXPECT_TRUE(take(d)) << "the kernel let go of the killed run's line";
    for (pid_t p : {b, c, d}) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
    struct stat st;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat((folder + "/1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    close(fds[0]);
    close(fds[1]);
}

// A folder or a file that is not the program's own gives no line: a link,
// a folder others may write in, a line file that is a link.
TEST(TakeLine, FollowsNoStrangersFolderOrFile) {
    TempDir dir;
    std::string elsewhere = dir.file("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    std::string linked = dir.file("LINKED");
    ASSERT_EQ(symlink(elsewhere.c_str(), linked.c_str()), 0);
    EXPECT_FALSE(TakeLine(linked.c_str(), 2)) << "a link to a folder";

    std::string open = dir.file("OPEN");
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    EXPECT_FALSE(TakeLine(open.c_str(), 2)) << "a folder anyone may write in";

    std::string lines = dir.file("LINES");
    ASSERT_EQ(mkdir(lines.c_str(), 0700), 0);
    ASSERT_EQ(symlink((elsewhere + "/target").c_str(), (lines + "/1").c_str()), 0);
    EXPECT_FALSE(TakeLine(lines.c_str(), 1)) << "the one line file is a link";
    struct stat st;
    EXPECT_NE(lstat((elsewhere + "/target").c_str(), &st), 0) << "nothing made through the link";
}

}  // namespace
