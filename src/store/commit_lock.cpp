#include "store/commit_lock.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "base/clock.h"
#include "record/lock_owner.h"
#include "record/record_format.h"
#include "store/file_errors.h"
#include "store/file_io.h"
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
// one stands there already. Any other failure ends the step.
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
        StopIfTerminated();
        if (CreateLockFile(kLockFileName)) return;
        int fd = OpenStanding(kLockFileName);
        if (fd < 0 && errno == ENOENT) continue;  // given back just now
        bool gone = fd >= 0 && LockFileLeftByGoneRun(fd);
        if (fd >= 0) close(fd);
        if (gone && BreakGoneLock()) continue;
        if (MonotonicMs() >= deadline) StopStore("Permission denied", kLocationLock);
        Nap(kLockFilePollMs);
    }
}

}  // namespace

LockKind TakeCommitLock(int fd, int64_t deadline) {
    if (LockRecord(fd, deadline)) return LockKind::Record;
    TakeLockFile(deadline);
    return LockKind::LockFile;
}

void ReleaseCommitLock(int fd, LockKind kind) {
    if (kind == LockKind::Record) UnlockRecord(fd);
    if (kind == LockKind::LockFile) unlink(kLockFileName);
}
