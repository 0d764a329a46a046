#!/usr/bin/env bash
# One whole run of the program under valgrind's memcheck without a terminal
# (answers redirected from a file, no controlling terminal), and one on a
# pseudo-terminal with the answers typed. Fails on any memcheck error or leak,
# an exit code other than 0, or an APP.TXT that is not the one record.
# usage: tests/valgrind/run.sh BINARY
set -euo pipefail
binary=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
tmp=$(mktemp -d /tmp/sbl-valgrind.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

memcheck=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full)

# check NAME CODE: the exit code of the run in $tmp/NAME, then its APP.TXT.
check() {
    local name=$1 code=$2
    if [[ $code -ne 0 ]]; then
        echo "valgrind $name: FAILED, exit code $code"
        cat "$tmp/$name/memcheck.log"
        return 1
    fi
    if ! cmp -s "$tmp/expected" "$tmp/$name/APP.TXT"; then
        echo "valgrind $name: FAILED, APP.TXT is not the record typed"
        od -c "$tmp/$name/APP.TXT" | head -20
        return 1
    fi
    echo "valgrind $name: ok, $(grep -m1 -o 'ERROR SUMMARY: [0-9]* errors' "$tmp/$name/memcheck.log"), one record"
}

# Without a terminal: eight answer lines and one byte for the closing screen's key.
mkdir "$tmp/headless"
printf 'Zero Cool\r\nDade Murphy\n18\r\n555-0199\r\n1 Main St\r\nApt 2\r\nnone\r\nCODER\r\nq' >"$tmp/headless/answers"

# The record these answers make, from a run without valgrind (the fault and
# end-to-end tests check its bytes against the record's format).
mkdir "$tmp/plain"
(cd "$tmp/plain" && setsid -w "$binary" <"$tmp/headless/answers" >/dev/null) ||
    { echo "valgrind: FAILED, the run without valgrind did not end with exit code 0"; exit 1; }
cp "$tmp/plain/APP.TXT" "$tmp/expected"
code=0
(cd "$tmp/headless" && setsid -w "${memcheck[@]}" --log-file=memcheck.log "$binary" <answers >stdout) || code=$?
[[ ! -s "$tmp/headless/stdout" ]] || { echo "valgrind headless: FAILED, it wrote to stdout:"; cat "$tmp/headless/stdout"; code=1; }
check headless "$code"

# On a pseudo-terminal: the same answers typed ahead in one go, with a
# Backspace and cursor keys among them and two answers in a bracketed paste,
# then a key for the closing screen.
mkdir "$tmp/terminal"
printf 'Zero Coox\x7fl\rDade Murphx\x1b[Dy\x1b[F\x1b[C\x08\r18\r555-0199\r'\
'\x1b[200~1 Main St\rApt 2\r\x1b[201~none\rCODER\rq' >"$tmp/terminal/typed"
code=0
(cd "$tmp/terminal" && TERM=xterm-256color LC_ALL=C.UTF-8 python3 "$here/pty_run.py" typed 300 \
    "${memcheck[@]}" --log-file=memcheck.log "$binary") || code=$?
check terminal "$code"
