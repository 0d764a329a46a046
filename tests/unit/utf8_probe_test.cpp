// The character-set probe's pure parts: when the locale leaves the question
// open, and what the terminal's answer says, with keys typed around it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/screen/utf8_probe.h"

namespace {

// The question is open when the name that counts carries no character set, including when no name
// is set. A named 8-bit set closes it just as UTF-8 does, so false here does not mean UTF-8.
TEST(Utf8Probe, AskedOnlyWhereTheLocaleDoesNotTell) {
    const struct {
        const char* what;
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        bool ask;
    } cases[] = {
        {"nothing set", nullptr, nullptr, nullptr, true},
        {"all empty", "", "", "", true},
        {"C", nullptr, nullptr, "C", true},
        {"POSIX", "POSIX", nullptr, nullptr, true},
        {"a name without a character set", nullptr, nullptr, "en_US", true},
        {"a name without a character set, with a modifier", nullptr, nullptr, "de_DE@euro", true},
        {"UTF-8 in the name", nullptr, nullptr, "en_US.UTF-8", false},
        {"C.UTF-8", nullptr, nullptr, "C.UTF-8", false},
        {"utf8 spelled short", nullptr, "de_DE.utf8", nullptr, false},
        {"a character set alone", nullptr, "UTF-8", nullptr, false},
        {"an 8-bit character set", nullptr, nullptr, "de_DE.ISO-8859-1", false},
        {"LC_ALL C over a UTF-8 LANG", "C", nullptr, "en_US.UTF-8", true},
        {"LC_CTYPE UTF-8 over LANG C", nullptr, "C.UTF-8", "C", false},
    };
    // LC_ALL "C" hides a UTF-8 LANG and the probe is still asked, while LC_CTYPE "C.UTF-8" hides
    // LANG "C" and it is not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalEnvironment env;
        env.lcAll = c.lcAll;
        env.lcCtype = c.lcCtype;
        env.lang = c.lang;
        EXPECT_EQ(LocaleLeavesCharsetOpen(env), c.ask);
    }
}

TEST(Utf8Probe, TheAnswersColumnTellsTheCharacterSet) {
    const struct {
        const char* what;
        // An answer has the form ESC [ row ; column R, and only the column counts: 2 means UTF-8,
        // 3 means 8-bit, anything else is Unclear. The rows vary the line number to show that it
        // plays no part.
        std::vector<std::string> reads;  // what the keyboard sends, read by read
        ProbeAnswer answer;              // after the last read
        std::string typed;               // what is left as keys
    } cases[] = {
        {"UTF-8: one column on", {"\x1b[24;2R"}, ProbeAnswer::Utf8, ""},
        {"8-bit: two columns on", {"\x1b[1;3R"}, ProbeAnswer::EightBit, ""},
        {"another column", {"\x1b[7;1R"}, ProbeAnswer::Unclear, ""},
        {"no answer yet", {}, ProbeAnswer::Pending, ""},
        {"answer in pieces", {"\x1b", "[1", "2;", "2", "R"}, ProbeAnswer::Utf8, ""},
        {"keys typed before and after", {"ab\x1b[5;3Rcd"}, ProbeAnswer::EightBit, "abcd"},
        {"an arrow typed before", {"\x1b[A\x1b[5;2R"}, ProbeAnswer::Utf8, "\x1b[A"},
        {"Esc typed before", {"x\x1b", "\x1b[5;2R"}, ProbeAnswer::Utf8, "x\x1b"},
        {"a modified key is no answer", {"\x1b[1;5A", "\x1b[3;2R"}, ProbeAnswer::Utf8, "\x1b[1;5A"},
        {"keys but no answer", {"hello\r"}, ProbeAnswer::Pending, "hello\r"},
        {"an answer begun stays", {"q\x1b[12;"}, ProbeAnswer::Pending, "q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes, typed;
        // With no reads the loop body never runs, and this starting value is what the "no answer
        // yet" row compares.
        ProbeAnswer answer = ProbeAnswer::Pending;
        for (const std::string& read : c.reads) {
            bytes += read;
            answer = ReadProbeAnswer(bytes, typed);
        }
        EXPECT_EQ(answer, c.answer);
        // Checked after the last read only. Keys must appear once and in order, without the
        // answer's bytes; an unfinished answer is held back, so "q\x1b[12;" leaves just "q".
        EXPECT_EQ(typed, c.typed);
    }
}

}  // namespace
