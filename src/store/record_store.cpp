#include "store/record_store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/clock.h"
#include "base/signals.h"
#include "record/file_owner.h"
#include "store/commit_lock.h"
#include "store/file_io.h"
#include "store/undo.h"

namespace {

// The open record file, from OpenStore to the end of the program.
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

constexpr int kNameChanges = 8;  // how often APP.TXT may change under one commit

// Runs a step, handing back the outcome it was stopped with.
template <typename Step>
StoreOutcome Outcome(Step step) {
    try {
        step();
    } catch (const StoreOutcome& stopped) {
        return stopped;
    }
    return StoreOutcome{};
}

// Opens APP.TXT with `flags`. A symbolic link of that name is followed only
// when the folder lets nobody else put one there, or the link is this
// user's or the folder owner's (whoever else can write the folder could have
// planted it, to have records written, or a file cut, where it points);
// otherwise the open fails with ELOOP. The link is looked at again after the
// open, so that one swapped in the meantime is not followed either.
int OpenRecordName(int flags) {
    int fd = open(kRecordFileName, flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ELOOP) return fd;
    struct stat link, folder;
    if (lstat(kRecordFileName, &link) != 0 || stat(".", &folder) != 0) return -1;
    if (!S_ISLNK(link.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    bool trusted = !FolderSharedForWriting(folder.st_mode) || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
    if (!trusted) {
        errno = ELOOP;
        return -1;
    }
    fd = open(kRecordFileName, flags | O_CLOEXEC);
    if (fd < 0) return fd;
    struct stat again;
    if (lstat(kRecordFileName, &again) != 0 || again.st_dev != link.st_dev || again.st_ino != link.st_ino) {
        close(fd);
        errno = ELOOP;
        return -1;
    }
    return fd;
}

// Opens APP.TXT for reading and writing, creating it when absent, with no
// rights for others (the answers are personal data): 0600, or 0660 in a
// set-group-ID folder that a group shares. Any failure ends the step.
int OpenByName(bool& created) {
    created = false;
    int fd = OpenRecordName(O_RDWR);
    if (fd < 0 && errno == ENOENT) {
        struct stat folder;
        mode_t mode = stat(".", &folder) == 0 ? PrivateFileMode(folder.st_mode) : 0600;
        int made = open(kRecordFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (made < 0 && errno != EEXIST) FailFile(errno, FileStep::Create, kLocationCreate);
        if (made >= 0) {
            close(made);
            created = true;
        }
        fd = OpenRecordName(O_RDWR);
        if (fd < 0 && !Refused(errno)) FailFile(errno, FileStep::Open, kLocationReopen);
    }
    if (fd < 0) {
        int error = errno;
        if (Refused(error)) {
            // A file that can be written but not read is not appended to.
            int writeOnly = OpenRecordName(O_WRONLY);
            if (writeOnly >= 0) {
                close(writeOnly);
                StopStore("Path/File access error", kLocationWriteOnly);
            }
        }
        FailFile(error, FileStep::Open, kLocationOpen);
    }
    return fd;
}

void TakeLock(int64_t deadline) { recordFile.lock = TakeCommitLock(recordFile.fd, deadline); }

void ReleaseLock() {
    ReleaseCommitLock(recordFile.fd, recordFile.lock);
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
        if (change == kNameChanges) StopStore("Permission denied", kLocationLock);
        bool created;
        int fd = OpenByName(created);
        if (created) SyncDirectory(recordFile.directory);  // the undo record's flush of the folder covers it as well
        bool relock = recordFile.lock == LockKind::Record;
        if (relock) ReleaseLock();
        close(recordFile.fd);
        recordFile.fd = fd;
        if (relock) TakeLock(deadline);
    }
}

// A commit that failed: the file put back from what the undo record holds
// (still in memory), the undo record removed, the lock given back. Should
// the put-back fail, the undo record stays for the next run.
[[noreturn]] void FailCommit(const UndoRecord& undo, int error, const char* location) {
    if (PutBack(recordFile.fd, undo) == 0) {
        RemoveUndoRecord(recordFile.fd, recordFile.undoPlace);
        recordFile.undoPlace = UndoPlace::None;
    }
    ReleaseLock();
    FailFile(error, FileStep::Write, location);
}

// Writes the buffered bytes at the write position. A failure puts the file
// back and ends the step.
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

long long WritePosition(int fd, long long length, const char* location) {
    if (length <= 0) return 0;
    long long start = std::max(0LL, length - kEndSearchBytes);
    unsigned char tail[kEndSearchBytes];
    size_t got = ReadAt(fd, tail, static_cast<size_t>(length - start), start, location);
    return WritePositionInTail(tail, got, start, length);
}

void Open() {
    // A file-size limit makes a write fail ("Disk full", and the file put
    // back) instead of ending the run in the middle of its record.
    SetSignalAction(SIGXFSZ, SIG_IGN);
    bool created;
    int fd = OpenByName(created);
    recordFile.fd = fd;
    // The folder's entries (a new APP.TXT, the undo record) are synced through this.
    recordFile.directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (created) SyncDirectory(recordFile.directory);
    struct stat st;
    if (fstat(fd, &st) != 0) FailFile(errno, FileStep::Read, kLocationLength);
    recordFile.writePosition = WritePosition(fd, st.st_size, kLocationReadTail);
    recordFile.buffered = 0;
}

void Commit(const AnswerSet& answers) {
    int64_t deadline = MonotonicMs() + kLockWaitMs;
    TakeLock(deadline);
    struct stat file = FollowRecordName(deadline);
    // A put-back changes the length.
    if (RecoverFromUndoFile(recordFile.fd, file) && fstat(recordFile.fd, &file) != 0)
        FailFile(errno, FileStep::Read, kLocationLength);
    if (RecoverFromAttribute(recordFile.fd, file) && fstat(recordFile.fd, &file) != 0)
        FailFile(errno, FileStep::Read, kLocationLength);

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
    recordFile.undoPlace = WriteUndoRecord(recordFile.fd, recordFile.directory, undo);

    recordFile.writePosition = end.position;
    recordFile.buffered = 0;
    Add(record.data(), record.size(), undo);
    WriteBuffer(undo);
    // The record is on the medium before the applicant is told to send it.
    if (fdatasync(recordFile.fd) != 0 && errno != EINVAL)  // EINVAL: a file that cannot be synced
        FailCommit(undo, errno, kLocationSync);
    // Once the record is whole on the medium its undo record goes; should the
    // removal itself be lost, the next commit sees that this one finished.
    RemoveUndoRecord(recordFile.fd, recordFile.undoPlace);
    recordFile.undoPlace = UndoPlace::None;
    ReleaseLock();
}

}  // namespace

long long FindWritePosition(int fd, long long length) {
    try {
        return WritePosition(fd, length, kLocationReadTail);
    } catch (const StoreOutcome&) {
        return -1;
    }
}

StoreOutcome OpenStore() { return Outcome(Open); }

StoreOutcome CommitRecord(const AnswerSet& answers) {
    return Outcome([&] { Commit(answers); });
}

StoreOutcome CloseStore() {
    ReleaseLock();
    if (recordFile.directory >= 0) close(recordFile.directory);
    recordFile.directory = -1;
    if (recordFile.fd < 0) return StoreOutcome{};
    int fd = recordFile.fd;
    recordFile.fd = -1;
    if (close(fd) != 0 && errno != EINTR) {
        int error = errno;
        return Outcome([error] { FailFile(error, FileStep::Close, kLocationClose); });
    }
    return StoreOutcome{};
}

void CloseStoreQuietly() {
    ReleaseLock();
    if (recordFile.directory >= 0) close(recordFile.directory);
    recordFile.directory = -1;
    if (recordFile.fd < 0) return;
    close(recordFile.fd);
    recordFile.fd = -1;
}

void ResetStore() { recordFile = RecordFile{}; }
