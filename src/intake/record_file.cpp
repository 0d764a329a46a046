#include "intake/record_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "console/clock.h"
#include "console/run_end.h"
#include "console/signals.h"
#include "console/terminal.h"
#include "record/lock_owner.h"

namespace {

// How the commit in progress is locked against other runs.
enum class LockKind {
    None,
    Record,    // an fcntl lock on APP.TXT
    LockFile,  // APP.LCK, where fcntl locks do not work
};

// Where the commit in progress keeps its undo record.
enum class UndoPlace {
    None,       // nowhere: neither the folder nor the file would take it
    Folder,     // APP.UND beside APP.TXT
    Attribute,  // an extended attribute of APP.TXT
};

// The open record file, from OpenRecordFile to the end of the program.
struct RecordFile {
    int fd = -1;
    int directory = -1;            // the folder holding it, whose entries are synced
    long long writePosition = 0;   // where the record's next byte goes
    unsigned char buffer[kRecordBufferSize];
    size_t buffered = 0;
    LockKind lock = LockKind::None;
    UndoPlace undoPlace = UndoPlace::None;
};

RecordFile recordFile;

constexpr int kLockFilePollMs = 10;        // how often a run waiting for APP.LCK looks again
constexpr int kNameChanges = 8;            // how often APP.TXT may change under one commit

// A failure ends the run with the fatal stop, unless a terminating signal
// came first (a wait or an open it cut short): then the run ends as that
// signal.
[[noreturn]] void Stop(const char* message, const char* location) {
    EndIfTerminated();
    FatalStop(message, location);
}

[[noreturn]] void FailFile(int error, FileStep step, const char* location) {
    Stop(FileErrorMessage(error, step), location);
}

bool Refused(int error) { return error == EACCES || error == EPERM || error == EROFS || error == EISDIR; }

// Reads count bytes at offset, fewer only at the end of the file; a failure
// ends the run.
size_t ReadAt(int fd, unsigned char* bytes, size_t count, long long offset, const char* location) {
    size_t got = 0;
    while (got < count) {
        ssize_t n = pread(fd, bytes + got, count - got, offset + static_cast<long long>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) FailFile(errno, FileStep::Read, location);
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// Writes all count bytes at offset; returns the error that stopped it
// (ENOSPC when the medium took nothing more), or 0.
int WriteAt(int fd, const void* data, size_t count, long long offset) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < count) {
        ssize_t n = pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + static_cast<long long>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Opens APP.TXT for reading and writing, creating it when absent. Any
// failure ends the run.
int OpenByName(bool& created) {
    created = false;
    int fd = open(kRecordFileName, O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        int made = open(kRecordFileName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (made < 0 && errno != EEXIST) FailFile(errno, FileStep::Create, kLocationCreate);
        if (made >= 0) {
            close(made);
            created = true;
        }
        fd = open(kRecordFileName, O_RDWR | O_CLOEXEC);
        if (fd < 0 && !Refused(errno)) FailFile(errno, FileStep::Open, kLocationReopen);
    }
    if (fd < 0) {
        int error = errno;
        if (Refused(error)) {
            // A file that can be written but not read is not appended to.
            int writeOnly = open(kRecordFileName, O_WRONLY | O_CLOEXEC);
            if (writeOnly >= 0) {
                close(writeOnly);
                Stop("Path/File access error", kLocationWriteOnly);
            }
        }
        FailFile(error, FileStep::Open, kLocationOpen);
    }
    return fd;
}

// Flushes the folder's entries; returns the error, or 0 (also where the
// folder cannot be flushed at all).
int SyncDirectory() {
    if (recordFile.directory < 0) return 0;
    if (fsync(recordFile.directory) != 0 && errno != EINVAL) return errno;
    return 0;
}

// ---- The lock -----------------------------------------------------------------

// Takes the fcntl lock on fd for a commit, waiting in the kernel while
// another run holds it, until the deadline; a timer's signal ends a wait that
// goes on too long. A terminating signal during the wait ends the run with
// nothing written. Returns false on file systems whose locks do not work.
bool LockRecord(int fd, int64_t deadline) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    for (;;) {
        EndIfTerminated();
        if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;  // no locks here
        int64_t left = deadline - MonotonicMs();
        if (left <= 0) Stop("Permission denied", kLocationLock);
        itimerval timer{};
        timer.it_value.tv_sec = left / 1000;
        timer.it_value.tv_usec = static_cast<suseconds_t>(left % 1000 * 1000);
        setitimer(ITIMER_REAL, &timer, nullptr);
        int result = fcntl(fd, F_OFD_SETLKW, &lock);
        int error = errno;
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        if (result == 0) return true;
        if (error != EINTR) return false;
        // Interrupted, by the timer or another signal: look again.
    }
}

void UnlockRecord(int fd) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    fcntl(fd, F_OFD_SETLK, &lock);
}

// Creates the lock file `name`, holding this run as its owner; false when
// one stands there already. Any other failure ends the run.
bool CreateLockFile(const char* name) {
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) return false;
    if (fd < 0) FailFile(errno, FileStep::Create, kLocationLock);
    std::string owner = FormatLockOwner(ThisProcessAsLockOwner());
    ssize_t n = write(fd, owner.data(), owner.size());
    int error = n == static_cast<ssize_t>(owner.size()) ? 0 : n < 0 ? errno : ENOSPC;
    close(fd);
    if (error != 0) {
        unlink(name);
        FailFile(error, FileStep::Write, kLocationLock);
    }
    return true;
}

// Opens what stands at name without following a link and without waiting
// on a named pipe; -1 when nothing can be opened there.
int OpenStanding(const char* name) { return open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }

// Removes a lock file left by a run that has gone; returns whether it did.
// Only the run holding APP.BRK removes one, and it looks at APP.LCK again
// once it holds it: the lock file it then finds cannot be taken away by
// anyone else (its owner is gone, and no other run holds APP.BRK), so a lock
// file that a live run has taken in the meantime is never removed.
bool BreakGoneLock() {
    if (!CreateLockFile(kLockBreakFileName)) return false;
    bool removed = false;
    int fd = OpenStanding(kLockFileName);
    if (fd >= 0) {
        bool gone = LockFileLeftByGoneRun(fd);
        close(fd);
        removed = gone && unlink(kLockFileName) == 0;
    }
    unlink(kLockBreakFileName);
    return removed;
}

void Nap(int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);  // a signal ends it early
}

// Takes APP.LCK, waiting while a live run holds it until the deadline.
void TakeLockFile(int64_t deadline) {
    for (;;) {
        EndIfTerminated();
        if (CreateLockFile(kLockFileName)) return;
        int fd = OpenStanding(kLockFileName);
        if (fd < 0 && errno == ENOENT) continue;  // given back just now
        bool gone = fd >= 0 && LockFileLeftByGoneRun(fd);
        if (fd >= 0) close(fd);
        if (gone && BreakGoneLock()) continue;
        if (MonotonicMs() >= deadline) Stop("Permission denied", kLocationLock);
        Nap(kLockFilePollMs);
    }
}

// Locks the commit against every other run: the file's fcntl lock, or,
// where those do not work (ENOLCK, EINVAL, ...), the lock file. A run never
// commits unlocked.
void TakeLock(int64_t deadline) {
    if (LockRecord(recordFile.fd, deadline)) {
        recordFile.lock = LockKind::Record;
    } else {
        TakeLockFile(deadline);
        recordFile.lock = LockKind::LockFile;
    }
}

void ReleaseLock() {
    if (recordFile.lock == LockKind::Record) UnlockRecord(recordFile.fd);
    if (recordFile.lock == LockKind::LockFile) unlink(kLockFileName);
    recordFile.lock = LockKind::None;
}

// Under the lock, APP.TXT must still name the file opened at start-up: an
// operator may have moved it away (to send it on) or removed it while the
// run was at its questions. When the name gives another file, or none, the
// record goes to the file it gives now, created when absent, locked in its
// turn. Returns what fstat says of the file the record goes to.
struct stat FollowRecordName(int64_t deadline) {
    for (int change = 0;; ++change) {
        struct stat opened, named;
        if (fstat(recordFile.fd, &opened) != 0) FailFile(errno, FileStep::Read, kLocationLength);
        if (stat(kRecordFileName, &named) == 0) {
            if (named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) return opened;
        } else if (errno != ENOENT) {
            FailFile(errno, FileStep::Open, kLocationOpen);
        }
        if (change == kNameChanges) Stop("Permission denied", kLocationLock);
        bool created;
        int fd = OpenByName(created);
        if (created) SyncDirectory();  // the undo record's flush of the folder covers it as well
        bool relock = recordFile.lock == LockKind::Record;
        if (relock) ReleaseLock();
        close(recordFile.fd);
        recordFile.fd = fd;
        if (relock) TakeLock(deadline);
    }
}

// ---- The undo record ------------------------------------------------------------

// Puts APP.TXT back as the undo record says it was before its commit began:
// cut to its old length, and the bytes the record covered written back.
// Only bytes that differ are written, so that whatever the commit could
// write (under a file-size limit, say) this can write too. Returns the error
// that kept it from doing so, or 0.
int PutBack(const UndoRecord& undo) {
    struct stat st;
    if (fstat(recordFile.fd, &st) != 0) return errno;
    if (st.st_size > static_cast<long long>(undo.length) && ftruncate(recordFile.fd, static_cast<off_t>(undo.length)) != 0)
        return errno;
    const std::string& saved = undo.saved;
    size_t first = 0, last = saved.size();
    if (!saved.empty()) {
        std::string now(saved.size(), '\0');
        ssize_t n = pread(recordFile.fd, now.data(), now.size(), static_cast<off_t>(undo.position));
        if (n == static_cast<ssize_t>(now.size())) {
            while (first < last && now[first] == saved[first]) ++first;
            while (last > first && now[last - 1] == saved[last - 1]) --last;
        }
    }
    if (int error = WriteAt(recordFile.fd, saved.data() + first, last - first,
                            static_cast<long long>(undo.position + first)))
        return error;
    if (fdatasync(recordFile.fd) != 0 && errno != EINVAL) return errno;
    return 0;
}

// True when APP.TXT ends with the whole record the undo record describes:
// that commit finished, and only its undo record was left.
bool CommitFinished(const UndoRecord& undo, long long length) {
    if (length != static_cast<long long>(undo.position + undo.recordLength)) return false;
    std::string record(undo.recordLength, '\0');
    ssize_t n = pread(recordFile.fd, record.data(), record.size(), static_cast<off_t>(undo.position));
    return n == static_cast<ssize_t>(record.size()) && Checksum(record) == undo.recordChecksum;
}

// What an undo record found says about the file.
enum class Found {
    NotThisFiles,  // not this file's, or not an undo record at all: not applied
    Finished,      // this file's, and its commit finished: the file stays
    PutBack,       // this file's, cut short: the file was put back
};

// Puts the file back when the undo record is this file's and its commit did
// not finish.
Found ApplyIfThisFiles(const std::optional<UndoRecord>& undo, const struct stat& file) {
    if (!undo || !UndoRecordFits(*undo, file.st_dev, file.st_ino, static_cast<uint64_t>(file.st_size)))
        return Found::NotThisFiles;
    if (CommitFinished(*undo, file.st_size)) return Found::Finished;
    if (int error = PutBack(*undo)) FailFile(error, FileStep::Write, kLocationRecover);
    return Found::PutBack;
}

// Moves what stands at APP.UND to the first free APP.UND.<n>: kept for a
// person to look at, and never applied.
void SetAsideUndoFile() {
    for (int n = 1; n <= kStaleUndoNames; ++n) {
        std::string name = kStaleUndoPrefix + std::to_string(n);
        if (renameat2(AT_FDCWD, kUndoFileName, AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return;
        if (errno == EINVAL) {
            // No such rename on this file system: a second name, then the first one removed.
            if (link(kUndoFileName, name.c_str()) == 0) {
                if (unlink(kUndoFileName) != 0) FailFile(errno, FileStep::Write, kLocationRecover);
                return;
            }
        }
        if (errno != EEXIST) FailFile(errno, FileStep::Write, kLocationRecover);
    }
    FailFile(EEXIST, FileStep::Write, kLocationRecover);
}

// An APP.UND found under the lock: left by a run that ended in the middle of
// its commit on this file, which is put back (unless that commit had
// finished), or something else, which is set aside. Only a regular file is
// read (a link is not followed, a named pipe not waited on). Returns whether
// the file was put back.
bool RecoverFromUndoFile(const struct stat& file) {
    int fd = OpenStanding(kUndoFileName);
    if (fd < 0 && errno == ENOENT) return false;
    if (fd < 0 && errno != ELOOP) FailFile(errno, FileStep::Read, kLocationRecover);
    std::optional<UndoRecord> undo;
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            unsigned char bytes[kUndoRecordMaxSize + 1];
            size_t got = ReadAt(fd, bytes, sizeof bytes, 0, kLocationRecover);
            undo = DecodeUndoRecord(std::string_view(reinterpret_cast<const char*>(bytes), got));
        }
        close(fd);
    }
    Found found = ApplyIfThisFiles(undo, file);
    if (found == Found::NotThisFiles) {
        SetAsideUndoFile();
        return false;
    }
    if (unlink(kUndoFileName) != 0 && errno != ENOENT) FailFile(errno, FileStep::Write, kLocationRecover);
    return found == Found::PutBack;
}

// The same for an undo record kept in the file's attribute. One that is not
// this file's (it came with a copy of another file, which keeps its own) or
// that the file's length does not fit is removed with the attribute, unused,
// so that it cannot come to fit later. Returns whether the file was put back.
bool RecoverFromAttribute(const struct stat& file) {
    char bytes[kUndoRecordMaxSize + 1];
    ssize_t n = fgetxattr(recordFile.fd, kUndoAttributeName, bytes, sizeof bytes);
    if (n < 0 && errno != ERANGE) {
        if (errno == ENODATA || errno == ENOTSUP || errno == EPERM || errno == EACCES) return false;
        FailFile(errno, FileStep::Read, kLocationRecover);
    }
    Found found = Found::NotThisFiles;
    if (n >= 0) found = ApplyIfThisFiles(DecodeUndoRecord(std::string_view(bytes, static_cast<size_t>(n))), file);
    if (fremovexattr(recordFile.fd, kUndoAttributeName) != 0 && errno != ENODATA)
        FailFile(errno, FileStep::Write, kLocationRecover);
    return found == Found::PutBack;
}

// Writes the undo record and makes it and its name durable before the first
// byte of the record is written: APP.UND beside the file, or, in a folder
// that takes no new file (or cannot be flushed), an attribute of APP.TXT
// flushed with it. Where neither can be had the record is written without
// one, and standard error says so. A failure leaves the file as it was and
// ends the run.
UndoPlace WriteUndoRecord(const UndoRecord& undo) {
    std::string bytes = EncodeUndoRecord(undo);
    if (recordFile.directory >= 0) {
        int fd = open(kUndoFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            int error = WriteAt(fd, bytes.data(), bytes.size(), 0);
            if (error == 0 && fdatasync(fd) != 0 && errno != EINVAL) error = errno;
            close(fd);
            // Without its name on the disk the undo record may be gone after a crash.
            if (error == 0) error = SyncDirectory();
            if (error != 0) {
                unlink(kUndoFileName);
                FailFile(error, FileStep::Write, kLocationWrite);
            }
            return UndoPlace::Folder;
        }
        if (errno != EACCES && errno != EPERM) FailFile(errno, FileStep::Write, kLocationWrite);
    }
    if (fsetxattr(recordFile.fd, kUndoAttributeName, bytes.data(), bytes.size(), 0) == 0) {
        if (fsync(recordFile.fd) != 0 && errno != EINVAL) {
            int error = errno;
            fremovexattr(recordFile.fd, kUndoAttributeName);
            FailFile(error, FileStep::Write, kLocationWrite);
        }
        return UndoPlace::Attribute;
    }
    if (errno != ENOTSUP && errno != EPERM && errno != EACCES) FailFile(errno, FileStep::Write, kLocationWrite);
    static const char kWarning[] =
        "sbl: no undo record can be kept beside APP.TXT or in it: a run cut short while it writes its record "
        "may leave that record torn\n";
    if (!isatty(STDERR_FILENO)) {
        ssize_t ignored = write(STDERR_FILENO, kWarning, sizeof kWarning - 1);
        (void)ignored;
    }
    return UndoPlace::None;
}

void RemoveUndoRecord() {
    if (recordFile.undoPlace == UndoPlace::Folder) unlink(kUndoFileName);
    if (recordFile.undoPlace == UndoPlace::Attribute) fremovexattr(recordFile.fd, kUndoAttributeName);
    recordFile.undoPlace = UndoPlace::None;
}

// A commit that failed: the file put back from what the undo record holds
// (still in memory), the undo record removed, the lock given back. Should
// the put-back fail, the undo record stays for the next run.
[[noreturn]] void FailCommit(const UndoRecord& undo, int error, const char* location) {
    if (PutBack(undo) == 0) RemoveUndoRecord();
    ReleaseLock();
    FailFile(error, FileStep::Write, location);
}

// Writes the buffered bytes at the write position. A failure puts the file
// back and ends the run.
void WriteBuffer(const UndoRecord& undo) {
    if (int error = WriteAt(recordFile.fd, recordFile.buffer, recordFile.buffered, recordFile.writePosition))
        FailCommit(undo, error, kLocationWrite);
    recordFile.writePosition += static_cast<long long>(recordFile.buffered);
    recordFile.buffered = 0;
}

void Add(const char* bytes, size_t count, const UndoRecord& undo) {
    for (size_t i = 0; i < count; ++i) {
        if (recordFile.buffered == kRecordBufferSize) WriteBuffer(undo);
        recordFile.buffer[recordFile.buffered++] = static_cast<unsigned char>(bytes[i]);
    }
}

// The file's end as the commit needs it: the write position, the bytes from
// there to the end, which the record covers, and whether the text before the
// position ends with a line end. The last 128 bytes are read to find the
// position; when it lies before the end, the bytes from two before it on are
// read again.
struct FileEnd {
    long long position = 0;
    std::string covered;
    bool lineEnded = true;
};

bool EndsWithLineEnd(const unsigned char* bytes, size_t count) {
    return count >= 2 && bytes[count - 2] == '\r' && bytes[count - 1] == '\n';
}

FileEnd ReadFileEnd(long long length) {
    FileEnd end;
    if (length <= 0) return end;
    long long start = std::max(0LL, length - kEndSearchBytes);
    unsigned char tail[kEndSearchBytes];
    size_t got = ReadAt(recordFile.fd, tail, static_cast<size_t>(length - start), start, kLocationReadTail);
    end.position = WritePositionInTail(tail, got, start, length);
    if (end.position >= length) {
        end.lineEnded = EndsWithLineEnd(tail, got);
        return end;
    }
    long long from = std::max(0LL, end.position - 2);
    unsigned char bytes[kEndSearchBytes + 2];
    got = ReadAt(recordFile.fd, bytes, static_cast<size_t>(length - from), from, kLocationReadTail);
    size_t before = static_cast<size_t>(end.position - from);
    if (got < before) FailFile(EIO, FileStep::Read, kLocationReadTail);  // the file shrank under the lock
    end.covered.assign(reinterpret_cast<const char*>(bytes) + before, got - before);
    end.lineEnded = end.position == 0 || EndsWithLineEnd(bytes, before);
    return end;
}

}  // namespace

const char* FileErrorMessage(int error, FileStep step) {
    bool opening = step == FileStep::Open || step == FileStep::Create;
    switch (error) {
        case ENOMEM: return "Out of memory";
        case ENOENT:
        case ENOTDIR: return opening ? "Path not found" : "Path/File access error";
        case EMFILE:
        case ENFILE: return "Too many files";
        case ENOSPC:
        case EDQUOT: return opening ? "Too many files" : "Disk full";  // no room for a directory entry
        case EFBIG: return "Disk full";
        case EAGAIN:
        case ETXTBSY:
        case EROFS: return "Permission denied";  // locked, busy, or write-protected
        case ENOMEDIUM: return "Disk not ready";
        case EMEDIUMTYPE: return "Disk-media error";
        case ENXIO:
        case ENODEV: return "Device unavailable";
        case EIO: return "Device I/O error";
        default: return "Path/File access error";
    }
}

long long FindWritePosition(int fd, long long length, const char* location) {
    if (length <= 0) return 0;
    long long start = std::max(0LL, length - kEndSearchBytes);
    unsigned char tail[kEndSearchBytes];
    size_t got = ReadAt(fd, tail, static_cast<size_t>(length - start), start, location);
    return WritePositionInTail(tail, got, start, length);
}

void OpenRecordFile() {
    // A file-size limit makes a write fail ("Disk full", and the file put
    // back) instead of ending the run in the middle of its record.
    SetSignalAction(SIGXFSZ, SIG_IGN);
    bool created;
    int fd = OpenByName(created);
    recordFile.fd = fd;
    // The folder's entries (a new APP.TXT, the undo record) are synced through this.
    recordFile.directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (created) SyncDirectory();
    struct stat st;
    if (fstat(fd, &st) != 0) FailFile(errno, FileStep::Read, kLocationLength);
    recordFile.writePosition = FindWritePosition(fd, st.st_size, kLocationReadTail);
    recordFile.buffered = 0;
}

void AppendRecord(const AnswerSet& answers) {
    int64_t deadline = MonotonicMs() + kLockWaitMs;
    TakeLock(deadline);
    struct stat file = FollowRecordName(deadline);
    // A put-back changes the length.
    if (RecoverFromUndoFile(file) && fstat(recordFile.fd, &file) != 0) FailFile(errno, FileStep::Read, kLocationLength);
    if (RecoverFromAttribute(file) && fstat(recordFile.fd, &file) != 0) FailFile(errno, FileStep::Read, kLocationLength);

    // Another run may have appended since start-up: find the end again, and
    // keep what the record will write over. Text whose last line lost its
    // line end (a hand edit, a cut) gets one first, in the same commit, so
    // that the record is not glued onto it.
    FileEnd end = ReadFileEnd(file.st_size);
    std::string record = end.lineEnded ? std::string() : std::string(kLineEnd);
    record += FormatRecord(answers);
    UndoRecord undo;
    undo.device = static_cast<uint64_t>(file.st_dev);
    undo.inode = static_cast<uint64_t>(file.st_ino);
    undo.position = static_cast<uint64_t>(end.position);
    undo.saved = end.covered;
    undo.length = undo.position + undo.saved.size();
    undo.recordLength = record.size();
    undo.recordChecksum = Checksum(record);
    recordFile.undoPlace = WriteUndoRecord(undo);

    recordFile.writePosition = end.position;
    recordFile.buffered = 0;
    Add(record.data(), record.size(), undo);
    WriteBuffer(undo);
    // The record is on the medium before the applicant is told to send it.
    if (fdatasync(recordFile.fd) != 0 && errno != EINVAL)  // EINVAL: a file that cannot be synced
        FailCommit(undo, errno, kLocationSync);
    // Once the record is whole on the medium its undo record goes; should the
    // removal itself be lost, the next commit sees that this one finished.
    RemoveUndoRecord();
    ReleaseLock();
}

void CloseRecordFile() {
    ReleaseLock();
    if (recordFile.directory >= 0) close(recordFile.directory);
    recordFile.directory = -1;
    if (recordFile.fd < 0) return;
    int fd = recordFile.fd;
    recordFile.fd = -1;
    if (close(fd) != 0 && errno != EINTR) FailFile(errno, FileStep::Close, kLocationClose);
}

void CloseRecordFileQuietly() {
    ReleaseLock();
    if (recordFile.directory >= 0) close(recordFile.directory);
    recordFile.directory = -1;
    if (recordFile.fd < 0) return;
    close(recordFile.fd);
    recordFile.fd = -1;
}
