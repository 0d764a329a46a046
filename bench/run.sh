#!/usr/bin/env bash
# Builds the benchmark programs and prints every figure with its goal beside
# it, one line each: figure, value, goal, met or missed. Asserts nothing.
#
#   bench/run.sh [BUILD]   BUILD: the program's build folder (default build);
#                          without a built sbl there, the benchmark's own is used.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-build}
[[ $build = /* ]] || build="$root/$build"
bench_build="$root/build-bench"

# What the benchmark needs from Debian: strace to split the output into
# frames and count system calls, Google Benchmark, ncurses for the peer,
# GNU time for the reader's peak memory, libxlsxwriter for its workbooks.
missing=()
command -v strace > /dev/null || missing+=(strace)
command -v python3 > /dev/null || missing+=(python3)
[ -e /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
[ -e /usr/include/curses.h ] || missing+=(libncurses-dev)
[ -x /usr/bin/time ] || missing+=(time)  # the reader's peak memory
[ -e /usr/include/xlsxwriter.h ] || missing+=(libxlsxwriter-dev)  # the reader's --xlsx
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ]; then
        apt-get update -qq && apt-get install -y -qq "${missing[@]}" > /dev/null
    else
        echo "bench needs the Debian packages: ${missing[*]}" >&2
        exit 1
    fi
fi

# A folder configured from elsewhere (the benchmarks once were a project of
# their own) is configured again from the start.
grep -qsx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$bench_build/CMakeCache.txt" || rm -rf "$bench_build"
mkdir -p "$bench_build"
if ! { cmake -S "$root" -B "$bench_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSBL_TESTS=OFF -DSBL_BENCH=ON &&
       cmake --build "$bench_build" -j "$(nproc)"; } > "$bench_build/build.log" 2>&1; then
    cat "$bench_build/build.log" >&2
    exit 1
fi

program="$build/sbl"
[ -x "$program" ] || program="$bench_build/sbl"
# socat splits its EXEC command at blanks (and its addresses at commas and
# colons): the benchmarks start sbl by a link at a path free of them.
links=$(mktemp -d /tmp/sbl-bench-bin.XXXXXX)
trap 'rm -rf "$links"' EXIT
ln -s "$program" "$links/sbl"
program="$links/sbl"
python3 "$here/measure.py" "$program" "$bench_build"

# The web page's figures (web_bench.mjs), where make web has built it and
# node, chromium, socat and websockify are installed (it says which are not).
if [ -f "$build/web/index.html" ] && command -v node > /dev/null; then
    SBL="$program" SBL_WEB="$build/web" SBL_NPM="$build/web-npm" node "$here/web_bench.mjs"
else
    echo "web page figures skipped: $build/web not built (make web) or node not installed"
fi
