// Redirected input with no screen anywhere, from a pipe or a socket: what
// sshd gives a request that brings no terminal (a command, sftp, scp). Such
// a run has nobody to show a question to, and its other end may be waiting
// for an answer of ours before it sends anything; input that stays silent
// for a few seconds counts as ended, so the run ends instead of waiting for
// ever. A file, /dev/null or a terminal is read to its end as before.
#pragma once
#include <cstdint>

// How long a run without a screen waits for its input to say something.
constexpr int kSilentInputLimitMs = 5000;

// The milliseconds left of that wait, counted from sinceMs (MonotonicMs),
// for input fd: 0 once it has run out, -1 (no limit) when the run has a
// screen or the input is not a pipe or a socket.
int SilenceLeftMs(int fd, bool screenAttached, int64_t sinceMs);
