// What a run of sbl committing a record leaves for a reader to see: its
// commit lock on APP.TXT (or, where file locks do not work, the lock file
// beside it) while the commit runs, and the undo record (beside the file, or
// in its attribute) until the commit has finished. The folder may be one
// that other accounts write: only what sbl itself would honour counts.
#pragma once
#include <optional>
#include <string>

#include "record/record_format.h"

// The undo record of the file at `path`, open as `fd`: found when there is
// one that sbl would apply to this file (a run of sbl cut short in the middle
// of its commit); otherwise `ignored` tells, as a note, of what stands in its
// place that sbl would not apply (empty: nothing to tell).
struct UndoFinding {
    bool found = false;
    UndoRecord undo;
    std::string where;    // where it is kept: "APP.UND" or "the attribute user.sbl.undo"
    std::string ignored;
};
UndoFinding FindUndoRecord(int fd, const std::string& path);

// True while a run of sbl is committing a record to the file at `path`,
// open as `fd`: its commit lock is held.
bool CommitInProgress(int fd, const std::string& path);

// Waits a little (at most about two seconds) for a commit in progress to
// finish. True when it still has not.
bool WaitForCommit(int fd, const std::string& path);
