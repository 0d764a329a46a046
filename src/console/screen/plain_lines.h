// The screen model shown on a terminal of plain lines (TERM=dumb: an
// editor's shell buffer, a serial console, a screen reader's line mode): no
// escape sequence at all. Each row goes out once, as a line, when the cursor
// has left it; the row the cursor stands on is the open line, written as it
// grows: a prompt, then the answer as it is typed, a change in it echoed by
// backing up (BS, blank, BS) and writing the rest again. A cleared screen
// starts a new page: its rows go out again as they are drawn.
#pragma once
#include <string>

#include "console/screen/screen.h"

// What the terminal has been sent: the rows written out since the last clear,
// and the open line.
struct PlainShown {
    std::string written[kScreenRows];  // each row's text as written, trailing blanks dropped
    bool rowWritten[kScreenRows];
    unsigned clears;       // the model's clear count they belong to
    int openRow;           // the row the open line begins on, 0 for none
    std::string openText;  // what the open line shows, as code page 437 bytes
};

// Nothing written yet.
void ForgetPlainLines(PlainShown& shown);

// Appends what brings the terminal up to date with the model: rows the cursor
// has left as lines, and the open line as it now stands.
void RenderPlainLines(const ScreenModel& model, PlainShown& shown, bool utf8, std::string& out);

// The end of the run (ending) or a stop: every row not yet written out, and
// the open line ended, so that the shell starts on a line of its own. After
// a stop the open line is written again, whole, when the run goes on.
void EndPlainLines(const ScreenModel& model, PlainShown& shown, bool utf8, bool ending, std::string& out);
