// A commit of sbl as the reader meets it: still in progress (its lock held,
// by a file lock or a lock file), finishing while the reader waits, or cut
// short and left behind; and an undo record, which belongs to one file only.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "record/record_format.h"
#include "reader_run.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace {

AnswerSet Named(const std::string& handle) {
    AnswerSet answers;
    answers.handle = handle;
    return answers;
}

// Made when first used, not at static initialisation: the record's lines
// are initialised in another file.
const std::string& First() {
    static const std::string record = FormatRecord(Named("first"));
    return record;
}
const std::string& Second() {
    static const std::string record = FormatRecord(Named("second"));
    return record;
}

// APP.TXT with one record and the first 100 bytes of the next, and the undo
// record of the commit writing it, naming the file.
UndoRecord WriteCommitCutShort(const TempDir& dir, const std::string& name = kRecordFileName) {
    WriteFileBytes(dir.file(name), First() + Second().substr(0, 100));
    struct stat st;
    EXPECT_EQ(stat(dir.file(name).c_str(), &st), 0);
    UndoRecord undo;
    undo.device = st.st_dev;
    undo.inode = st.st_ino;
    undo.length = undo.position = First().size();
    undo.recordLength = Second().size();
    undo.recordChecksum = Checksum(Second());
    WriteFileBytes(dir.file(kUndoFileName), EncodeUndoRecord(undo));
    return undo;
}

// Holds a write lock on the whole of a file, as sbl's commit does.
struct HeldLock {
    int fd = -1;
    explicit HeldLock(const std::string& path) {
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock{};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    }
    void Release() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    ~HeldLock() { Release(); }
};

// A lock file as a run on this host and boot writes it, naming pid.
std::string LockFileOf(pid_t pid) {
    std::string bootId = ReadFileBytes("/proc/sys/kernel/random/boot_id").value_or("").substr(0, 36);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return FormatLockOwner(LockOwner{pid, bootId, host});
}

// A process id that is no longer any process's.
pid_t GonePid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(CommitStateTest, CommitInProgressIsANoteAndTheFileListedAsBefore) {
    TempDir dir;
    UndoRecord undo = WriteCommitCutShort(dir);
    HeldLock lock(dir.file(kRecordFileName));
    ReaderRun run = RunReader(dir.path(), {"--json"});
    EXPECT_EQ(Handles(ReadJsonListing(run.out)), std::vector<std::string>{"first"});
    EXPECT_EQ(run.err, "sbl-read: APP.TXT: a commit in progress: a run of sbl is writing a record at offset " +
                           std::to_string(undo.position) + "; the file is listed as it was before it\n");
    EXPECT_EQ(run.status, ExitedWith(0));
}

TEST(CommitStateTest, CommitThatFinishesMeanwhileIsWaitedFor) {
    TempDir dir;
    WriteCommitCutShort(dir);
    HeldLock lock(dir.file(kRecordFileName));
    std::thread commit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        WriteFileBytes(dir.file(kRecordFileName), First() + Second());
        unlink(dir.file(kUndoFileName).c_str());
        lock.Release();
    });
    ReaderRun run = RunReader(dir.path(), {"--json"});
    commit.join();
    EXPECT_EQ(Handles(ReadJsonListing(run.out)), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, ExitedWith(0));
}

// Where file locks work, sbl commits under the file's lock alone: a lock
// file beside APP.TXT, whoever it names, is nobody's commit, and the commit
// cut short is reported. (Where they do not work, the fault tests show the
// lock file honoured.)
TEST(CommitStateTest, LockFileIsNotLookedAtWhereFileLocksWork) {
    TempDir dir;
    WriteCommitCutShort(dir);
    for (bool live : {true, false}) {
        WriteFileBytes(dir.file(kLockFileName), LockFileOf(live ? getpid() : GonePid()));
        ReaderRun run = RunReader(dir.path(), {"--json"});
        EXPECT_EQ(Handles(ReadJsonListing(run.out)), std::vector<std::string>{"first"});
        ExpectDamage(run.err, kRecordFileName,
                     {{static_cast<long long>(First().size()), "an unfinished commit"},
                      {static_cast<long long>(First().size()), "torn record"}});
        EXPECT_EQ(run.status, ExitedWith(1));
    }
}

// In a folder that takes no new file the undo record is kept in the file's
// attribute: a commit left unfinished there is reported as one, not as a
// plain torn record.
TEST(CommitStateTest, UnfinishedCommitWithItsUndoRecordInTheAttribute) {
    TempDir dir;
    UndoRecord undo = WriteCommitCutShort(dir);
    unlink(dir.file(kUndoFileName).c_str());
    std::string bytes = EncodeUndoRecord(undo);
    if (setxattr(dir.file(kRecordFileName).c_str(), kUndoAttributeName, bytes.data(), bytes.size(), 0) != 0)
        GTEST_SKIP() << "this file system takes no user attributes";
    ReaderRun run = RunReader(dir.path(), {"--json"});
    EXPECT_EQ(Handles(ReadJsonListing(run.out)), std::vector<std::string>{"first"});
    ExpectDamage(run.err, kRecordFileName,
                 {{static_cast<long long>(First().size()),
                   "an unfinished commit: the attribute user.sbl.undo says a record was being written here; the next "
                   "run of sbl will put the file back"},
                  {static_cast<long long>(First().size()), "torn record"}});
    EXPECT_EQ(run.status, ExitedWith(1));
}

// An undo record belongs to the file it names. One that names no file (of
// the old layout) is applied to none: for APP.TXT it is a note.
struct UndoOwnerCase {
    const char* name;
    const char* owner;  // the file the undo record names ("": none, the old layout)
    bool reported;      // for backup-2024.TXT, beside APP.TXT
    bool appTxtReported;
};

const UndoOwnerCase kUndoOwnerCases[] = {
    {"OldLayoutIsNobodys", "", false, false},
    {"NamingAppTxt", "APP.TXT", false, true},
    {"NamingTheFileRead", "backup-2024.TXT", true, false},
};

void PrintTo(const UndoOwnerCase& c, std::ostream* os) { *os << c.name; }

class UndoOwnerTest : public ::testing::TestWithParam<UndoOwnerCase> {};

TEST_P(UndoOwnerTest, ReportedOnlyForItsFile) {
    const UndoOwnerCase& c = GetParam();
    TempDir dir;
    WriteFileBytes(dir.file("APP.TXT"), First());
    UndoRecord undo = WriteCommitCutShort(dir, "backup-2024.TXT");
    undo.device = undo.inode = 0;
    WriteFileBytes(dir.file(kUndoFileName), EncodeUndoRecord(undo));
    if (*c.owner) {
        struct stat st;
        ASSERT_EQ(stat(dir.file(c.owner).c_str(), &st), 0);
        undo.device = st.st_dev;
        undo.inode = st.st_ino;
        std::optional<UndoRecord> back = DecodeUndoRecord(EncodeUndoRecord(undo));
        if (!back || back->inode != undo.inode) GTEST_SKIP() << "the undo records of this build name no file";
        WriteFileBytes(dir.file(kUndoFileName), EncodeUndoRecord(undo));
    }
    ReaderRun run = RunReader(dir.path(), {"--json", "backup-2024.TXT"});
    ExpectedDamage damage{{static_cast<long long>(First().size()), "torn record"}};
    if (c.reported) damage.insert(damage.begin(), {static_cast<long long>(First().size()), "an unfinished commit"});
    ExpectDamage(run.err, "backup-2024.TXT", damage);

    // APP.TXT itself: reported when the undo record names it.
    ReaderRun app = RunReader(dir.path(), {"--json"});
    EXPECT_EQ(app.err.find("an unfinished commit") != std::string::npos, c.appTxtReported) << app.err;
    if (!*c.owner) {
        EXPECT_NE(app.err.find("an undo record of an earlier layout, naming no file; sbl does not apply it"),
                  std::string::npos)
            << app.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Undo, UndoOwnerTest, ::testing::ValuesIn(kUndoOwnerCases),
                         [](const ::testing::TestParamInfo<UndoOwnerCase>& info) { return info.param.name; });

}  // namespace
