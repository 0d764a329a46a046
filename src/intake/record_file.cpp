#include "intake/record_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "console/clock.h"
#include "console/run_end.h"
#include "console/terminal.h"

namespace {

// The open record file, from OpenRecordFile to the end of the program.
struct RecordFile {
    int fd = -1;
    int directory = -1;            // the folder holding it, whose entries are synced
    long long writePosition = 0;   // where the record's next byte goes
    unsigned char buffer[kRecordBufferSize];
    size_t buffered = 0;
};

RecordFile recordFile;

[[noreturn]] void FailFile(int error, FileStep step, const char* location) {
    FatalStop(FileErrorMessage(error, step), location);
}

bool Refused(int error) { return error == EACCES || error == EPERM || error == EROFS || error == EISDIR; }

// Takes the file's lock for a commit, waiting in the kernel while another run
// holds it, for at most kLockWaitMs; a timer's signal ends a wait that goes
// on too long. A terminating signal during the wait ends the run with nothing
// written. Returns false on file systems without locks, where the commit goes
// on unlocked.
bool LockForCommit() {
    int64_t deadline = MonotonicMs() + kLockWaitMs;
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    for (;;) {
        EndIfTerminated();
        if (fcntl(recordFile.fd, F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;  // no locks here
        int64_t left = deadline - MonotonicMs();
        if (left <= 0) FatalStop("Permission denied", kLocationLock);
        itimerval timer{};
        timer.it_value.tv_sec = left / 1000;
        timer.it_value.tv_usec = static_cast<suseconds_t>(left % 1000 * 1000);
        setitimer(ITIMER_REAL, &timer, nullptr);
        int result = fcntl(recordFile.fd, F_OFD_SETLKW, &lock);
        int error = errno;
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        if (result == 0) return true;
        if (error != EINTR) return false;
        // Interrupted, by the timer or another signal: look again.
    }
}

void Unlock() {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    fcntl(recordFile.fd, F_OFD_SETLK, &lock);
}

void SyncDirectory() {
    if (recordFile.directory >= 0) fsync(recordFile.directory);
}

// Reads all of a small file; false when it cannot be read.
bool ReadSmallFile(const char* name, std::string& bytes) {
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[kUndoRecordMaxSize + 1];
    ssize_t n = pread(fd, buffer, sizeof buffer, 0);
    close(fd);
    if (n < 0) return false;
    bytes.assign(buffer, static_cast<size_t>(n));
    return true;
}

// Puts APP.TXT back as the undo record says it was before its commit began.
// Returns the error that kept it from doing so, or 0.
int PutBack(const UndoRecord& undo) {
    if (ftruncate(recordFile.fd, static_cast<off_t>(undo.length)) != 0) return errno;
    size_t done = 0;
    while (done < undo.saved.size()) {
        ssize_t n = pwrite(recordFile.fd, undo.saved.data() + done, undo.saved.size() - done,
                           static_cast<off_t>(undo.position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        done += static_cast<size_t>(n);
    }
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

// An undo record found under the lock was left by a run that ended in the
// middle of its commit: the file is put back first, unless that commit had
// finished. An undo record that is not whole was cut short before its
// record was begun, and the file is as it was.
void RecoverUnfinishedCommit() {
    std::string bytes;
    if (!ReadSmallFile(kUndoFileName, bytes)) {
        if (errno == ENOENT) return;
        FailFile(errno, FileStep::Read, kLocationRecover);
    }
    if (std::optional<UndoRecord> undo = DecodeUndoRecord(bytes)) {
        struct stat st;
        if (fstat(recordFile.fd, &st) != 0) FailFile(errno, FileStep::Read, kLocationRecover);
        // A file shorter than where that record began was changed since by
        // something else: there is nothing of the record to take away.
        if (st.st_size >= static_cast<long long>(undo->position) && !CommitFinished(*undo, st.st_size)) {
            if (int error = PutBack(*undo)) FailFile(error, FileStep::Write, kLocationRecover);
        }
    }
    if (unlink(kUndoFileName) != 0 && errno != ENOENT) FailFile(errno, FileStep::Write, kLocationRecover);
}

// Writes the undo record and makes it and its name durable before the first
// byte of the record is written. A folder where no file can be made (APP.TXT
// itself writable) gets its records without one, as before there was any.
// Returns whether there is an undo record.
bool WriteUndoRecord(const UndoRecord& undo) {
    std::string bytes = EncodeUndoRecord(undo);
    int fd = open(kUndoFileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) return false;
    if (fd < 0) FailFile(errno, FileStep::Write, kLocationWrite);
    int error = 0;
    ssize_t n = pwrite(fd, bytes.data(), bytes.size(), 0);
    if (n != static_cast<ssize_t>(bytes.size())) error = n < 0 ? errno : ENOSPC;
    if (error == 0 && fdatasync(fd) != 0 && errno != EINVAL) error = errno;
    close(fd);
    if (error != 0) {
        unlink(kUndoFileName);
        FailFile(error, FileStep::Write, kLocationWrite);
    }
    SyncDirectory();
    return true;
}

// A commit that failed: the file put back from what the undo record holds
// (still in memory), the undo record removed, the lock given back.
[[noreturn]] void FailCommit(const UndoRecord& undo, int error, const char* location) {
    if (PutBack(undo) == 0) unlink(kUndoFileName);
    Unlock();
    FailFile(error, FileStep::Write, location);
}

// Writes the buffered bytes at the write position. A failure puts the file
// back and ends the run.
void WriteBuffer(const UndoRecord& undo) {
    size_t done = 0;
    while (done < recordFile.buffered) {
        ssize_t n = pwrite(recordFile.fd, recordFile.buffer + done, recordFile.buffered - done,
                           recordFile.writePosition);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) FailCommit(undo, n < 0 ? errno : ENOSPC, kLocationWrite);  // nothing written: the medium is full
        done += static_cast<size_t>(n);
        recordFile.writePosition += n;
    }
    recordFile.buffered = 0;
}

void Add(const char* bytes, size_t count, const UndoRecord& undo) {
    for (size_t i = 0; i < count; ++i) {
        if (recordFile.buffered == kRecordBufferSize) WriteBuffer(undo);
        recordFile.buffer[recordFile.buffered++] = static_cast<unsigned char>(bytes[i]);
    }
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
    size_t got = 0;
    while (got < static_cast<size_t>(length - start)) {
        ssize_t n = pread(fd, tail + got, static_cast<size_t>(length - start) - got, start + static_cast<long long>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) FailFile(errno, FileStep::Read, location);
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return WritePositionInTail(tail, got, start, length);
}

void OpenRecordFile() {
    // A file-size limit makes a write fail ("Disk full", and the file put
    // back) instead of ending the run in the middle of its record.
    signal(SIGXFSZ, SIG_IGN);
    bool created = false;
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
                FatalStop("Path/File access error", kLocationWriteOnly);
            }
        }
        FailFile(error, FileStep::Open, kLocationOpen);
    }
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
    std::string record = FormatRecord(answers);
    bool locked = LockForCommit();
    RecoverUnfinishedCommit();

    // Another run may have appended since start-up: find the end again, and
    // keep what the record will write over.
    UndoRecord undo;
    struct stat st;
    if (fstat(recordFile.fd, &st) != 0) FailFile(errno, FileStep::Read, kLocationLength);
    undo.length = static_cast<uint64_t>(st.st_size);
    undo.position = static_cast<uint64_t>(FindWritePosition(recordFile.fd, st.st_size, kLocationReadTail));
    undo.saved.resize(undo.length - undo.position);
    if (!undo.saved.empty() && pread(recordFile.fd, undo.saved.data(), undo.saved.size(),
                                     static_cast<off_t>(undo.position)) != static_cast<ssize_t>(undo.saved.size()))
        FailFile(errno, FileStep::Read, kLocationReadTail);
    undo.recordLength = record.size();
    undo.recordChecksum = Checksum(record);
    bool undoKept = WriteUndoRecord(undo);

    recordFile.writePosition = static_cast<long long>(undo.position);
    recordFile.buffered = 0;
    Add(record.data(), record.size(), undo);
    WriteBuffer(undo);
    // The record is on the medium before the applicant is told to send it.
    if (fdatasync(recordFile.fd) != 0 && errno != EINVAL)  // EINVAL: a file that cannot be synced
        FailCommit(undo, errno, kLocationSync);
    // Once the record is whole on the medium its undo record goes; should the
    // removal itself be lost, the next commit sees that this one finished.
    if (undoKept) unlink(kUndoFileName);
    if (locked) Unlock();
}

void CloseRecordFile() {
    if (recordFile.directory >= 0) close(recordFile.directory);
    recordFile.directory = -1;
    if (recordFile.fd < 0) return;
    int fd = recordFile.fd;
    recordFile.fd = -1;
    if (close(fd) != 0 && errno != EINTR) FailFile(errno, FileStep::Close, kLocationClose);
}

void CloseRecordFileQuietly() {
    if (recordFile.directory >= 0) close(recordFile.directory);
    recordFile.directory = -1;
    if (recordFile.fd < 0) return;
    close(recordFile.fd);
    recordFile.fd = -1;
}
