#include "console/link/tty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

struct TtyState {
    termios savedSettings;
    bool saved = false;  // savedSettings hold the settings found
};

TtyState tty;

}  // namespace

bool SameTerminal(int a, int b) {
    struct stat sa, sb;
    if (fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) && sa.st_rdev == sb.st_rdev) return true;
    // A descriptor opened on /dev/tty keeps that device's own number: it is
    // the same terminal as the other when both are this session's
    // controlling terminal.
    pid_t session = tcgetsid(a);
    return session != -1 && session == tcgetsid(b);
}

int OpenOwnWriter(int fd) {
    const char* name = ttyname(fd);
    int own = name != nullptr ? open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (own < 0) {
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        own = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    return own >= 0 ? own : fd;
}

bool IsConnection(int inFd, int outFd) {
    struct stat in, out;
    int type = 0;
    socklen_t length = sizeof type;
    return fstat(inFd, &in) == 0 && S_ISSOCK(in.st_mode) && fstat(outFd, &out) == 0 &&
           in.st_dev == out.st_dev && in.st_ino == out.st_ino &&
           getsockopt(inFd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

bool EnterRawModeOn(int fd) {
    if (!tty.saved && tcgetattr(fd, &tty.savedSettings) != 0) return false;
    tty.saved = true;
    termios raw = tty.savedSettings;
    raw.c_iflag &= ~(BRKINT    // a break condition is no signal
                     | ICRNL   // CR arrives as CR, not LF
                     | INLCR   // LF arrives as LF
                     | IGNCR   // CR is not dropped
                     | INPCK   // no parity checking
                     | ISTRIP  // all eight bits of every byte
                     | IXON);  // Ctrl-S and Ctrl-Q are keys, not flow control
    raw.c_oflag &= ~OPOST;     // bytes go out as sent: LF does not add a CR
    raw.c_cflag |= CS8;        // eight-bit characters
    raw.c_lflag &= ~(ECHO      // keys are not echoed: the program draws them
                     | ICANON  // bytes arrive at once, not a line at a time
                     | IEXTEN  // Ctrl-V is a key
                     | ISIG);  // Ctrl-C, Ctrl-Z and Ctrl-\ are keys, not signals
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &raw) == 0;
}

void RestoreTerminalSettings(int fd) {
    if (tty.saved) tcsetattr(fd, TCSANOW, &tty.savedSettings);
}

void TerminalWindowSize(int fd, int& rows, int& columns) {
    winsize ws;
    std::memset(&ws, 0, sizeof ws);
    if (fd >= 0 && ioctl(fd, TIOCGWINSZ, &ws) == 0) {
        rows = ws.ws_row;
        columns = ws.ws_col;
    } else {
        rows = 0;
        columns = 0;
    }
}

void ResetTty() { tty = TtyState{}; }
