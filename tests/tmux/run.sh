#!/usr/bin/env bash
# Runs the built program inside tmux, a terminal emulator of its own, and
# reads back what that terminal shows: whole runs in 80 x 25, 80 x 24 and
# 132 x 43, a window too small and then enlarged, resizes in the middle of a
# run, a fault reported while the window is too small, the colours with the
# clock frozen at noon, APP.TXT and the shell's terminal settings afterwards,
# what a dropped connection leaves the caller's terminal, and a run inside
# GNU screen. The last line is "N passed, N failed".
# usage: tests/tmux/run.sh BINARY
# Needs tmux, and Debian's screen package for the GNU screen run: as root,
# this script installs screen when it is missing.
set -euo pipefail
if [[ $# -ne 1 ]]; then
    echo "usage: $0 BINARY" >&2
    exit 2
fi
binary=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
command -v tmux >/dev/null || { echo "tmux is not installed"; echo "0 passed, 1 failed"; exit 1; }

if ! command -v screen >/dev/null && [[ $(id -u) -eq 0 ]]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y screen >/dev/null 2>&1 ||
        { apt-get update >/dev/null 2>&1 && apt-get install -y screen >/dev/null 2>&1; } ||
        echo "# screen could not be installed"
fi

tmp=$(mktemp -d /tmp/sbl-tmux.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# A clock that always reads 12:00:00.00 (with TZ=UTC), so that every colour
# the program picks follows from its random source alone. Only the wall
# clock is frozen: the monotonic clock behind the pauses keeps running.
cc -shared -fPIC -O2 -o "$tmp/noon.so" "$here/noon_clock.c"

python3 "$here/screen_checks.py" "$binary" "$tmp/noon.so" "$tmp"
