// Many runs committing to one APP.TXT at once: every record arrives whole,
// once, and none overwrites another, with record locks and without them.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fault_support.h"
#include "store/record_store.h"
#include "record/record_format.h"
#include "support/headless_run.h"

namespace {

using namespace faults;

constexpr int kRuns = 32;
constexpr int kRounds = 20;
constexpr int kRunsWithoutLocks = 16;
constexpr int kRoundsWithoutLocks = 10;

AnswerSet RunAnswers(int round, int run) {
    AnswerSet a = NumberedAnswers(round * 100 + run);
    // Every fourth record is longer than the buffer and goes out in blocks.
    if (run % 4 == 0) a.address2 = std::string(static_cast<size_t>(200 + run), static_cast<char>('A' + run % 26));
    if (run % 8 == 0) a.groups = std::string(255, static_cast<char>('a' + run % 26));
    return a;
}

// Starts `runs` runs at once on one APP.TXT, each with answers of its own,
// and checks the file afterwards: every run that ended normally has its
// record in it, whole and once, and nothing else is there.
void RunsAtOnce(int round, int runs, const std::vector<std::string>& environment) {
    TempDir dir;
    // Some rounds begin with earlier text ending in an end-of-file byte,
    // which the first record to arrive overwrites.
    std::string kept;
    if (round % 2 == 1) {
        kept = "earlier text\r\n";
        WriteWholeFile(dir.file("APP.TXT"), kept + "\x1A" "old");
    }

    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<std::unique_ptr<SblRun>> started;
    std::map<std::string, int> expected;  // record -> run
    for (int i = 0; i < runs; ++i) {
        AnswerSet a = RunAnswers(round, i);
        expected[FormatRecord(a)] = i;
        RunOptions options;
        options.dir = dir.path();
        options.input = AnswerLines(a);
        options.startGate = gate[0];
        options.environment = environment;
        started.push_back(std::make_unique<SblRun>(options));
    }
    ASSERT_EQ(expected.size(), static_cast<size_t>(runs));
    std::string go(static_cast<size_t>(runs), 'g');
    ASSERT_EQ(write(gate[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
    close(gate[0]);
    close(gate[1]);

    std::map<std::string, bool> endedNormally;
    for (const auto& [record, i] : expected) endedNormally[record] = false;
    for (const auto& [record, i] : expected) {
        RunResult result = started[static_cast<size_t>(i)]->Finish(120000);
        EXPECT_TRUE(result.Exited(0)) << "run " << i << ": " << result.Describe();
        endedNormally[record] = result.Exited(0);
    }

    std::optional<std::string> file = ReadFileBytes(dir.file("APP.TXT"));
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(file->substr(0, kept.size()), kept);
    std::vector<std::string> pieces = SplitRecords(file->substr(kept.size()));
    std::map<std::string, int> seen;
    for (size_t p = 0; p < pieces.size(); ++p) {
        auto it = expected.find(pieces[p]);
        EXPECT_NE(it, expected.end()) << "piece " << p << " is no run's record: " << testing::PrintToString(pieces[p]);
        if (it != expected.end()) {
            EXPECT_EQ(++seen[pieces[p]], 1) << "run " << it->second << " twice";
        }
    }
    for (const auto& [record, ok] : endedNormally)
        if (ok) {
            EXPECT_EQ(seen.count(record), 1u) << "the record of run " << expected[record] << " is missing";
        }
    EXPECT_EQ(pieces.size(), static_cast<size_t>(runs));
    for (const char* left : {kUndoFileName, kLockFileName, kLockBreakFileName})
        EXPECT_FALSE(ReadFileBytes(dir.file(left)).has_value()) << left << " is left";
}

TEST(Concurrency, RunsStartedAtOnceLeaveEveryRecordIntactOnce) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RunsAtOnce(round, kRuns, DefaultEnvironment());
        if (HasFailure()) break;  // one failing round says enough
    }
}

TEST(Concurrency, WithoutRecordLocksRunsStartedAtOnceLeaveEveryRecordIntactOnce) {
    for (int round = 0; round < kRoundsWithoutLocks; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RunsAtOnce(round, kRunsWithoutLocks, WithoutRecordLocks(SBL_NO_LOCKS_SHIM));
        if (HasFailure()) break;
    }
}

// ---- APP.LCK found when the commit begins -----------------------------------

std::string BootId() {
    std::optional<std::string> id = ReadFileBytes("/proc/sys/kernel/random/boot_id");
    std::string text = id.value_or("");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string HostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// The number of a process that has ended.
long EndedProcess() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// A live run of sbl, as the lock files' rule tells it, for the test suite's time.
LiveSblProcess& LiveSbl() {
    static LiveSblProcess process;  // ended when the test program ends
    return process;
}

struct LockFileCase {
    const char* name;
    std::function<std::string()> owner;  // what the lock file holds
    long ageSeconds;                     // how long ago it was written
    bool gone;                           // its owner has gone: the run removes it and goes on
};

void PrintTo(const LockFileCase& c, std::ostream* os) { *os << c.name; }

const LockFileCase kLockFileCases[] = {
    {"EndedProcess", [] { return std::to_string(EndedProcess()) + " " + BootId() + " " + HostName() + "\n"; }, 0, true},
    {"EarlierBoot", [] { return std::to_string(getpid()) + " 00000000-0000-0000-0000-000000000000 " + HostName() + "\n"; },
     0, true},
    {"LiveRunOfSbl", [] { return LockFileText(LiveSbl().pid()); }, 0, false},
    // A live process that is no run of sbl holds no lock of its.
    {"LiveOtherProgram", [] { return std::to_string(getpid()) + " " + BootId() + " " + HostName() + "\n"; }, 0, true},
    // The owner cannot be asked: only its age tells.
    {"AnotherHostJustNow", [] { return std::to_string(getpid()) + " " + BootId() + " elsewhere.example\n"; }, 0, false},
    {"AnotherHostLongAgo", [] { return std::to_string(getpid()) + " " + BootId() + " elsewhere.example\n"; }, 3600, true},
    {"EmptyJustNow", [] { return std::string(); }, 0, false},
    {"EmptyLongAgo", [] { return std::string(); }, 3600, true},
    {"LiveRunOfSblLongAgo", [] { return LockFileText(LiveSbl().pid()); }, 3600, false},
};

class LockFile : public ::testing::TestWithParam<LockFileCase> {};

// A live owner's lock file holds the run back until it goes; one whose owner
// has gone is removed.
TEST_P(LockFile, HeldWhileItsOwnerLivesRemovedWhenItHasGone) {
    const LockFileCase& c = GetParam();
    TempDir dir;
    WriteWholeFile(dir.file("APP.TXT"), "earlier\r\n");
    WriteWholeFile(dir.file(kLockFileName), c.owner());
    timeval times[2] = {{time(nullptr) - c.ageSeconds, 0}, {time(nullptr) - c.ageSeconds, 0}};
    ASSERT_EQ(utimes(dir.file(kLockFileName).c_str(), times), 0);

    RunOptions options;
    options.dir = dir.path();
    options.input = AnswerLines(NumberedAnswers(1));
    options.environment = WithoutRecordLocks(SBL_NO_LOCKS_SHIM);
    SblRun run(options);
    for (int i = 0; i < 5000 && run.InputRead() < static_cast<off_t>(options.input.size()); ++i) usleep(1000);
    usleep(300 * 1000);  // at its commit, waiting if it is to wait
    siginfo_t info{};
    bool ended = waitid(P_PID, static_cast<id_t>(run.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    EXPECT_EQ(ended, c.gone) << (c.gone ? "the lock file of a gone run holds it back" : "it did not wait");
    if (!c.gone) {
        EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), "earlier\r\n") << "written while the lock was held";
        unlink(dir.file(kLockFileName).c_str());
    }
    RunResult result = run.Finish(kLockWaitMs * 2);
    EXPECT_TRUE(result.Exited(0)) << result.Describe();
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), "earlier\r\n" + FormatRecord(NumberedAnswers(1)));
    EXPECT_FALSE(ReadFileBytes(dir.file(kLockFileName)).has_value());
    EXPECT_FALSE(ReadFileBytes(dir.file(kLockBreakFileName)).has_value());
}

// A terminating signal while the run waits for another's lock file ends it
// as that signal, with nothing written and the other's lock file left.
TEST(LockFileWait, EndingSignalEndsTheRunAsThatSignal) {
    TempDir dir;
    WriteWholeFile(dir.file("APP.TXT"), "earlier\r\n");
    LiveSblProcess holder;
    const std::string owner = LockFileText(holder.pid());
    WriteWholeFile(dir.file(kLockFileName), owner);
    RunOptions options;
    options.dir = dir.path();
    options.input = AnswerLines(NumberedAnswers(1));
    options.environment = WithoutRecordLocks(SBL_NO_LOCKS_SHIM);
    SblRun run(options);
    for (int i = 0; i < 5000 && run.InputRead() < static_cast<off_t>(options.input.size()); ++i) usleep(1000);
    usleep(200 * 1000);
    kill(run.pid(), SIGTERM);
    RunResult result = run.Finish(20000);
    EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGTERM) << result.Describe();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), "earlier\r\n");
    EXPECT_EQ(ReadFileBytes(dir.file(kLockFileName)), owner);
}

INSTANTIATE_TEST_SUITE_P(Owners, LockFile, ::testing::ValuesIn(kLockFileCases),
                         [](const ::testing::TestParamInfo<LockFileCase>& info) { return std::string(info.param.name); });

}  // namespace
