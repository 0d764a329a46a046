#include "syscall_wrap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_close(int fd);
ssize_t __real_pread(int fd, void* buf, size_t count, off_t offset);
ssize_t __real_pwrite(int fd, const void* buf, size_t count, off_t offset);
int __real_fdatasync(int fd);
int __real_fsync(int fd);
int __real_ftruncate(int fd, off_t length);
int __real_fcntl(int fd, int cmd, ...);
int __real_fstat(int fd, struct stat* st);
[[noreturn]] void __real__Z17ShowClosingScreenv();
}

namespace faults {

namespace {

// Descriptors of this process that name APP.TXT, or a directory.
std::bitset<4096> recordFds;
std::bitset<4096> directoryFds;

bool IsRecordFd(int fd) { return fd >= 0 && fd < 4096 && recordFds[static_cast<size_t>(fd)]; }
bool IsDirectoryFd(int fd) { return fd >= 0 && fd < 4096 && directoryFds[static_cast<size_t>(fd)]; }

bool IsRecordPath(const char* path) {
    if (path == nullptr) return false;
    size_t n = std::strlen(path);
    return std::strcmp(path, "APP.TXT") == 0 || (n > 8 && std::strcmp(path + n - 8, "/APP.TXT") == 0);
}

// The fault planned for this call, if any. Counts the calls on APP.TXT.
const Fault* Planned(Call call, bool onRecordFile) {
    if (!onRecordFile) return nullptr;
    SharedState& s = Shared();
    int n = ++s.seen[static_cast<int>(call)];
    for (int i = 0; i < s.faultCount; ++i) {
        const Fault& f = s.faults[i];
        if (f.call == call && (f.nth == 0 || f.nth == n)) return &f;
    }
    return nullptr;
}

void Log(LogEntry entry) {
    SharedState& s = Shared();
    if (s.logCount < kMaxLog) s.log[s.logCount++] = entry;
}

LogEntry Entry(Call call, int fd, bool onRecordFile) {
    LogEntry e{};
    e.call = call;
    e.fd = fd;
    e.onRecordFile = onRecordFile;
    e.onDirectory = IsDirectoryFd(fd);
    e.lockType = -1;
    return e;
}

// Fails a call with the planned errno.
template <typename T>
T Inject(LogEntry entry, int error) {
    entry.result = -1;
    entry.error = error;
    entry.injected = true;
    Log(entry);
    errno = error;
    return static_cast<T>(-1);
}

template <typename T>
T Logged(LogEntry entry, T result) {
    int error = errno;
    entry.result = static_cast<long long>(result);
    entry.error = result < 0 ? error : 0;
    Log(entry);
    errno = error;
    return result;
}

}  // namespace

const char* CallName(Call call) {
    static const char* const names[] = {"open",      "close", "pread", "pwrite", "fdatasync",
                                        "fsync",     "ftruncate", "fcntl", "fstat", "closing screen"};
    return names[static_cast<int>(call)];
}

SharedState& Shared() {
    static SharedState* state = [] {
        void* p = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        return new (p) SharedState{};
    }();
    return *state;
}

void ResetWraps() {
    SharedState& s = Shared();
    s = SharedState{};
    recordFds.reset();
    directoryFds.reset();
}

void AddFault(const Fault& fault) {
    SharedState& s = Shared();
    if (s.faultCount < kMaxFaults) s.faults[s.faultCount++] = fault;
}

}  // namespace faults

using namespace faults;

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    bool onRecord = IsRecordPath(path);
    LogEntry entry = Entry(Call::Open, -1, onRecord);
    entry.offset = flags;
    if (const Fault* f = Planned(Call::Open, onRecord); f != nullptr && f->error != 0)
        return Inject<int>(entry, f->error);
    int fd = __real_open(path, flags, mode);
    if (fd >= 0 && fd < 4096) {
        recordFds[static_cast<size_t>(fd)] = onRecord;
        directoryFds[static_cast<size_t>(fd)] = (flags & O_DIRECTORY) != 0;
    }
    entry.fd = fd;
    return Logged(entry, fd);
}

int __wrap_close(int fd) {
    bool onRecord = IsRecordFd(fd);
    LogEntry entry = Entry(Call::Close, fd, onRecord);
    const Fault* f = Planned(Call::Close, onRecord);
    if (fd >= 0 && fd < 4096) {
        recordFds[static_cast<size_t>(fd)] = false;
        directoryFds[static_cast<size_t>(fd)] = false;
    }
    int result = __real_close(fd);  // a failing close still releases the descriptor
    if (f != nullptr && f->error != 0) return Inject<int>(entry, f->error);
    return Logged(entry, result);
}

ssize_t __wrap_pread(int fd, void* buf, size_t count, off_t offset) {
    bool onRecord = IsRecordFd(fd);
    LogEntry entry = Entry(Call::Pread, fd, onRecord);
    entry.size = static_cast<long long>(count);
    entry.offset = offset;
    if (const Fault* f = Planned(Call::Pread, onRecord); f != nullptr && f->error != 0)
        return Inject<ssize_t>(entry, f->error);
    return Logged(entry, __real_pread(fd, buf, count, offset));
}

ssize_t __wrap_pwrite(int fd, const void* buf, size_t count, off_t offset) {
    bool onRecord = IsRecordFd(fd);
    LogEntry entry = Entry(Call::Pwrite, fd, onRecord);
    entry.size = static_cast<long long>(count);
    entry.offset = offset;
    const Fault* f = Planned(Call::Pwrite, onRecord);
    if (f != nullptr && f->error != 0) return Inject<ssize_t>(entry, f->error);
    if (f != nullptr && f->shortTo >= 0 && count > static_cast<size_t>(f->shortTo)) {
        entry.injected = true;
        count = static_cast<size_t>(f->shortTo);
        if (count == 0) return Logged<ssize_t>(entry, 0);
    }
    return Logged(entry, __real_pwrite(fd, buf, count, offset));
}

int __wrap_fdatasync(int fd) {
    bool onRecord = IsRecordFd(fd);
    LogEntry entry = Entry(Call::Fdatasync, fd, onRecord);
    if (const Fault* f = Planned(Call::Fdatasync, onRecord); f != nullptr && f->error != 0)
        return Inject<int>(entry, f->error);
    return Logged(entry, __real_fdatasync(fd));
}

int __wrap_fsync(int fd) {
    bool onRecord = IsRecordFd(fd);
    LogEntry entry = Entry(Call::Fsync, fd, onRecord);
    if (const Fault* f = Planned(Call::Fsync, onRecord); f != nullptr && f->error != 0)
        return Inject<int>(entry, f->error);
    return Logged(entry, __real_fsync(fd));
}

int __wrap_ftruncate(int fd, off_t length) {
    bool onRecord = IsRecordFd(fd);
    LogEntry entry = Entry(Call::Ftruncate, fd, onRecord);
    entry.size = length;
    if (const Fault* f = Planned(Call::Ftruncate, onRecord); f != nullptr && f->error != 0)
        return Inject<int>(entry, f->error);
    return Logged(entry, __real_ftruncate(fd, length));
}

int __wrap_fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    bool onRecord = IsRecordFd(fd);
    LogEntry entry = Entry(Call::Fcntl, fd, onRecord);
    entry.offset = cmd;
    bool lockCommand = cmd == F_SETLK || cmd == F_SETLKW || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW ||
                       cmd == F_GETLK || cmd == F_OFD_GETLK;
    if (lockCommand && arg != nullptr) entry.lockType = static_cast<struct flock*>(arg)->l_type;
    if (const Fault* f = Planned(Call::Fcntl, onRecord); f != nullptr && f->error != 0)
        return Inject<int>(entry, f->error);
    return Logged(entry, __real_fcntl(fd, cmd, arg));
}

int __wrap_fstat(int fd, struct stat* st) {
    bool onRecord = IsRecordFd(fd);
    LogEntry entry = Entry(Call::Fstat, fd, onRecord);
    if (const Fault* f = Planned(Call::Fstat, onRecord); f != nullptr && f->error != 0)
        return Inject<int>(entry, f->error);
    return Logged(entry, __real_fstat(fd, st));
}

[[noreturn]] void __wrap__Z17ShowClosingScreenv() {
    Log(Entry(Call::ClosingScreen, -1, false));
    __real__Z17ShowClosingScreenv();
}

}  // extern "C"
