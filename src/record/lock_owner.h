// Who holds a lock file (APP.LCK), and whether that owner has gone: one rule
// for the runs that take the lock and for the reader that looks at it. The
// owner's form and the rule are told with LockOwner in record_format.h.
#pragma once
#include <sys/stat.h>

#include "record/record_format.h"

// This process as a lock file's owner: its pid, this boot's id and this
// host's name.
LockOwner ThisProcessAsLockOwner();

// The name a run of this program has in /proc/PID/comm.
constexpr const char* kProgramName = "sbl";

// Whether the lock file open on fd holds no commit of the record file
// `recordFile` describes (what fstat says of APP.TXT), and is stale: it is
// not a regular file, or it belongs to an account that cannot write the
// record file (the folder may be one that others write), or it was made on
// this host in an earlier boot or names a process that is no run of this
// program (gone, another program, or an earlier process of this one's
// number), or, when its owner cannot be asked (another host, nothing
// readable in it), it is older than kStaleLockSeconds.
bool LockFileLeftByGoneRun(int fd, const struct stat& recordFile);

// The same for what stands at `name` (APP.LCK, APP.BRK): opened without
// following a link or waiting on a named pipe, or, when it cannot be opened
// (another account's file), judged by what lstat says of it, its text unread.
// False when nothing stands there.
bool LockNameLeftByGoneRun(const char* name, const struct stat& recordFile);
