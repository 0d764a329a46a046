#!/usr/bin/env bash
# Runs the built program inside tmux, a terminal emulator of its own, and
# reads back what that terminal shows: whole runs in 80 x 25, 80 x 24 and
# 132 x 43, a window too small and then enlarged, resizes in the middle of a
# run, a fault reported while the window is too small, the colours with the
# clock frozen at noon, APP.TXT and the shell's terminal settings afterwards,
# what a dropped connection leaves the caller's terminal, a run inside GNU
# screen, and the program served to a real telnet client. The last line is
# "N passed, N failed".
# usage: tests/tmux/run.sh BINARY
# Needs tmux, Debian's screen package for the GNU screen run and its
# inetutils-telnet for the telnet runs: as root, this script installs them
# when they are missing; without the telnet client those runs are skipped.
set -euo pipefail
if [[ $# -ne 1 ]]; then
    echo "usage: $0 BINARY" >&2
    exit 2
fi
binary=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
command -v tmux >/dev/null || { echo "tmux is not installed"; echo "0 passed, 1 failed"; exit 1; }
# GNU screen and inetutils-telnet, as root when missing.
"$here/../../tools/test_packages.sh" || true

tmp=$(mktemp -d /tmp/sbl-tmux.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# A clock that always reads 12:00:00.00 (with TZ=UTC), so that every colour
# the program picks follows from its random source alone. Only the wall
# clock is frozen: the monotonic clock behind the pauses keeps running.
cc -shared -fPIC -O2 -o "$tmp/noon.so" "$here/noon_clock.c"

# The telnet runs: the tests' own listener, built here, serving the program
# to inetutils-telnet over the loopback.
listener=()
if command -v inetutils-telnet >/dev/null; then
    c++ -std=c++20 -O2 -o "$tmp/telnet_listener" "$here/../e2e/telnet_listener.cpp"
    listener=("$tmp/telnet_listener")
else
    echo "# skipped: the telnet client runs need Debian's inetutils-telnet, which could not be installed" \
         "(as root: apt-get install inetutils-telnet)"
fi

python3 "$here/screen_checks.py" "$binary" "$tmp/noon.so" "$tmp" "${listener[@]}"
