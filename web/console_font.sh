#!/usr/bin/env bash
# Prints the path of Debian's VGA console font (Uni2-VGA16, from
# console-setup-linux), unpacked into the folder given, when the system
# lacks it; prints nothing when it cannot be had (the page then uses the
# system's monospace).
set -uo pipefail
font=/usr/share/consolefonts/Uni2-VGA16.psf.gz
dir=$1
if [[ -f $font ]]; then echo "$font"; exit 0; fi
unpacked="$dir/pkg/usr/share/consolefonts/Uni2-VGA16.psf.gz"
if [[ ! -f $unpacked ]]; then
    mkdir -p "$dir" && cd "$dir" || exit 0
    rm -f console-setup-linux_*.deb
    { apt-get download console-setup-linux || { apt-get update -qq && apt-get download console-setup-linux; }; } \
        > /dev/null 2>&1 && dpkg-deb -x console-setup-linux_*.deb pkg 2> /dev/null
    cd - > /dev/null || exit 0
fi
if [[ -f $unpacked ]]; then
    echo "$(cd "$(dirname "$unpacked")" && pwd)/$(basename "$unpacked")"
else
    echo "no VGA console font (console-setup-linux could not be downloaded): the page uses the system's monospace" >&2
fi
