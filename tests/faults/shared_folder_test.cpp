// A folder that several local accounts can write (mode 0777, or 1777: sticky
// and writable by all), with the records of a first account in APP.TXT, and a
// second account that puts files beside it: undo records, lock files, named
// pipes, links, piles of set-aside names. Nothing it puts there may remove,
// alter or hide a record, or hold a run more than a moment. The first account
// is nobody (65534), the second an account of its own (65533); both need the
// tests to run as root to be taken on.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fault_support.h"
#include "record/record_format.h"
#include "store/file_errors.h"
#include "support/child_process.h"
#include "support/headless_run.h"

namespace {

using namespace faults;

constexpr uid_t kOtherUid = 65533;  // the second account, which plants the files
constexpr gid_t kOtherGid = 65533;
constexpr int kMomentMs = 5000;     // how long "a moment" may be, on a busy machine
constexpr int kLimitMs = 20000;     // a run or a reader still going then is killed

const char* NeedsRoot() { return geteuid() == 0 ? nullptr : "a second account needs the tests to run as root"; }

// Does `plant` as the second account, in `dir`. False when it failed.
bool AsOtherAccount(const std::string& dir, const std::function<bool()>& plant) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kOtherGid, kOtherGid, kOtherGid) != 0 ||
            setresuid(kOtherUid, kOtherUid, kOtherUid) != 0 || chdir(dir.c_str()) != 0)
            _exit(120);
        umask(022);
        _exit(plant() ? 0 : 1);
    }
    int status = WaitChild(pid, kLimitMs);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Put(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) return false;
    bool whole = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && whole;
}

std::vector<std::string> Environment(bool withoutRecordLocks) {
    return withoutRecordLocks ? WithoutRecordLocks(SBL_NO_LOCKS_SHIM) : DefaultEnvironment();
}

// A folder of the given mode, which nobody and the second account can reach.
struct SharedFolder {
    TempDir base{"sbl-shared"};
    std::string path;
    explicit SharedFolder(mode_t mode) {
        chmod(base.path().c_str(), 0755);
        path = base.file("shared");
        mkdir(path.c_str(), 0700);
        chmod(path.c_str(), mode);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

const std::string& EarlierRecords() {
    static const std::string records =
        FormatRecord(NumberedAnswers(1)) + FormatRecord(NumberedAnswers(2)) + FormatRecord(NumberedAnswers(3));
    return records;
}

// APP.TXT of the first account: three records, readable by it alone.
void WriteEarlierRecords(const std::string& path) {
    WriteWholeFile(path, EarlierRecords(), 0600);
    ASSERT_EQ(chown(path.c_str(), kNobodyUid, kNobodyGid), 0);
}

// A run of the first account, timed.
struct TimedRun {
    RunResult result;
    int64_t ms = 0;
};
TimedRun RunAsFirstAccount(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                           const std::string& input, bool withoutRecordLocks) {
    RunOptions options;
    options.dir = dir;
    options.program = program;
    options.arguments = args;
    options.input = input;
    options.asNobody = true;
    options.environment = Environment(withoutRecordLocks);
    int64_t start = NowMs();
    TimedRun run;
    run.result = RunSbl(options, kLimitMs);
    run.ms = NowMs() - start;
    return run;
}

// An undo record naming APP.TXT (its device and inode, which anyone can
// read with stat), as the second account makes it.
UndoRecord UndoNamingAppTxt() {
    struct stat st;
    UndoRecord undo;
    if (stat(kRecordFileName, &st) != 0) return undo;
    undo.device = st.st_dev;
    undo.inode = st.st_ino;
    return undo;
}

// Old length 0 and a record of 2^40 bytes: applied, it would cut every record.
bool PlantUndoCuttingEverything() {
    UndoRecord undo = UndoNamingAppTxt();
    undo.recordLength = 1ULL << 40;
    return Put(kUndoFileName, EncodeUndoRecord(undo));
}

// Lengths a commit could leave: applied, it would cut the last record.
bool PlantUndoCuttingTheLastRecord() {
    UndoRecord undo = UndoNamingAppTxt();
    undo.length = undo.position = EarlierRecords().size() - 100;
    undo.recordLength = 300;
    return Put(kUndoFileName, EncodeUndoRecord(undo));
}

std::string LockOfProcess(long pid) { return LockFileText(pid); }

long EndedPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// What the second account plants, and what becomes of the first account's run.
struct PlantCase {
    const char* name;
    std::function<bool()> plant;   // run as the second account in the folder
    bool withoutRecordLocks;       // the runs meet a file system whose record locks fail
    // In the 0777 folder the run can take away what was planted; in the 1777
    // one it cannot.
    bool committedInSticky;        // else the run stops at once with the fatal report
    const char* stickyReport;      // words on standard error in the 1777 folder ("": nothing)
    const char* setAside;          // what the planted APP.UND becomes in the 0777 folder ("": nothing)
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

const PlantCase kPlantCases[] = {
    {"UndoCuttingEveryRecord", PlantUndoCuttingEverything, false, true, "APP.UND beside APP.TXT is not this file's",
     "APP.UND.1"},
    {"UndoCuttingTheLastRecord", PlantUndoCuttingTheLastRecord, false, true, "cannot be set aside", "APP.UND.1"},
    {"EmptyUndo", [] { return Put(kUndoFileName, ""); }, false, true, "cannot be set aside", "APP.UND.1"},
    {"NamedPipeAtUndo", [] { return mkfifo(kUndoFileName, 0666) == 0; }, false, true, "cannot be set aside",
     "APP.UND.1"},
    {"LinkAtUndo", [] { return Put("elsewhere.und", "x") && symlink("elsewhere.und", kUndoFileName) == 0; }, false,
     true, "cannot be set aside", "APP.UND.1"},
    // However many set-aside names there are, the next one is free.
    {"UndoAmongAThousandSetAside",
     [] {
         for (int n = 1; n <= 999; ++n)
             if (!Put(kStaleUndoPrefix + std::to_string(n), "")) return false;
         return PlantUndoCuttingEverything();
     },
     false, true, "cannot be set aside", "APP.UND.1000"},
    // Where record locks work, a lock file is nobody's commit.
    {"LockFileAndUndo", [] { return Put(kLockFileName, "") && PlantUndoCuttingEverything(); }, false, true,
     "cannot be set aside", "APP.UND.1"},
    // Where they do not, only a run of sbl of an account that can write
    // APP.TXT holds one; anything else is stale, removed, or, when it cannot
    // be, the fatal report at once.
    {"LockFileNamingALiveProcess", [] { return Put(kLockFileName, LockOfProcess(1)); }, true, false,
     "APP.LCK beside APP.TXT holds no commit of this program's and cannot be removed", ""},
    {"LockFileOfAnEndedRun", [] { return Put(kLockFileName, LockOfProcess(EndedPid())); }, true, false,
     "APP.LCK beside APP.TXT holds no commit", ""},
    {"LockFileJustMade", [] { return Put(kLockFileName, ""); }, true, false, "APP.LCK beside APP.TXT holds no commit",
     ""},
    {"FolderAtLockFile", [] { return mkdir(kLockFileName, 0755) == 0; }, true, false,
     "APP.LCK beside APP.TXT holds no commit", ""},
    {"BreakMarkAndLockFile",
     [] { return Put(kLockBreakFileName, LockOfProcess(1)) && Put(kLockFileName, LockOfProcess(EndedPid())); }, true,
     false, "APP.BRK beside APP.TXT holds no commit", ""},
};

class PlantedBeside : public ::testing::TestWithParam<std::tuple<PlantCase, bool>> {};

// The run: every earlier record still there byte for byte and its own
// whole, or (where what was planted cannot be taken away and no lock can be
// had) the fatal report at once and the file as it was; never a wait. Then
// the reader: every whole record listed, nothing to hide them, no hang.
TEST_P(PlantedBeside, RecordsKeptRunNotHeldReaderListsThemAll) {
    if (const char* why = NeedsRoot()) GTEST_SKIP() << why;
    const auto& [c, sticky] = GetParam();
    SharedFolder folder(sticky ? 01777 : 0777);
    ASSERT_NO_FATAL_FAILURE(WriteEarlierRecords(folder.file(kRecordFileName)));
    ASSERT_TRUE(AsOtherAccount(folder.path, c.plant)) << "planting";

    const AnswerSet answers = NumberedAnswers(4);
    TimedRun run = RunAsFirstAccount(folder.path, SBL_BINARY, {}, AnswerLines(answers), c.withoutRecordLocks);
    EXPECT_LT(run.ms, kMomentMs) << "held " << run.ms << " ms; " << run.result.Describe();
    bool committed = !sticky || c.committedInSticky;
    if (committed) {
        EXPECT_TRUE(run.result.Exited(0)) << run.result.Describe();
        EXPECT_EQ(ReadFileBytes(folder.file(kRecordFileName)), EarlierRecords() + FormatRecord(answers));
    } else {
        EXPECT_TRUE(run.result.Exited(255)) << run.result.Describe();
        EXPECT_EQ(run.result.out, Report("Permission denied", kLocationLock));
        EXPECT_EQ(ReadFileBytes(folder.file(kRecordFileName)), EarlierRecords());
    }
    if (sticky && *c.stickyReport) {
        EXPECT_NE(run.result.err.find(c.stickyReport), std::string::npos) << run.result.err;
    } else {
        EXPECT_EQ(run.result.err, "");
    }
    if (!sticky && *c.setAside) {
        struct stat st;
        EXPECT_EQ(lstat(folder.file(c.setAside).c_str(), &st), 0) << c.setAside << " set aside";
        EXPECT_EQ(st.st_uid, kOtherUid) << "set aside unchanged";
        EXPECT_NE(lstat(folder.file(kUndoFileName).c_str(), &st), 0);
    }

    // The reader, as the first account, on the folder as the run left it.
    TimedRun read =
        RunAsFirstAccount(folder.path, SBL_READ_BINARY, {"--json"}, "", c.withoutRecordLocks);
    EXPECT_LT(read.ms, kMomentMs) << read.result.Describe();
    TempDir clean;
    chmod(clean.path().c_str(), 0755);
    WriteWholeFile(clean.file(kRecordFileName), *ReadFileBytes(folder.file(kRecordFileName)), 0644);
    TimedRun expected = RunAsFirstAccount(clean.path(), SBL_READ_BINARY, {"--json"}, "", false);
    ASSERT_TRUE(expected.result.Exited(0)) << expected.result.Describe();
    EXPECT_EQ(read.result.out, expected.result.out) << "every record listed";
    EXPECT_TRUE(read.result.Exited(0)) << read.result.Describe();
    EXPECT_EQ(read.result.err.find("put the file back"), std::string::npos) << read.result.err;
    EXPECT_EQ(read.result.err.find("commit in progress"), std::string::npos) << read.result.err;
}

INSTANTIATE_TEST_SUITE_P(Files, PlantedBeside, ::testing::Combine(::testing::ValuesIn(kPlantCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<PlantCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Sticky1777" : "_Open0777");
                         });

// ---- a named pipe at APP.UND and --follow ------------------------------------

// Read, it would wait for a writer for ever; followed, the reader lists the
// records and goes on following.
TEST(PlantedBesideFollow, NamedPipeAtUndoHoldsNoReader) {
    if (const char* why = NeedsRoot()) GTEST_SKIP() << why;
    SharedFolder folder(01777);
    ASSERT_NO_FATAL_FAILURE(WriteEarlierRecords(folder.file(kRecordFileName)));
    ASSERT_TRUE(AsOtherAccount(folder.path, [] { return mkfifo(kUndoFileName, 0666) == 0; }));
    RunOptions options;
    options.dir = folder.path;
    options.program = SBL_READ_BINARY;
    options.arguments = {"--follow", "--csv"};
    options.asNobody = true;
    SblRun reader(options);
    const std::string lastHandle = NumberedAnswers(3).handle;
    usleep(1000 * 1000);
    kill(reader.pid(), SIGTERM);
    RunResult result = reader.Finish(kLimitMs);
    EXPECT_TRUE(result.Exited(0)) << result.Describe();
    EXPECT_NE(result.out.find(lastHandle), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("APP.UND is not a regular file"), std::string::npos) << result.err;
}

// ---- the reader where file locks do not work --------------------------------

// There the lock file of a live run of sbl, of an account that can write
// APP.TXT, is a commit in progress: the file is listed as it was before it.
// The same lock file where file locks work is nobody's.
TEST(ReaderAndLockFile, HonouredOnlyWhereFileLocksFail) {
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string first = FormatRecord(NumberedAnswers(1)), second = FormatRecord(NumberedAnswers(2));
    WriteWholeFile(dir.file(kRecordFileName), first + second.substr(0, 100), 0600);
    struct stat st;
    ASSERT_EQ(stat(dir.file(kRecordFileName).c_str(), &st), 0);
    UndoRecord undo;
    undo.device = st.st_dev;
    undo.inode = st.st_ino;
    undo.length = undo.position = first.size();
    undo.recordLength = second.size();
    undo.recordChecksum = Checksum(second);
    WriteWholeFile(dir.file(kUndoFileName), EncodeUndoRecord(undo), 0600);
    LiveSblProcess run;
    WriteWholeFile(dir.file(kLockFileName), LockFileText(run.pid()), 0600);
    for (bool withoutRecordLocks : {true, false}) {
        RunOptions options;
        options.dir = dir.path();
        options.program = SBL_READ_BINARY;
        options.arguments = {"--csv"};
        options.environment = Environment(withoutRecordLocks);
        RunResult read = RunSbl(options, kLimitMs);
        if (withoutRecordLocks) {
            EXPECT_TRUE(read.Exited(0)) << read.Describe();
            EXPECT_NE(read.err.find("a commit in progress: a run of sbl is writing a record at offset " +
                                    std::to_string(first.size())),
                      std::string::npos)
                << read.err;
        } else {
            EXPECT_TRUE(read.Exited(1)) << read.Describe();
            EXPECT_NE(read.err.find("an unfinished commit"), std::string::npos) << read.err;
        }
        EXPECT_NE(read.out.find(NumberedAnswers(1).handle), std::string::npos) << read.out;
    }
}

// ---- a symbolic link APP.TXT ----------------------------------------------------

struct LinkCase {
    const char* name;
    mode_t folderMode;
    uid_t linkOwner;   // who made the link
    bool followed;     // else the open's fatal report before the first question
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

const LinkCase kLinkCases[] = {
    {"OtherAccountsInOpenFolder", 0777, kOtherUid, false},
    {"OtherAccountsInStickyFolder", 01777, kOtherUid, false},
    {"OwnInOpenFolder", 0777, kNobodyUid, true},
    {"FolderOwnersInStickyFolder", 01777, 0, true},
    // A folder only its owner can write: the link is its owner's doing.
    {"InAPrivateFolder", 0755, 0, true},
};

class LinkAtRecordFile : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkAtRecordFile, FollowedOnlyWhenItsMakerCouldBeTrusted) {
    if (const char* why = NeedsRoot()) GTEST_SKIP() << why;
    const LinkCase& c = GetParam();
    SharedFolder folder(c.folderMode);
    // A file of the first account elsewhere, which the link points at.
    std::string mine = folder.base.file("mine");
    mkdir(mine.c_str(), 0755);
    ASSERT_EQ(chown(mine.c_str(), kNobodyUid, kNobodyGid), 0);
    ASSERT_NO_FATAL_FAILURE(WriteEarlierRecords(mine + "/precious.txt"));
    std::string target = mine + "/precious.txt";
    if (c.linkOwner == kOtherUid) {
        ASSERT_TRUE(AsOtherAccount(folder.path, [&] { return symlink(target.c_str(), kRecordFileName) == 0; }));
    } else {
        ASSERT_EQ(symlink(target.c_str(), folder.file(kRecordFileName).c_str()), 0);
        ASSERT_EQ(lchown(folder.file(kRecordFileName).c_str(), c.linkOwner, c.linkOwner), 0);
    }
    const AnswerSet answers = NumberedAnswers(4);
    TimedRun run = RunAsFirstAccount(folder.path, SBL_BINARY, {}, AnswerLines(answers), false);
    EXPECT_LT(run.ms, kMomentMs);
    if (c.followed) {
        EXPECT_TRUE(run.result.Exited(0)) << run.result.Describe();
        EXPECT_EQ(ReadFileBytes(target), EarlierRecords() + FormatRecord(answers));
    } else {
        EXPECT_TRUE(run.result.Exited(255)) << run.result.Describe();
        EXPECT_EQ(run.result.out, Report("Path/File access error", kLocationOpen));
        EXPECT_EQ(run.result.inputRead, 0) << "stopped before the first question";
        EXPECT_EQ(ReadFileBytes(target), EarlierRecords()) << "written through the link";
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, static_cast<off_t>(EarlierRecords().size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Links, LinkAtRecordFile, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// ---- who can read the records ---------------------------------------------------

struct PrivacyCase {
    const char* name;
    mode_t folderMode;
    mode_t fileMode;  // what APP.TXT is created with, before the run's umask
};

void PrintTo(const PrivacyCase& c, std::ostream* os) { *os << c.name; }

const PrivacyCase kPrivacyCases[] = {
    {"OpenFolder", 0777, 0600},
    {"StickyFolder", 01777, 0600},
    // A folder a group shares: the group's members read and write the file too.
    {"SetGroupIdFolder", 02777, 0660},
};

class CreatedPrivate : public ::testing::TestWithParam<PrivacyCase> {};

TEST_P(CreatedPrivate, RecordsReadableByNoOtherAccount) {
    if (const char* why = NeedsRoot()) GTEST_SKIP() << why;
    const PrivacyCase& c = GetParam();
    SharedFolder folder(c.folderMode);
    TimedRun run = RunAsFirstAccount(folder.path, SBL_BINARY, {}, AnswerLines(NumberedAnswers(1)), false);
    ASSERT_TRUE(run.result.Exited(0)) << run.result.Describe();
    struct stat st;
    ASSERT_EQ(stat(folder.file(kRecordFileName).c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 07777, c.fileMode & ~mask);
    EXPECT_EQ(st.st_uid, kNobodyUid);
    // The second account, in no group of the file, cannot read it.
    EXPECT_FALSE(AsOtherAccount(folder.path, [] {
        int fd = open(kRecordFileName, O_RDONLY);
        return fd >= 0;
    })) << "the records are readable by another account";
    // An existing file's mode is never changed.
    ASSERT_EQ(chmod(folder.file(kRecordFileName).c_str(), 0644), 0);
    run = RunAsFirstAccount(folder.path, SBL_BINARY, {}, AnswerLines(NumberedAnswers(2)), false);
    ASSERT_TRUE(run.result.Exited(0)) << run.result.Describe();
    ASSERT_EQ(stat(folder.file(kRecordFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644);
}

INSTANTIATE_TEST_SUITE_P(Folders, CreatedPrivate, ::testing::ValuesIn(kPrivacyCases),
                         [](const ::testing::TestParamInfo<PrivacyCase>& info) { return std::string(info.param.name); });

}  // namespace
