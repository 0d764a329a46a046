// Real faults of the record file, met by the built program running headless:
// the report on standard output, exit code 255, and APP.TXT afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "fault_support.h"
#include "intake/program_end.h"
#include "store/record_store.h"
#include "record/record_format.h"
#include "support/headless_run.h"

namespace {

using namespace faults;

AnswerSet Answers() { return AnswerSet{"Zed", "Al Smith", "17", "555-1234", "12 Elm St", "Apt 3", "none", "CODER"}; }

// What APP.TXT is, for comparing before and after: its type, and the bytes
// of a regular file.
std::string FileState(const TempDir& dir) {
    std::string path = dir.file("APP.TXT");
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "absent";
    if (S_ISLNK(st.st_mode)) {
        char target[256] = {};
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        return "symlink to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (S_ISDIR(st.st_mode)) return "directory";
    if (S_ISFIFO(st.st_mode)) return "named pipe";
    std::optional<std::string> bytes = ReadFileBytes(path);
    return "file (" + std::to_string(st.st_mode & 07777) + ") " + testing::PrintToString(bytes.value_or("?"));
}

enum class Stage {
    Open,    // before the first question: no input read, the file as it was
    Commit,  // after the eighth answer: the file put back as it was
};

struct RealFault {
    const char* name;
    // Makes the fault; returns a reason to skip when the machine cannot.
    std::function<std::string(TempDir&)> setup;
    const char* message;
    const char* location;
    Stage stage;
    bool asNobody = false;
    bool removeDir = false;
    long fileLimit = 0;
};

void PrintTo(const RealFault& c, std::ostream* os) { *os << c.name; }

// Earlier text: the start of a record.
const std::string kEarlier = std::string(kRecordHeader) + std::string(kLineEnd) +
                             std::string(kRecordLineFields[0].label) + "earlier" + std::string(kLineEnd);

std::string ExistingFile(TempDir& dir, mode_t mode) {
    chmod(dir.path().c_str(), 0777);  // the unprivileged run reaches it
    WriteWholeFile(dir.file("APP.TXT"), kEarlier, mode);
    return "";
}

// A small tmpfs holding APP.TXT (when `content` is given), then filled up.
std::string FullTmpfs(TempDir& dir, const std::optional<std::string>& content) {
    if (!dir.MountTmpfs("size=64k,mode=0755")) return "mounting a tmpfs is not permitted here";
    if (content) WriteWholeFile(dir.file("APP.TXT"), *content);
    FillFileSystem(dir.path());
    return "";
}

std::string Filler(size_t count) { return std::string(count, 'x'); }

const RealFault kRealFaults[] = {
    {"ReadOnlyFile", [](TempDir& d) { return ExistingFile(d, 0444); }, "Path/File access error", kLocationOpen,
     Stage::Open, true},
    {"WriteOnlyFile", [](TempDir& d) { return ExistingFile(d, 0222); }, "Path/File access error",
     kLocationWriteOnly, Stage::Open, true},
    {"NoRightsAtAll", [](TempDir& d) { return ExistingFile(d, 0000); }, "Path/File access error", kLocationOpen,
     Stage::Open, true},
    {"DirectoryNamedAppTxt",
     [](TempDir& d) {
         mkdir(d.file("APP.TXT").c_str(), 0755);
         return std::string();
     },
     "Path/File access error", kLocationOpen, Stage::Open},
    {"DirectoryWithoutWritePermission",
     [](TempDir& d) {
         chmod(d.path().c_str(), 0555);
         return std::string();
     },
     "Path/File access error", kLocationCreate, Stage::Open, true},
    {"CurrentDirectoryRemoved", [](TempDir&) { return std::string(); }, "Path not found", kLocationCreate,
     Stage::Open, false, true},
    {"LinkIntoAMissingDirectory",
     [](TempDir& d) {
         symlink("gone/APP.TXT", d.file("APP.TXT").c_str());
         return std::string();
     },
     "Path not found", kLocationReopen, Stage::Open},
    {"NoMoreFilesCanBeOpen",
     [](TempDir& d) {
         WriteWholeFile(d.file("APP.TXT"), kEarlier);
         return std::string();
     },
     "Too many files", kLocationOpen, Stage::Open, false, false, 5},
    {"NoRoomForADirectoryEntry",
     [](TempDir& d) {
         return d.MountTmpfs("nr_inodes=1,size=64k") ? "" : "mounting a tmpfs is not permitted here";
     },
     "Too many files", kLocationCreate, Stage::Open},
    {"WriteProtectedMediumNewFile",
     [](TempDir& d) {
         if (!d.MountTmpfs("size=64k")) return "mounting a tmpfs is not permitted here";
         return d.RemountReadOnly() ? "" : "remounting read-only is not permitted here";
     },
     "Permission denied", kLocationCreate, Stage::Open},
    {"WriteProtectedMediumExistingFile",
     [](TempDir& d) {
         if (!d.MountTmpfs("size=64k")) return "mounting a tmpfs is not permitted here";
         WriteWholeFile(d.file("APP.TXT"), kEarlier);
         return d.RemountReadOnly() ? "" : "remounting read-only is not permitted here";
     },
     "Permission denied", kLocationOpen, Stage::Open},
    {"LinkToDevFull",
     [](TempDir& d) {
         symlink("/dev/full", d.file("APP.TXT").c_str());
         return std::string();
     },
     "Disk full", kLocationWrite, Stage::Commit},
    // Opened and locked like a file, but no position to write at.
    {"NamedPipe",
     [](TempDir& d) {
         mkfifo(d.file("APP.TXT").c_str(), 0644);
         return std::string();
     },
     "Path/File access error", kLocationWrite, Stage::Commit},
    {"FullTmpfsNewFile", [](TempDir& d) { return FullTmpfs(d, std::nullopt); }, "Disk full", kLocationWrite,
     Stage::Commit},
    // The record's first bytes fit in the file's last page, the rest does not.
    {"FullTmpfsRecordFitsInPart", [](TempDir& d) { return FullTmpfs(d, Filler(4000)); }, "Disk full",
     kLocationWrite, Stage::Commit},
    // Writing started over an end-of-file byte: those bytes come back too.
    {"FullTmpfsOverEofBytes", [](TempDir& d) { return FullTmpfs(d, Filler(3950) + "\x1A" + "tail\x1A" + Filler(44)); },
     "Disk full", kLocationWrite, Stage::Commit},
    {"FullTmpfsFilledPage", [](TempDir& d) { return FullTmpfs(d, Filler(4096)); }, "Disk full", kLocationWrite,
     Stage::Commit},
};

class RealFaults : public ::testing::TestWithParam<RealFault> {};

TEST_P(RealFaults, ReportExitCodeAndFileState) {
    const RealFault& fault = GetParam();
    TempDir dir;
    std::string skip = fault.setup(dir);
    if (!skip.empty()) GTEST_SKIP() << skip;
    std::string before = FileState(dir);

    RunOptions options;
    options.dir = dir.path();
    options.input = AnswerLines(Answers());
    options.asNobody = fault.asNobody;
    options.removeDirFirst = fault.removeDir;
    options.fileLimit = fault.fileLimit;
    RunResult run = RunSbl(options);

    EXPECT_TRUE(run.Exited(255)) << run.Describe();
    EXPECT_EQ(run.out, Report(fault.message, fault.location)) << run.Describe();
    if (fault.stage == Stage::Open) {
        EXPECT_EQ(run.inputRead, 0) << "the failure comes before the first question";
    } else {
        EXPECT_EQ(run.inputRead, static_cast<off_t>(options.input.size())) << "all eight answers were taken";
    }
    if (fault.removeDir) return;
    EXPECT_FALSE(ReadFileBytes(dir.file(kUndoFileName)).has_value()) << "the failed commit left its undo record";
    std::string after = FileState(dir);
    if (before == "absent" && fault.stage == Stage::Commit) {
        // Created at start-up, and nothing of the record stays.
        mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(after, "file (" + std::to_string(0600 & ~mask) + ") \"\"") << "created empty, readable by its owner only";
    } else if (before == "absent") {
        EXPECT_TRUE(after == "absent" || (after.rfind("file (", 0) == 0 && after.find(") \"\"") != std::string::npos))
            << after;
    } else {
        EXPECT_EQ(after, before);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, RealFaults, ::testing::ValuesIn(kRealFaults),
                         [](const ::testing::TestParamInfo<RealFault>& info) { return std::string(info.param.name); });

// A program running from APP.TXT holds it shared against writing.
TEST(RealFaultsBusy, FileInUseByAnotherProgramGivesPermissionDenied) {
    TempDir dir;
    std::optional<std::string> sleeper = ReadFileBytes("/bin/sleep");
    ASSERT_TRUE(sleeper.has_value());
    WriteWholeFile(dir.file("APP.TXT"), *sleeper, 0755);
    pid_t busy = fork();
    if (busy == 0) {
        execl(dir.file("APP.TXT").c_str(), "sleep", "120", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait until it runs from the file.
    std::string exe = "/proc/" + std::to_string(busy) + "/exe";
    char target[512];
    for (int i = 0; i < 10000; ++i) {
        ssize_t n = readlink(exe.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == dir.file("APP.TXT")) break;
        usleep(1000);
    }
    RunOptions options;
    options.dir = dir.path();
    options.input = AnswerLines(Answers());
    RunResult run = RunSbl(options);
    kill(busy, SIGKILL);
    waitpid(busy, nullptr, 0);
    EXPECT_TRUE(run.Exited(255)) << run.Describe();
    EXPECT_EQ(run.out, Report("Permission denied", kLocationOpen));
    EXPECT_EQ(run.inputRead, 0);
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), sleeper);
}

// ---- The input ends before the eighth answer --------------------------------

class InputEndsEarly : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(InputEndsEarly, InputPastEndOfFileAndNoRecord) {
    auto [lines, existing] = GetParam();
    TempDir dir;
    const std::string content = kEarlier + "\x1A";
    if (existing) WriteWholeFile(dir.file("APP.TXT"), content);
    RunOptions options;
    options.dir = dir.path();
    options.input = FirstAnswerLines(Answers(), lines);
    RunResult run = RunSbl(options);
    EXPECT_TRUE(run.Exited(255)) << run.Describe();
    EXPECT_EQ(run.out, Report("Input past end of file", kLocationInputEnded));
    // An absent file was created at start-up and stays empty.
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), existing ? content : "");
}

INSTANTIATE_TEST_SUITE_P(Lines, InputEndsEarly, ::testing::Combine(::testing::Range(0, 8), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                             return std::to_string(std::get<0>(info.param)) + "Answers" +
                                    (std::get<1>(info.param) ? "ExistingFile" : "AbsentFile");
                         });

// ---- A lock held by another program -----------------------------------------

enum class LockKind { OpenFileDescription, Process };

// APP.TXT while another program holds it locked.
const std::string kLockedContent = kEarlier + "\x1A" + "rest";

class HeldLock : public ::testing::TestWithParam<LockKind> {
protected:
    // Takes a write lock on the whole file; the descriptor stays open until
    // Release.
    void Hold(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        int cmd = GetParam() == LockKind::OpenFileDescription ? F_OFD_SETLK : F_SETLK;
        ASSERT_EQ(fcntl(fd_, cmd, &lock), 0) << strerror(errno);
    }
    void Release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    ~HeldLock() override { Release(); }

    // APP.TXT holding earlier text, locked by this test; the run's options
    // answer all eight questions.
    RunOptions LockedFileRun(const TempDir& dir) {
        WriteWholeFile(dir.file("APP.TXT"), kLockedContent);
        Hold(dir.file("APP.TXT"));
        RunOptions options;
        options.dir = dir.path();
        options.input = AnswerLines(Answers());
        return options;
    }

    int fd_ = -1;
};

// Once it has read all its answers the run is at its commit, waiting for the
// lock; a moment more and it is inside the wait.
void WaitUntilAtCommit(const SblRun& run, const RunOptions& options) {
    for (int i = 0; i < 5000 && run.InputRead() < static_cast<off_t>(options.input.size()); ++i) usleep(1000);
    usleep(200 * 1000);
}

TEST_P(HeldLock, HeldPastTheWaitGivesPermissionDeniedAndWritesNothing) {
    TempDir dir;
    RunResult run = RunSbl(LockedFileRun(dir), kLockWaitMs * 6);
    Release();
    EXPECT_TRUE(run.Exited(255)) << run.Describe();
    EXPECT_EQ(run.out, Report("Permission denied", kLocationLock));
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), kLockedContent);
}

TEST_P(HeldLock, ReleasedWithinTheWaitTheRecordIsWritten) {
    TempDir dir;
    RunOptions options = LockedFileRun(dir);
    SblRun run(options);
    WaitUntilAtCommit(run, options);
    Release();
    RunResult result = run.Finish(kLockWaitMs * 6);
    EXPECT_TRUE(result.Exited(0)) << result.Describe();
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), kEarlier + FormatRecord(Answers()));
}

TEST_P(HeldLock, EndingSignalWhileWaitingWritesNothing) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        RunOptions options = LockedFileRun(dir);
        SblRun run(options);
        WaitUntilAtCommit(run, options);
        kill(run.pid(), sig);
        RunResult result = run.Finish(kLockWaitMs * 6);
        Release();
        EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == sig) << result.Describe();
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), kLockedContent);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeldLock,
                         ::testing::Values(LockKind::OpenFileDescription, LockKind::Process),
                         [](const ::testing::TestParamInfo<LockKind>& info) {
                             return info.param == LockKind::OpenFileDescription ? std::string("OfdLock")
                                                                                : std::string("ProcessLock");
                         });

}  // namespace

// ---- Undo records that are not APP.TXT's own --------------------------------
// Beside a file of four records stands something at APP.UND that no commit
// on this file left: it is set aside as APP.UND.1, unchanged, and the file is
// left alone; the run appends its record and ends normally.

std::string FourRecords() {
    std::string bytes;
    for (int i = 1; i <= 4; ++i) bytes += FormatRecord(NumberedAnswers(i));
    return bytes;
}

// What stands at a path: its type, and the bytes of a file or a link's target.
std::string Standing(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "nothing";
    if (S_ISLNK(st.st_mode)) {
        char target[512] = {};
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        return "link to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (S_ISDIR(st.st_mode)) return "folder";
    if (S_ISFIFO(st.st_mode)) return "named pipe";
    return "file " + testing::PrintToString(ReadFileBytes(path).value_or("?"));
}

// An undo record for the file at `path` (device and inode) that a commit
// there, cut short, could have left now: the file ends 10 bytes into where
// its record went, over 10 bytes it covered.
UndoRecord UndoFittingNow(const std::string& path, uint64_t fileLength) {
    struct stat st;
    stat(path.c_str(), &st);
    UndoRecord undo;
    undo.device = st.st_dev;
    undo.inode = st.st_ino;
    undo.position = fileLength - 20;
    undo.saved = std::string(10, 'u');
    undo.length = undo.position + undo.saved.size();
    undo.recordLength = 300;
    return undo;
}

// The same in the layout of earlier versions, which named no file.
std::string InEarlierLayout(const UndoRecord& undo) {
    std::string out = "SBLUNDO1";
    auto put = [&out](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(undo.length, 8);
    put(undo.position, 8);
    put(undo.saved.size(), 2);
    out += undo.saved;
    put(undo.recordLength, 8);
    put(undo.recordChecksum, 4);
    put(Checksum(out), 4);
    return out;
}

struct StaleUndoCase {
    const char* name;
    // Puts it there, beside APP.TXT of `length` bytes.
    std::function<void(const TempDir&, uint64_t length)> setup;
};

void PrintTo(const StaleUndoCase& c, std::ostream* os) { *os << c.name; }

void WriteUndo(const TempDir& d, const UndoRecord& undo) { WriteWholeFile(d.file(kUndoFileName), EncodeUndoRecord(undo)); }

const StaleUndoCase kStaleUndoCases[] = {
    // Left by a run whose APP.TXT was a named pipe, before a real file took its
    // place; all but the file it names fits.
    {"LeftByARunOnANamedPipe",
     [](const TempDir& d, uint64_t length) {
         mkdir(d.file("old").c_str(), 0755);
         mkfifo(d.file("old/APP.TXT").c_str(), 0644);
         WriteUndo(d, UndoFittingNow(d.file("old/APP.TXT"), length));
     }},
    // This file's, but the file is longer than its commit could have made it.
    {"LongerThanItsCommitCouldLeave",
     [](const TempDir& d, uint64_t) {
         UndoRecord undo = UndoFittingNow(d.file("APP.TXT"), 20);
         undo.recordLength = 139;
         WriteUndo(d, undo);
     }},
    // This file's, but the file is shorter than before that commit.
    {"ShorterThanBeforeItsCommit",
     [](const TempDir& d, uint64_t length) {
         UndoRecord undo = UndoFittingNow(d.file("APP.TXT"), length + 15);
         WriteUndo(d, undo);
     }},
    // A link to an undo record elsewhere, one that would fit this file.
    {"LinkToAnUndoRecordElsewhere",
     [](const TempDir& d, uint64_t length) {
         mkdir(d.file("other").c_str(), 0755);
         WriteWholeFile(d.file("other/APP.UND"), EncodeUndoRecord(UndoFittingNow(d.file("APP.TXT"), length)));
         symlink("other/APP.UND", d.file(kUndoFileName).c_str());
     }},
    // Read, it would wait for a writer for ever.
    {"NamedPipe", [](const TempDir& d, uint64_t) { mkfifo(d.file(kUndoFileName).c_str(), 0644); }},
    {"Folder", [](const TempDir& d, uint64_t) { mkdir(d.file(kUndoFileName).c_str(), 0755); }},
    // Left by an earlier version: it does not say which file it was made for.
    {"EarlierLayout",
     [](const TempDir& d, uint64_t length) {
         WriteWholeFile(d.file(kUndoFileName), InEarlierLayout(UndoFittingNow(d.file("APP.TXT"), length)));
     }},
    {"NotAnUndoRecord", [](const TempDir& d, uint64_t) { WriteWholeFile(d.file(kUndoFileName), "no undo record at all"); }},
};

class StaleUndo : public ::testing::TestWithParam<StaleUndoCase> {};

TEST_P(StaleUndo, SetAsideAndTheFileLeftAlone) {
    TempDir dir;
    const std::string before = FourRecords();
    WriteWholeFile(dir.file("APP.TXT"), before);
    GetParam().setup(dir, before.size());
    std::string undoBefore = Standing(dir.file(kUndoFileName));
    std::string elsewhere = Standing(dir.file("other/APP.UND"));

    RunOptions options;
    options.dir = dir.path();
    options.input = AnswerLines(Answers());
    RunResult run = RunSbl(options, 20000);
    ASSERT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), before + FormatRecord(Answers()));
    EXPECT_EQ(Standing(dir.file(kUndoFileName)), "nothing");
    EXPECT_EQ(Standing(dir.file(std::string(kStaleUndoPrefix) + "1")), undoBefore) << "set aside unchanged";
    EXPECT_EQ(Standing(dir.file("other/APP.UND")), elsewhere);

    // And it stays aside: the next run finds nothing to do either.
    RunResult next = RunSbl(options, 20000);
    ASSERT_TRUE(next.Exited(0)) << next.Describe();
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), before + FormatRecord(Answers()) + FormatRecord(Answers()));
}

INSTANTIATE_TEST_SUITE_P(Files, StaleUndo, ::testing::ValuesIn(kStaleUndoCases),
                         [](const ::testing::TestParamInfo<StaleUndoCase>& info) { return std::string(info.param.name); });

// The one undo record that is applied: this file's, with the file as its
// commit, cut short, left it. A torn fifth record is taken away.
TEST(StaleUndo, ThisFilesOwnIsAppliedAndRemoved) {
    TempDir dir;
    const std::string whole = FourRecords();
    const std::string torn = FormatRecord(NumberedAnswers(5)).substr(0, 50);
    WriteWholeFile(dir.file("APP.TXT"), whole + torn);
    struct stat st;
    ASSERT_EQ(stat(dir.file("APP.TXT").c_str(), &st), 0);
    UndoRecord undo;
    undo.device = st.st_dev;
    undo.inode = st.st_ino;
    undo.length = undo.position = whole.size();
    undo.recordLength = FormatRecord(NumberedAnswers(5)).size();
    undo.recordChecksum = Checksum(FormatRecord(NumberedAnswers(5)));
    WriteWholeFile(dir.file(kUndoFileName), EncodeUndoRecord(undo));

    RunOptions options;
    options.dir = dir.path();
    options.input = AnswerLines(Answers());
    RunResult run = RunSbl(options, 20000);
    ASSERT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), whole + FormatRecord(Answers()));
    EXPECT_EQ(Standing(dir.file(kUndoFileName)), "nothing");
    EXPECT_EQ(Standing(dir.file(std::string(kStaleUndoPrefix) + "1")), "nothing");
}
