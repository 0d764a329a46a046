// What a run of sbl committing a record leaves for a reader to see: its
// commit lock on APP.TXT (or the lock file beside it) while the commit runs,
// and the undo record beside the file until the commit has finished.
#pragma once
#include <optional>
#include <string>

#include "record/record_format.h"

// The undo record beside the file at `path`, open as `fd`, when it is this
// file's. `found` tells whether there is one at all that is this file's
// (then an empty result means that it cannot be read).
struct UndoFinding {
    bool found = false;
    std::optional<UndoRecord> undo;
};
UndoFinding FindUndoRecord(int fd, const std::string& path);

// True while a run of sbl is committing a record to the file at `path`,
// open as `fd`: its commit lock is held.
bool CommitInProgress(int fd, const std::string& path);

// Waits a little (at most about two seconds) for a commit in progress to
// finish. True when it still has not.
bool WaitForCommit(int fd, const std::string& path);
