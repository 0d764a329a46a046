#!/usr/bin/env bash
# Runs the built program inside tmux, a terminal emulator of its own, and
# reads back what that terminal shows: whole runs in 80 x 25 and 132 x 43,
# a window too small and then enlarged, resizes in the middle of a run, the
# colours with the clock frozen at noon, APP.TXT and the shell's terminal
# settings afterwards. The last line is "N passed, N failed".
# usage: tests/tmux/run.sh BINARY
set -euo pipefail
if [[ $# -ne 1 ]]; then
    echo "usage: $0 BINARY" >&2
    exit 2
fi
binary=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
command -v tmux >/dev/null || { echo "tmux is not installed"; echo "0 passed, 1 failed"; exit 1; }

tmp=$(mktemp -d /tmp/sbl-tmux.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# A clock that always reads 12:00:00.00 (with TZ=UTC), so that every colour
# the program picks follows from its random source alone. Only the wall
# clock is frozen: the monotonic clock behind the pauses keeps running.
cat >"$tmp/noon.c" <<'EOF'
#define _GNU_SOURCE
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

int clock_gettime(clockid_t id, struct timespec *ts) {
    if (id == CLOCK_REALTIME) {
        ts->tv_sec = 12 * 3600;
        ts->tv_nsec = 0;
        return 0;
    }
    return (int)syscall(SYS_clock_gettime, id, ts);
}

int gettimeofday(struct timeval *tv, void *tz) {
    (void)tz;
    tv->tv_sec = 12 * 3600;
    tv->tv_usec = 0;
    return 0;
}

time_t time(time_t *t) {
    if (t) *t = 12 * 3600;
    return 12 * 3600;
}
EOF
cc -shared -fPIC -O2 -o "$tmp/noon.so" "$tmp/noon.c"

python3 "$here/screen_checks.py" "$binary" "$tmp/noon.so" "$tmp"
