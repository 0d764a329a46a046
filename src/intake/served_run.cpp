#include "intake/served_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/clock.h"
#include "console/link/idle_limit.h"
#include "console/link/output.h"
#include "console/run_end.h"

namespace {

// The one line of a refusal: on a terminal or a caller's connection, in the
// program's own colours, put back after it.
constexpr const char* kBusyLine = "\x1b[0;1;36mALL LiNES ArE BuSY \x1b[0;35m- \x1b[1;33mCALL AGAiN LaTER!\x1b[m\r\n";
constexpr const char* kNoTerminalLine =
    "sbl: needs a terminal: connect with ssh -t (sftp, scp and commands are not served)\n";

// How long the busy line waits to be read before the connection closes.
constexpr int kRefusalWriteMs = 500;

constexpr int kLongestLines = 100000;

bool IsSocket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A whole number from 0 up, or -1.
long NumberOf(const char* value) {
    if (value == nullptr || *value == '\0') return -1;
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || n < 0 || value[0] == '-' || value[0] == '+' || value[0] == ' ') return -1;
    return n;
}

// Writes text, and on a connection closes our side and waits a little for
// the caller to close theirs, so that the line is read before the close
// (a close with the caller's bytes unread would reset the connection, and
// the line might never be shown).
void SayAndClose(int fd, const char* text) {
    bool socket = IsSocket(fd);
    size_t done = 0;
    int64_t deadline = MonotonicMs() + kRefusalWriteMs;
    WriteAll(fd, socket, text, done, deadline);
    if (!socket) return;
    shutdown(fd, SHUT_WR);
    for (int64_t now = MonotonicMs(); now < deadline; now = MonotonicMs()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(deadline - now)) <= 0) break;
        char drain[512];
        if (recv(fd, drain, sizeof drain, MSG_DONTWAIT) <= 0) break;
    }
}

[[noreturn]] void Refuse(int fd, const char* text) {
    SayAndClose(fd, text);
    std::_Exit(kExitLimit);
}

}  // namespace

int IdleLimitOf(const char* value, bool served) {
    long n = NumberOf(value);
    if (n >= 0) return static_cast<int>(std::min<long>(n, kLongestIdleLimitS));
    return served ? kServedIdleLimitS : 0;
}

bool TakeLine(const char* path, int lines) {
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return false;
    int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    struct stat st;
    // Another account's folder, or one others may write in, counts no line.
    if (fstat(folder, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
        close(folder);
        return false;
    }
    bool taken = false;
    for (int line = 1; line <= lines && !taken; ++line) {
        std::string name = std::to_string(line);
        int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) continue;
        struct stat lock;
        if (fstat(fd, &lock) == 0 && S_ISREG(lock.st_mode) && lock.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0) {
            taken = true;  // held, open, until the process ends: the kernel lets go of it then
        } else {
            close(fd);
        }
    }
    close(folder);
    return taken;
}

void AdmitCaller(int inFd, int outFd) {
    bool ssh = std::getenv("SSH_CONNECTION") != nullptr;
    // sftp, scp, a command or ssh -T: nobody to show a question to, and a
    // client that may wait for an answer of its own. Nothing is read.
    if (ssh && isatty(inFd) != 1) {
        // On standard error, which sshd passes on to the client beside the
        // data (standard output may be what a transfer reads its protocol from).
        size_t done = 0;
        int err = fcntl(STDERR_FILENO, F_GETFD) >= 0 ? STDERR_FILENO : outFd;
        WriteAll(err, IsSocket(err), kNoTerminalLine, done, MonotonicMs() + kRefusalWriteMs);
        std::_Exit(kExitLimit);
    }
    SetIdleLimit(IdleLimitOf(std::getenv("SBL_IDLE_LIMIT"), ssh || IsSocket(inFd)));
    long lines = NumberOf(std::getenv("SBL_LINES"));
    if (lines > 0 && !TakeLine(kLinesFolder, lines > kLongestLines ? kLongestLines : static_cast<int>(lines)))
        Refuse(outFd, kBusyLine);
}
