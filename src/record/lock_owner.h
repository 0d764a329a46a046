// Who holds a lock file (APP.LCK), and whether that owner has gone: one rule
// for the runs that take the lock and for the reader that looks at it. The
// owner's form and the rule are told with LockOwner in record_format.h.
#pragma once
#include "record/record_format.h"

// This process as a lock file's owner: its pid, this boot's id and this
// host's name.
LockOwner ThisProcessAsLockOwner();

// Whether the lock file open on fd was left by a run that has gone: made on
// this host in an earlier boot or by a process that no longer runs (or by an
// earlier process of this one's number), or, when its owner cannot be asked,
// older than kStaleLockSeconds. Anything but a regular file is never gone.
bool LockFileLeftByGoneRun(int fd);
