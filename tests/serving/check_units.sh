#!/usr/bin/env bash
# The systemd units of contrib/ and contrib/sshd/ checked offline (no systemd runs here as the
# first process, so they cannot be started): `systemd-analyze verify` finds
# nothing to say about them, and each service's exposure in
# `systemd-analyze security --offline=true` is printed and held at 2.0 or
# lower. The units are checked as shipped, but for the programs' paths:
# ExecStart names the built sbl, or the built sbl-read beside it
# (sbl-deliver.service).
#   tests/serving/check_units.sh contrib build/sbl
set -uo pipefail
contrib=$1 binary=$(realpath "$2")
limit=2.0
command -v systemd-analyze > /dev/null || { echo "skipped: no systemd-analyze (Debian's systemd)"; exit 77; }
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
for unit in "$contrib"/*.service "$contrib"/*.socket "$contrib"/sshd/*.service "$contrib"/sshd/*.socket; do
    sed -e "s#^ExecStart=/usr/local/bin/sbl\$#ExecStart=$binary#" \
        -e "s#^ExecStart=/usr/local/bin/sbl-read #ExecStart=$(dirname "$binary")/sbl-read #" "$unit" > "$work/$(basename "$unit")"
done
failed=0
cd "$work" || exit 1
# A unit whose program is not installed here is left out of verify, which
# would only say so (the tests' packages bring websockify).
units=()
for unit in *.socket *.service; do
    program=$(sed -n 's/^ExecStart=-\{0,1\}\([^ ]*\).*/\1/p' "$unit")
    if [ -n "$program" ] && [ ! -x "$program" ]; then
        echo "#       $unit left out of verify: $program is not installed"
    else
        units+=("./$unit")
    fi
done
said=$(systemd-analyze verify --man=no "${units[@]}" 2>&1)
if [ $? -eq 0 ] && [ -z "$said" ]; then
    echo "ok      systemd-analyze verify: nothing to say about ${units[*]#./}"
else
    echo "FAILED  systemd-analyze verify:"; echo "$said"; failed=1
fi
for unit in ./*.service; do
    report=$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1)
    exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<< "$report")
    name=$(basename "$unit")
    if [ -n "$exposure" ] && awk -v e="$exposure" -v l="$limit" 'BEGIN { exit !(e <= l) }'; then
        echo "ok      $name: exposure $exposure (at most $limit)"
    else
        echo "FAILED  $name: exposure ${exposure:-unknown}, more than $limit"
        grep '✗' <<< "$report"
        failed=1
    fi
done
exit $failed
