// A telnet caller's connection as the kernel keeps it: echo sent at once,
// a caller who vanishes found out, and a caller who has stopped sending
// told apart from one who is only slow to read.
#pragma once

// Sets a TCP connection up for an interactive caller: no delay for small
// writes (a key's echo is not held back for the caller's acknowledgement)
// and keepalive probes, so that a caller whose machine or link vanished
// without closing is noticed within minutes. Does nothing to any other
// kind of socket.
void TuneCallerConnection(int fd);

// Waits until the connection fd takes more bytes or signalFd is readable.
// False when the caller has stopped sending (closed its side, or the
// connection failed) and still takes nothing a while later: a caller that
// will neither type nor read again.
bool WaitToSend(int fd, int signalFd);
