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
#include "intake/record_file.h"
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
    std::string after = FileState(dir);
    if (before == "absent" && fault.stage == Stage::Commit) {
        // Created at start-up, and nothing of the record stays.
        mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(after, "file (" + std::to_string(0666 & ~mask) + ") \"\"") << "created empty with ordinary rights";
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
