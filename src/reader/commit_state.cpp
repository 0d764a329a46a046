#include "reader/commit_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "record/lock_owner.h"

namespace {

std::string Folder(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads at most `limit` bytes of a file; nothing when it cannot be opened or
// read, with the reason in errno.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string bytes(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        ssize_t n = read(fd, bytes.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            close(fd);
            errno = error;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(got);
    return bytes;
}

// True when the file open as `fd` is the APP.TXT of its folder.
bool IsTheFolderRecordFile(int fd, const std::string& path) {
    struct stat open, named;
    return fstat(fd, &open) == 0 && stat((Folder(path) + kRecordFileName).c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// A lock file is held unless the run that made it has gone; one that
// cannot be looked at is taken as held.
bool LockFileHeld(const std::string& lockPath) {
    int fd = open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    bool gone = LockFileLeftByGoneRun(fd);
    close(fd);
    return !gone;
}

}  // namespace

UndoFinding FindUndoRecord(int fd, const std::string& path) {
    UndoFinding finding;
    std::optional<std::string> bytes = ReadSmallFile(Folder(path) + kUndoFileName, kUndoRecordMaxSize + 1);
    if (!bytes && errno == ENOENT) return finding;
    std::optional<UndoRecord> undo = bytes ? DecodeUndoRecord(*bytes) : std::nullopt;
    if (undo && (undo->device != 0 || undo->inode != 0)) {
        // The undo record names the file it was made for.
        struct stat open;
        if (fstat(fd, &open) != 0 || open.st_dev != undo->device || open.st_ino != undo->inode) return finding;
    } else if (BaseName(path) != kRecordFileName) {
        // One that names no file (or cannot be read) is APP.TXT's.
        return finding;
    }
    finding.found = true;
    finding.undo = undo;
    return finding;
}

bool CommitInProgress(int fd, const std::string& path) {
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return true;
    return IsTheFolderRecordFile(fd, path) && LockFileHeld(Folder(path) + kLockFileName);
}

bool WaitForCommit(int fd, const std::string& path) {
    constexpr int kChecks = 200;
    const timespec pause{0, 10 * 1000 * 1000};
    for (int i = 0; i < kChecks; ++i) {
        if (!CommitInProgress(fd, path)) return false;
        nanosleep(&pause, nullptr);
    }
    return CommitInProgress(fd, path);
}
