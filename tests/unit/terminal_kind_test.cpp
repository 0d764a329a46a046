// What the environment tells about the terminal: UTF-8 or raw code page 437
// from the locale (also one this machine lacks), and the colours from TERM,
// COLORTERM, NO_COLOR and GNU screen's STY.
#include <gtest/gtest.h>

#include <clocale>

#include "console/screen/terminal_kind.h"

namespace {

// Each row is filled by position, so the members must stay in the order the rows use. A nullptr in
// the three variables means not set, which the table keeps apart from an empty string.
struct LocaleCase {
    const char* what;
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    const char* loaded;  // the character set of the locale as loaded; nullptr: the machine lacks it
    bool utf8;
};

// The first non-empty value of LC_ALL, LC_CTYPE and LANG is the name that counts, and the search
// stops there: with LC_ALL "C" and LANG "en_US.UTF-8" the result is false. Within the name only
// the part after the dot, or a bare "UTF-8", is a character set, so "sr_RS@utf8" gives false while
// "de_DE.UTF-8@euro" gives true. The last three rows pass a loaded character set, which overrides
// the name both ways.
const LocaleCase kLocales[] = {
    {"a UTF-8 locale this machine lacks", nullptr, nullptr, "en_US.UTF-8", nullptr, true},
    {"spelt utf8", nullptr, nullptr, "de_DE.utf8", nullptr, true},
    {"in any case", nullptr, nullptr, "fr_FR.Utf-8", nullptr, true},
    {"with a modifier", nullptr, nullptr, "de_DE.UTF-8@euro", nullptr, true},
    {"a character set alone", nullptr, "UTF-8", nullptr, nullptr, true},
    {"another character set", nullptr, nullptr, "en_US.ISO-8859-1", nullptr, false},
    {"no character set in the name", nullptr, nullptr, "en_US", nullptr, false},
    {"a modifier is no character set", nullptr, nullptr, "sr_RS@utf8", nullptr, false},
    {"the C locale", nullptr, nullptr, "C", nullptr, false},
    {"nothing set", nullptr, nullptr, nullptr, nullptr, false},
    {"LC_ALL before LANG", "C", nullptr, "en_US.UTF-8", nullptr, false},
    {"LC_ALL before LC_CTYPE", "en_GB.UTF-8", "C", nullptr, nullptr, true},
    {"LC_CTYPE before LANG", nullptr, "en_US.UTF-8", "C", nullptr, true},
    {"LC_CTYPE before LANG, the other way", nullptr, "POSIX", "en_US.UTF-8", nullptr, false},
    {"an empty LC_ALL counts as not set", "", "en_US.UTF-8", "C", nullptr, true},
    {"an empty LC_CTYPE counts as not set", nullptr, "", "en_US.UTF-8", nullptr, true},
    {"the loaded locale decides: UTF-8", nullptr, nullptr, "C.UTF-8", "UTF-8", true},
    {"the loaded locale decides: not UTF-8", nullptr, nullptr, "en_US.UTF-8", "ISO-8859-1", false},
    {"the loaded C locale", nullptr, nullptr, nullptr, "ANSI_X3.4-1968", false},
};

TEST(TerminalKind, UnicodeFollowsTheLocaleOrItsName) {
    for (const LocaleCase& c : kLocales) {
        // The trace adds the row's label to a failure message, as the EXPECT below is the same
        // line for every row. EXPECT rather than ASSERT lets the remaining rows run after a
        // failure.
        SCOPED_TRACE(c.what);
        // A fresh environment for each row keeps one row's values from leaking into the next.
        TerminalEnvironment env;
        env.lcAll = c.lcAll;
        env.lcCtype = c.lcCtype;
        env.lang = c.lang;
        EXPECT_EQ(TakesUtf8(env, c.loaded), c.utf8);
    }
}

// A locale name no machine has: the C library cannot load it, its name
// still says UTF-8.
TEST(TerminalKind, LocaleThatDoesNotExistIsDecidedByItsName) {
    // This is the precondition of the test: a null return means the locale could not be loaded.
    // ASSERT stops here if it was loaded, since the nullptr passed below would then not match the
    // machine.
    ASSERT_EQ(std::setlocale(LC_CTYPE, "xx_NO.UTF-8"), nullptr);
    TerminalEnvironment env;
    env.lang = "xx_NO.UTF-8";
    EXPECT_TRUE(TakesUtf8(env, nullptr));
    // Only the name changes, so the different result comes from the character set after the dot.
    env.lang = "xx_NO.KOI8-R";
    EXPECT_FALSE(TakesUtf8(env, nullptr));
}

// As with the locale rows, the members are filled by position, and nullptr (not set) differs from
// an empty string: the table expects an empty noColor or sty to have no effect.
struct ColourCase {
    const char* what;
    const char* term;
    const char* colorterm;
    const char* noColor;
    const char* sty;
    ColourDepth depth;
};

// Stands for a session inside GNU screen wherever a row needs a non-empty STY; the background test
// below uses it too.
constexpr const char* kSty = "4242.pts-3.host";

// The rows fix an order of precedence. A non-empty NO_COLOR gives None, even with STY set. Next, a
// non-empty STY discards the 24-bit claim and leaves TERM to decide: "screen-256color" gives
// Ansi256, plain "screen" gives Ansi16. Without STY, COLORTERM "truecolor" or "24bit" wins even
// over a plain "xterm", and another value such as "yes" falls back to TERM.
const ColourCase kColours[] = {
    {"COLORTERM truecolor", "xterm", "truecolor", nullptr, nullptr, ColourDepth::TrueColour},
    {"COLORTERM 24bit", "xterm-256color", "24bit", nullptr, nullptr, ColourDepth::TrueColour},
    {"another COLORTERM", "xterm-256color", "yes", nullptr, nullptr, ColourDepth::Ansi256},
    {"a 256-colour TERM", "xterm-256color", nullptr, nullptr, nullptr, ColourDepth::Ansi256},
    {"a plain TERM", "xterm", nullptr, nullptr, nullptr, ColourDepth::Ansi16},
    {"no TERM", nullptr, nullptr, nullptr, nullptr, ColourDepth::Ansi16},
    {"NO_COLOR", "xterm-256color", "truecolor", "1", nullptr, ColourDepth::None},
    {"an empty NO_COLOR", "xterm", "truecolor", "", nullptr, ColourDepth::TrueColour},
    {"GNU screen takes no 24-bit colour", "screen", "truecolor", nullptr, kSty, ColourDepth::Ansi16},
    {"GNU screen with 256 colours", "screen-256color", "truecolor", nullptr, kSty, ColourDepth::Ansi256},
    {"GNU screen's own TERM of its terminal", "screen.xterm-256color", "24bit", nullptr, kSty, ColourDepth::Ansi256},
    {"tmux (no STY) keeps COLORTERM", "screen", "truecolor", nullptr, nullptr, ColourDepth::TrueColour},
    {"tmux's own TERM keeps COLORTERM", "tmux-256color", "truecolor", nullptr, nullptr, ColourDepth::TrueColour},
    {"an empty STY is no GNU screen", "screen", "truecolor", nullptr, "", ColourDepth::TrueColour},
    // GNU screen run as "screen -T xterm-256color" (or "term" in .screenrc):
    // STY tells, whatever TERM says.
    {"GNU screen with TERM xterm-256color", "xterm-256color", "truecolor", nullptr, kSty, ColourDepth::Ansi256},
    {"GNU screen with TERM xterm", "xterm", "truecolor", nullptr, kSty, ColourDepth::Ansi16},
    {"NO_COLOR inside GNU screen", "screen", "truecolor", "1", kSty, ColourDepth::None},
};

TEST(TerminalKind, ColoursFollowTermColortermNoColorAndGnuScreen) {
    for (const ColourCase& c : kColours) {
        SCOPED_TRACE(c.what);
        TerminalEnvironment env;
        env.term = c.term;
        env.colorterm = c.colorterm;
        env.noColor = c.noColor;
        env.sty = c.sty;
        EXPECT_EQ(ColourDepthOf(env), c.depth);
    }
}

// GNU screen erases in the terminal's own background; the others in the
// background in force.
TEST(TerminalKind, BackgroundEraseIsLackingOnlyInGnuScreen) {
    // STY alone cannot settle this, as it may be missing after a login to another machine. A TERM
    // beginning with "screen" then counts as GNU screen, unless TMUX is set:
    // "screen.xterm-256color" with neither variable gives false, "screen-256color" with TMUX gives
    // true. With STY set the result is false even for TERM "xterm-256color".
    const struct {
        const char* what;
        const char* term;
        const char* sty;
        const char* tmux;
        bool erases;
    } cases[] = {
        {"xterm", "xterm-256color", nullptr, nullptr, true},
        {"no TERM", nullptr, nullptr, nullptr, true},
        {"GNU screen", "screen", kSty, nullptr, false},
        {"GNU screen with TERM xterm-256color", "xterm-256color", kSty, nullptr, false},
        {"GNU screen reached over a login (no STY)", "screen.xterm-256color", nullptr, nullptr, false},
        {"tmux with TERM screen", "screen-256color", nullptr, "/tmp/tmux-0/default,42,0", true},
        {"tmux's own TERM", "tmux-256color", nullptr, "/tmp/tmux-0/default,42,0", true},
        {"an empty STY", "xterm", "", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalEnvironment env;
        env.term = c.term;
        env.sty = c.sty;
        // TMUX matters only in this test; the colour rows tell tmux from GNU screen by the missing
        // STY.
        env.tmux = c.tmux;
        EXPECT_EQ(ErasesInBackground(env), c.erases);
    }
}

}  // namespace
