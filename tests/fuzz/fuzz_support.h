// Shared by the fuzz targets: a check that stops with the failing input
// saved, the console set up without a terminal, and a checker for what the
// presenter sends to a terminal.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/screen/render.h"
#include "console/link/terminal.h"

#define FUZZ_CHECK(condition, ...)                                                  \
    do {                                                                            \
        if (!(condition)) {                                                         \
            std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__,   \
                         #condition);                                               \
            std::fprintf(stderr, __VA_ARGS__);                                      \
            std::fputc('\n', stderr);                                               \
            std::abort();                                                           \
        }                                                                           \
    } while (0)

// The console as it is when there is no terminal at all: nothing is drawn,
// no signal pipe, keys come from wherever the target says.
inline void UseConsoleWithoutTerminal(bool keyboardIsTerminal, int keyFd) {
    ConsoleSetup setup;
    setup.keyFd = keyFd;
    setup.keyboardIsTerminal = keyboardIsTerminal;
    UseConsole(setup);
}

// The screen model's cursor stands on the screen (column 81: past the end of a row).
inline bool CursorInRange() {
    return screen.row >= 1 && screen.row <= kScreenRows && screen.column >= 1 && screen.column <= kPastEndColumn;
}

// Checks bytes meant for a terminal: outside control sequences only CR, LF,
// BS and BEL of the C0 controls, and every ESC opens a complete CSI sequence.
// In 8-bit mode no DEL either; in UTF-8 mode the text is well-formed UTF-8
// without C1 controls. Returns an empty string or what is wrong.
inline std::string CheckTerminalBytes(const std::string& out, bool utf8) {
    size_t i = 0;
    while (i < out.size()) {
        unsigned char b = static_cast<unsigned char>(out[i]);
        if (b == 0x1B) {
            if (i + 1 >= out.size() || out[i + 1] != '[') return "ESC not followed by [ at " + std::to_string(i);
            size_t j = i + 2;
            while (j < out.size() && out[j] >= 0x30 && out[j] <= 0x3F) ++j;
            while (j < out.size() && out[j] >= 0x20 && out[j] <= 0x2F) ++j;
            if (j >= out.size() || out[j] < 0x40 || out[j] > 0x7E)
                return "unfinished control sequence at " + std::to_string(i);
            i = j + 1;
            continue;
        }
        if (b < 0x20 && b != '\r' && b != '\n' && b != '\b' && b != '\a')
            return "control byte " + std::to_string(b) + " at " + std::to_string(i);
        if (b == 0x7F) return "DEL at " + std::to_string(i);
        if (b < 0x80 || !utf8) {
            ++i;
            continue;
        }
        int length = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
        if (length == 0 || i + length > out.size()) return "bad UTF-8 lead byte at " + std::to_string(i);
        char32_t cp = b & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            unsigned char c = static_cast<unsigned char>(out[i + k]);
            if ((c & 0xC0) != 0x80) return "bad UTF-8 continuation at " + std::to_string(i + k);
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp >= 0x80 && cp <= 0x9F) return "C1 control at " + std::to_string(i);
        i += static_cast<size_t>(length);
    }
    return {};
}
