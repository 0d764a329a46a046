#include "reader/commit_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "record/file_owner.h"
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

// True when the file open as `fd` is the APP.TXT of its folder.
bool IsTheFolderRecordFile(int fd, const std::string& path) {
    struct stat open, named;
    return fstat(fd, &open) == 0 && stat((Folder(path) + kRecordFileName).c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// The undo record kept in the file's attribute: only a writer of the file
// can have put it there, and sbl applies it when the file's length fits it.
UndoFinding FindInAttribute(int fd, const struct stat& file) {
    UndoFinding finding;
    char bytes[kUndoRecordMaxSize + 1];
    ssize_t n = fgetxattr(fd, kUndoAttributeName, bytes, sizeof bytes);
    if (n < 0 && errno != ERANGE) return finding;
    finding.where = std::string("the attribute ") + kUndoAttributeName;
    std::optional<UndoRecord> undo =
        n < 0 ? std::nullopt : DecodeUndoRecord(std::string_view(bytes, static_cast<size_t>(n)));
    if (undo && UndoRecordFits(*undo, file.st_dev, file.st_ino, static_cast<uint64_t>(file.st_size))) {
        finding.found = true;
        finding.undo = *undo;
    } else {
        finding.ignored = "an undo record in " + finding.where +
                          " that does not fit this file: no commit of it is unfinished, and the next run of sbl "
                          "removes it";
    }
    return finding;
}

// What stands at APP.UND beside the file. Opened without following a link or
// waiting on a named pipe, and read only when it is a regular file.
UndoFinding FindUndoFile(const struct stat& file, bool appTxt, const std::string& folder) {
    UndoFinding finding;
    finding.where = kUndoFileName;
    const std::string notApplied = "; sbl does not apply it (it sets it aside where it can)";
    int fd = open((folder + kUndoFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && appTxt)
            finding.ignored = std::string(kUndoFileName) + " cannot be read (" + std::strerror(errno) + ")" + notApplied;
        return finding;
    }
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::string bytes;
    if (regular) {
        bytes.resize(kUndoRecordMaxSize + 1);
        ssize_t n = pread(fd, bytes.data(), bytes.size(), 0);
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    close(fd);
    if (!regular) {
        if (appTxt) finding.ignored = std::string(kUndoFileName) + " is not a regular file" + notApplied;
        return finding;
    }
    std::optional<UndoRecord> undo = DecodeUndoRecord(bytes);
    bool namesThisFile = undo && undo->device == static_cast<uint64_t>(file.st_dev) &&
                         undo->inode == static_cast<uint64_t>(file.st_ino);
    if (!namesThisFile && !appTxt) return finding;  // another file's, or nobody's
    bool own = UndoFileCanBeOwn(st, file, geteuid());
    if (!own) {
        finding.ignored = std::string(kUndoFileName) +
                          " belongs to an account that cannot write this file, or others can write it" + notApplied;
    } else if (!undo && UndoRecordUnfinished(bytes)) {
        finding.ignored = std::string(kUndoFileName) +
                          " was cut short while it was written, before its commit wrote anything; the next run of "
                          "sbl removes it";
    } else if (!undo) {
        finding.ignored = std::string(kUndoFileName) + " is not an undo record" + notApplied;
    } else if (undo->device == 0 && undo->inode == 0) {
        finding.ignored = std::string(kUndoFileName) + " is an undo record of an earlier layout, naming no file" +
                          notApplied;
    } else if (!namesThisFile) {
        finding.ignored = std::string(kUndoFileName) + " is the undo record of another file" + notApplied;
    } else if (!UndoRecordFits(*undo, file.st_dev, file.st_ino, static_cast<uint64_t>(file.st_size))) {
        finding.ignored = std::string(kUndoFileName) + " does not fit this file's length" + notApplied;
    } else {
        finding.found = true;
        finding.undo = *undo;
    }
    return finding;
}

// Where file locks do not work, a lock file is held unless sbl would take it
// for stale; one that cannot be looked at is taken as held.
bool LockFileHeld(const std::string& lockPath, const struct stat& file) {
    struct stat st;
    if (lstat(lockPath.c_str(), &st) != 0) return errno != ENOENT;
    return !LockNameLeftByGoneRun(lockPath.c_str(), file);
}

}  // namespace

UndoFinding FindUndoRecord(int fd, const std::string& path) {
    struct stat file;
    if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return UndoFinding{};
    UndoFinding attribute = FindInAttribute(fd, file);
    UndoFinding beside = FindUndoFile(file, BaseName(path) == kRecordFileName, Folder(path));
    if (attribute.found) {
        if (!beside.ignored.empty()) attribute.ignored = beside.ignored;
        return attribute;
    }
    if (!beside.found && beside.ignored.empty()) return attribute;
    if (beside.ignored.empty()) beside.ignored = attribute.ignored;
    return beside;
}

bool CommitInProgress(int fd, const std::string& path) {
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    // Where file locks work, sbl commits under the file's lock alone, and
    // a lock file beside it is nobody's.
    if (fcntl(fd, F_OFD_GETLK, &probe) == 0) return probe.l_type != F_UNLCK;
    struct stat file;
    return IsTheFolderRecordFile(fd, path) && fstat(fd, &file) == 0 &&
           LockFileHeld(Folder(path) + kLockFileName, file);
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
