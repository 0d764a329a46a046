#include "intake/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/run_end.h"
#include "console/terminal.h"

namespace {

// The open record file, from OpenRecordFile to the end of the program.
struct RecordFile {
    int fd = -1;
    bool created = false;          // this run created the file: its directory entry is synced too
    long long writePosition = 0;   // where the record's next byte goes
    unsigned char buffer[kRecordBufferSize];
    size_t buffered = 0;
};

RecordFile recordFile;

[[noreturn]] void FailFile(int error, FileStep step, const char* location) {
    FatalStop(FileErrorMessage(error, step), location);
}

bool Refused(int error) { return error == EACCES || error == EPERM || error == EROFS || error == EISDIR; }

// Takes the file's lock for a commit, waiting while another run holds it.
// Returns false on file systems without locks, where the commit goes on unlocked.
bool LockForCommit() {
    int64_t deadline = MonotonicMs() + kLockWaitMs;
    for (;;) {
        struct flock lock;
        std::memset(&lock, 0, sizeof lock);
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(recordFile.fd, F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
        if (MonotonicMs() >= deadline) FatalStop("Permission denied", kLocationLock);
        WaitForInput(-1, 20);  // a signal meanwhile may end the run: nothing is written yet
    }
}

void Unlock() {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    fcntl(recordFile.fd, F_OFD_SETLK, &lock);
}

// What a commit must be able to put back: the file's length, and the bytes
// from the write position to that length, which the record writes over.
struct CommitUndo {
    long long length;
    long long position;
    unsigned char bytes[kEndSearchBytes];
    size_t count;
};

// Puts the file back as it was before the commit began.
void UndoCommit(const CommitUndo& undo) {
    int ignored = ftruncate(recordFile.fd, undo.length);
    (void)ignored;
    if (undo.count > 0) {
        ssize_t n = pwrite(recordFile.fd, undo.bytes, undo.count, undo.position);
        (void)n;
    }
    fdatasync(recordFile.fd);
}

// Writes the buffered bytes at the write position. A failure puts the file
// back and ends the run.
void WriteBuffer(const CommitUndo& undo) {
    size_t done = 0;
    while (done < recordFile.buffered) {
        ssize_t n = pwrite(recordFile.fd, recordFile.buffer + done, recordFile.buffered - done,
                           recordFile.writePosition);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = n < 0 ? errno : ENOSPC;  // nothing written: the medium is full
            UndoCommit(undo);
            Unlock();
            FailFile(error, FileStep::Write, kLocationWrite);
        }
        done += static_cast<size_t>(n);
        recordFile.writePosition += n;
    }
    recordFile.buffered = 0;
}

void Add(const char* bytes, size_t count, const CommitUndo& undo) {
    for (size_t i = 0; i < count; ++i) {
        if (recordFile.buffered == kRecordBufferSize) WriteBuffer(undo);
        recordFile.buffer[recordFile.buffered++] = static_cast<unsigned char>(bytes[i]);
    }
}

void SyncDirectory() {
    int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    fsync(dir);
    close(dir);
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
    int fd = open(kRecordFileName, O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        int created = open(kRecordFileName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (created < 0 && errno != EEXIST) FailFile(errno, FileStep::Create, kLocationCreate);
        if (created >= 0) {
            close(created);
            recordFile.created = true;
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
    struct stat st;
    if (fstat(fd, &st) != 0) FailFile(errno, FileStep::Read, kLocationLength);
    recordFile.writePosition = FindWritePosition(fd, st.st_size, kLocationReadTail);
    recordFile.buffered = 0;
}

void AppendRecord(const AnswerSet& answers) {
    std::string record = FormatRecord(answers);
    bool locked = LockForCommit();

    // Another run may have appended since start-up: find the end again.
    CommitUndo undo;
    struct stat st;
    if (fstat(recordFile.fd, &st) != 0) FailFile(errno, FileStep::Read, kLocationLength);
    undo.length = st.st_size;
    undo.position = FindWritePosition(recordFile.fd, undo.length, kLocationReadTail);
    undo.count = static_cast<size_t>(std::max(0LL, undo.length - undo.position));
    if (undo.count > 0 && pread(recordFile.fd, undo.bytes, undo.count, undo.position) != static_cast<ssize_t>(undo.count))
        FailFile(errno, FileStep::Read, kLocationReadTail);
    recordFile.writePosition = undo.position;
    recordFile.buffered = 0;

    Add(record.data(), record.size(), undo);
    WriteBuffer(undo);
    // The record is on the medium before the applicant is told to send it.
    if (fdatasync(recordFile.fd) != 0 && errno != EINVAL) {  // EINVAL: a file that cannot be synced
        int error = errno;
        UndoCommit(undo);
        if (locked) Unlock();
        FailFile(error, FileStep::Write, kLocationSync);
    }
    if (recordFile.created) SyncDirectory();
    if (locked) Unlock();
}

void CloseRecordFile() {
    if (recordFile.fd < 0) return;
    int fd = recordFile.fd;
    recordFile.fd = -1;
    if (close(fd) != 0 && errno != EINTR) FailFile(errno, FileStep::Close, kLocationClose);
}

void CloseRecordFileQuietly() {
    if (recordFile.fd < 0) return;
    close(recordFile.fd);
    recordFile.fd = -1;
}
