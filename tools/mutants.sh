#!/usr/bin/env bash
# A mutation check of the output, signal and commit paths, run by hand: each
# mutant below changes one line of the program, in a copy of the tree; the
# copy is built and the tests run; a mutant the tests do not catch survives.
# Prints one line per mutant and "N caught, N survived"; exits 1 when any
# survived (or could no longer be applied: its line has changed).
#
#   tools/mutants.sh [--all] [NAME...]
#     --all   run the whole suite for every mutant (default: all but the
#             minute-long lock waits, which only the lock wait's mutant needs;
#             that one takes six minutes to be caught, as its test gives up)
#     NAME    only the mutants named
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
all=false
if [[ ${1:-} == --all ]]; then
    all=true
    shift
fi

# name | file | the line as it stands (exactly once in the file) | the line mutated | tests (ctest -R), or empty
mutants=(
  "cut-rest-not-first|src/console/link/terminal.cpp|        out.insert(0, TakeCutShort());|        out += TakeCutShort();|"
  "cut-rest-not-kept|src/console/link/terminal.cpp|            if (done > 0) KeepCutShort(RestOfUnit(text, done, term.telnet, term.render.utf8));|            if (false) KeepCutShort(RestOfUnit(text, done, term.telnet, term.render.utf8));|"
  "cut-iac-not-completed|src/console/link/output.cpp|        if (iacs % 2 == 1) return std::string(1, static_cast<char>(kTelnetIac));|        if (iacs % 2 == 2) return std::string(1, static_cast<char>(kTelnetIac));|"
  "write-ignores-termination|src/console/link/output.cpp|        if (deadline == kNoDeadline && TerminatingSignal() != 0) return WriteEnd::Terminated;|        if (false) return WriteEnd::Terminated;|"
  "partial-write-lost|src/console/link/output.cpp|            done += static_cast<size_t>(n);|            done = static_cast<size_t>(n);|"
  "sigint-terminates|src/base/signals.cpp|        signals.breakSignal = 1;|        signals.terminateSignal = sig;|"
  "signals-restart-calls|src/base/signals.cpp|    sa.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns EINTR|    sa.sa_flags = SA_RESTART;|HeldLock.HeldPastTheWait"
  "termination-ignored-at-waits|src/console/link/terminal.cpp|    if (TerminatingSignal() != 0) EndBySignal(TerminatingSignal());|    if (false) EndBySignal(TerminatingSignal());|"
  "stop-ignored|src/console/link/terminal.cpp|    if (TakeSignal(SignalFlag::Stop)) {|    if (false) {|"
  "record-at-the-end|src/store/record_store.cpp|    recordFile.writePosition = end.position;|    recordFile.writePosition = static_cast<long long>(undo.length);|"
  "record-not-synced|src/store/record_store.cpp|    if (fdatasync(recordFile.fd) != 0 && errno != EINVAL)  // EINVAL: a file that cannot be synced|    if (false)|"
  "undo-record-left|src/store/undo.cpp|    if (place == UndoPlace::Folder) unlink(kUndoFileName);|    (void)0;|"
)

work=$(mktemp -d /tmp/sbl-mutants.XXXXXX)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree"
# The tree as it stands, without build folders.
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$tree")
build="$work/build"
cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$work/configure.log"
cmake --build "$build" -j 4 > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
(cd "$build" && ctest -j 4 -E HeldLock > "$work/unmutated.log" 2>&1) || {
    echo "the tests fail without a mutant: see $work/unmutated.log"
    trap - EXIT
    exit 1
}

caught=0
survived=0
for entry in "${mutants[@]}"; do
    IFS='|' read -r name file line mutated tests <<< "$entry"
    if [[ $# -gt 0 ]] && [[ " $* " != *" $name "* ]]; then continue; fi
    cp "$tree/$file" "$work/original"
    if ! python3 - "$tree/$file" "$line" "$mutated" <<'EOF'
import sys
path, line, mutated = sys.argv[1:4]
text = open(path, encoding="latin-1").read()
if text.count(line + "\n") != 1:
    sys.exit(1)
open(path, "w", encoding="latin-1").write(text.replace(line + "\n", mutated + "\n"))
EOF
    then
        echo "$name: NOT APPLIED, the line is no longer in $file once"
        survived=$((survived + 1))
        continue
    fi
    if ! cmake --build "$build" -j 4 > "$work/$name.build.log" 2>&1; then
        verdict="caught (the build fails)"
    else
        # A mutant may hold a run up: a minute is more than any test here
        # takes but the lock waits.
        if [[ -n $tests ]] && ! $all; then
            selection=(-R "$tests" --timeout 150)
        elif $all; then
            selection=()
        else
            selection=(-E HeldLock --timeout 60)
        fi
        if (cd "$build" && ctest -j 4 "${selection[@]}" > "$work/$name.log" 2>&1); then
            verdict="SURVIVED"
        else
            failing=$(grep -c -E '\*\*\*Failed|\*\*\*Timeout|\*\*\*Exception|Failed +[0-9.]+ sec' "$work/$name.log" || true)
            verdict="caught ($failing failing)"
        fi
    fi
    cp "$work/original" "$tree/$file"
    echo "$name ($file): $verdict"
    if [[ $verdict == SURVIVED ]]; then survived=$((survived + 1)); else caught=$((caught + 1)); fi
done
echo "$caught caught, $survived survived"
[[ $survived -eq 0 ]]
