// --follow: lists the file's records, then each new one as it is committed,
// until a terminating signal. The file is followed by its name: when another
// file takes the name (replaced, rotated), that one is read from its start.
#pragma once
#include <sys/types.h>

#include <string>

// The exit status: 0 after a terminating signal, 2 when the file could not
// be read or standard output refused bytes.
int FollowRecordFile(const std::string& path);

// The watch on a file followed by its name, for a caller that reads the
// file itself (the deliveries of --exec). The terminating signals are
// stop_signal.h's. False when the signals' pipe cannot be made (reported).
bool StartWatching(const std::string& path);

// Opens the file now at the name, read-only, and watches it: its descriptor
// (closed by the caller), or -1 with the reason in errno.
int OpenByName(dev_t& device, ino_t& inode);

// True when the name now leads to a file other than the one given (and not
// to none: a name gone for now leaves the old file to be read on).
bool NameLeadsElsewhere(dev_t device, ino_t inode);

// Waits for a change to the file or its folder, a signal, or `timeoutMs`.
void WaitForChange(int timeoutMs);

void EndWatching();
