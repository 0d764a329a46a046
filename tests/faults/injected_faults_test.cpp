// Failures the machine cannot be made to produce on demand (EIO, a medium
// gone, a short write, a failing fdatasync or close), injected at the record
// file's system calls. Each case runs the whole intake in a forked child with
// redirected input and output, as a headless run of the program would.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "console/link/terminal.h"
#include "fault_support.h"
#include "intake/driver.h"
#include "intake/program_end.h"
#include "store/record_store.h"
#include "record/record_format.h"
#include "syscall_wrap.h"

namespace {

using namespace faults;

AnswerSet ShortAnswers() { return AnswerSet{"Zed", "Al Smith", "17", "555-1234", "12 Elm St", "Apt 3", "none", "CODER"}; }

// 139 + 8 * 200 bytes: four 512-byte blocks and a rest.
AnswerSet LongAnswers() {
    AnswerSet a;
    char ch = 'a';
    for (const AnswerField& field : kAnswerFields) a.*field.answer = std::string(200, ch++);
    return a;
}

// The first line of a record and its end.
const std::string kHeaderLine = std::string(kRecordHeader) + std::string(kLineEnd);

// Earlier text whose last 128 bytes hold end-of-file bytes: the record
// writes over them, so putting the file back must restore them.
const std::string kWithEofTail = kHeaderLine + std::string(88, 'x') + "\r\n\x1A" "tail\x1A" "end";
// The start of an earlier record.
const std::string kPlain = kHeaderLine + std::string(kRecordLineFields[0].label) + "earlier" + std::string(kLineEnd);

struct ChildRun {
    int status = -1;
    std::string out;
    std::string err;
    off_t inputRead = 0;
    std::vector<LogEntry> log;
    bool Exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool ReachedClosingScreen() const {
        for (const LogEntry& e : log)
            if (e.call == Call::ClosingScreen) return true;
        return false;
    }
    std::string Describe() const {
        std::string text = ExitStatus::From(status).Describe() + ", stdout " + testing::PrintToString(out) +
                           ", input read " + std::to_string(inputRead) + "; calls on APP.TXT:";
        for (const LogEntry& e : log) {
            if (!e.onRecordFile && e.call != Call::ClosingScreen) continue;
            text += std::string("\n  ") + CallName(e.call) + " size " + std::to_string(e.size) + " offset " +
                    std::to_string(e.offset) + " -> " + std::to_string(e.result) +
                    (e.error ? " errno " + std::to_string(e.error) : "") + (e.injected ? " (injected)" : "");
        }
        return text;
    }
};

// Where the next record goes in kWithEofTail: at its first end-of-file
// byte, after the 35 bytes of the header line and the 90 x's.
constexpr long long kWithEofTailPosition = 125;

// What a record appended keeps of a prior file: kWithEofTail up to its first
// end-of-file byte, the others (without one) whole.
std::string KeptOf(const std::string& prior) {
    return prior == kWithEofTail ? prior.substr(0, kWithEofTailPosition) : prior;
}

int ScratchFile() { return open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }

class Injected : public ::testing::Test {
protected:
    void SetUp() override { ResetWraps(); }

    void Prior(const std::optional<std::string>& content) {
        if (content) WriteWholeFile(dir_.file("APP.TXT"), *content);
    }

    std::optional<std::string> FileNow() { return ReadFileBytes(dir_.file("APP.TXT")); }

    // Runs the intake in a child with the faults armed; the answers come
    // from redirected standard input, the report goes to a file.
    ChildRun Run(const std::vector<Fault>& plan, const std::string& input) {
        ResetWraps();  // count and log the run's calls only
        for (const Fault& f : plan) AddFault(f);
        int in = ScratchFile(), out = ScratchFile(), err = ScratchFile();
        EXPECT_GE(in, 0);
        EXPECT_GE(out, 0);
        EXPECT_EQ(pwrite(in, input.data(), input.size(), 0), static_cast<ssize_t>(input.size()));
        pid_t pid = fork();
        if (pid == 0) {
            setsid();  // no controlling terminal: nothing is drawn
            dup2(in, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            EnterRunFolder();
            RunProgram();
        }
        ChildRun run;
        run.status = WaitChild(pid, 60000);
        SharedState& s = Shared();
        s.faultCount = 0;  // the test's own calls on the file go through
        run.log.assign(s.log, s.log + s.logCount);
        run.inputRead = lseek(in, 0, SEEK_CUR);
        char buf[1024];
        ssize_t n;
        for (off_t at = 0; (n = pread(out, buf, sizeof buf, at)) > 0; at += n) run.out.append(buf, static_cast<size_t>(n));
        for (off_t at = 0; (n = pread(err, buf, sizeof buf, at)) > 0; at += n) run.err.append(buf, static_cast<size_t>(n));
        close(in);
        close(out);
        close(err);
        return run;
    }

    // The child's own start: into the folder, and down to the unprivileged
    // user when asked.
    void EnterRunFolder() {
        if (chdir(dir_.path().c_str()) != 0) _exit(120);
        if (asNobody_ && (setgroups(0, nullptr) != 0 || setgid(kNobodyGid) != 0 || setuid(kNobodyUid) != 0))
            _exit(121);
    }

    // A run whose answers come through a pipe: `first` is written, and once
    // the run has taken it (it is then at a later question) `meanwhile` is
    // done, then the rest is written.
    ChildRun RunWithPause(const std::string& first, const std::function<void()>& meanwhile, const std::string& rest) {
        ResetWraps();
        int pipeFds[2];
        EXPECT_EQ(pipe(pipeFds), 0);
        int out = ScratchFile();
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            dup2(pipeFds[0], STDIN_FILENO);
            close(pipeFds[1]);
            dup2(out, STDOUT_FILENO);
            EnterRunFolder();
            RunProgram();
        }
        close(pipeFds[0]);
        EXPECT_EQ(write(pipeFds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
        int unread = 1;
        for (int i = 0; i < 10000 && unread > 0; ++i) {
            if (ioctl(pipeFds[1], FIONREAD, &unread) != 0) break;
            usleep(1000);
        }
        usleep(50 * 1000);  // past the read, at the next question
        meanwhile();
        EXPECT_EQ(write(pipeFds[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        close(pipeFds[1]);
        ChildRun run;
        run.status = WaitChild(pid, 60000);
        SharedState& s = Shared();
        run.log.assign(s.log, s.log + s.logCount);
        char buf[1024];
        ssize_t n;
        for (off_t at = 0; (n = pread(out, buf, sizeof buf, at)) > 0; at += n) run.out.append(buf, static_cast<size_t>(n));
        close(out);
        return run;
    }

    TempDir dir_;
    bool asNobody_ = false;
};

// ---- Failures: the report, exit code 255, and the file afterwards ----------

enum class Stage {
    Open,    // before the first question: no input taken, the file as it was
    Commit,  // the record's commit: the file put back byte for byte, no closing screen
    Close,   // the final close: the record is committed and stays
};

struct FailureCase {
    const char* name;
    std::optional<std::string> prior;  // APP.TXT before the run, nullopt: absent
    std::vector<Fault> plan;
    const char* message;
    const char* location;
    Stage stage;
    bool longRecord = false;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class InjectedFailure : public Injected, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InjectedFailure, ReportExitCodeAndFileState) {
    const FailureCase& c = GetParam();
    Prior(c.prior);
    AnswerSet answers = c.longRecord ? LongAnswers() : ShortAnswers();
    std::string input = AnswerLines(answers);
    ChildRun run = Run(c.plan, input);

    EXPECT_TRUE(run.Exited(255)) << run.Describe();
    EXPECT_EQ(run.out, Report(c.message, c.location)) << run.Describe();
    bool injected = false;
    for (const LogEntry& e : run.log) injected |= e.injected;
    EXPECT_TRUE(injected) << "the planned fault was never met: " << run.Describe();

    std::optional<std::string> after = FileNow();
    switch (c.stage) {
        case Stage::Open:
            EXPECT_EQ(run.inputRead, 0) << "no question was asked";
            if (c.prior) EXPECT_EQ(after, c.prior);
            else EXPECT_TRUE(!after || after->empty()) << testing::PrintToString(after);
            break;
        case Stage::Commit:
            EXPECT_EQ(run.inputRead, static_cast<off_t>(input.size()));
            EXPECT_FALSE(run.ReachedClosingScreen()) << "the failure is reported before the closing screen";
            // Nothing of the record stays; an absent file was created empty at start-up.
            EXPECT_EQ(after, c.prior.value_or("")) << run.Describe();
            EXPECT_FALSE(ReadFileBytes(dir_.file(kUndoFileName)).has_value()) << "the undo record is gone";
            break;
        case Stage::Close: {
            EXPECT_TRUE(run.ReachedClosingScreen());
            std::string before = c.prior.value_or("");
            EXPECT_EQ(after, before + FormatRecord(answers)) << run.Describe();
            break;
        }
    }
}

Fault Fail(Call call, int nth, int error) { return Fault{call, nth, error, -1}; }
Fault Short(int nth, long bytes) { return Fault{Call::Pwrite, nth, 0, bytes}; }
Fault FailUndo(Call call, int nth, int error) { return Fault{call, nth, error, -1, File::Undo}; }

INSTANTIATE_TEST_SUITE_P(
    Faults, InjectedFailure,
    ::testing::Values(
        // Opening an existing file.
        FailureCase{"OpenEio", kPlain, {Fail(Call::Open, 1, EIO)}, "Device I/O error", kLocationOpen, Stage::Open},
        FailureCase{"OpenNoMedium", kPlain, {Fail(Call::Open, 1, ENOMEDIUM)}, "Disk not ready", kLocationOpen, Stage::Open},
        FailureCase{"OpenMediumType", kPlain, {Fail(Call::Open, 1, EMEDIUMTYPE)}, "Disk-media error", kLocationOpen, Stage::Open},
        FailureCase{"OpenNoDevice", kPlain, {Fail(Call::Open, 1, ENXIO)}, "Device unavailable", kLocationOpen, Stage::Open},
        FailureCase{"OpenNoSuchDevice", kPlain, {Fail(Call::Open, 1, ENODEV)}, "Device unavailable", kLocationOpen, Stage::Open},
        FailureCase{"OpenTooManyFiles", kPlain, {Fail(Call::Open, 1, EMFILE)}, "Too many files", kLocationOpen, Stage::Open},
        FailureCase{"OpenSystemFileTableFull", kPlain, {Fail(Call::Open, 1, ENFILE)}, "Too many files", kLocationOpen, Stage::Open},
        FailureCase{"OpenNoMemory", kPlain, {Fail(Call::Open, 1, ENOMEM)}, "Out of memory", kLocationOpen, Stage::Open},
        FailureCase{"OpenBusy", kPlain, {Fail(Call::Open, 1, ETXTBSY)}, "Permission denied", kLocationOpen, Stage::Open},
        FailureCase{"OpenWouldBlock", kPlain, {Fail(Call::Open, 1, EAGAIN)}, "Permission denied", kLocationOpen, Stage::Open},
        FailureCase{"OpenWriteProtected", kPlain, {Fail(Call::Open, 0, EROFS)}, "Permission denied", kLocationOpen, Stage::Open},
        FailureCase{"OpenRefusedButWritable", kPlain, {Fail(Call::Open, 1, EACCES)}, "Path/File access error",
                    kLocationWriteOnly, Stage::Open},
        FailureCase{"OpenRefusedAltogether", kPlain, {Fail(Call::Open, 0, EACCES)}, "Path/File access error",
                    kLocationOpen, Stage::Open},
        // Creating an absent file (the first open finds it absent).
        FailureCase{"CreateNoRoomForEntry", std::nullopt, {Fail(Call::Open, 2, ENOSPC)}, "Too many files",
                    kLocationCreate, Stage::Open},
        FailureCase{"CreateOverQuota", std::nullopt, {Fail(Call::Open, 2, EDQUOT)}, "Too many files",
                    kLocationCreate, Stage::Open},
        FailureCase{"CreateWriteProtected", std::nullopt, {Fail(Call::Open, 2, EROFS)}, "Permission denied",
                    kLocationCreate, Stage::Open},
        FailureCase{"CreateEio", std::nullopt, {Fail(Call::Open, 2, EIO)}, "Device I/O error", kLocationCreate,
                    Stage::Open},
        FailureCase{"ReopenEio", std::nullopt, {Fail(Call::Open, 3, EIO)}, "Device I/O error", kLocationReopen,
                    Stage::Open},
        FailureCase{"ReopenNoMedium", std::nullopt, {Fail(Call::Open, 3, ENOMEDIUM)}, "Disk not ready",
                    kLocationReopen, Stage::Open},
        // Reading the file's length and its end.
        FailureCase{"LengthEio", kPlain, {Fail(Call::Fstat, 1, EIO)}, "Device I/O error", kLocationLength, Stage::Open},
        FailureCase{"ReadTailEio", kWithEofTail, {Fail(Call::Pread, 1, EIO)}, "Device I/O error", kLocationReadTail,
                    Stage::Open},
        FailureCase{"ReadTailNoMedium", kWithEofTail, {Fail(Call::Pread, 1, ENOMEDIUM)}, "Disk not ready",
                    kLocationReadTail, Stage::Open},
        FailureCase{"ReadTailMediumType", kWithEofTail, {Fail(Call::Pread, 1, EMEDIUMTYPE)}, "Disk-media error",
                    kLocationReadTail, Stage::Open},
        FailureCase{"ReadTailLocked", kWithEofTail, {Fail(Call::Pread, 1, EAGAIN)}, "Permission denied",
                    kLocationReadTail, Stage::Open},
        // The commit: finding the end again.
        FailureCase{"CommitLengthEio", kWithEofTail, {Fail(Call::Fstat, 2, EIO)}, "Device I/O error", kLocationLength,
                    Stage::Commit},
        FailureCase{"CommitReadTailEio", kWithEofTail, {Fail(Call::Pread, 2, EIO)}, "Device I/O error",
                    kLocationReadTail, Stage::Commit},
        FailureCase{"CommitReadCoveredBytesEio", kWithEofTail, {Fail(Call::Pread, 3, EIO)}, "Device I/O error",
                    kLocationReadTail, Stage::Commit},
        // The commit: writing.
        FailureCase{"WriteEio", kWithEofTail, {Fail(Call::Pwrite, 1, EIO)}, "Device I/O error", kLocationWrite, Stage::Commit},
        FailureCase{"WriteWriteProtected", kWithEofTail, {Fail(Call::Pwrite, 1, EROFS)}, "Permission denied",
                    kLocationWrite, Stage::Commit},
        FailureCase{"WriteDiskFull", kWithEofTail, {Fail(Call::Pwrite, 1, ENOSPC)}, "Disk full", kLocationWrite, Stage::Commit},
        FailureCase{"WriteOverQuota", kWithEofTail, {Fail(Call::Pwrite, 1, EDQUOT)}, "Disk full", kLocationWrite, Stage::Commit},
        FailureCase{"WriteTooLarge", kPlain, {Fail(Call::Pwrite, 1, EFBIG)}, "Disk full", kLocationWrite, Stage::Commit},
        FailureCase{"WriteNoMedium", kWithEofTail, {Fail(Call::Pwrite, 1, ENOMEDIUM)}, "Disk not ready", kLocationWrite,
                    Stage::Commit},
        FailureCase{"WriteMediumType", kWithEofTail, {Fail(Call::Pwrite, 1, EMEDIUMTYPE)}, "Disk-media error",
                    kLocationWrite, Stage::Commit},
        FailureCase{"WriteNoDevice", kWithEofTail, {Fail(Call::Pwrite, 1, ENXIO)}, "Device unavailable", kLocationWrite,
                    Stage::Commit},
        FailureCase{"WriteLockedRegion", kWithEofTail, {Fail(Call::Pwrite, 1, EAGAIN)}, "Permission denied",
                    kLocationWrite, Stage::Commit},
        FailureCase{"WriteAbsentFileDiskFull", std::nullopt, {Fail(Call::Pwrite, 1, ENOSPC)}, "Disk full",
                    kLocationWrite, Stage::Commit},
        // Fewer bytes taken than asked: the medium is full.
        FailureCase{"ShortWriteThenFull", kWithEofTail, {Short(1, 40), Fail(Call::Pwrite, 2, ENOSPC)}, "Disk full",
                    kLocationWrite, Stage::Commit},
        FailureCase{"NothingWritten", kWithEofTail, {Short(1, 0)}, "Disk full", kLocationWrite, Stage::Commit},
        // A record longer than the buffer fails after its first blocks went out.
        FailureCase{"LongRecordSecondBlockEio", kWithEofTail, {Fail(Call::Pwrite, 2, EIO)}, "Device I/O error",
                    kLocationWrite, Stage::Commit, true},
        FailureCase{"LongRecordLastBlockFull", kWithEofTail, {Fail(Call::Pwrite, 4, ENOSPC)}, "Disk full",
                    kLocationWrite, Stage::Commit, true},
        FailureCase{"LongRecordShortBlockThenFull", kPlain, {Short(3, 100), Fail(Call::Pwrite, 4, ENOSPC)},
                    "Disk full", kLocationWrite, Stage::Commit, true},
        FailureCase{"LongRecordAbsentFileEio", std::nullopt, {Fail(Call::Pwrite, 3, EIO)}, "Device I/O error",
                    kLocationWrite, Stage::Commit, true},
        // The undo record, written before the record.
        FailureCase{"UndoNoRoom", kWithEofTail, {FailUndo(Call::Open, 2, ENOSPC)}, "Disk full", kLocationWrite,
                    Stage::Commit},
        FailureCase{"UndoWriteDiskFull", kWithEofTail, {FailUndo(Call::Pwrite, 1, ENOSPC)}, "Disk full",
                    kLocationWrite, Stage::Commit},
        FailureCase{"UndoWriteEio", kPlain, {FailUndo(Call::Pwrite, 1, EIO)}, "Device I/O error", kLocationWrite,
                    Stage::Commit},
        FailureCase{"UndoSyncEio", kWithEofTail, {FailUndo(Call::Fdatasync, 1, EIO)}, "Device I/O error",
                    kLocationWrite, Stage::Commit, true},
        // The flush of the folder, which puts the undo record's name on the disk.
        FailureCase{"FolderFlushEio", kWithEofTail, {Fault{Call::Fsync, 1, EIO, -1, File::Directory}},
                    "Device I/O error", kLocationWrite, Stage::Commit},
        FailureCase{"FolderFlushEioNewFile", std::nullopt, {Fault{Call::Fsync, 2, EIO, -1, File::Directory}},
                    "Device I/O error", kLocationWrite, Stage::Commit},
        // The flush to the medium.
        FailureCase{"SyncEio", kWithEofTail, {Fail(Call::Fdatasync, 1, EIO)}, "Device I/O error", kLocationSync,
                    Stage::Commit},
        FailureCase{"SyncDiskFull", kWithEofTail, {Fail(Call::Fdatasync, 1, ENOSPC)}, "Disk full", kLocationSync,
                    Stage::Commit},
        FailureCase{"SyncOverQuota", kPlain, {Fail(Call::Fdatasync, 1, EDQUOT)}, "Disk full", kLocationSync, Stage::Commit},
        FailureCase{"LongRecordSyncEio", kWithEofTail, {Fail(Call::Fdatasync, 1, EIO)}, "Device I/O error",
                    kLocationSync, Stage::Commit, true},
        // The final close, after the committed record.
        FailureCase{"CloseEio", kPlain, {Fail(Call::Close, 1, EIO)}, "Device I/O error", kLocationClose, Stage::Close},
        FailureCase{"CloseDiskFull", kPlain, {Fail(Call::Close, 1, ENOSPC)}, "Disk full", kLocationClose, Stage::Close},
        FailureCase{"CloseOverQuota", kPlain, {Fail(Call::Close, 1, EDQUOT)}, "Disk full", kLocationClose, Stage::Close},
        FailureCase{"CloseNoDevice", kPlain, {Fail(Call::Close, 1, ENXIO)}, "Device unavailable", kLocationClose, Stage::Close},
        // A created file is closed once at start-up; the end's close is the second.
        FailureCase{"CloseCreatedFileEio", std::nullopt, {Fail(Call::Close, 2, EIO)}, "Device I/O error",
                    kLocationClose, Stage::Close}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- Interruptions and missing features that a run survives ---------------

struct SurvivedCase {
    const char* name;
    std::optional<std::string> prior;
    std::vector<Fault> plan;
    bool longRecord = false;
};

void PrintTo(const SurvivedCase& c, std::ostream* os) { *os << c.name; }

class InjectedSurvived : public Injected, public ::testing::WithParamInterface<SurvivedCase> {};

TEST_P(InjectedSurvived, RecordCommittedWholeAndExitZero) {
    const SurvivedCase& c = GetParam();
    Prior(c.prior);
    AnswerSet answers = c.longRecord ? LongAnswers() : ShortAnswers();
    ChildRun run = Run(c.plan, AnswerLines(answers));
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_EQ(run.out, "");
    std::string before = c.prior.value_or("");
    std::string kept = KeptOf(before);
    EXPECT_EQ(FileNow(), kept + FormatRecord(answers)) << run.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InjectedSurvived,
    ::testing::Values(
        // A write that takes only part of the bytes: the rest follows.
        SurvivedCase{"ShortWriteThenTheRest", kWithEofTail, {Short(1, 40)}},
        SurvivedCase{"LongRecordShortBlocks", kPlain, {Short(1, 1), Short(3, 511)}, true},
        // Calls interrupted by a signal are made again.
        SurvivedCase{"WriteInterrupted", kWithEofTail, {Fail(Call::Pwrite, 1, EINTR)}},
        SurvivedCase{"ReadTailInterrupted", kWithEofTail, {Fail(Call::Pread, 1, EINTR)}},
        SurvivedCase{"CloseInterrupted", kPlain, {Fail(Call::Close, 1, EINTR)}},
        // A file system without locks: the lock file APP.LCK stands in for them.
        SurvivedCase{"NoLocks", kWithEofTail, {Fail(Call::Fcntl, 0, ENOLCK)}},
        SurvivedCase{"LocksNotSupported", std::nullopt, {Fail(Call::Fcntl, 0, EINVAL)}},
        // A wait for the lock cut short by a signal: it waits again.
        SurvivedCase{"LockWaitInterrupted", kPlain, {Fail(Call::Fcntl, 1, EINTR)}},
        // A folder where the undo record cannot be made: it goes into the file's attribute.
        SurvivedCase{"UndoRecordRefused", kWithEofTail, {FailUndo(Call::Open, 2, EACCES)}, true},
        // Nor an attribute of the file: the record goes in without an undo record.
        SurvivedCase{"NoUndoRecordAnywhere", kWithEofTail,
                     {FailUndo(Call::Open, 2, EACCES), Fail(Call::Fsetxattr, 1, ENOTSUP)}},
        // A file that cannot be flushed (a special file) is written all the same.
        SurvivedCase{"SyncNotSupported", kPlain, {Fail(Call::Fdatasync, 1, EINVAL)}}),
    [](const ::testing::TestParamInfo<SurvivedCase>& info) { return std::string(info.param.name); });

// Where no undo record can be kept at all, standard error says so; where the
// file's attribute keeps it, nothing is said.
TEST_F(Injected, NoUndoRecordAnywhereIsSaidOnStandardError) {
    Prior(kPlain);
    ChildRun run = Run({FailUndo(Call::Open, 2, EACCES), Fail(Call::Fsetxattr, 1, ENOTSUP)}, AnswerLines(ShortAnswers()));
    ASSERT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_NE(run.err.find("no undo record can be kept"), std::string::npos) << run.err;
    Prior(kPlain);
    ChildRun kept = Run({FailUndo(Call::Open, 2, EACCES)}, AnswerLines(ShortAnswers()));
    ASSERT_TRUE(kept.Exited(0)) << kept.Describe();
    EXPECT_EQ(kept.err, "");
}

// ---- Runs killed in the middle of their commit ------------------------------

Fault KillAt(Call call, int nth, File file, Kill when, long shortTo = -1) {
    return Fault{call, nth, 0, shortTo, file, when};
}

struct KillCase {
    const char* name;
    Fault kill;        // where the first run dies
    bool recordWhole;  // its record was whole in the file when it died
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class InjectedKill : public Injected, public ::testing::WithParamInterface<KillCase> {
protected:
    // The killed run's long record (four blocks), then a run that completes.
    AnswerSet first = LongAnswers(), second = ShortAnswers();
    const std::string kept = KeptOf(kWithEofTail);

    bool Standing(const std::string& name) {
        struct stat st;
        return lstat(dir_.file(name).c_str(), &st) == 0;
    }

    void RunKilled(const Fault& kill, const AnswerSet& answers) {
        ChildRun run = Run({kill}, AnswerLines(answers));
        ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL) << run.Describe();
    }

    // The next run puts right what the killed one left, then commits its own.
    void ExpectNextRunCommitsAfter(const std::string& before) {
        ChildRun next = Run({}, AnswerLines(second));
        ASSERT_TRUE(next.Exited(0)) << next.Describe();
        EXPECT_EQ(FileNow(), before + FormatRecord(second)) << next.Describe();
        EXPECT_FALSE(ReadFileBytes(dir_.file(kUndoFileName)).has_value()) << "the undo record is gone";
    }
};

// Whatever step of the commit a run dies at, the file afterwards holds its
// record whole or not at all, and the next record follows the last whole one.
TEST_P(InjectedKill, KilledRecordWholeOrAbsentAndTheNextOneAfterIt) {
    const KillCase& c = GetParam();
    Prior(kWithEofTail);
    ASSERT_NO_FATAL_FAILURE(RunKilled(c.kill, first));
    ExpectNextRunCommitsAfter(kept + (c.recordWhole ? FormatRecord(first) : ""));
}

INSTANTIATE_TEST_SUITE_P(
    Kills, InjectedKill,
    ::testing::Values(
        KillCase{"UndoRecordJustCreated", KillAt(Call::Open, 2, File::Undo, Kill::After), false},
        KillCase{"UndoRecordHalfWritten", KillAt(Call::Pwrite, 1, File::Undo, Kill::After, 50), false},
        KillCase{"UndoRecordNotYetSynced", KillAt(Call::Fdatasync, 1, File::Undo, Kill::Before), false},
        KillCase{"BeforeTheFirstBlock", KillAt(Call::Pwrite, 1, File::Record, Kill::Before), false},
        KillCase{"InTheFirstBlock", KillAt(Call::Pwrite, 1, File::Record, Kill::After, 100), false},
        KillCase{"BetweenBlocks", KillAt(Call::Pwrite, 3, File::Record, Kill::Before), false},
        KillCase{"InTheLastBlock", KillAt(Call::Pwrite, 4, File::Record, Kill::After, 10), false},
        KillCase{"BeforeTheFlush", KillAt(Call::Fdatasync, 1, File::Record, Kill::Before), true},
        KillCase{"BeforeTheUndoRecordGoes", KillAt(Call::Unlink, 1, File::Undo, Kill::Before), true},
        KillCase{"BeforeTheLockIsGivenBack", KillAt(Call::Unlink, 1, File::Undo, Kill::After), true}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// A run that dies while it puts back what an earlier killed run left: the
// run after it puts the file back all the same.
TEST_F(InjectedKill, KilledWhilePuttingTheFileBack) {
    Prior(kWithEofTail);
    ASSERT_NO_FATAL_FAILURE(RunKilled(KillAt(Call::Pwrite, 2, File::Record, Kill::After, 30), first));
    // The put-back: the file cut to its old length, then its old last bytes.
    ASSERT_NO_FATAL_FAILURE(RunKilled(KillAt(Call::Ftruncate, 1, File::Record, Kill::Before), second));
    ASSERT_NO_FATAL_FAILURE(RunKilled(KillAt(Call::Pwrite, 1, File::Record, Kill::After, 3), second));
    ExpectNextRunCommitsAfter(kept);
}

// Runs killed between creating APP.UND and writing it whole, one after
// another, many times over: each leaves an undo record cut short, which
// protects no byte (the record comes only after it is on the disk). The next
// run removes it rather than setting it aside, so nothing piles up and no
// run is refused; the file stays as it was, and the run that completes
// commits after it. The undo record is created readable by its owner only.
TEST_F(InjectedKill, KilledBetweenCreatingAndWritingTheUndoRecordManyTimesOver) {
    constexpr int kKills = 200;
    Prior(kWithEofTail);
    const std::string before = *FileNow();
    mode_t mask = umask(0);
    umask(mask);
    for (int i = 0; i < kKills; ++i) {
        // Created and empty, or cut short in its first write.
        Fault kill = i % 2 == 0 ? KillAt(Call::Open, 2, File::Undo, Kill::After)
                                : KillAt(Call::Pwrite, 1, File::Undo, Kill::After, i % 40);
        ASSERT_NO_FATAL_FAILURE(RunKilled(kill, first)) << "run " << i;
        ASSERT_EQ(FileNow(), before) << "run " << i;
        struct stat st;
        ASSERT_EQ(lstat(dir_.file(kUndoFileName).c_str(), &st), 0) << "run " << i;
        ASSERT_EQ(st.st_mode & 07777, 0600 & ~mask) << "run " << i;
        ASSERT_EQ(Standing(std::string(kStaleUndoPrefix) + "1"), false) << "set aside at run " << i;
    }
    ExpectNextRunCommitsAfter(kept);
    EXPECT_EQ(Standing(std::string(kStaleUndoPrefix) + "1"), false);
}

// A record over a last line without its line end: the line end the record
// brings is taken back with the rest of it.
TEST_F(InjectedKill, KilledOverAnUnendedLine) {
    const std::string unended = kHeaderLine + "unended";
    Prior(unended);
    ASSERT_NO_FATAL_FAILURE(RunKilled(KillAt(Call::Pwrite, 1, File::Record, Kill::After, 1), first));
    EXPECT_EQ(FileNow(), unended + "\r");
    ExpectNextRunCommitsAfter(unended + "\r\n");
}

// ---- A folder that takes no new file ---------------------------------------
// The undo record cannot go beside APP.TXT (a folder of mode 0555, the file
// itself writable): it goes into an attribute of the file, and a run killed
// in the middle of its record still leaves that record whole or absent.

struct ReadOnlyFolderCase {
    const char* name;
    std::string prior;
    Fault kill;
    bool recordWhole;
};

void PrintTo(const ReadOnlyFolderCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyFolder : public Injected, public ::testing::WithParamInterface<ReadOnlyFolderCase> {
protected:
    void TearDown() override { chmod(dir_.path().c_str(), 0755); }
};

TEST_P(ReadOnlyFolder, KilledRecordWholeOrAbsentAndTheNextOneAfterIt) {
    const ReadOnlyFolderCase& c = GetParam();
    WriteWholeFile(dir_.file("APP.TXT"), c.prior, 0666);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
    asNobody_ = true;
    AnswerSet killedAnswers = LongAnswers(), next = ShortAnswers();
    ChildRun killed = Run({c.kill}, AnswerLines(killedAnswers));
    ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL) << killed.Describe();
    ChildRun after = Run({}, AnswerLines(next));
    ASSERT_TRUE(after.Exited(0)) << after.Describe();

    std::string kept = WithLastLineEnded(KeptOf(c.prior));
    EXPECT_EQ(FileNow(), kept + (c.recordWhole ? FormatRecord(killedAnswers) : "") + FormatRecord(next))
        << after.Describe();
    EXPECT_LT(getxattr(dir_.file("APP.TXT").c_str(), kUndoAttributeName, nullptr, 0), 0) << "the undo record is gone";
    EXPECT_FALSE(ReadFileBytes(dir_.file(kUndoFileName)).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Kills, ReadOnlyFolder,
    ::testing::Values(
        ReadOnlyFolderCase{"InTheFirstBlock", kWithEofTail, KillAt(Call::Pwrite, 1, File::Record, Kill::After, 100), false},
        ReadOnlyFolderCase{"BetweenBlocks", kWithEofTail, KillAt(Call::Pwrite, 3, File::Record, Kill::Before), false},
        ReadOnlyFolderCase{"InTheLastBlock", kPlain, KillAt(Call::Pwrite, 4, File::Record, Kill::After, 10), false},
        ReadOnlyFolderCase{"OverAnUnendedLine", kHeaderLine + "unended",
                           KillAt(Call::Pwrite, 2, File::Record, Kill::Before), false},
        ReadOnlyFolderCase{"BeforeTheFlush", kWithEofTail, KillAt(Call::Fdatasync, 1, File::Record, Kill::Before), true}),
    [](const ::testing::TestParamInfo<ReadOnlyFolderCase>& info) { return std::string(info.param.name); });

// ---- APP.TXT moved or removed while the run is at its questions -------------
// The record goes to the file the name gives at the commit (created when
// absent), never to the file moved away nor to one no name reaches.

struct NameChangeCase {
    const char* name;
    std::function<void(const TempDir&)> change;
    const char* movedTo;      // where the file opened at start-up is afterwards, or nullptr
    std::string atTheName;    // what APP.TXT holds before the record afterwards
};

void PrintTo(const NameChangeCase& c, std::ostream* os) { *os << c.name; }

class NameChange : public Injected, public ::testing::WithParamInterface<NameChangeCase> {};

TEST_P(NameChange, RecordGoesToTheFileTheNameGivesAtTheCommit) {
    const NameChangeCase& c = GetParam();
    Prior(kPlain);
    AnswerSet answers = ShortAnswers();
    std::string first = FirstAnswerLines(answers, 4);
    ChildRun run = RunWithPause(first, [&] { c.change(dir_); }, AnswerLines(answers).substr(first.size()));
    ASSERT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_EQ(FileNow(), c.atTheName + FormatRecord(answers)) << run.Describe();
    if (c.movedTo != nullptr) {
        EXPECT_EQ(ReadFileBytes(dir_.file(c.movedTo)), kPlain) << "the moved file is left alone";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, NameChange,
    ::testing::Values(
        NameChangeCase{"MovedToAnotherFolder",
                       [](const TempDir& d) {
                           mkdir(d.file("sent").c_str(), 0755);
                           rename(d.file("APP.TXT").c_str(), d.file("sent/APP.TXT").c_str());
                       },
                       "sent/APP.TXT", ""},
        NameChangeCase{"RenamedBeside", [](const TempDir& d) { rename(d.file("APP.TXT").c_str(), d.file("SENT.TXT").c_str()); },
                       "SENT.TXT", ""},
        NameChangeCase{"Removed", [](const TempDir& d) { unlink(d.file("APP.TXT").c_str()); }, nullptr, ""},
        NameChangeCase{"ReplacedByAnotherFile",
                       [](const TempDir& d) {
                           link(d.file("APP.TXT").c_str(), d.file("old").c_str());
                           WriteWholeFile(d.file("APP.NEW"), "other text\r\n");
                           rename(d.file("APP.NEW").c_str(), d.file("APP.TXT").c_str());
                       },
                       "old", "other text\r\n"}),
    [](const ::testing::TestParamInfo<NameChangeCase>& info) { return std::string(info.param.name); });

// ---- The commit's order of steps -------------------------------------------

struct Steps {
    int lock = -1, firstWrite = -1, lastWrite = -1, sync = -1, directorySync = -1, unlock = -1, closingScreen = -1;
    std::vector<LogEntry> writes;
    bool writeAfterClosingScreen = false;
};

Steps StepsOf(const ChildRun& run) {
    Steps st;
    for (int i = 0; i < static_cast<int>(run.log.size()); ++i) {
        const LogEntry& e = run.log[static_cast<size_t>(i)];
        if (e.call == Call::ClosingScreen && st.closingScreen < 0) st.closingScreen = i;
        if (e.onDirectory && (e.call == Call::Fsync || e.call == Call::Fdatasync)) st.directorySync = i;
        if (!e.onRecordFile) continue;
        if (e.call == Call::Fcntl && e.lockType == F_WRLCK && e.result == 0 && st.lock < 0) st.lock = i;
        if (e.call == Call::Fcntl && e.lockType == F_UNLCK) st.unlock = i;
        if (e.call == Call::Fdatasync && st.sync < 0) st.sync = i;
        if (e.call == Call::Pwrite || e.call == Call::Ftruncate) {
            if (st.closingScreen >= 0) st.writeAfterClosingScreen = true;
            if (e.call == Call::Pwrite) {
                if (st.firstWrite < 0) st.firstWrite = i;
                st.lastWrite = i;
                st.writes.push_back(e);
            }
        }
    }
    return st;
}

TEST_F(Injected, LongRecordLockedWrittenInBlocksFlushedAndUnlockedBeforeTheClosingScreen) {
    // APP.TXT absent: the run creates it, so its directory entry is flushed too.
    AnswerSet answers = LongAnswers();
    ChildRun run = Run({}, AnswerLines(answers));
    ASSERT_TRUE(run.Exited(0)) << run.Describe();
    std::string record = FormatRecord(answers);
    ASSERT_EQ(FileNow(), record);

    Steps st = StepsOf(run);
    ASSERT_GE(st.lock, 0) << run.Describe();
    ASSERT_GE(st.firstWrite, 0);
    EXPECT_LT(st.lock, st.firstWrite) << run.Describe();
    EXPECT_LT(st.lastWrite, st.sync) << "flushed after the last block: " << run.Describe();
    EXPECT_GE(st.directorySync, 0) << "the new directory entry is flushed: " << run.Describe();
    EXPECT_LT(st.directorySync, st.firstWrite) << "the new directory entry is flushed: " << run.Describe();
    EXPECT_GT(st.unlock, st.sync) << run.Describe();
    ASSERT_GE(st.closingScreen, 0);
    EXPECT_LT(st.unlock, st.closingScreen) << "the lock is held for the commit only: " << run.Describe();
    EXPECT_LT(st.directorySync, st.closingScreen);
    EXPECT_FALSE(st.writeAfterClosingScreen) << run.Describe();

    // Blocks of 512 bytes back to back, the rest last.
    long long at = 0;
    for (size_t i = 0; i < st.writes.size(); ++i) {
        const LogEntry& w = st.writes[i];
        EXPECT_EQ(w.offset, at) << "block " << i;
        EXPECT_EQ(w.size, i + 1 < st.writes.size() ? 512 : static_cast<long long>(record.size() % 512)) << "block " << i;
        at += w.result;
    }
    EXPECT_EQ(at, static_cast<long long>(record.size()));
}

TEST_F(Injected, ShortRecordIsOneWriteAtTheWritePositionBeforeTheClosingScreen) {
    Prior(kWithEofTail);
    ChildRun run = Run({}, AnswerLines(ShortAnswers()));
    ASSERT_TRUE(run.Exited(0)) << run.Describe();
    Steps st = StepsOf(run);
    ASSERT_EQ(st.writes.size(), 1u) << run.Describe();
    EXPECT_EQ(st.writes[0].offset, kWithEofTailPosition);
    EXPECT_EQ(st.writes[0].size, static_cast<long long>(FormatRecord(ShortAnswers()).size()));
    EXPECT_LT(st.lock, st.firstWrite);
    EXPECT_LT(st.lastWrite, st.sync);
    EXPECT_LT(st.unlock, st.closingScreen);
    EXPECT_FALSE(st.writeAfterClosingScreen);
}

}  // namespace
