// --follow: lists the file's records, then each new one as it is committed,
// until a terminating signal. The file is followed by its name: when another
// file takes the name (replaced, rotated), that one is read from its start.
#pragma once
#include <string>

// The exit status: 0 after a terminating signal, 2 when the file could not
// be read or standard output refused bytes.
int FollowRecordFile(const std::string& path);
