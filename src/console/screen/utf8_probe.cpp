/*
 * Decides whether the locale's name settles the character set, and picks the terminal's cursor
 * report out of the keyboard bytes. The reader keeps no state of its own between calls: an
 * unfinished sequence stays at the front of bytes, and the next call parses it again from its ESC
 * once more input has been appended.
 */
#include "console/screen/utf8_probe.h"

#include <cstring>

namespace {

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// The column probed from: the probe writes at column 1.
constexpr int kProbeStartColumn = 1;

}  // namespace

bool LocaleLeavesCharsetOpen(const TerminalEnvironment& env) {
    std::string name = CtypeLocaleName(env);
    if (name.empty() || name == "C" || name == "POSIX") return true;
    // The modifier goes first: "de_DE@euro" becomes "de_DE", which has no dot and so leaves the
    // set open.
    name = name.substr(0, name.find('@'));
    // "en_US.UTF-8", "de_DE.ISO-8859-1", "C.UTF-8" name their character set;
    // "UTF-8" alone is one.
    return name.find('.') == std::string::npos && !IsUtf8Charset(name.c_str());
}

ProbeAnswer ReadProbeAnswer(std::string& bytes, std::string& typed) {
    size_t i = 0;
    while (i < bytes.size()) {
        size_t esc = bytes.find('\x1b', i);
        if (esc == std::string::npos) break;
        // ESC [ digits ; digits R
        size_t p = esc + 1;
        bool complete = false, answer = false;
        int fields[2] = {-1, -1};
        if (p < bytes.size() && bytes[p] == '[') {
            ++p;
            for (int f = 0; f < 2; ++f) {
                size_t digits = p;
                int value = 0;
                while (p < bytes.size() && IsDigit(bytes[p]) && p - digits < 5) value = value * 10 + (bytes[p++] - '0');
                if (p == digits) break;
                fields[f] = value;
                if (p >= bytes.size()) break;
                if (f == 0 && bytes[p] == ';') {
                    ++p;
                    continue;
                }
                if (f == 1 && bytes[p] == 'R') {
                    complete = answer = true;
                    ++p;
                }
                break;
            }
            // Running out of bytes matters only without the final R: "ESC [ 5 ;" waits, while "ESC
            // [ A" stops before its A and counts as a key.
            if (!complete && p >= bytes.size()) {
                // It may still become the answer: wait for the rest.
                typed.append(bytes, 0, esc);
                bytes.erase(0, esc);
                return ProbeAnswer::Pending;
            }
        } else if (p >= bytes.size()) {
            typed.append(bytes, 0, esc);
            bytes.erase(0, esc);
            return ProbeAnswer::Pending;
        }
        if (!answer || fields[1] < 0) {
            // Only the ESC is skipped, so an answer right behind it is still found; the skipped
            // bytes reach typed later.
            i = esc + 1;  // a key's sequence, typed meanwhile
            continue;
        }
        typed.append(bytes, 0, esc);
        typed.append(bytes, p, std::string::npos);
        bytes.clear();
        // "ESC [ 5 ; 2 R" gives 2 - 1 = 1, UTF-8; column 3 gives 2, eight-bit.
        int moved = fields[1] - kProbeStartColumn;
        if (moved == 1) return ProbeAnswer::Utf8;
        if (moved == 2) return ProbeAnswer::EightBit;
        return ProbeAnswer::Unclear;
    }
    typed += bytes;
    bytes.clear();
    return ProbeAnswer::Pending;
}
