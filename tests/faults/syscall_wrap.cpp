/*
 * Stands between the program and its system calls: it works out which file a call is on, looks for
 * a planned fault, then fails, shortens, kills or forwards the call and logs it. An open labels
 * its descriptor in a table private to the process, and later calls on that descriptor look the
 * label up. Calls on unlabelled files are logged too, but neither counted nor faulted. The plan,
 * counts, log and written bytes sit in shared memory, so a test has to touch that memory before it
 * forks, and what a killed run had logged stays readable.
 */
#include "syscall_wrap.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>

extern "C" {
// With the linker's --wrap=open, calls to open go to __wrap_open and __real_open names the true
// function; the names below pair up the same way.
int __real_open(const char* path, int flags, ...);
int __real_close(int fd);
ssize_t __real_pread(int fd, void* buf, size_t count, off_t offset);
ssize_t __real_pwrite(int fd, const void* buf, size_t count, off_t offset);
int __real_fdatasync(int fd);
int __real_fsync(int fd);
int __real_ftruncate(int fd, off_t length);
int __real_fcntl(int fd, int cmd, ...);
int __real_fstat(int fd, struct stat* st);
int __real_unlink(const char* path);
// --wrap matches symbol names, so this C++ function appears under its mangled name: 17 is the
// length of ShowClosingScreen and v an empty parameter list. Renaming it or changing its
// parameters changes the symbol.
[[noreturn]] void __real__Z17ShowClosingScreenv();
int __real_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
int __real_fremovexattr(int fd, const char* name);
}

namespace faults {

namespace {

// The file each descriptor of this process is on, and which are directories.
File fdFiles[4096];
// Set from O_DIRECTORY in the open flags, not by asking the kernel: a folder opened without that
// flag is not marked.
std::bitset<4096> directoryFds;

File FileOf(int fd) { return fd >= 0 && fd < 4096 ? fdFiles[fd] : File::Other; }
bool IsDirectoryFd(int fd) { return fd >= 0 && fd < 4096 && directoryFds[static_cast<size_t>(fd)]; }

// Matches the bare name, or a path whose last part is the name. For "dir/APP.TXT" n is 11 and k is
// 7, so path[3] must be '/'; "MYAPP.TXT" has 'Y' at path[1] and does not match. n > k keeps the
// index from going below zero.
bool Names(const char* path, const char* name) {
    size_t n = std::strlen(path), k = std::strlen(name);
    return std::strcmp(path, name) == 0 || (n > k && path[n - k - 1] == '/' && std::strcmp(path + n - k, name) == 0);
}

File FileOf(const char* path) {
    if (path == nullptr) return File::Other;
    if (Names(path, "APP.TXT")) return File::Record;
    if (Names(path, "APP.UND")) return File::Undo;
    return File::Other;
}

// The fault planned for this call, if any. Counts the calls on each file.
const Fault* Planned(Call call, File file) {
    if (file == File::Other) return nullptr;
    SharedState& s = Shared();
    // Counted before the plan is searched, so the first call has n = 1, and a fault with nth 2
    // lets it pass and hits the next. The counts are shared: a second run goes on from the first
    // one's unless ResetWraps comes between.
    int n = ++s.seen[static_cast<int>(file)][static_cast<int>(call)];
    for (int i = 0; i < s.faultCount; ++i) {
        const Fault& f = s.faults[i];
        // The first match in the order of the AddFault calls wins.
        if (f.call == call && f.file == file && (f.nth == 0 || f.nth == n)) return &f;
    }
    return nullptr;
}

// A fault that kills the run at this moment of its call.
void KillIf(const Fault* f, Kill when) {
    if (f != nullptr && f->kill == when) kill(getpid(), SIGKILL);
}

// Keeps the bytes a call wrote, for a test to read back.
void KeepData(LogEntry& entry, const void* bytes, size_t count) {
    SharedState& s = Shared();
    // Bytes that do not fit whole are not kept, and dataAt stays -1. Otherwise a write of 139
    // bytes and then one of 10 get dataAt 0 and 139.
    if (s.dataUsed + static_cast<long long>(count) > kMaxData) return;
    std::memcpy(s.data + s.dataUsed, bytes, count);
    entry.dataAt = s.dataUsed;
    s.dataUsed += static_cast<int>(count);
}

// A full log drops further entries. The entry is copied here, so a field set afterwards, dataAt
// included, would not reach the log.
void Log(LogEntry entry) {
    SharedState& s = Shared();
    if (s.logCount < kMaxLog) s.log[s.logCount++] = entry;
}

LogEntry Entry(Call call, int fd, File file) {
    LogEntry e{};
    e.call = call;
    e.fd = fd;
    e.onRecordFile = file == File::Record;
    e.onUndoFile = file == File::Undo;
    e.onDirectory = IsDirectoryFd(fd);
    // Zero would read as F_RDLCK on Linux.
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

// Logs a call that was not failed on purpose. errno is read first and put back last, so the
// program sees what the real call left; it is recorded only for a negative result, since a success
// may leave an old errno standing.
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
    // In the order of Call: a new value there needs its name at the same place here.
    static const char* const names[] = {"open",  "close", "pread", "pwrite", "fdatasync",     "fsync",
                                        "ftruncate", "fcntl", "fstat", "unlink", "closing screen", "fsetxattr", "fremovexattr"};
    return names[static_cast<int>(call)];
}

SharedState& Shared() {
    static SharedState* state = [] {
        // MAP_SHARED keeps parent and child on the same pages after a fork. If the first call came
        // in a child, the parent would never see that mapping.
        void* p = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        return new (p) SharedState{};
    }();
    return *state;
}

// Belongs before the fork: the descriptor tables are ordinary memory, so a reset in the parent
// does not reach a child already running.
void ResetWraps() {
    SharedState& s = Shared();
    s = SharedState{};
    for (File& f : fdFiles) f = File::Other;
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
    File file = FileOf(path);
    LogEntry entry = Entry(Call::Open, -1, file);
    // An open has no offset, so the field carries its flags.
    entry.offset = flags;
    const Fault* f = Planned(Call::Open, file);
    // The real open is skipped, so a planned failure neither creates nor truncates the file.
    if (f != nullptr && f->error != 0) return Inject<int>(entry, f->error);
    KillIf(f, Kill::Before);
    int fd = __real_open(path, flags, mode);
    if (fd >= 0 && fd < 4096) {
        fdFiles[fd] = file;
        directoryFds[static_cast<size_t>(fd)] = (flags & O_DIRECTORY) != 0;
    }
    entry.fd = fd;
    KillIf(f, Kill::After);
    return Logged(entry, fd);
}

int __wrap_close(int fd) {
    File file = FileOf(fd);
    // Taken before the table is cleared, or the entry would lose its onDirectory mark.
    LogEntry entry = Entry(Call::Close, fd, file);
    const Fault* f = Planned(Call::Close, file);
    if (fd >= 0 && fd < 4096) {
        // Cleared before the real close: once the kernel has freed the number, another thread's
        // open may get it, and clearing then would wipe the new label.
        fdFiles[fd] = File::Other;
        directoryFds[static_cast<size_t>(fd)] = false;
    }
    int result = __real_close(fd);  // a failing close still releases the descriptor
    if (f != nullptr && f->error != 0) return Inject<int>(entry, f->error);
    return Logged(entry, result);
}

ssize_t __wrap_pread(int fd, void* buf, size_t count, off_t offset) {
    File file = FileOf(fd);
    LogEntry entry = Entry(Call::Pread, fd, file);
    entry.size = static_cast<long long>(count);
    entry.offset = offset;
    const Fault* f = Planned(Call::Pread, file);
    KillIf(f, Kill::Before);
    if (f != nullptr && f->error != 0)
        return Inject<ssize_t>(entry, f->error);
    return Logged(entry, __real_pread(fd, buf, count, offset));
}

ssize_t __wrap_pwrite(int fd, const void* buf, size_t count, off_t offset) {
    File file = FileOf(fd);
    LogEntry entry = Entry(Call::Pwrite, fd, file);
    entry.size = static_cast<long long>(count);
    entry.offset = offset;
    const Fault* f = Planned(Call::Pwrite, file);
    if (f != nullptr && f->error != 0) return Inject<ssize_t>(entry, f->error);
    KillIf(f, Kill::Before);
    // With shortTo 10 and a count of 100, 10 bytes are written and 10 is returned, while
    // entry.size still says 100. A count already within the limit goes through unmarked. Together
    // with Kill::After this leaves a torn write in the file.
    if (f != nullptr && f->shortTo >= 0 && count > static_cast<size_t>(f->shortTo)) {
        entry.injected = true;
        count = static_cast<size_t>(f->shortTo);
        if (count == 0 && f->kill == Kill::No) return Logged<ssize_t>(entry, 0);
    }
    ssize_t result = count > 0 ? __real_pwrite(fd, buf, count, offset) : 0;
    // Kept before the kill below, so the bytes survive in shared memory even though a run killed
    // there logs no entry for this write.
    if (result > 0 && file != File::Other) KeepData(entry, buf, static_cast<size_t>(result));
    KillIf(f, Kill::After);
    return Logged(entry, result);
}

int __wrap_fdatasync(int fd) {
    // Only the two sync wrappers map a directory descriptor to File::Directory, so a fault planned
    // for that file can hit nothing but fsync and fdatasync.
    File file = IsDirectoryFd(fd) ? File::Directory : FileOf(fd);
    LogEntry entry = Entry(Call::Fdatasync, fd, file);
    const Fault* f = Planned(Call::Fdatasync, file);
    KillIf(f, Kill::Before);
    if (f != nullptr && f->error != 0)
        return Inject<int>(entry, f->error);
    return Logged(entry, __real_fdatasync(fd));
}

int __wrap_fsync(int fd) {
    File file = IsDirectoryFd(fd) ? File::Directory : FileOf(fd);
    LogEntry entry = Entry(Call::Fsync, fd, file);
    const Fault* f = Planned(Call::Fsync, file);
    KillIf(f, Kill::Before);
    if (f != nullptr && f->error != 0)
        return Inject<int>(entry, f->error);
    return Logged(entry, __real_fsync(fd));
}

int __wrap_ftruncate(int fd, off_t length) {
    File file = FileOf(fd);
    LogEntry entry = Entry(Call::Ftruncate, fd, file);
    entry.size = length;
    const Fault* f = Planned(Call::Ftruncate, file);
    KillIf(f, Kill::Before);
    if (f != nullptr && f->error != 0)
        return Inject<int>(entry, f->error);
    return Logged(entry, __real_ftruncate(fd, length));
}

int __wrap_fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    File file = FileOf(fd);
    LogEntry entry = Entry(Call::Fcntl, fd, file);
    entry.offset = cmd;
    bool lockCommand = cmd == F_SETLK || cmd == F_SETLKW || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW ||
                       cmd == F_GETLK || cmd == F_OFD_GETLK;
    // Read before the call, because F_GETLK overwrites l_type with its answer; the log holds the
    // type asked for.
    if (lockCommand && arg != nullptr) entry.lockType = static_cast<struct flock*>(arg)->l_type;
    const Fault* f = Planned(Call::Fcntl, file);
    KillIf(f, Kill::Before);
    if (f != nullptr && f->error != 0)
        return Inject<int>(entry, f->error);
    return Logged(entry, __real_fcntl(fd, cmd, arg));
}

int __wrap_fstat(int fd, struct stat* st) {
    File file = FileOf(fd);
    LogEntry entry = Entry(Call::Fstat, fd, file);
    const Fault* f = Planned(Call::Fstat, file);
    KillIf(f, Kill::Before);
    if (f != nullptr && f->error != 0)
        return Inject<int>(entry, f->error);
    return Logged(entry, __real_fstat(fd, st));
}

int __wrap_unlink(const char* path) {
    File file = FileOf(path);
    LogEntry entry = Entry(Call::Unlink, -1, file);
    const Fault* f = Planned(Call::Unlink, file);
    KillIf(f, Kill::Before);
    if (f != nullptr && f->error != 0) return Inject<int>(entry, f->error);
    int result = __real_unlink(path);
    // The name is already gone at this point, but the log has no entry for the unlink.
    KillIf(f, Kill::After);
    return Logged(entry, result);
}

int __wrap_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    File file = FileOf(fd);
    LogEntry entry = Entry(Call::Fsetxattr, fd, file);
    entry.size = static_cast<long long>(size);
    const Fault* f = Planned(Call::Fsetxattr, file);
    KillIf(f, Kill::Before);
    if (f != nullptr && f->error != 0) return Inject<int>(entry, f->error);
    int result = __real_fsetxattr(fd, name, value, size, flags);
    // An attribute is set whole or not at all, so success means all size bytes are kept.
    if (result == 0 && file != File::Other) KeepData(entry, value, size);
    return Logged(entry, result);
}

int __wrap_fremovexattr(int fd, const char* name) {
    File file = FileOf(fd);
    LogEntry entry = Entry(Call::Fremovexattr, fd, file);
    const Fault* f = Planned(Call::Fremovexattr, file);
    KillIf(f, Kill::Before);
    if (f != nullptr && f->error != 0) return Inject<int>(entry, f->error);
    return Logged(entry, __real_fremovexattr(fd, name));
}

[[noreturn]] void __wrap__Z17ShowClosingScreenv() {
    // Logged first because the real function does not return. The entry's place in the log shows
    // which calls came before the closing screen.
    Log(Entry(Call::ClosingScreen, -1, File::Other));
    __real__Z17ShowClosingScreenv();
}

}  // extern "C"
