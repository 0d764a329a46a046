/*
 * Names the running process as a lock's owner and judges from an open lock file whether its owner
 * has gone. Host, boot and pid decide when they can be compared; otherwise the file's age does.
 */
#include "record/lock_owner.h"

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

}  // namespace

LockOwner ThisProcessAsLockOwner() { return LockOwner{getpid(), BootId(), HostName()}; }

bool LockFileLeftByGoneRun(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char bytes[512];
    ssize_t n = pread(fd, bytes, sizeof bytes, 0);
    std::optional<LockOwner> owner = ParseLockOwner(std::string_view(bytes, n > 0 ? static_cast<size_t>(n) : 0));
    if (owner && owner->host == HostName()) {
        // A pid means something only within one boot, so the boot is compared before the pid.
        if (owner->bootId != BootId()) return true;
        if (owner->pid == getpid()) return true;  // not this process's: an earlier one of that number
        // Signal 0 delivers nothing and only asks whether the pid exists. A refusal such as EPERM
        // means it does, so only ESRCH counts as gone.
        return kill(static_cast<pid_t>(owner->pid), 0) != 0 && errno == ESRCH;
    }
    return time(nullptr) - st.st_mtime > kStaleLockSeconds;
}
