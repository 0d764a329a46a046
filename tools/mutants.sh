#!/usr/bin/env bash
# A mutation check of the tests, run by hand: each mutant below changes one
# line of the program, in a copy of the tree; the copy is built and the tests
# that should catch the change are run; a mutant they do not catch survives.
# Prints one line per mutant and "N caught, N survived"; exits 1 when any
# survived (or could no longer be applied: its line has changed). A whole
# pass takes some seven minutes.
#
#   tools/mutants.sh [--all] [NAME...]
#     --all   run the whole suite for every mutant, the minute-long lock waits
#             included (hours for a whole pass)
#     NAME    only the mutants named
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
all=false
if [[ ${1:-} == --all ]]; then
    all=true
    shift
fi

# name | file | the line as it stands (a whole line, exactly once in the file) |
# the line mutated | the tests that should catch it: a ctest -R regex (which
# may hold "|"), or empty for the whole suite but the lock waits. The two
# lines cannot hold a "|".
mutants=(
  # The output (the unit tests of writes and frames cut short, and frames held
  # up by a terminal that does not read): a write cut short and its rest,
  # termination during a write.
  "cut-rest-not-first|src/console/link/terminal.cpp|        out.insert(0, TakeCutShort());|        out += TakeCutShort();|FrameWrite|RestOfUnit|WriteAllTest|BlockedFrame"
  "cut-rest-not-kept|src/console/link/terminal.cpp|            if (done > 0) KeepCutShort(RestOfUnit(text, done, term.telnet, term.render.utf8));|            if (false) KeepCutShort(RestOfUnit(text, done, term.telnet, term.render.utf8));|FrameWrite|RestOfUnit|WriteAllTest|BlockedFrame"
  "cut-iac-not-completed|src/console/link/output.cpp|        if (iacs % 2 == 1) return std::string(1, static_cast<char>(kTelnetIac));|        if (iacs % 2 == 2) return std::string(1, static_cast<char>(kTelnetIac));|FrameWrite|RestOfUnit|WriteAllTest|BlockedFrame"
  "write-ignores-termination|src/console/link/output.cpp|        if (deadline == kNoDeadline && TerminatingSignal() != 0) return WriteEnd::Terminated;|        if (false) return WriteEnd::Terminated;|FrameWrite|RestOfUnit|WriteAllTest|BlockedFrame"
  "partial-write-lost|src/console/link/output.cpp|            done += static_cast<size_t>(n);|            done = static_cast<size_t>(n);|FrameWrite|RestOfUnit|WriteAllTest|BlockedFrame"

  # The signals (the ends of a run by signal, stop and continue, and a signal
  # during the lock wait): Ctrl-C, interrupted calls, termination and a stop
  # at the waits.
  "sigint-terminates|src/base/signals.cpp|        signals.breakSignal = 1;|        signals.terminateSignal = sig;|TelnetStartTest|Ends/ProgramEndTest.*(CtrlC|Sigint)"
  "signals-restart-calls|src/base/signals.cpp|    sa.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns EINTR|    sa.sa_flags = SA_RESTART;|Kinds/HeldLock.EndingSignalWhileWaiting"
  "termination-ignored-at-waits|src/console/link/terminal.cpp|    if (TerminatingSignal() != 0) EndBySignal(TerminatingSignal());|    if (false) EndBySignal(TerminatingSignal());|Signals/BlockedFrameEnd.TerminatingSignal|Ends/ProgramEndTest.*AtQuestion"
  "stop-ignored|src/console/link/terminal.cpp|    if (TakeSignal(SignalFlag::Stop)) {|    if (false) {|StopAndContinue"

  # The commit of a record (whole runs on files of every ending, and the
  # commit's system calls failing as injected): its place, its sync, the undo
  # record.
  "record-at-the-end|src/store/record_store.cpp|    recordFile.writePosition = end.position;|    recordFile.writePosition = static_cast<long long>(undo.length);|Files/WholeRunPosition|Files/WholeRunLineEnd"
  "record-not-synced|src/store/record_store.cpp|    if (fdatasync(recordFile.fd) != 0 && errno != EINVAL)  // EINVAL: a file that cannot be synced|    if (false)|Faults/InjectedFailure|^Injected\."
  "undo-record-left|src/store/undo.cpp|    if (place == UndoPlace::Folder) unlink(kUndoFileName);|    (void)0;|Faults/InjectedFailure|Faults/InjectedSurvived"

  # The line editor (the key scripts of its unit tests): the limit of 255
  # characters in insert and overwrite mode, insert and overwrite, the keys
  # that switch insert off, and the word moves.
  "full-line-refuses-255th|src/console/keys/line_input.cpp|    if ((editor.insert ? editor.text.size() : editor.pos) + chars.size() > kLineLimit) return false;|    if ((editor.insert ? editor.text.size() : editor.pos) + chars.size() >= kLineLimit) return false;|LineInputTest|ReadLineTest"
  "line-grows-past-the-limit|src/console/keys/line_input.cpp|    if ((editor.insert ? editor.text.size() : editor.pos) + chars.size() > kLineLimit) return false;|    if (false) return false;|LineInputTest|ReadLineTest"
  "overwrite-refuses-255th|src/console/keys/line_input.cpp|    if ((editor.insert ? editor.text.size() : editor.pos) + chars.size() > kLineLimit) return false;|    if ((editor.insert ? editor.text.size() : editor.pos + 1) + chars.size() > kLineLimit) return false;|LineInputTest|ReadLineTest"
  "overwrite-limited-by-length|src/console/keys/line_input.cpp|    if ((editor.insert ? editor.text.size() : editor.pos) + chars.size() > kLineLimit) return false;|    if (editor.text.size() + chars.size() > kLineLimit) return false;|LineInputTest|ReadLineTest"
  "insert-limited-by-cursor|src/console/keys/line_input.cpp|    if ((editor.insert ? editor.text.size() : editor.pos) + chars.size() > kLineLimit) return false;|    if (editor.pos + chars.size() > kLineLimit) return false;|LineInputTest|ReadLineTest"
  "right-past-the-limit|src/console/keys/line_input.cpp|            } else if (t.size() < kLineLimit) {|            } else if (t.size() <= kLineLimit) {|LineInputTest|ReadLineTest"
  "overwrite-inserts|src/console/keys/line_input.cpp|        text.replace(editor.pos, std::min(chars.size(), text.size() - editor.pos), chars);|        text.insert(editor.pos, chars);|LineInputTest|ReadLineTest"
  "insert-overwrites|src/console/keys/line_input.cpp|        text.insert(editor.pos, chars);|        text.replace(editor.pos, std::min(chars.size(), text.size() - editor.pos), chars);|LineInputTest|ReadLineTest"
  "ins-only-sets-insert|src/console/keys/line_input.cpp|            editor.insert = !editor.insert;|            editor.insert = true;|LineInputTest|ReadLineTest"
  "home-keeps-insert|src/console/keys/line_input.cpp|            MoveTo(0);|            editor.pos = 0;|LineInputTest|ReadLineTest"
  "blank-not-typed|src/console/keys/line_input.cpp|                if (key.ch >= 0x20) {|                if (key.ch > 0x20) {|LineInputTest|ReadLineTest"
  "tab-always-eight-blanks|src/console/keys/line_input.cpp|                if (!Enter(std::string(static_cast<size_t>(kTabWidth - p % kTabWidth), ' '))) Beep();|                if (!Enter(std::string(static_cast<size_t>(kTabWidth), ' '))) Beep();|LineInputTest|ReadLineTest"
  "backspace-keeps-cursor|src/console/keys/line_input.cpp|                if (p > 0) SetText(std::string(t).erase(p - 1, 1), p - 1);|                if (p > 0) SetText(std::string(t).erase(p - 1, 1), p);|LineInputTest|ReadLineTest"
  "ctrl-left-over-one-blank|src/console/keys/line_input.cpp|            while (q > 0 && !IsWordChar(static_cast<unsigned char>(t[q - 1]))) --q;|            if (q > 0 && !IsWordChar(static_cast<unsigned char>(t[q - 1]))) --q;|LineInputTest|ReadLineTest"
  "ctrl-left-over-one-letter|src/console/keys/line_input.cpp|            while (q > 0 && IsWordChar(static_cast<unsigned char>(t[q - 1]))) --q;|            if (q > 0 && IsWordChar(static_cast<unsigned char>(t[q - 1]))) --q;|LineInputTest|ReadLineTest"
  "ctrl-right-over-one-letter|src/console/keys/line_input.cpp|            while (q < t.size() && IsWordChar(static_cast<unsigned char>(t[q]))) ++q;|            if (q < t.size() && IsWordChar(static_cast<unsigned char>(t[q]))) ++q;|LineInputTest|ReadLineTest"
  "ctrl-right-over-one-blank|src/console/keys/line_input.cpp|            while (q < t.size() && !IsWordChar(static_cast<unsigned char>(t[q]))) ++q;|            if (q < t.size() && !IsWordChar(static_cast<unsigned char>(t[q]))) ++q;|LineInputTest|ReadLineTest"
  "words-of-ascii-only|src/console/keys/line_input.cpp|bool IsWordChar(unsigned char ch) { return kCp437LetterOrDigit[ch]; }|bool IsWordChar(unsigned char ch) { return ch < 0x80 && kCp437LetterOrDigit[ch]; }|LineInputTest|ReadLineTest"

  # The key decoder (its tables of byte sequences, whole and split): Esc and
  # Enter, the BBS keys, the modifiers, the function keys, mouse reports, UTF-8
  # and the bytes of a sequence left over from an earlier read.
  "esc-esc-two-keys|src/console/keys/key_decoder.cpp|    if (next == kEsc) return Char(2, kEsc);|    if (next == kEsc) return Char(1, kEsc);|KeyDecoderTest"
  "lf-not-enter|src/console/keys/key_decoder.cpp|    if (b == '\n') return Char(1, '\r');|    if (b == '\n') return Char(1, '\n');|KeyDecoderTest"
  "bbs-0x7f-is-backspace|src/console/keys/key_decoder.cpp|    if (b == 0x7F) return d.bbsKeys ? Extended(1, kScanDelete) : Char(1, 0x08);|    if (b == 0x7F) return Char(1, 0x08);|KeyDecoderTest"
  "ctrl-only-alone|src/console/keys/key_decoder.cpp|    bool ctrl = ((modifier - 1) & 4) != 0;|    bool ctrl = modifier == 5;|KeyDecoderTest"
  "f6-to-f10-one-down|src/console/keys/key_decoder.cpp|        case 17: case 18: case 19: case 20: case 21: return static_cast<unsigned char>(kScanF1 + 5 + n - 17);|        case 17: case 18: case 19: case 20: case 21: return static_cast<unsigned char>(kScanF1 + 4 + n - 17);|KeyDecoderTest"
  "linux-f5-lost|src/console/keys/key_decoder.cpp|        if (p[3] >= 'A' && p[3] <= 'E') return Extended(4, static_cast<unsigned char>(kScanF1 + p[3] - 'A'));|        if (p[3] >= 'A' && p[3] <= 'D') return Extended(4, static_cast<unsigned char>(kScanF1 + p[3] - 'A'));|KeyDecoderTest"
  "mouse-report-typed|src/console/keys/key_decoder.cpp|    if (p[2] == 'M') return ParseMouse(d, p, n);|    if (false) return ParseMouse(d, p, n);|KeyDecoderTest"
  "utf8-overlong-pair-taken|src/console/keys/key_decoder.cpp|    if (lead >= 0xC2 && lead <= 0xDF) {|    if (lead >= 0xC0 && lead <= 0xDF) {|KeyDecoderTest"
  "alt-burst-boundary|src/console/keys/key_decoder.cpp|    if (d.pendingCount == 1 && d.pending[0] == kEsc && nowMs - d.lastByteMs >= kAltBurstMs && bytes[0] != '[' &&|    if (d.pendingCount == 1 && d.pending[0] == kEsc && nowMs - d.lastByteMs > kAltBurstMs && bytes[0] != '[' &&|KeyDecoderTest"
  "pending-rest-dropped|src/console/keys/key_decoder.cpp|        d.pendingCount = rest;|        d.pendingCount = 0;|KeyDecoderTest"

  # The presenter (frames read back by the tests' VT interpreter): colours at
  # each depth, the cursor's motions, the bottom-right cell, the 8-bit stand-ins.
  "bright-colours-dim|src/console/screen/render.cpp|            AppendNumber(out, ansi < 8 ? 30 + ansi : 90 + ansi - 8);|            AppendNumber(out, 30 + ansi % 8);|RenderFrameTest"
  "truecolour-green-from-red|src/console/screen/render.cpp|            AppendNumber(out, static_cast<int>((rgb >> 8) & 0xFF));|            AppendNumber(out, static_cast<int>((rgb >> 16) & 0xFF));|RenderFrameTest"
  "256-colours-unmapped|src/console/screen/render.cpp|            AppendNumber(out, kPcPalette[base].nearest256);|            AppendNumber(out, base);|RenderFrameTest"
  "blink-never-set|src/console/screen/render.cpp|    bool blink = colour >= 16;|    bool blink = false;|RenderFrameTest"
  "corner-written-with-autowrap|src/console/screen/render.cpp|        bool corner = r == bottom && c == right;|        bool corner = false;|RenderFrameTest"
  "cursor-kept-past-column-80|src/console/screen/render.cpp|        shown.column = c < kScreenColumns ? c + 1 : 0;|        shown.column = c + 1;|RenderFrameTest"
  "motion-count-of-two-dropped|src/console/screen/render.cpp|    if (n != 1) AppendNumber(out, n);|    if (n > 2) AppendNumber(out, n);|RenderFrameTest"
  "moving-down-goes-up|src/console/screen/render.cpp|            AppendCsi(rel, dr, 'B');|            AppendCsi(rel, dr, 'A');|RenderFrameTest"
  "rewrite-in-another-colour|src/console/screen/render.cpp|        if (!LooksBlank(cell) && cell.colour != shown.colour && o.depth != ColourDepth::None) return -1;|        if (false) return -1;|RenderFrameTest"
  "esc-cell-sent-raw|src/console/screen/render.cpp|        case 0x1B: return '<';|        case 0x1B: return 0x1B;|RenderFrameTest"

  # The telnet codec (its stream tables, whole and byte by byte): IAC in both
  # directions, the options' negotiation that never loops, the subnegotiations.
  "iac-iac-dropped|src/console/link/telnet.cpp|        AddData(t, b, in);|        (void)b;|TelnetDecodeTest|TelnetOffer|TelnetEncode|CallerTerminal"
  "iac-not-doubled|src/console/link/telnet.cpp|            out += static_cast<char>(kTelnetIac);|            (void)0;|TelnetDecodeTest|TelnetOffer|TelnetEncode|CallerTerminal"
  "binary-never-on|src/console/link/telnet.cpp|    bool binary = t.ours[kOptionBinary] == OptionState::On;|    bool binary = false;|TelnetDecodeTest|TelnetOffer|TelnetEncode|CallerTerminal"
  "what-is-on-answered-again|src/console/link/telnet.cpp|    if (state == OptionState::On) return;  // already so: no answer|    (void)0;|TelnetDecodeTest|TelnetOffer|TelnetEncode|CallerTerminal"
  "what-is-off-answered|src/console/link/telnet.cpp|        if (state == OptionState::On) AppendCommand(in.replies, theirSide ? kTelnetDont : kTelnetWont, option);|        AppendCommand(in.replies, theirSide ? kTelnetDont : kTelnetWont, option);|TelnetDecodeTest|TelnetOffer|TelnetEncode|CallerTerminal"
  "own-request-answered|src/console/link/telnet.cpp|    if (!asked) AppendCommand(in.replies, theirSide ? kTelnetDo : kTelnetWill, option);|    AppendCommand(in.replies, theirSide ? kTelnetDo : kTelnetWill, option);|TelnetDecodeTest|TelnetOffer|TelnetEncode|CallerTerminal"
  "type-not-asked-for|src/console/link/telnet.cpp|    if (theirSide && option == kOptionTerminalType) AskForTerminalType(in.replies);|    if (false) AskForTerminalType(in.replies);|TelnetDecodeTest|TelnetOffer|TelnetEncode|CallerTerminal"
  "window-size-of-any-length|src/console/link/telnet.cpp|    if (p[0] == kOptionWindowSize && n == 5) {|    if (p[0] == kOptionWindowSize && n >= 4) {|TelnetDecodeTest|TelnetOffer|TelnetEncode|CallerTerminal"
  "every-type-counts|src/console/link/telnet.cpp|    } else if (p[0] == kOptionTerminalType && n >= 2 && p[1] == kTerminalTypeIs && !t.terminalTypeKnown) {|    } else if (p[0] == kOptionTerminalType && n >= 2 && p[1] == kTerminalTypeIs) {|TelnetDecodeTest|TelnetOffer|TelnetEncode|CallerTerminal"
  "overlong-sub-kept|src/console/link/telnet.cpp|        t.subTooLong = true;|        (void)0;|TelnetDecodeTest|TelnetOffer|TelnetEncode|CallerTerminal"
  "interrupt-ignored|src/console/link/telnet.cpp|        AddData(t, 0x03, in);  // the client's interrupt key: Ctrl-C|        (void)0;|TelnetDecodeTest|TelnetOffer|TelnetEncode|CallerTerminal"
  "sub-cut-short-drops-command|src/console/link/telnet.cpp|                    Command(t, b, in);|                    t.phase = Phase::Data;|TelnetDecodeTest|TelnetOffer|TelnetEncode|CallerTerminal"

  # The reader's parser (sbl-read on the listing tests' files): the header,
  # the labels and the end marker, line ends, and text that is not a record.
  "marker-with-more-after-it|src/reader/record_parser.cpp|bool LineIsMarker() { return !parser.line.tooLong && SameBytes<kRecordMarker.size()>(parser.line.text, kRecordMarker); }|bool LineIsMarker() { return !parser.line.tooLong && parser.line.text.starts_with(kRecordMarker); }|Files/ListingTest"
  "header-with-more-after-it|src/reader/record_parser.cpp|bool LineIsHeader() { return !parser.line.tooLong && SameBytes<kRecordHeader.size()>(parser.line.text, kRecordHeader); }|bool LineIsHeader() { return !parser.line.tooLong && parser.line.text.starts_with(kRecordHeader); }|Files/ListingTest"
  "any-line-an-answer|src/reader/record_parser.cpp|    return text.size() >= kLabelLength && std::memcmp(text.data(), label.data(), kLabelLength) == 0;|    return text.size() >= kLabelLength;|Files/ListingTest"
  "first-label-on-every-line|src/reader/record_parser.cpp|        StartsWithLabel(line.text, kRecordLineFields[read - 1].label)) {|        StartsWithLabel(line.text, kRecordLineFields[0].label)) {|Files/ListingTest"
  "marker-ends-a-short-record|src/reader/record_parser.cpp|    if (read == kLinesBeforeMarker && LineIsMarker()) {|    if (LineIsMarker()) {|Files/ListingTest"
  "header-after-long-text-missed|src/reader/record_parser.cpp|    return line.length > kRecordHeader.size() && (line.tooLong ? line.tail : line.text).ends_with(kRecordHeader);|    return line.length > kRecordHeader.size() && line.text.ends_with(kRecordHeader);|Files/ListingTest"
  "lf-in-an-answer-ends-it|src/reader/record_parser.cpp|    return !a.lfLines && a.lines < kLinesBeforeMarker && line.text.starts_with(kRecordLineFields[a.lines - 1].label);|    return false;|Files/ListingTest"
  "ten-lines-and-a-marker-torn|src/reader/record_parser.cpp|        if (before < kRecordLines) Report(from, MarkerAfter(before));|        if (before <= kRecordLines) Report(from, MarkerAfter(before));|Files/ListingTest"
  "cr-lf-not-seen|src/reader/record_parser.cpp|        if (line.length > 0 && LastLineByte() == '\r') {|        if (false) {|Files/ListingTest"
)

# The mutants asked for, and the tests they run.
chosen=()
declare -A regexes=()
whole=false
for entry in "${mutants[@]}"; do
    IFS='|' read -r name file line mutated tests <<< "$entry"
    if [[ $# -gt 0 ]] && [[ " $* " != *" $name "* ]]; then continue; fi
    chosen+=("$entry")
    if [[ -n $tests ]]; then regexes[$tests]=1; else whole=true; fi
done
if [[ ${#chosen[@]} -eq 0 ]]; then
    echo "no mutant named $*"
    exit 2
fi

work=$(mktemp -d /tmp/sbl-mutants.XXXXXX)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree"
# The tree as it stands, without build folders.
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$tree")
build="$work/build"
cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$work/configure.log"
cmake --build "$build" -j "$(nproc)" > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

# The run without a mutant: every test the mutants run.
if $all; then
    unmutated=()
elif $whole; then
    unmutated=(-E HeldLock)
else
    unmutated=(-R "$(IFS='|'; echo "${!regexes[*]}")")
fi
(cd "$build" && ctest -j 4 "${unmutated[@]}" > "$work/unmutated.log" 2>&1) || {
    echo "the tests fail without a mutant: see $work/unmutated.log"
    trap - EXIT
    exit 1
}

# A mutant may hold a run up, with a wait that no longer ends: the tests a
# mutant names take seconds (a dozen at most), so a run of them still going
# after half a minute is caught. (A run of the whole suite gives each test a
# minute.)
limit=30
caught=0
survived=0
for entry in "${chosen[@]}"; do
    IFS='|' read -r name file line mutated tests <<< "$entry"
    cp "$tree/$file" "$work/original"
    if ! python3 - "$tree/$file" "$line" "$mutated" <<'EOF'
import sys
path, line, mutated = sys.argv[1:4]
text = open(path, encoding="latin-1").read()
# Whole lines: a line indented more or less is another line.
lines = text.split("\n")
if lines.count(line) != 1:
    sys.exit(1)
lines[lines.index(line)] = mutated
open(path, "w", encoding="latin-1").write("\n".join(lines))
EOF
    then
        echo "$name: NOT APPLIED, the line is no longer in $file once"
        survived=$((survived + 1))
        continue
    fi
    if ! cmake --build "$build" -j "$(nproc)" > "$work/$name.build.log" 2>&1; then
        verdict="caught (the build fails)"
    else
        if $all; then
            selection=()
            cap=0
        elif [[ -n $tests ]]; then
            selection=(-R "$tests")
            cap=$limit
        else
            selection=(-E HeldLock --timeout 60)
            cap=0
        fi
        status=0
        (cd "$build" && timeout -k 10 "$cap" ctest -j 4 "${selection[@]}" > "$work/$name.log" 2>&1) || status=$?
        if [[ $status -eq 0 ]]; then
            verdict="SURVIVED"
        elif [[ $status -eq 124 ]] || [[ $status -eq 137 ]]; then
            verdict="caught (its tests held up past $cap s)"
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
