#include "store/commit_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "base/clock.h"
#include "base/signals.h"
#include "record/file_owner.h"
#include "record/lock_owner.h"
#include "record/record_format.h"
#include "store/file_errors.h"
#include "store/store_outcome.h"

namespace {

constexpr int kLockFilePollMs = 10;  // how often a run waiting for APP.LCK looks again

// Takes the fcntl lock on fd for a commit, waiting in the kernel while
// another run holds it, until the deadline; a timer's signal ends a wait that
// goes on too long. A terminating signal during the wait ends the step with
// nothing written. Returns false on file systems whose locks do not work.
bool LockRecord(int fd, int64_t deadline) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    for (;;) {
        StopIfTerminated();
        if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;  // no locks here
        int64_t left = deadline - MonotonicMs();
        if (left <= 0) StopStore("Permission denied", kLocationLock);
        WakeAfterMs(left);
        int result = fcntl(fd, F_OFD_SETLKW, &lock);
        int error = errno;
        WakeAfterMs(0);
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

// What the lock files are judged by: the record file they lock, and the
// rights a lock file is created with.
struct LockFiles {
    struct stat recordFile;
    mode_t mode = 0600;
};

// Creates the lock file `name`, holding this run as its owner; false when
// something stands there already. Any other failure ends the step.
bool CreateLockFile(const char* name, const LockFiles& files) {
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, files.mode);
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

// Removes the stale lock file at `name`, seen as `seen`: a folder (another
// account's, say) as well when it is empty. A lock that cannot be removed
// would hold every commit for as long as it stays: the run stops at once,
// and standard error says what stands in the way. Returns false when
// another file has taken the name in the meantime (it is left alone).
bool RemoveStaleLock(const char* name, const struct stat& seen) {
    struct stat now;
    if (lstat(name, &now) != 0) return errno == ENOENT;
    if (now.st_dev != seen.st_dev || now.st_ino != seen.st_ino) return false;
    if (unlink(name) == 0 || errno == ENOENT) return true;
    if ((errno == EISDIR || errno == EPERM) && S_ISDIR(now.st_mode) && rmdir(name) == 0) return true;
    int error = errno;
    WarnOperator(std::string(name) + " beside " + kRecordFileName + " holds no commit of this program's and cannot " +
                 "be removed (" + std::strerror(error) + "): no record can be committed until it is removed");
    StopStore("Permission denied", kLocationLock);
}

// Whether what stands at `name` is stale, with what lstat said of it then.
bool Stale(const char* name, const LockFiles& files, struct stat& seen) {
    if (lstat(name, &seen) != 0) return false;
    return LockNameLeftByGoneRun(name, files.recordFile);
}

// Removes a lock file left by a run that has gone; returns whether it did.
// Only the run holding APP.BRK removes one, and it looks at APP.LCK again
// once it holds it: the lock file it then finds cannot be taken away by
// anyone else (its owner is gone, and no other run holds APP.BRK), so a lock
// file that a live run has taken in the meantime is never removed. An
// APP.BRK that is stale itself (its run killed in the moment it removed a
// lock file, or another account's) is removed first.
bool BreakGoneLock(const LockFiles& files) {
    if (!CreateLockFile(kLockBreakFileName, files)) {
        struct stat seen;
        if (Stale(kLockBreakFileName, files, seen)) RemoveStaleLock(kLockBreakFileName, seen);
        return false;
    }
    bool removed = false;
    struct stat seen;
    try {
        if (Stale(kLockFileName, files, seen)) removed = RemoveStaleLock(kLockFileName, seen);
    } catch (const StoreOutcome&) {
        unlink(kLockBreakFileName);
        throw;
    }
    unlink(kLockBreakFileName);
    return removed;
}

void Nap(int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);  // a signal ends it early
}

// Takes APP.LCK, waiting while a live run holds it until the deadline.
void TakeLockFile(int fd, int64_t deadline) {
    LockFiles files;
    if (fstat(fd, &files.recordFile) != 0) FailFile(errno, FileStep::Read, kLocationLock);
    struct stat folder;
    if (stat(".", &folder) == 0) files.mode = PrivateFileMode(folder.st_mode);
    for (;;) {
        StopIfTerminated();
        if (CreateLockFile(kLockFileName, files)) return;
        struct stat seen;
        if (lstat(kLockFileName, &seen) != 0 && errno == ENOENT) continue;  // given back just now
        if (LockNameLeftByGoneRun(kLockFileName, files.recordFile) && BreakGoneLock(files)) continue;
        if (MonotonicMs() >= deadline) StopStore("Permission denied", kLocationLock);
        Nap(kLockFilePollMs);
    }
}

}  // namespace

LockKind TakeCommitLock(int fd, int64_t deadline) {
    if (LockRecord(fd, deadline)) return LockKind::Record;
    TakeLockFile(fd, deadline);
    return LockKind::LockFile;
}

void ReleaseCommitLock(int fd, LockKind kind) {
    if (kind == LockKind::Record) UnlockRecord(fd);
    if (kind == LockKind::LockFile) unlink(kLockFileName);
}
