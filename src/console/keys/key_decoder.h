// Turns the bytes a terminal sends into PC keys. A pure function of the
// bytes and the time they arrive, so a lone Esc is told from the start of an
// escape sequence by a timeout, and split sequences still decode.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A key as the PC keyboard reports it: a character code, or 0 and a scan code.
struct Key {
    unsigned char ch;
    unsigned char scan;
};

constexpr bool operator==(Key a, Key b) { return a.ch == b.ch && a.scan == b.scan; }

// PC scan codes of the keys without a character code.
enum : unsigned char {
    kScanBreak = 0,  // Ctrl-Break: 0, 0
    kScanNul = 3,    // Ctrl-@
    kScanShiftTab = 15,
    kScanF1 = 59,
    kScanF10 = 68,
    kScanHome = 71,
    kScanUp = 72,
    kScanPageUp = 73,
    kScanLeft = 75,
    kScanRight = 77,
    kScanEnd = 79,
    kScanDown = 80,
    kScanPageDown = 81,
    kScanInsert = 82,
    kScanDelete = 83,
    kScanCtrlLeft = 115,
    kScanCtrlRight = 116,
    kScanCtrlEnd = 117,
    kScanCtrlPageDown = 118,
    kScanCtrlHome = 119,
    kScanCtrlPageUp = 132,
    kScanF11 = 133,
    kScanF12 = 134,
    kScanAltOther = 254,  // an Alt key the PC keyboard gives no code of its own
    kScanRefused = 255,  // a character that code page 437 cannot show
};

constexpr int kEscTimeoutMs = 100;

// Esc and the byte after it, when they come apart by less than this (a slow
// link splits what one key sent), are one Alt key; from a person typing Esc
// and then a key they are two keys, further apart.
constexpr int kAltBurstMs = 10;

// The PC scan code of Alt and the key that sends ch (letters in either case,
// digits, punctuation, Backspace, Enter, Tab), kScanAltOther for the rest.
unsigned char AltScanOf(unsigned char ch);

struct KeyDecoder {
    bool utf8 = true;      // multi-byte characters arrive as UTF-8
    bool bbsKeys = false;  // 0x7F is Del and 0x08 Backspace, as BBS terminals send them
    unsigned char pending[40] = {};  // the start of a sequence still incomplete
    int pendingCount = 0;
    int64_t lastByteMs = 0;
    bool skippingSequence = false;  // dropping the rest of an overlong sequence
    bool afterCr = false;  // an LF or NUL right after a CR is part of the same Enter
};

// Feeds bytes that arrived at nowMs; appends the keys they complete. Esc and
// a byte in the same read are an Alt key (Esc Esc: one Esc key); Esc at the
// end of a read waits for what follows: a sequence going on, an Alt key
// within kAltBurstMs, else the Esc key.
void DecodeKeyBytes(KeyDecoder& d, const unsigned char* bytes, size_t count, int64_t nowMs, std::vector<Key>& keys);

// Decides an incomplete sequence once kEscTimeoutMs has passed without more
// bytes: a lone Esc is the Esc key, anything else is swallowed.
void DecodeKeyTimeout(KeyDecoder& d, int64_t nowMs, std::vector<Key>& keys);

// Milliseconds until DecodeKeyTimeout has something to decide, or -1.
int KeyDecoderWaitMs(const KeyDecoder& d, int64_t nowMs);
