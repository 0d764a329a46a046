// The key decoder: terminal byte sequences to PC keys, whole, split across
// reads, and with the lone-Esc timeout.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console/keys/key_decoder.h"

// Checks the key decoder by feeding it terminal bytes at made-up clock times and comparing the PC
// keys that come out. No test sleeps or opens a terminal: the time is an argument in milliseconds,
// so a deadline can be met or missed by exactly one. A shared table of byte sequences drives two
// tests, in one read and then in pieces, through a helper that plays the reads and the closing
// timeout. The tests about timing call the decoder directly, because their result hangs on the gap
// between an Esc and what follows. A decoder keeps half-read input between calls, so each case
// starts with a new one.
std::ostream& operator<<(std::ostream& out, Key k) {
    // The casts print both halves as numbers, so that Ctrl-C shows as {3,0} and not as an
    // invisible control character. The operator stands outside the unnamed namespace because
    // googletest finds it by argument-dependent lookup in the namespace of Key; inside, a failure
    // would print raw bytes.
    return out << "{" << int(k.ch) << "," << int(k.scan) << "}";
}

namespace {

// A character key: ch holds the byte and scan stays 0.
constexpr Key Ch(unsigned char c) { return {c, 0}; }
// An extended key: ch is 0 and scan tells which key it is. As ch 0 marks this kind, a typed NUL
// cannot be Ch(0); the table expects it as Ext(kScanNul).
constexpr Key Ext(unsigned char scan) { return {0, scan}; }
// One Enter, whichever way the terminal spells it: CR, LF, CR LF and CR NUL each have to give this
// key once.
constexpr Key kEnter = Ch('\r');
// Both 0x08 and 0x7F give this key, except in kUtf8Bbs mode, where 0x7F is Del. Ch(0x7F) is
// something else again: the house character, which arrives as a UTF-8 sequence.
constexpr Key kBackspace = Ch(0x08);
// Input that gives no usable character still yields a key, so it takes a place in the expected
// list: "a", the euro sign and "b" make three keys, not two.
constexpr Key kRefused = Ext(kScanRefused);

// The decoder settings under test. kUtf8Bbs is UTF-8 with the BBS key meanings added; there is no
// 8-bit BBS mode here.
enum Mode { kUtf8, kUtf8Bbs, kEightBit };

// One row of the shared table. It must give the same keys whether its bytes arrive together or 50
// ms apart, so a sequence whose meaning depends on a shorter gap, such as Esc and a letter for
// Alt, does not belong in it.
struct Case {
    const char* what;
    // Where a \x escape is followed by a character that is itself a hex digit, the rows split the
    // literal in two, as in "\xac" "b": C++ would otherwise read that letter as part of the
    // escape.
    std::string bytes;
    // The complete output in order, compared after the final timeout. A swallowed sequence shows
    // by its absence, which is why those rows end in an ordinary letter that must survive.
    std::vector<Key> keys;
    Mode mode = kUtf8;
};

KeyDecoder MakeDecoder(Mode mode) {
    KeyDecoder d;
    // The two flags are set apart: kUtf8 gives true and false, kUtf8Bbs true and true, kEightBit
    // false and false.
    d.utf8 = mode != kEightBit;
    d.bbsKeys = mode == kUtf8Bbs;
    return d;
}

// The pointer carries no length and is good only while the string lives. Passing a literal is fine
// within a call, since the temporary string lasts until the full expression ends.
const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Feeds the bytes in the pieces given, 50 ms apart (under the Esc timeout),
// then lets the timeout pass so that nothing is left pending.
std::vector<Key> Decode(Mode mode, const std::vector<std::string>& pieces) {
    KeyDecoder d = MakeDecoder(mode);
    std::vector<Key> keys;
    // An arbitrary start; only differences between times matter.
    int64_t now = 1000;
    for (const std::string& piece : pieces) {
        // The timeout is looked at before the new bytes go in, so input left pending is judged by
        // the time that has passed and not joined to a piece that came too late.
        DecodeKeyTimeout(d, now, keys);
        DecodeKeyBytes(d, Bytes(piece), piece.size(), now, keys);
        now += 50;
    }
    // now already stands 50 ms past the last piece, so this call is 50 ms beyond the deadline.
    // Without it a key still waiting to be decided would be missing from the result.
    DecodeKeyTimeout(d, now + kEscTimeoutMs, keys);
    return keys;
}

// Takes the length explicitly so that NUL bytes survive: built from the bare literal, "\r\0" would
// end at the NUL and test a lone CR.
std::string S(const char* s, size_t n) { return std::string(s, n); }

const std::vector<Case>& Cases() {
    // Built once, on the first call, and then shared, so the reference returned stays good for the
    // whole run.
    static const std::vector<Case> cases = {
        // xterm, normal and application cursor mode
        {"xterm Up", "\x1b[A", {Ext(kScanUp)}},
        {"xterm Down", "\x1b[B", {Ext(kScanDown)}},
        {"xterm Right", "\x1b[C", {Ext(kScanRight)}},
        {"xterm Left", "\x1b[D", {Ext(kScanLeft)}},
        {"xterm app Up", "\x1bOA", {Ext(kScanUp)}},
        {"xterm app Down", "\x1bOB", {Ext(kScanDown)}},
        {"xterm app Right", "\x1bOC", {Ext(kScanRight)}},
        {"xterm app Left", "\x1bOD", {Ext(kScanLeft)}},
        {"xterm Home", "\x1b[H", {Ext(kScanHome)}},
        {"xterm End", "\x1b[F", {Ext(kScanEnd)}},
        {"xterm app Home", "\x1bOH", {Ext(kScanHome)}},
        {"xterm app End", "\x1bOF", {Ext(kScanEnd)}},
        {"Ins", "\x1b[2~", {Ext(kScanInsert)}},
        {"Del", "\x1b[3~", {Ext(kScanDelete)}},
        {"PgUp", "\x1b[5~", {Ext(kScanPageUp)}},
        {"PgDn", "\x1b[6~", {Ext(kScanPageDown)}},
        {"xterm F1", "\x1bOP", {Ext(kScanF1)}},
        {"xterm F2", "\x1bOQ", {Ext(kScanF1 + 1)}},
        {"xterm F3", "\x1bOR", {Ext(kScanF1 + 2)}},
        {"xterm F4", "\x1bOS", {Ext(kScanF1 + 3)}},
        {"F5", "\x1b[15~", {Ext(kScanF1 + 4)}},
        {"F6", "\x1b[17~", {Ext(kScanF1 + 5)}},
        {"F7", "\x1b[18~", {Ext(kScanF1 + 6)}},
        {"F8", "\x1b[19~", {Ext(kScanF1 + 7)}},
        {"F9", "\x1b[20~", {Ext(kScanF1 + 8)}},
        {"F10", "\x1b[21~", {Ext(kScanF10)}},
        {"F11", "\x1b[23~", {Ext(kScanF11)}},
        {"F12", "\x1b[24~", {Ext(kScanF12)}},
        {"xterm Ctrl-Left", "\x1b[1;5D", {Ext(kScanCtrlLeft)}},
        {"xterm Ctrl-Right", "\x1b[1;5C", {Ext(kScanCtrlRight)}},
        {"xterm Ctrl-Home", "\x1b[1;5H", {Ext(kScanCtrlHome)}},
        {"xterm Ctrl-End", "\x1b[1;5F", {Ext(kScanCtrlEnd)}},
        {"xterm Ctrl-Del", "\x1b[3;5~", {Ext(kScanDelete)}},
        {"xterm Shift-Left is Left", "\x1b[1;2D", {Ext(kScanLeft)}},
        {"xterm Ctrl-Shift-Right", "\x1b[1;6C", {Ext(kScanCtrlRight)}},
        {"xterm Ctrl-F1", "\x1b[1;5P", {Ext(kScanF1)}},
        {"Shift-Tab", "\x1b[Z", {Ext(kScanShiftTab)}},
        // VT220 and rxvt
        {"VT220 Home", "\x1b[1~", {Ext(kScanHome)}},
        {"VT220 End", "\x1b[4~", {Ext(kScanEnd)}},
        {"rxvt Home", "\x1b[7~", {Ext(kScanHome)}},
        {"rxvt End", "\x1b[8~", {Ext(kScanEnd)}},
        {"rxvt F1", "\x1b[11~", {Ext(kScanF1)}},
        {"rxvt F2", "\x1b[12~", {Ext(kScanF1 + 1)}},
        {"rxvt F3", "\x1b[13~", {Ext(kScanF1 + 2)}},
        {"rxvt F4", "\x1b[14~", {Ext(kScanF1 + 3)}},
        {"rxvt Ctrl-Left", "\x1bOd", {Ext(kScanCtrlLeft)}},
        {"rxvt Ctrl-Right", "\x1bOc", {Ext(kScanCtrlRight)}},
        {"rxvt Ctrl-Home", "\x1b[7^", {Ext(kScanCtrlHome)}},
        {"rxvt Ctrl-End", "\x1b[8^", {Ext(kScanCtrlEnd)}},
        {"rxvt Shift-Home is Home", "\x1b[7$", {Ext(kScanHome)}},
        {"rxvt Shift-Del, then a letter", "\x1b[3$a", {Ext(kScanDelete), Ch('a')}},
        {"xterm modified Ctrl-End, VT220 form", "\x1b[4;5~", {Ext(kScanCtrlEnd)}},
        // Linux console
        {"Linux F1", "\x1b[[A", {Ext(kScanF1)}},
        {"Linux F2", "\x1b[[B", {Ext(kScanF1 + 1)}},
        {"Linux F3", "\x1b[[C", {Ext(kScanF1 + 2)}},
        {"Linux F4", "\x1b[[D", {Ext(kScanF1 + 3)}},
        {"Linux F5", "\x1b[[E", {Ext(kScanF1 + 4)}},
        // BBS terminals
        {"BBS Home", "\x1b[H", {Ext(kScanHome)}, kUtf8Bbs},
        {"BBS End", "\x1b[K", {Ext(kScanEnd)}, kUtf8Bbs},
        {"BBS Ins", "\x1b[@", {Ext(kScanInsert)}, kUtf8Bbs},
        {"BBS PgUp", "\x1b[V", {Ext(kScanPageUp)}, kUtf8Bbs},
        {"BBS PgDn", "\x1b[U", {Ext(kScanPageDown)}, kUtf8Bbs},
        {"BBS 0x7F is Del", "\x7f", {Ext(kScanDelete)}, kUtf8Bbs},
        {"BBS 0x08 is Backspace", "\x08", {kBackspace}, kUtf8Bbs},
        // Backspace
        {"Backspace 0x7F", "\x7f", {kBackspace}},
        {"Backspace 0x08", "\x08", {kBackspace}},
        {"Backspace 0x7F, 8-bit", "\x7f", {kBackspace}, kEightBit},
        // Enter, once each
        {"Enter CR", "\r", {kEnter}},
        {"Enter LF", "\n", {kEnter}},
        {"Enter CR LF", "\r\n", {kEnter}},
        {"Enter CR NUL", S("\r\0", 2), {kEnter}},
        {"two Enters CR CR", "\r\r", {kEnter, kEnter}},
        {"two Enters LF LF", "\n\n", {kEnter, kEnter}},
        {"two Enters CR LF CR LF", "\r\n\r\n", {kEnter, kEnter}},
        {"two Enters CR NUL CR NUL", S("\r\0\r\0", 4), {kEnter, kEnter}},
        {"two Enters LF CR", "\n\r", {kEnter, kEnter}},
        {"Enter between letters", "a\r\nb", {Ch('a'), kEnter, Ch('b')}},
        {"keypad Enter", "\x1bOM", {kEnter}},
        // Plain characters and control keys
        {"letters", "Az9 ~", {Ch('A'), Ch('z'), Ch('9'), Ch(' '), Ch('~')}},
        {"Ctrl-C", "\x03", {Ch(3)}},
        {"Tab", "\t", {Ch('\t')}},
        {"Ctrl-@ alone", S("\0", 1), {Ext(kScanNul)}},
        // UTF-8
        {"e acute", "\xc3\xa9", {Ch(0x82)}},
        {"identical to", "\xe2\x89\xa1", {Ch(0xF0)}},
        {"shade block", "\xe2\x96\x91", {Ch(0xB0)}},
        {"euro sign has no CP437 form", "\xe2\x82\xac", {kRefused}},
        {"emoji has no CP437 form", "\xf0\x9f\x98\x80", {kRefused}},
        {"refused character between letters", "a\xe2\x82\xac" "b", {Ch('a'), kRefused, Ch('b')}},
        {"smiley picture is never typed", "\xe2\x98\xba", {kRefused}},
        {"house is the character 0x7F", "S(\xe2\x8c\x82P", {Ch('S'), Ch('('), Ch(0x7F), Ch('P')}},
        {"house on a BBS terminal", "\xe2\x8c\x82", {Ch(0x7F)}, kUtf8Bbs},
        {"stray continuation byte", "\xa9x", {kRefused, Ch('x')}},
        {"lead byte cut by a letter", "\xc3x", {kRefused, Ch('x')}},
        // Overlong forms and surrogate halves are no characters: "?" and "/"
        // in two, three and four bytes, and the first high surrogate.
        {"overlong two-byte question mark", "\xc1\xbf", {kRefused, kRefused}},
        {"overlong three-byte slash", "\xe0\x80\xaf", {kRefused}},
        {"overlong four-byte slash", "\xf0\x80\x80\xaf", {kRefused}},
        {"surrogate half", "\xed\xa0\x80", {kRefused}},
        // 8-bit mode: bytes pass as they are
        {"8-bit e acute byte", "\x82", {Ch(0x82)}, kEightBit},
        {"8-bit UTF-8 bytes are two characters", "\xc3\xa9", {Ch(0xC3), Ch(0xA9)}, kEightBit},
        // Unknown and broken sequences are swallowed whole
        {"unknown tilde key", "\x1b[99~x", {Ch('x')}},
        {"unknown final byte", "\x1b[1;5Xy", {Ch('y')}},
        {"private mode sequence", "\x1b[?1049hz", {Ch('z')}},
        {"focus report", "\x1b[Ia", {Ch('a')}},
        {"three parameters", "\x1b[1;2;3~b", {Ch('b')}},
        {"unknown SS3 key", "\x1bO5zq", {Ch('q')}},
        {"broken by a CR", "\x1b[12\r", {kEnter}},
        {"broken by Esc starts a new sequence", "\x1b[1\x1b[A", {Ext(kScanUp)}},
        {"Linux sequence of an unknown letter", "\x1b[[Zk", {Ch('k')}},
        {"BBS letters are unknown with parameters", "\x1b[2Kx", {Ch('x')}},
        {"overlong sequence", "\x1b[" + std::string(30, '1') + "~w", {Ch('w')}},
        // Bracketed paste: the markers go, the pasted text stays
        {"bracketed paste", "\x1b[200~hi\x1b[201~", {Ch('h'), Ch('i')}},
        {"bracketed paste of a line", "\x1b[200~ok\r\x1b[201~", {Ch('o'), Ch('k'), kEnter}},
        // Mouse reports of a mouse mode left on: X10, its UTF-8 form, SGR and
        // urxvt forms, all dropped whole
        {"X10 click", "a\x1b[M >*b", {Ch('a'), Ch('b')}},
        {"X10 release", "\x1b[M#>*c", {Ch('c')}},
        {"X10 wheel", "\x1b[M`!!\x1b[Ma!!d", {Ch('d')}},
        {"X10 report of bytes above 127", "\x1b[M \xa0\xb0" "e", {Ch('e')}, kEightBit},
        {"UTF-8 mouse report far right", "\x1b[M \xc3\x80\xc2\xa0" "f", {Ch('f')}},
        {"SGR mouse press and release", "\x1b[<0;12;5M\x1b[<0;12;5mg", {Ch('g')}},
        {"SGR wheel", "\x1b[<64;3;3Mh", {Ch('h')}},
        {"urxvt mouse report", "\x1b[32;12;5Mi", {Ch('i')}},
    };
    return cases;
}

TEST(KeyDecoderTest, SequencesDecodeToKeys) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Decode(c.mode, {c.bytes}), c.keys);
    }
}

// A slow link may cut a sequence anywhere; pieces 50 ms apart still decode
// to the same keys.
TEST(KeyDecoderTest, SequencesSplitAcrossReadsDecodeTheSame) {
    for (const Case& c : Cases()) {
        // Both pieces are never empty: the three bytes of an arrow key are cut after 1 and after
        // 2, and a one-byte case skips this loop.
        for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
            SCOPED_TRACE(std::string(c.what) + ", cut after byte " + std::to_string(cut));
            EXPECT_EQ(Decode(c.mode, {c.bytes.substr(0, cut), c.bytes.substr(cut)}), c.keys);
        }
        // Declared after the loop, so it labels only the check below and not the cuts above.
        SCOPED_TRACE(std::string(c.what) + ", one byte a read");
        std::vector<std::string> bytes;
        // Makes a string of one copy of b, which keeps a NUL as a byte of its own. The 34 bytes of
        // the overlong sequence then take 1650 ms from first to last, though no gap is longer than
        // 50 ms.
        for (char b : c.bytes) bytes.emplace_back(1, b);
        EXPECT_EQ(Decode(c.mode, bytes), c.keys);
    }
}

TEST(KeyDecoderTest, EightBitModePassesBytes128To255Unchanged) {
    std::string all;
    std::vector<Key> expected;
    // The counter is an int because an unsigned char could never pass 255 and the loop would not
    // end.
    for (int b = 128; b <= 255; ++b) {
        all += static_cast<char>(b);
        expected.push_back(Ch(static_cast<unsigned char>(b)));
    }
    EXPECT_EQ(Decode(kEightBit, {all}), expected);
}

TEST(KeyDecoderTest, LoneEscIsDecidedOnlyAfterTheTimeout) {
    KeyDecoder d = MakeDecoder(kUtf8);
    std::vector<Key> keys;
    DecodeKeyBytes(d, Bytes("\x1b"), 1, 1000, keys);
    EXPECT_TRUE(keys.empty());
    // The wait is what remains until the deadline, so 60 ms later it must be 60 ms shorter.
    EXPECT_EQ(KeyDecoderWaitMs(d, 1000), kEscTimeoutMs);
    EXPECT_EQ(KeyDecoderWaitMs(d, 1060), kEscTimeoutMs - 60);
    // One millisecond early: the Esc may still be the start of a sequence.
    DecodeKeyTimeout(d, 1000 + kEscTimeoutMs - 1, keys);
    EXPECT_TRUE(keys.empty());
    // The deadline itself counts as passed.
    DecodeKeyTimeout(d, 1000 + kEscTimeoutMs, keys);
    EXPECT_EQ(keys, std::vector<Key>{Ch(0x1B)});
    // -1 means that nothing is pending, so there is no deadline to wait for.
    EXPECT_EQ(KeyDecoderWaitMs(d, 1000 + kEscTimeoutMs), -1);
    // What follows later is a key of its own.
    DecodeKeyBytes(d, Bytes("[A"), 2, 2000, keys);
    // keys was not cleared, so the earlier Esc leads the list; "[A" no longer makes an arrow. The
    // extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ(keys, (std::vector<Key>{Ch(0x1B), Ch('['), Ch('A')}));
}

TEST(KeyDecoderTest, TimeoutCountsFromTheLastByte) {
    KeyDecoder d = MakeDecoder(kUtf8);
    std::vector<Key> keys;
    DecodeKeyBytes(d, Bytes("\x1b"), 1, 1000, keys);
    DecodeKeyBytes(d, Bytes("["), 1, 1090, keys);
    DecodeKeyTimeout(d, 1150, keys);  // 150 ms after the Esc, 60 after the "["
    EXPECT_TRUE(keys.empty());
    // These bytes move the deadline again: the check at 1260 comes 260 ms after the Esc but 80 ms
    // after the "5".
    DecodeKeyBytes(d, Bytes("1;5"), 3, 1180, keys);
    DecodeKeyTimeout(d, 1260, keys);
    EXPECT_TRUE(keys.empty());
    DecodeKeyBytes(d, Bytes("C"), 1, 1270, keys);
    // All four reads make a single key, with nothing given out on the way.
    EXPECT_EQ(keys, std::vector<Key>{Ext(kScanCtrlRight)});
}

// Esc and a byte sent together, as terminals send Alt and a key (tmux M-a,
// xterm's metaSendsEscape, most terminals on macOS): an Alt key, in one read
// or split by a link; from a person, Esc and then a key come apart.
TEST(KeyDecoderTest, EscAndAByteTogetherAreAnAltKey) {
    // Kept apart from the shared table, whose split test leaves 50 ms between pieces: cut after
    // its Esc, "\x1bx" would then be Esc and x instead of Alt-x.
    const struct {
        const char* what;
        std::string bytes;
        std::vector<Key> keys;
        Mode mode = kUtf8;
    } cases[] = {
        {"Alt-x", "\x1bx", {Ext(0x2D)}},
        {"Alt-X", "\x1bX", {Ext(0x2D)}},
        {"Alt-a between letters", "q\x1b" "ar", {Ch('q'), Ext(0x1E), Ch('r')}},
        {"Alt-digits", "99\x1b" "18", {Ch('9'), Ch('9'), Ext(0x78), Ch('8')}},
        {"Alt-Backspace", "\x1b\x7f", {Ext(0x0E)}},
        {"Alt-Backspace on a BBS terminal", "\x1b\x08", {Ext(0x0E)}, kUtf8Bbs},
        {"Alt-Enter", "\x1b\r", {Ext(0x1C)}},
        {"Alt-Tab", "\x1b\t", {Ext(0xA5)}},
        {"Alt-blank", "\x1b ", {Ext(kScanAltOther)}},
        {"Alt-Ctrl-C", "\x1b\x03", {Ext(kScanAltOther)}},
        {"Alt-e-acute takes the whole character", "\x1b\xc3\xa9z", {Ext(kScanAltOther), Ch('z')}},
        {"Alt of an 8-bit byte", "\x1b\x82z", {Ext(kScanAltOther), Ch('z')}, kEightBit},
        {"Alt-period", "\x1b.", {Ext(0x34)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Decode(c.mode, {c.bytes}), c.keys);
        // Split after the Esc by a link, a few milliseconds apart.
        size_t esc = c.bytes.find('\x1b');
        KeyDecoder d = MakeDecoder(c.mode);
        std::vector<Key> keys;
        DecodeKeyBytes(d, Bytes(c.bytes), esc + 1, 1000, keys);
        // The last millisecond at which the two reads still make an Alt key; the next test starts
        // its gaps at kAltBurstMs, so together they pin the limit.
        DecodeKeyBytes(d, Bytes(c.bytes) + esc + 1, c.bytes.size() - esc - 1, 1000 + kAltBurstMs - 1, keys);
        DecodeKeyTimeout(d, 2000, keys);
        EXPECT_EQ(keys, c.keys);
    }
}

// A person pressing Esc and then a key: two reads, further apart than a
// link splits one key's bytes but well within the wait for a sequence.
TEST(KeyDecoderTest, EscThenAKeyInSeparateReadsIsEscAndTheKey) {
    const struct {
        const char* what;
        // Only the second read; the Esc before it is fed separately below.
        std::string after;
        std::vector<Key> keys;
    } cases[] = {
        {"a letter", "x", {Ch(0x1B), Ch('x')}},
        {"Backspace", "\x7f", {Ch(0x1B), kBackspace}},
        {"Enter", "\r", {Ch(0x1B), kEnter}},
        {"e acute", "\xc3\xa9", {Ch(0x1B), Ch(0x82)}},
        {"Ctrl-C", "\x03", {Ch(0x1B), Ch(3)}},
        {"Esc again", "\x1b", {Ch(0x1B), Ch(0x1B)}},
        {"Alt-a", "\x1b" "a", {Ch(0x1B), Ext(0x1E)}},
        {"the rest of an arrow still is the arrow", "[D", {Ext(kScanLeft)}},
    };
    for (const auto& c : cases) {
        // The shortest gap that separates the two keys, one in between, and the last millisecond
        // before the timeout would decide the Esc by itself.
        for (int gap : {kAltBurstMs, 30, kEscTimeoutMs - 1}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(gap) + " ms later");
            KeyDecoder d = MakeDecoder(kUtf8);
            std::vector<Key> keys;
            DecodeKeyBytes(d, Bytes("\x1b"), 1, 1000, keys);
            // Must decide nothing yet. If the Esc were given out here, the "[D" row would end as
            // three characters and not as Left.
            DecodeKeyTimeout(d, 1000 + gap, keys);
            DecodeKeyBytes(d, Bytes(c.after), c.after.size(), 1000 + gap, keys);
            // Needed for the row with a second Esc, which is itself pending until a timeout. Two
            // Escs in one read are a different case: the next test expects one key for them.
            DecodeKeyTimeout(d, 3000, keys);
            EXPECT_EQ(keys, c.keys);
        }
    }
}

TEST(KeyDecoderTest, WhatTheTimeoutDecides) {
    // Splits the expected keys by when they appear, which a single list could not show. For three
    // Escs the first two make one key at once and the third waits for the timeout.
    struct TimedCase {
        const char* what;
        std::string bytes;
        std::vector<Key> now;    // decided at once
        // Empty in both lists means the input vanishes without a key; the cut UTF-8 character, in
        // contrast, is reported as refused.
        std::vector<Key> later;  // decided by the timeout
    };
    const TimedCase cases[] = {
        {"Esc Esc is one Esc key", "\x1b\x1b", {Ch(0x1B)}, {}},
        {"Esc Esc then an arrow", "\x1b\x1b\x1b[D", {Ch(0x1B), Ext(kScanLeft)}, {}},
        {"Esc Esc Esc", "\x1b\x1b\x1b", {Ch(0x1B)}, {Ch(0x1B)}},
        {"Esc Esc then Alt-a", "\x1b\x1b\x1b" "a", {Ch(0x1B), Ext(0x1E)}, {}},
        {"a mouse report cut short is swallowed", "\x1b[M >", {}, {}},
        {"incomplete sequence is swallowed", "\x1b[1;5", {}, {}},
        {"a UTF-8 character cut short is refused", "\xe2\x89", {}, {kRefused}},
    };
    for (const TimedCase& c : cases) {
        SCOPED_TRACE(c.what);
        KeyDecoder d = MakeDecoder(kUtf8);
        std::vector<Key> keys;
        DecodeKeyBytes(d, Bytes(c.bytes), c.bytes.size(), 1000, keys);
        EXPECT_EQ(keys, c.now);
        // Cleared so that the next comparison sees only what the timeout adds.
        keys.clear();
        DecodeKeyTimeout(d, 1000 + kEscTimeoutMs, keys);
        EXPECT_EQ(keys, c.later);
        // Nothing of it is left to spoil the next key.
        keys.clear();
        // A letter that leftover state would swallow: after "\x1b[1;5" it would be the final byte
        // of the sequence, and after "\x1b[M >" the last byte of the mouse report.
        DecodeKeyBytes(d, Bytes("m"), 1, 3000, keys);
        EXPECT_EQ(keys, std::vector<Key>{Ch('m')});
    }
}

}  // namespace
