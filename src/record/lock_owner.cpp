#include "record/lock_owner.h"

#include "record/file_owner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace {

std::string BootId() {
    std::string id;
    int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return id;
    char bytes[64];
    ssize_t n = read(fd, bytes, sizeof bytes);
    close(fd);
    if (n > 0) id.assign(bytes, static_cast<size_t>(n));
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

// Whether the process `pid` is a run of this program: it runs, under this
// program's name. Any other live process holds no lock of this program's.
bool RunOfThisProgram(long pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/comm";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (access("/proc/self/comm", F_OK) == 0) return false;  // no such process
        // Without /proc only whether it runs can be told.
        return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
    }
    char name[32];
    ssize_t n = read(fd, name, sizeof name);
    close(fd);
    std::string comm(name, n > 0 ? static_cast<size_t>(n) : 0);
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm == kProgramName;
}

}  // namespace

LockOwner ThisProcessAsLockOwner() { return LockOwner{getpid(), BootId(), HostName()}; }

namespace {

bool LeftByGoneRun(const struct stat& st, std::string_view text, const struct stat& recordFile) {
    if (!S_ISREG(st.st_mode) || !AccountCanWrite(st.st_uid, recordFile)) return true;
    std::optional<LockOwner> owner = ParseLockOwner(text);
    if (owner && owner->host == HostName()) {
        if (owner->bootId != BootId()) return true;
        if (owner->pid == getpid()) return true;  // not this process's: an earlier one of that number
        return !RunOfThisProgram(owner->pid);
    }
    return time(nullptr) - st.st_mtime > kStaleLockSeconds;
}

}  // namespace

bool LockFileLeftByGoneRun(int fd, const struct stat& recordFile) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;  // cannot be looked at: taken as held
    char bytes[512];
    ssize_t n = S_ISREG(st.st_mode) ? pread(fd, bytes, sizeof bytes, 0) : 0;
    return LeftByGoneRun(st, std::string_view(bytes, n > 0 ? static_cast<size_t>(n) : 0), recordFile);
}

bool LockNameLeftByGoneRun(const char* name, const struct stat& recordFile) {
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        bool gone = LockFileLeftByGoneRun(fd, recordFile);
        close(fd);
        return gone;
    }
    struct stat st;
    if (lstat(name, &st) != 0) return false;
    return LeftByGoneRun(st, std::string_view(), recordFile);
}
