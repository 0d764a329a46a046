/*
 * Maps a system error and the step it struck to a fixed message, then ends that step through
 * StopStore.
 */
#include "store/file_errors.h"

#include <unistd.h>

#include <cerrno>

#include "store/store_outcome.h"

// The step matters only for a missing path or a full medium: ENOSPC gives "Too many files" at
// Create but "Disk full" at Write.
const char* FileErrorMessage(int error, FileStep step) {
    bool opening = step == FileStep::Open || step == FileStep::Create;
    switch (error) {
        case ENOMEM: return "Out of memory";
        case ENOENT:
        case ENOTDIR: return opening ? "Path not found" : "Path/File access error";
        case EMFILE:
        case ENFILE: return "Too many files";
        case ENOSPC:
        case EDQUOT: return opening ? "Too many files" : "Disk full";  // no room for a directory entry
        case EFBIG: return "Disk full";
        case EAGAIN:
        case ETXTBSY:
        case EROFS: return "Permission denied";  // locked, busy, or write-protected
        case ENOMEDIUM: return "Disk not ready";
        case EMEDIUMTYPE: return "Disk-media error";
        case ENXIO:
        case ENODEV: return "Device unavailable";
        case EIO: return "Device I/O error";
        // Takes in EACCES, EPERM and EISDIR, and the ELOOP that OpenRecordName sets for a link it
        // won't follow.
        default: return "Path/File access error";
    }
}

void FailFile(int error, FileStep step, const char* location) { StopStore(FileErrorMessage(error, step), location); }

void WarnOperator(const std::string& line) {
    if (isatty(STDERR_FILENO)) return;
    std::string text = "sbl: " + line + "\n";
    // May change errno, so a caller that still needs it saves it first, as RemoveStaleLock does.
    ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}
