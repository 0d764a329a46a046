#!/usr/bin/env bash
# Makes docs/question-screen.png and docs/closing-screen.png from a real run:
# the program runs in an 80 x 25 tmux window with 24-bit colour, answers are
# typed with send-keys, and capture-pane -e of the eighth question and of the
# closing screen is drawn cell by cell with the VGA console font by
# tools/render_screen.py. The clock is frozen at noon (as in the tmux tests),
# so the banner, prompt and credit colours come out the same every time.
# usage: tools/screenshots.sh [BINARY]   (default build/sbl; run `make build` first)
set -euo pipefail
root=$(realpath "$(dirname "$0")/..")
binary=$(realpath "${1:-$root/build/sbl}")
[[ -x $binary ]] || { echo "no program at $binary: run make build first" >&2; exit 1; }

tmp=$(mktemp -d /tmp/sbl-shots.XXXXXX)
socket="sbl-shots-$$"
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true; rm -rf "$tmp"' EXIT

command -v tmux >/dev/null || { apt-get update -qq && apt-get install -y -qq tmux; }

# The VGA font from Debian's console-setup-linux, unpacked here rather than
# installed, unless the system already has it.
font=/usr/share/consolefonts/Uni2-VGA16.psf.gz
if [[ ! -f $font ]]; then
    (cd "$tmp" && { apt-get download console-setup-linux >/dev/null 2>&1 ||
                    { apt-get update -qq && apt-get download console-setup-linux >/dev/null; }; })
    dpkg-deb -x "$tmp"/console-setup-linux_*.deb "$tmp/pkg"
    font="$tmp/pkg/usr/share/consolefonts/Uni2-VGA16.psf.gz"
fi

cc -shared -fPIC -O2 -o "$tmp/noon.so" "$(dirname "$0")/../tests/tmux/noon_clock.c"

mkdir "$tmp/run"
env -u TMUX -u NO_COLOR LANG=C.UTF-8 SHELL=/bin/sh TERM="${TERM:-xterm}" \
    tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 -c "$tmp/run" \
    "env LD_PRELOAD=$tmp/noon.so TZ=UTC COLORTERM=truecolor '$binary'; exec sleep 100000"

# wait_for ROW TEXT: until row ROW of the window (1-based) reads TEXT.
wait_for() {
    local i
    for ((i = 0; i < 600; i++)); do
        [[ $(tmux_ capture-pane -p | sed -n "$1p" | sed 's/ *$//') == "$2" ]] && return 0
        sleep 0.1
    done
    echo "row $1 never showed '$2'" >&2
    exit 1
}

answers=("Zero Cool" "Dade Murphy" "18" "555-0199" "1 Main St" "Apt 2" "none")
prompts=("HANDLE:" "NAME:" "AGE:" "PHONE:" "ADDRESS:" "ADD2:" "GROUPS:")
rows=(5 5 5 5 5 6 5)
for i in "${!answers[@]}"; do
    wait_for "${rows[$i]}" "${prompts[$i]}"
    tmux_ send-keys -l "${answers[$i]}"
    tmux_ send-keys Enter
done
wait_for 6 "POSiTiON:"
tmux_ send-keys -l "CODER"
wait_for 6 "POSiTiON:CODER"
mkdir -p "$root/docs"
tmux_ capture-pane -p -e >"$tmp/question.txt"
read -r cy cx < <(tmux_ display-message -p '#{cursor_y} #{cursor_x}')
python3 "$root/tools/render_screen.py" "$font" "$tmp/question.txt" "$root/docs/question-screen.png" \
    $((cy + 1)) $((cx + 1))

tmux_ send-keys Enter
# The key prompt comes after the last sweep: every line has its final colour.
wait_for 13 "                   Press any key to exit this dump!"
tmux_ capture-pane -p -e >"$tmp/closing.txt"
python3 "$root/tools/render_screen.py" "$font" "$tmp/closing.txt" "$root/docs/closing-screen.png"
tmux_ send-keys q
echo "wrote docs/question-screen.png and docs/closing-screen.png"
