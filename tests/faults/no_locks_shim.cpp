// Preloaded into the built program (LD_PRELOAD) to make it meet a file
// system whose record locks do not work, as an NFS mount without a lock
// service: every fcntl lock request fails with ENOLCK. Other fcntl commands
// go through.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using FcntlFunction = int (*)(int, int, ...);

bool IsLockCommand(int cmd) {
    return cmd == F_SETLK || cmd == F_SETLKW || cmd == F_GETLK || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW ||
           cmd == F_OFD_GETLK;
}

int Forward(const char* name, int fd, int cmd, void* arg) {
    if (IsLockCommand(cmd)) {
        errno = ENOLCK;
        return -1;
    }
    auto real = reinterpret_cast<FcntlFunction>(dlsym(RTLD_NEXT, name));
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, cmd, arg);
}

}  // namespace

extern "C" int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return Forward("fcntl", fd, cmd, arg);
}

extern "C" int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return Forward("fcntl64", fd, cmd, arg);
}
