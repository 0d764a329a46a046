// What the environment tells the program about its terminal: the colour
// sequences it may send (24-bit, 256 colours, 16, none at all, GNU screen),
// the keys a BBS terminal sends for Del and Backspace, and UTF-8 from a
// locale the machine lacks.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

struct TerminalKind {
    const char* name;
    std::vector<std::string> environment;  // on top of a UTF-8 locale
    const char* mustSend;                  // a colour sequence of this kind; empty: no colour at all
    std::vector<const char*> mustNotSend;
    const char* typed;                     // keys typed into the first answer
    const char* line;                      // what that answer then shows
};

// "abc", Left, DEL: a Backspace (deletes "b") unless the terminal sends DEL for
// its Del key (deletes "c"); BBS terminals also send CSI H for Home.
const TerminalKind kKinds[] = {
    {"TrueColour", {"TERM=xterm-256color", "COLORTERM=truecolor"}, "\x1b[0;48;2;0;0;0;38;2;", {"38;5;"},
     "abc\x1b[D\x7f", "ac"},
    {"TwentyFourBit", {"TERM=xterm", "COLORTERM=24bit"}, "48;2;0;0;0", {"38;5;"}, "abc\x1b[D\x7f", "ac"},
    {"Palette256", {"TERM=xterm-256color"}, "\x1b[0;48;5;16;38;5;", {"38;2;"}, "abc\x1b[D\x7f", "ac"},
    {"SixteenColours", {"TERM=xterm"}, "\x1b[0;40;", {"38;2;", "38;5;"}, "abc\x1b[D\x7f", "ac"},
    {"NoColour", {"TERM=xterm-256color", "COLORTERM=truecolor", "NO_COLOR=1"}, "", {}, "abc\x1b[D\x7f", "ac"},
    {"EmptyNoColourKeepsColour", {"TERM=xterm", "NO_COLOR="}, "\x1b[0;40;", {}, "abc\x1b[D\x7f", "ac"},
    {"BbsTerminal", {"TERM=ansi-bbs"}, "\x1b[0;40;", {}, "abc\x1b[D\x7f\x1b[HX", "Xb"},
    {"Pc3Terminal", {"TERM=pc3"}, "\x1b[0;40;", {}, "abc\x1b[D\x7f\x08", "a"},
    // COLORTERM comes into GNU screen from the terminal outside, which screen
    // does not pass 24-bit colour to; tmux does.
    {"GnuScreenIgnoresColorterm", {"TERM=screen", "STY=4242.pts-3.host", "COLORTERM=truecolor"}, "\x1b[0;40;",
     {"38;2;", "38;5;"}, "abc\x1b[D\x7f", "ac"},
    {"GnuScreen256Colours", {"TERM=screen-256color", "STY=4242.pts-3.host", "COLORTERM=truecolor"},
     "\x1b[0;48;5;16;38;5;", {"38;2;"}, "abc\x1b[D\x7f", "ac"},
    {"TmuxKeepsColorterm", {"TERM=screen", "TMUX=/tmp/tmux-0/default,42,0", "COLORTERM=truecolor"},
     "\x1b[0;48;2;0;0;0;38;2;", {"38;5;"}, "abc\x1b[D\x7f", "ac"},
};

void PrintTo(const TerminalKind& kind, std::ostream* os) { *os << kind.name; }

class TerminalKindTest : public testing::TestWithParam<TerminalKind> {};

TEST_P(TerminalKindTest, ColoursAndKeysFollowTheTerminal) {
    const TerminalKind& kind = GetParam();
    TempDir dir;
    SessionOptions options;
    options.directory = dir.path();
    options.environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    options.environment.insert(options.environment.end(), kind.environment.begin(), kind.environment.end());
    PtySession session(options);
    VtScreen& s = session.Screen();
    ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << s.Dump();

    session.Send(kind.typed);
    const int typed = static_cast<int>(std::string_view(kind.line).size());
    ASSERT_TRUE(session.WaitFor([&](const VtScreen& v) {
        return v.HasText(5, 12, std::string(kind.line) + "  ") && v.cursorVisible && v.cursorRow == 5 &&
               v.cursorColumn >= 12 && v.cursorColumn <= 12 + typed;
    })) << kind.name << "\n" << s.Dump();

    const std::string& out = session.Output();
    static const std::regex anySgr("\x1b\\[[0-9;]*m");
    if (*kind.mustSend == '\0') {
        EXPECT_FALSE(std::regex_search(out, anySgr)) << "a colour sequence went out";
    } else {
        EXPECT_NE(out.find(kind.mustSend), std::string::npos) << "no " << testing::PrintToString(kind.mustSend);
    }
    for (const char* never : kind.mustNotSend)
        EXPECT_EQ(out.find(never), std::string::npos) << testing::PrintToString(never) << " went out";

    session.Send("\x03");
    ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return v.HasText(6, 1, kReturnPrompt); })) << s.Dump();
    std::optional<ExitStatus> status = PressKeyUntilEnd(session, "\r");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ExitedWith(0));
    if (*kind.mustSend == '\0') {
        EXPECT_FALSE(std::regex_search(session.Output(), anySgr)) << "at the end";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TerminalKindTest, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<TerminalKind>& info) { return info.param.name; });

}  // namespace

namespace {

// An SSH client sends its own locale, which this machine may not have: its
// name still says UTF-8, so the terminal is shown UTF-8 and what is typed is
// read as UTF-8, stored as code page 437.
TEST(MissingLocale, UnicodeStillFollowsTheLocaleName) {
    TempDir dir;
    SessionOptions options;
    options.directory = dir.path();
    options.environment = {"TERM=xterm", "LANG=xx_NO.UTF-8"};
    PtySession session(options);
    VtScreen& s = session.Screen();
    ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << s.Dump();

    // é ½ ░, then Backspace takes the whole ░.
    session.Send("\xC3\xA9\xC2\xBD\xE2\x96\x91\x7f");
    ASSERT_TRUE(session.WaitFor([](const VtScreen& v) {
        return AwaitsAnswer(v, 0, 2) && v.RowText(5) == "HANDLE:    \xC3\xA9\xC2\xBD";
    })) << s.Dump();
    session.Send("\rn\ra\rp\rad\rad2\rg\rpos\r");
    ASSERT_TRUE(session.WaitForText(13, 20, kClosingPrompt)) << s.Dump();
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), RecordOf({"\x82\xAB", "n", "a", "p", "ad", "ad2", "g", "pos"}));
    std::optional<ExitStatus> status = PressKeyUntilEnd(session, "x");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ExitedWith(0));
    ExpectTerminalPutBack(session, true);
}

}  // namespace

namespace {

// GNU screen run with TERM=xterm-256color (screen -T, or "term" in a
// .screenrc), COLORTERM inherited from the terminal outside: 256 colours, and
// since screen erases in the outside terminal's background (light, here),
// every cell of the question screen is painted black by the program itself.
TEST(GnuScreen, XtermTermInsideScreenGetsBlackScreensIn256Colours) {
    TempDir dir;
    SessionOptions options;
    options.directory = dir.path();
    options.environment = {"LANG=C.UTF-8", "TERM=xterm-256color", "COLORTERM=truecolor", "STY=4242.pts-3.host"};
    PtySession session(options);
    VtScreen& s = session.Screen();
    s.backgroundErase = false;
    ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << s.Dump();
    int onBlack = 0;
    for (int r = 1; r <= s.Rows(); ++r)
        for (int c = 1; c <= s.Columns(); ++c) onBlack += s.At(r, c).blackBackground;
    EXPECT_EQ(onBlack, s.Rows() * s.Columns()) << "cells left in the terminal's own background";
    EXPECT_EQ(s.colourDepth, ColourDepth::Ansi256);
    EXPECT_EQ(session.Output().find("38;2;"), std::string::npos) << "24-bit colour inside GNU screen";
    EXPECT_EQ(s.clears, 0) << "an erase there leaves the terminal's background";

    session.Send("\x03");
    ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return v.HasText(6, 1, kReturnPrompt); })) << s.Dump();
    std::optional<ExitStatus> status = PressKeyUntilEnd(session, "\r");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ExitedWith(0));
    ExpectTerminalPutBack(session, true);
}

}  // namespace

namespace {

// No LANG, LC_ALL or LC_CTYPE (a login whose client sent none), or C: the
// terminal is asked where a UTF-8 character left its cursor. A UTF-8
// terminal is then shown and read UTF-8; an 8-bit one, or one that does not
// answer, code page 437 bytes. Either way é is stored as 0x82, and keys
// typed before the answer are not lost.
struct ProbeCase {
    const char* name;
    std::vector<std::string> environment;
    bool terminalUtf8;
    bool answers;
    int reports;          // position requests expected
    const char* typed;    // é, ½ and Backspace as the terminal sends them
    const char* shows;    // what the answer's row then shows after the prompt
};

const ProbeCase kProbeCases[] = {
    {"NoLocaleUtf8Terminal", {"TERM=xterm"}, true, true, 1, "\xC3\xA9\xC2\xBD\xE2\x96\x91\x7f", "\xC3\xA9\xC2\xBD"},
    {"CLocaleUtf8Terminal", {"TERM=xterm", "LANG=C"}, true, true, 1, "\xC3\xA9\xC2\xBD\xE2\x96\x91\x7f", "\xC3\xA9\xC2\xBD"},
    {"NoLocale8BitTerminal", {"TERM=xterm"}, false, true, 1, "\x82\xAB\xB0\x7f", "\xC3\xA9\xC2\xBD"},
    {"NoLocaleSilentTerminal", {"TERM=xterm"}, false, false, 1, "\x82\xAB\xB0\x7f", "\xC3\xA9\xC2\xBD"},
    {"Utf8LocaleIsNotAsked", {"TERM=xterm", "LANG=C.UTF-8"}, true, true, 0, "\xC3\xA9\xC2\xBD\xE2\x96\x91\x7f",
     "\xC3\xA9\xC2\xBD"},
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class CharsetProbeTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(CharsetProbeTest, TheTerminalsAnswerDecidesAndTheRecordHoldsCodePage437) {
    const ProbeCase& c = GetParam();
    TempDir dir;
    SessionOptions options;
    options.directory = dir.path();
    options.environment = c.environment;
    options.utf8 = c.terminalUtf8;
    PtySession session(options);
    VtScreen& s = session.Screen();
    s.answerCursorReports = c.answers;
    // Typed before the terminal has read (and answered) anything.
    session.Send("J");
    ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0, 1); })) << s.Dump();
    EXPECT_EQ(s.cursorReports, c.reports);
    session.Send(c.typed);
    ASSERT_TRUE(session.WaitFor([&](const VtScreen& v) {
        return AwaitsAnswer(v, 0, 3) && v.RowText(5) == std::string("HANDLE:    J") + c.shows;
    })) << s.Dump();
    session.Send("\rn\ra\rp\rad\rad2\rg\rpos\r");
    ASSERT_TRUE(session.WaitForText(13, 20, kClosingPrompt)) << s.Dump();
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), RecordOf({"J\x82\xAB", "n", "a", "p", "ad", "ad2", "g", "pos"}));
    std::optional<ExitStatus> status = PressKeyUntilEnd(session, "x");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ExitedWith(0));
    ExpectTerminalPutBack(session, true);
}

INSTANTIATE_TEST_SUITE_P(Terminals, CharsetProbeTest, testing::ValuesIn(kProbeCases),
                         [](const testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

}  // namespace

namespace {

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// TERM=dumb (an editor's shell buffer, a serial console, a screen reader's
// line mode): plain lines, not one escape sequence; each prompt at the start
// of a line, the answer echoed as typed (Backspace as BS, blank, BS), the
// closing text once and a key; the record the same as anywhere.
TEST(DumbTerminal, AWholeRunInPlainLines) {
    TempDir dir;
    SessionOptions options;
    options.directory = dir.path();
    options.environment = {"TERM=dumb", "LANG=C.UTF-8"};
    PtySession session(options);
    VtScreen& s = session.Screen();
    const std::string& out = session.Output();
    // Each answer is typed in pieces a person's pauses apart, so that each
    // piece is echoed on its own (keys that arrive together echo as one).
    const std::vector<std::string> typed[8] = {{"Jos\xC3\xA9"}, {"Nam", "\x7f", "e"}, {"42"}, {"555-1234"},
                                               {"1 Road"},         {"Town"},           {"none"}, {"coder"}};
    const std::string stored[8] = {"Jos\x82", "Nae", "42", "555-1234", "1 Road", "Town", "none", "coder"};
    for (int q = 0; q < 8; ++q) {
        SCOPED_TRACE("question " + std::to_string(q + 1));
        const std::string prompt = std::string("\r\n") + kQuestionScreens[q].prompt;
        // The prompt, on a line of its own, is the last thing sent: the
        // line input waits.
        ASSERT_TRUE(session.WaitFor([&](const VtScreen&) {
            return out.size() >= prompt.size() && out.compare(out.size() - prompt.size(), prompt.size(), prompt) == 0;
        })) << testing::PrintToString(out);
        EXPECT_EQ(Count(out, prompt), 1u);
        for (const std::string& piece : typed[q]) {
            session.Send(piece);
            session.Pump(100);
        }
        session.Send("\r");
    }
    ASSERT_TRUE(session.WaitFor([&](const VtScreen&) { return out.find(kClosingPrompt) != std::string::npos; }))
        << testing::PrintToString(out);
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), RecordOf(stored));
    session.Pump(300);
    std::optional<ExitStatus> status = PressKeyUntilEnd(session, "x");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ExitedWith(0));

    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "an escape sequence went out";
    EXPECT_NE(out.find("HANDLE:    Jos\xC3\xA9\r\n"), std::string::npos);
    EXPECT_NE(out.find("NAME:    Nam\b \be\r\n"), std::string::npos) << "Backspace as BS, blank, BS";
    EXPECT_EQ(Count(out, std::string(kBannerLines[0]) + "\r\n"), 7u) << "the banner once for each screen it heads";
    for (const char* line : kClosingLines) {
        std::string text(line);
        text.erase(text.find_last_not_of(' ') + 1);
        EXPECT_EQ(Count(out, text + "\r\n"), 1u) << text;
    }
    EXPECT_EQ(Count(out, kClosingPrompt), 1u) << "the closing prompt once";
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n") << "the shell starts on a line of its own";
    ExpectTerminalPutBack(session, true);
    EXPECT_EQ(s.errors, std::vector<std::string>{});
}

}  // namespace
