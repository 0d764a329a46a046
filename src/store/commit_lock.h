// The lock that keeps two runs from committing to APP.TXT at once.
#pragma once
#include <cstdint>

// How a commit in progress is locked against other runs.
enum class LockKind {
    None,
    Record,    // an fcntl lock on APP.TXT
    LockFile,  // APP.LCK, where fcntl locks do not work
};

// Locks the commit on the open APP.TXT fd against every other run: the
// file's fcntl lock, or, where those do not work (ENOLCK, EINVAL, ...), the
// lock file. Waits while another run holds it until deadline (MonotonicMs),
// then fails with "Permission denied"; a terminating signal ends the wait.
// A run never commits unlocked.
LockKind TakeCommitLock(int fd, int64_t deadline);

// Gives the lock back (nothing for LockKind::None).
void ReleaseCommitLock(int fd, LockKind kind);
