// The state file of --exec: the file delivered from, by its device and
// inode, and the position in it before which every record has been
// delivered. Three lines of text:
//   sbl-read delivery state
//   file DEVICE INODE
//   position OFFSET
// It is written whole to FILE.new beside it (created 0600, no link
// followed), flushed, renamed over it and the folder flushed: a crash
// leaves the old state or the new one, never part of either.
#pragma once
#include <sys/types.h>

#include <string>

struct DeliveryPosition {
    dev_t device = 0;
    ino_t inode = 0;
    long long position = 0;  // records that begin here or later are still to be delivered
};

enum class StateFound { Read, Missing, Unusable };

// Reads the state at `path`. Unusable: it cannot be read, or it is not a
// state file; the reason is on standard error.
StateFound LoadDeliveryState(const std::string& path, DeliveryPosition& position);

// Saves the state at `path`; 0, or the error that kept it from being saved
// (the old state then stands).
int SaveDeliveryState(const std::string& path, const DeliveryPosition& position);
