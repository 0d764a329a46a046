#!/usr/bin/env bash
# Builds the fuzz targets into build-fuzz and runs each for a bounded time
# (FUZZ_SECONDS, 60 by default) from its seed corpus in tests/fuzz/corpus.
# Fails when any target crashes, leaks, hangs or fails a check; the input
# that did it is kept in build-fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${FUZZ_SECONDS:-60}
build=build-fuzz
cxx=${FUZZ_CXX:-$(command -v clang++ || command -v clang++-14)}

# target and the longest input worth trying
targets=(line_editor:2048 redirected_input:10000 write_position:1024 render:4096 record_parser:4096 telnet:2048 probe_answer:256)

# A folder configured from elsewhere (the fuzz targets once were a project
# of their own) is configured again from the start.
grep -qsx "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" "$build/CMakeCache.txt" || rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSBL_TESTS=OFF -DSBL_FUZZ=ON \
    ${EXTRA_CMAKE_FLAGS:-} >/dev/null
names=()
for entry in "${targets[@]}"; do names+=("fuzz_${entry%%:*}"); done
cmake --build "$build" -j "$(nproc)" --target "${names[@]}" >/dev/null
mkdir -p "$build/artifacts"

failed=0
for entry in "${targets[@]}"; do
    name=${entry%%:*}
    max_len=${entry##*:}
    work="$build/corpus/$name"   # what the fuzzer finds goes here, not into the seeds
    log="$build/$name.log"
    mkdir -p "$work"
    if "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
        "$work" "tests/fuzz/corpus/$name" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
        echo "fuzz $name: ok, $runs runs in ${seconds}s, $cov"
    else
        echo "fuzz $name: FAILED, see $log:"
        grep -m1 -A12 -E '^==[0-9]+==ERROR|check failed|runtime error|terminate called|ALARM|out-of-memory' "$log" || tail -20 "$log"
        failed=1
    fi
done
exit "$failed"
