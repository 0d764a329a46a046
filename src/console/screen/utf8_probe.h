// Asking the terminal whether it takes UTF-8, where the locale does not say
// (unset, C, POSIX, or a name without a character set, as over a login whose
// client sent no LANG): a two-byte UTF-8 character is written at the start
// of the row, the terminal is asked where its cursor is (CSI 6 n), and the
// column tells: one on for UTF-8, two on for an 8-bit character set. The
// character is blanked again in the same write.
#pragma once
#include <string>
#include <string_view>

#include "console/screen/terminal_kind.h"

// What the probe writes: CR, "é" as UTF-8, the position request, then CR,
// two blanks and CR, which the terminal acts on after it has answered.
inline constexpr std::string_view kUtf8ProbeText = "\r\xC3\xA9\x1b[6n\r  \r";

// The longest the start waits for the answer; without one the locale's
// decision stands.
constexpr int kUtf8ProbeWaitMs = 300;

// True when the locale leaves the character set open: the probe is worth
// sending.
bool LocaleLeavesCharsetOpen(const TerminalEnvironment& env);

enum class ProbeAnswer {
    Pending,   // no answer yet
    Utf8,      // the character took one column
    EightBit,  // it took two
    Unclear,   // an answer of another column: the locale's decision stands
};

// Looks for the answer ("CSI row ; column R") in what the keyboard sent
// since the probe. Bytes that are no part of the answer (keys typed
// meanwhile) are moved to typed, in order; an answer begun but not complete
// stays in bytes.
ProbeAnswer ReadProbeAnswer(std::string& bytes, std::string& typed);
