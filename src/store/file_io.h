// The record file's reads and writes at an offset, retried across signals,
// and the opens that never follow a link or wait on a named pipe.
#pragma once
#include <cstddef>

// Reads count bytes at offset, fewer only at the end of the file; a failure
// ends the step with the read's message at location.
size_t ReadAt(int fd, unsigned char* bytes, size_t count, long long offset, const char* location);

// Writes all count bytes at offset; returns the error that stopped it
// (ENOSPC when the medium took nothing more), or 0.
int WriteAt(int fd, const void* data, size_t count, long long offset);

// True for the errors of an open that was refused (no right, a read-only
// medium, a folder of that name).
bool Refused(int error);

// Opens what stands at name for reading without following a link and
// without waiting on a named pipe; -1 when nothing can be opened there.
int OpenStanding(const char* name);

// Flushes a folder's entries; returns the error, or 0 (also where the folder
// is not open, -1, or cannot be flushed at all).
int SyncDirectory(int directory);
