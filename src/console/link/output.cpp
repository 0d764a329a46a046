#include "console/link/output.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/clock.h"
#include "base/signals.h"
#include "console/link/socket_options.h"
#include "console/link/telnet.h"

namespace {

std::string cutShort;  // the rest of the sequence or character a frame was abandoned in

// Waits until fd takes more bytes: for at most leftMs milliseconds, or
// without a limit (-1) until a signal arrives. False when fd is a caller's
// connection that has stopped both sending and taking what is sent.
bool WaitToWrite(int fd, bool socket, int64_t leftMs) {
    if (leftMs >= 0) {
        pollfd out = {fd, POLLOUT, 0};
        poll(&out, 1, static_cast<int>(leftMs));
        return true;
    }
    if (socket) {
        bool taking = WaitToSend(fd, SignalWakeFd());
        DrainSignalWake();
        return taking;
    }
    pollfd fds[2] = {{fd, POLLOUT, 0}, {SignalWakeFd(), POLLIN, 0}};
    int n = poll(fds, SignalWakeFd() >= 0 ? 2 : 1, -1);
    if (n > 0 && (fds[1].revents & POLLIN)) DrainSignalWake();
    return true;
}

}  // namespace

ssize_t WriteSome(int fd, bool socket, const char* data, size_t size) {
    if (socket) return send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    return write(fd, data, size);
}

WriteEnd WriteAll(int fd, bool socket, std::string_view text, size_t& done, int64_t deadline, int stallMs) {
    int64_t lastProgress = stallMs >= 0 ? MonotonicMs() : 0;
    while (done < text.size()) {
        if (deadline == kNoDeadline && TerminatingSignal() != 0) return WriteEnd::Terminated;
        ssize_t n = WriteSome(fd, socket, text.data() + done, text.size() - done);
        int error = errno;
        if (n > 0) {
            done += static_cast<size_t>(n);
            if (stallMs >= 0) lastProgress = MonotonicMs();
            continue;
        }
        int64_t left = deadline == kNoDeadline ? -1 : deadline - MonotonicMs();
        if (n < 0 && (error == EINTR || error == EAGAIN) && (deadline == kNoDeadline || left > 0)) {
            if (error != EAGAIN) continue;
            bool taking;
            if (deadline == kNoDeadline && stallMs >= 0) {
                int64_t stalled = MonotonicMs() - lastProgress;
                if (stalled >= stallMs) return WriteEnd::Failed;
                // The timer's SIGALRM wakes the wait, which watches the signals.
                WakeAfterMs(stallMs - stalled);
                taking = WaitToWrite(fd, socket, -1);
                WakeAfterMs(0);
            } else {
                taking = WaitToWrite(fd, socket, left);
            }
            if (!taking) return WriteEnd::Failed;
            continue;
        }
        return WriteEnd::Failed;
    }
    return WriteEnd::Done;
}

std::string RestOfUnit(std::string_view text, size_t done, bool telnet, bool utf8) {
    if (telnet) {
        size_t iacs = 0;  // every IAC of the data is doubled: an odd run ends inside a pair
        while (iacs < done && static_cast<unsigned char>(text[done - 1 - iacs]) == kTelnetIac) ++iacs;
        if (iacs % 2 == 1) return std::string(1, static_cast<char>(kTelnetIac));
        if (text[done - 1] == '\r' && done < text.size() && text[done] == '\0') return std::string(1, '\0');
    }
    size_t end = done;
    size_t esc = text.rfind('\x1b', done - 1);
    bool inSequence = esc != std::string_view::npos;
    for (size_t i = esc + 2; inSequence && i < done; ++i)
        if (text[i] >= 0x40 && text[i] <= 0x7E) inSequence = false;  // it has ended already
    if (inSequence) {
        end = std::max(done, esc + 2);
        while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
        if (end < text.size()) ++end;
    } else if (utf8) {
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(done, end - done));
}

void KeepCutShort(std::string rest) { cutShort = std::move(rest); }

std::string TakeCutShort() {
    std::string rest;
    rest.swap(cutShort);
    return rest;
}

void ResetOutput() { cutShort.clear(); }
