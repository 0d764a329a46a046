#include "console/keys/key_decoder.h"

#include <cstring>
#include <string>

#include "text/cp437.h"

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr int kMaxSequence = sizeof(KeyDecoder::pending);

// The outcome of reading one key from the front of the bytes.
struct Parsed {
    int length;  // bytes taken; 0: the sequence is incomplete, more must come
    bool hasKey;
    Key key;
};

constexpr Parsed NeedMore() { return {0, false, {0, 0}}; }
constexpr Parsed Swallow(int length) { return {length, false, {0, 0}}; }
constexpr Parsed Char(int length, unsigned char ch) { return {length, true, {ch, 0}}; }
constexpr Parsed Extended(int length, unsigned char scan) { return {length, true, {0, scan}}; }

// No key sends a sequence this long: drop what came, and the rest of it up
// to its final byte as it arrives.
Parsed SkipOverlong(KeyDecoder& d, int length) {
    d.skippingSequence = true;
    return Swallow(length);
}

// The key of a "CSI n ~" sequence (also rxvt's "^" for Ctrl and "$" for Shift).
unsigned char TildeKey(int n, bool ctrl) {
    switch (n) {
        case 1: case 7: return ctrl ? kScanCtrlHome : kScanHome;
        case 4: case 8: return ctrl ? kScanCtrlEnd : kScanEnd;
        case 2: return kScanInsert;
        case 3: return kScanDelete;
        case 5: return ctrl ? kScanCtrlPageUp : kScanPageUp;
        case 6: return ctrl ? kScanCtrlPageDown : kScanPageDown;
        case 11: case 12: case 13: case 14: case 15: return static_cast<unsigned char>(kScanF1 + n - 11);
        case 17: case 18: case 19: case 20: case 21: return static_cast<unsigned char>(kScanF1 + 5 + n - 17);
        case 23: return kScanF11;
        case 24: return kScanF12;
        default: return 0;  // unknown, and the paste markers 200 and 201
    }
}

// The key of a final byte shared by CSI and SS3 sequences (arrows, Home, End, F1-F4).
unsigned char FinalKey(unsigned char final, bool ctrl) {
    switch (final) {
        case 'A': return kScanUp;
        case 'B': return kScanDown;
        case 'C': return ctrl ? kScanCtrlRight : kScanRight;
        case 'D': return ctrl ? kScanCtrlLeft : kScanLeft;
        case 'H': return ctrl ? kScanCtrlHome : kScanHome;
        case 'F': return ctrl ? kScanCtrlEnd : kScanEnd;
        case 'P': case 'Q': case 'R': case 'S': return static_cast<unsigned char>(kScanF1 + final - 'P');
        default: return 0;
    }
}

// Reads the numeric parameters "n;m" of a sequence. Returns false for
// private or otherwise unusual parameters, which no key sends.
bool ReadParams(const unsigned char* p, int length, int& first, int& modifier) {
    first = -1;
    modifier = 1;
    int value = -1, index = 0;
    for (int i = 0; i < length; ++i) {
        unsigned char b = p[i];
        if (b >= '0' && b <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (b - '0');
            if (value > 9999) return false;
        } else if (b == ';') {
            if (index == 0) first = value;
            ++index;
            value = -1;
        } else {
            return false;
        }
    }
    if (index == 0) first = value;
    if (index == 1 && value > 0) modifier = value;
    return index <= 1;
}

// ESC [ M and three bytes: a mouse report, from a mouse mode an earlier
// program left on; with UTF-8 coordinates a byte may be a two-byte character.
// Taken whole and dropped.
Parsed ParseMouse(const KeyDecoder& d, const unsigned char* p, int n) {
    int i = 3;
    for (int k = 0; k < 3; ++k) {
        if (i >= n) return NeedMore();
        unsigned char b = p[i++];
        if (d.utf8 && b >= 0xC2 && b <= 0xDF) {
            if (i >= n) return NeedMore();
            if ((p[i] & 0xC0) == 0x80) ++i;
        }
    }
    return Swallow(i);
}

// ESC [ ... : xterm, VT220, rxvt, Linux console and BBS terminal keys.
Parsed ParseCsi(KeyDecoder& d, const unsigned char* p, int n) {
    if (n < 3) return NeedMore();
    if (p[2] == 'M') return ParseMouse(d, p, n);
    if (p[2] == '[') {  // Linux console F1-F5: ESC [ [ A to E
        if (n < 4) return NeedMore();
        if (p[3] >= 'A' && p[3] <= 'E') return Extended(4, static_cast<unsigned char>(kScanF1 + p[3] - 'A'));
        return Swallow(p[3] >= 0x40 && p[3] <= 0x7E ? 4 : 3);
    }
    int i = 2;
    while (i < n && p[i] >= 0x30 && p[i] <= 0x3F) ++i;
    int paramEnd = i;
    // rxvt ends its Shift keys with "$" ("CSI 7 $"): a final byte here, not an intermediate.
    while (i < n && p[i] >= 0x20 && p[i] <= 0x2F && p[i] != '$') ++i;
    if (i >= n) return i >= kMaxSequence ? SkipOverlong(d, i) : NeedMore();
    unsigned char final = p[i];
    int length = i + 1;
    if ((final < 0x40 || final > 0x7E) && final != '$') return Swallow(i);  // broken: drop it, keep the byte that broke it
    int first, modifier;
    if (paramEnd != i || !ReadParams(p + 2, paramEnd - 2, first, modifier)) return Swallow(length);
    bool ctrl = ((modifier - 1) & 4) != 0;
    unsigned char scan = 0;
    switch (final) {
        case '~': scan = TildeKey(first, ctrl); break;
        case '^': scan = TildeKey(first, true); break;
        case '$': scan = TildeKey(first, false); break;
        case 'a': scan = kScanUp; break;  // rxvt Shift-arrows
        case 'b': scan = kScanDown; break;
        case 'c': scan = kScanRight; break;
        case 'd': scan = kScanLeft; break;
        case 'Z': scan = kScanShiftTab; break;
        case 'K': scan = first < 0 ? kScanEnd : 0; break;       // BBS terminals
        case '@': scan = first < 0 ? kScanInsert : 0; break;
        case 'V': scan = first < 0 ? kScanPageUp : 0; break;
        case 'U': scan = first < 0 ? kScanPageDown : 0; break;
        case 'P': case 'Q': case 'R': case 'S':
            // Only as a modified function key: "CSI 1;5R" and the like.
            scan = first == 1 && modifier > 1 ? FinalKey(final, ctrl) : 0;
            break;
        default: scan = FinalKey(final, ctrl); break;
    }
    return scan != 0 ? Extended(length, scan) : Swallow(length);
}

// ESC O ... : application-mode cursor, keypad and VT100 function keys.
Parsed ParseSs3(KeyDecoder& d, const unsigned char* p, int n) {
    int i = 2;
    while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
    if (i >= n) return i >= kMaxSequence ? SkipOverlong(d, i) : NeedMore();
    unsigned char final = p[i];
    int length = i + 1;
    bool ctrl = i > 2 && ((p[i - 1] - '0' - 1) & 4) != 0;
    if (final < 0x40 || final > 0x7E) return Swallow(i);
    switch (final) {
        case 'M': return Char(length, '\r');  // keypad Enter
        case 'c': return Extended(length, kScanCtrlRight);  // rxvt Ctrl-arrows
        case 'd': return Extended(length, kScanCtrlLeft);
        case 'j': return Char(length, '*');
        case 'k': return Char(length, '+');
        case 'l': return Char(length, ',');
        case 'm': return Char(length, '-');
        case 'n': return Char(length, '.');
        case 'o': return Char(length, '/');
        default: break;
    }
    if (final >= 'p' && final <= 'y') return Char(length, static_cast<unsigned char>('0' + final - 'p'));
    unsigned char scan = FinalKey(final, ctrl);
    return scan != 0 ? Extended(length, scan) : Swallow(length);
}

// Esc and the character after it: Alt and that key, a key without a
// character. A UTF-8 character is taken whole.
Parsed ParseAlt(const KeyDecoder& d, const unsigned char* p, int n) {
    unsigned char b = p[1];
    int length = 2;
    if (d.utf8 && b >= 0xC2 && b <= 0xF4) {
        int needed = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        while (length < 1 + needed) {
            if (length >= n) return NeedMore();
            if ((p[length] & 0xC0) != 0x80) break;
            ++length;
        }
    }
    return Extended(length, AltScanOf(b));
}

Parsed ParseEscape(KeyDecoder& d, const unsigned char* p, int n) {
    if (n < 2) return NeedMore();
    unsigned char next = p[1];
    if (next == '[') return ParseCsi(d, p, n);
    if (next == 'O') return n < 3 ? NeedMore() : ParseSs3(d, p, n);
    // Esc Esc is one Esc key (some terminals send it for Esc, or for Alt and
    // Esc); what follows is read on its own.
    if (next == kEsc) return Char(2, kEsc);
    // Nothing else starts a sequence of a key: an Alt key, which terminals
    // send as Esc and the key's character in one go.
    return ParseAlt(d, p, n);
}

// A UTF-8 character, as the code page 437 byte that shows it.
Parsed ParseUtf8(const unsigned char* p, int n) {
    unsigned char lead = p[0];
    int length;
    char32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return Extended(1, kScanRefused);
    }
    for (int i = 1; i < length; ++i) {
        if (i >= n) return NeedMore();
        if ((p[i] & 0xC0) != 0x80) return Extended(i, kScanRefused);
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Extended(length, kScanRefused);
    int byte = Cp437FromCodePoint(cp);
    // The pictures of the control bytes 1 to 31 are never typed into a line;
    // the house of 0x7F is a character like any other.
    if (byte < 0x20) return Extended(length, kScanRefused);
    return Char(length, static_cast<unsigned char>(byte));
}

Parsed ParseOne(KeyDecoder& d, const unsigned char* p, int n) {
    unsigned char b = p[0];
    if (d.skippingSequence) {
        if (b >= 0x20 && b <= 0x3F) return Swallow(1);  // still parameters
        d.skippingSequence = false;
        if (b >= 0x40 && b <= 0x7E) return Swallow(1);  // its final byte
    }
    if (d.afterCr && (b == '\n' || b == 0)) {
        d.afterCr = false;
        return Swallow(1);
    }
    d.afterCr = false;
    if (b == kEsc) return ParseEscape(d, p, n);
    if (b == '\r') {
        d.afterCr = true;
        return Char(1, '\r');
    }
    if (b == '\n') return Char(1, '\r');
    // The byte 0x7F is a key, never the character: Backspace where the
    // terminal's Backspace sends it, Del on BBS terminals (their Backspace
    // sends 0x08). The character 0x7F is typed as its UTF-8 form.
    if (b == 0x7F) return d.bbsKeys ? Extended(1, kScanDelete) : Char(1, 0x08);
    if (b == 0) return Extended(1, kScanNul);
    if (b < 0x80 || !d.utf8) return Char(1, b);
    return ParseUtf8(p, n);
}

void Emit(const Parsed& parsed, std::vector<Key>& keys) {
    if (parsed.hasKey) keys.push_back(parsed.key);
}

}  // namespace

unsigned char AltScanOf(unsigned char ch) {
    // Each key's unshifted and shifted character, and its scan code with Alt.
    struct AltKey {
        char plain, shifted;
        unsigned char scan;
    };
    static constexpr AltKey kAltKeys[] = {
        {'1', '!', 0x78}, {'2', '@', 0x79}, {'3', '#', 0x7A}, {'4', '$', 0x7B}, {'5', '%', 0x7C},
        {'6', '^', 0x7D}, {'7', '&', 0x7E}, {'8', '*', 0x7F}, {'9', '(', 0x80}, {'0', ')', 0x81},
        {'-', '_', 0x82}, {'=', '+', 0x83}, {'q', 'Q', 0x10}, {'w', 'W', 0x11}, {'e', 'E', 0x12},
        {'r', 'R', 0x13}, {'t', 'T', 0x14}, {'y', 'Y', 0x15}, {'u', 'U', 0x16}, {'i', 'I', 0x17},
        {'o', 'O', 0x18}, {'p', 'P', 0x19}, {'[', '{', 0x1A}, {']', '}', 0x1B}, {'a', 'A', 0x1E},
        {'s', 'S', 0x1F}, {'d', 'D', 0x20}, {'f', 'F', 0x21}, {'g', 'G', 0x22}, {'h', 'H', 0x23},
        {'j', 'J', 0x24}, {'k', 'K', 0x25}, {'l', 'L', 0x26}, {';', ':', 0x27}, {'\'', '"', 0x28},
        {'`', '~', 0x29}, {'\\', '|', 0x2B}, {'z', 'Z', 0x2C}, {'x', 'X', 0x2D}, {'c', 'C', 0x2E},
        {'v', 'V', 0x2F}, {'b', 'B', 0x30}, {'n', 'N', 0x31}, {'m', 'M', 0x32}, {',', '<', 0x33},
        {'.', '>', 0x34}, {'/', '?', 0x35},
    };
    if (ch == 0x7F || ch == 0x08) return 0x0E;  // Backspace
    if (ch == '\r' || ch == '\n') return 0x1C;  // Enter
    if (ch == '\t') return 0xA5;
    for (const AltKey& k : kAltKeys)
        if (ch == static_cast<unsigned char>(k.plain) || ch == static_cast<unsigned char>(k.shifted)) return k.scan;
    return kScanAltOther;
}

void DecodeKeyBytes(KeyDecoder& d, const unsigned char* bytes, size_t count, int64_t nowMs, std::vector<Key>& keys) {
    if (count == 0) return;
    // An Esc that ended the last read, followed later by what starts no
    // sequence: the Esc key, and then a key of its own.
    if (d.pendingCount == 1 && d.pending[0] == kEsc && nowMs - d.lastByteMs >= kAltBurstMs && bytes[0] != '[' &&
        bytes[0] != 'O') {
        keys.push_back({kEsc, 0});
        d.pendingCount = 0;
    }
    d.lastByteMs = nowMs;
    size_t i = 0;
    // First finish the sequence left incomplete by an earlier read.
    while (d.pendingCount > 0 && i < count) {
        d.pending[d.pendingCount++] = bytes[i++];
        Parsed parsed = ParseOne(d, d.pending, d.pendingCount);
        if (parsed.length == 0) {
            if (d.pendingCount < kMaxSequence) continue;
            parsed = SkipOverlong(d, d.pendingCount);
        }
        Emit(parsed, keys);
        int rest = d.pendingCount - parsed.length;
        std::memmove(d.pending, d.pending + parsed.length, static_cast<size_t>(rest));
        d.pendingCount = rest;
        // Left-over bytes are read again from the start, with what still comes.
        while (d.pendingCount > 0) {
            Parsed again = ParseOne(d, d.pending, d.pendingCount);
            if (again.length == 0) break;
            Emit(again, keys);
            d.pendingCount -= again.length;
            std::memmove(d.pending, d.pending + again.length, static_cast<size_t>(d.pendingCount));
        }
    }
    while (i < count) {
        int available = static_cast<int>(count - i);
        Parsed parsed = ParseOne(d, bytes + i, available);
        if (parsed.length == 0) {
            std::memcpy(d.pending, bytes + i, static_cast<size_t>(available));
            d.pendingCount = available;
            return;
        }
        Emit(parsed, keys);
        i += static_cast<size_t>(parsed.length);
    }
}

void DecodeKeyTimeout(KeyDecoder& d, int64_t nowMs, std::vector<Key>& keys) {
    if (d.pendingCount == 0 || nowMs - d.lastByteMs < kEscTimeoutMs) return;
    if (d.pending[0] == kEsc && d.pendingCount == 1) keys.push_back({kEsc, 0});
    else if (d.pending[0] != kEsc) keys.push_back({0, kScanRefused});  // a UTF-8 character cut short
    d.pendingCount = 0;
}

int KeyDecoderWaitMs(const KeyDecoder& d, int64_t nowMs) {
    if (d.pendingCount == 0) return -1;
    int64_t left = d.lastByteMs + kEscTimeoutMs - nowMs;
    return left > 0 ? static_cast<int>(left) : 0;
}
