// What the environment tells about the terminal: its character set, the
// colours it takes and the keys it sends. Pure decisions on the variables'
// values, so that each can be tried with any environment.
#pragma once

#include "console/screen/render.h"

// The variables that tell, nullptr where one is not set.
struct TerminalEnvironment {
    const char* lcAll = nullptr;
    const char* lcCtype = nullptr;
    const char* lang = nullptr;
    const char* term = nullptr;
    const char* colorterm = nullptr;
    const char* noColor = nullptr;
    const char* sty = nullptr;  // set by GNU screen in its windows
    const char* tmux = nullptr;  // set by tmux in its panes
};

// The variables as this process has them.
TerminalEnvironment ReadTerminalEnvironment();

// The name of the locale that chooses the character set: LC_ALL, else
// LC_CTYPE, else LANG, the first of them set and not empty; "" for none.
const char* CtypeLocaleName(const TerminalEnvironment& env);

// True for a name of the UTF-8 character set in any of its spellings:
// "UTF-8", "utf8", "Utf-8".
bool IsUtf8Charset(const char* charset);

// Whether the terminal takes UTF-8. loadedCharset is the character set of
// the locale as this machine loaded it, or nullptr when the machine lacks
// it; then the character-set part of the locale's name decides
// ("en_US.UTF-8", "de_DE.utf8@euro", "UTF-8").
bool TakesUtf8(const TerminalEnvironment& env, const char* loadedCharset);

// The colour sequences the terminal takes: none when NO_COLOR is set and not
// empty; 24-bit when COLORTERM says so, except inside GNU screen (STY set,
// whatever TERM says), which does not pass them through; 256 colours when
// TERM names a 256-colour terminal;
// else the 16 ANSI colours.
ColourDepth ColourDepthOf(const TerminalEnvironment& env);

// A dumb terminal (TERM=dumb), which takes no escape sequences: it is given
// plain lines, and no colour.
bool TakesPlainLines(const TerminalEnvironment& env);

// Whether the terminal erases in the background colour in force. GNU screen
// (STY set, or TERM screen... outside tmux) erases in the terminal's own
// background unless told otherwise.
bool ErasesInBackground(const TerminalEnvironment& env);

// The Linux console, with its own cursor-size sequence.
bool IsLinuxConsole(const TerminalEnvironment& env);

// A BBS terminal, whose Backspace sends 0x08 and Del 0x7F.
bool SendsBbsKeys(const TerminalEnvironment& env);
