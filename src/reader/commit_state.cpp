#include "reader/commit_state.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Where file locks cannot be taken, sbl's commit creates this beside
// APP.TXT instead, holding its process id and the boot's id, and removes it
// when the commit is done.
constexpr const char* kCommitLockFileName = "APP.LCK";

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

// A boot id (36 characters, hex digits in groups of 8-4-4-4-12) in bytes,
// or nothing.
std::string BootIdIn(const std::string& bytes) {
    for (size_t i = 0; i + 36 <= bytes.size(); ++i) {
        bool shaped = true;
        for (size_t k = 0; shaped && k < 36; ++k) {
            char c = bytes[i + k];
            shaped = k == 8 || k == 13 || k == 18 || k == 23 ? c == '-' : std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }
        if (shaped) return bytes.substr(i, 36);
    }
    return {};
}

// A lock file whose owner has gone (a crash, or one from before the last
// start) holds no lock. One that does not hold an owner's id yet (it is
// being written) is taken as held.
bool LockFileHeld(const std::string& lockPath) {
    std::optional<std::string> bytes = ReadSmallFile(lockPath, 256);
    if (!bytes) return errno != ENOENT;
    std::string bootId = BootIdIn(*bytes);
    std::optional<std::string> thisBoot = ReadSmallFile("/proc/sys/kernel/random/boot_id", 64);
    if (!bootId.empty() && thisBoot && !thisBoot->starts_with(bootId)) return false;
    std::string rest = *bytes;
    if (!bootId.empty()) rest.erase(rest.find(bootId), bootId.size());
    size_t digits = rest.find_first_of("0123456789");
    if (digits == std::string::npos) return true;
    long pid = std::strtol(rest.c_str() + digits, nullptr, 10);
    if (pid <= 0) return true;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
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
    return IsTheFolderRecordFile(fd, path) && LockFileHeld(Folder(path) + kCommitLockFileName);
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
