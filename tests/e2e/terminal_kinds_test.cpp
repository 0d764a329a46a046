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
