#include "console/link/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Keepalive: the first probe after two minutes of silence, then four more
// 15 seconds apart; a caller that answers none is gone.
constexpr int kKeepAliveIdleSeconds = 120;
constexpr int kKeepAliveIntervalSeconds = 15;
constexpr int kKeepAliveProbes = 4;

// How long a caller that has stopped sending still gets to take what the
// program sends before it counts as gone.
constexpr int kStoppedCallerWriteMs = 5000;

bool IsTcp(int fd) {
    sockaddr_storage address;
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    return address.ss_family == AF_INET || address.ss_family == AF_INET6;
}

void SetOption(int fd, int level, int name, int value) {
    setsockopt(fd, level, name, &value, sizeof value);  // a setting refused leaves the connection as it was
}

}  // namespace

void TuneCallerConnection(int fd) {
    if (!IsTcp(fd)) return;
    SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
}

bool WaitToSend(int fd, int signalFd) {
    pollfd fds[2] = {{fd, POLLOUT | POLLRDHUP, 0}, {signalFd, POLLIN, 0}};
    nfds_t count = signalFd >= 0 ? 2 : 1;
    int n = poll(fds, count, -1);
    if (n <= 0 || (fds[0].revents & POLLOUT) || !(fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR))) return true;
    // The caller sends no more. Once the end of its input is seen it stays
    // seen, so from here only the time and the signals are waited for.
    fds[0].events = POLLOUT;
    n = poll(fds, count, kStoppedCallerWriteMs);
    return n != 0 && !((fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLOUT));
}
