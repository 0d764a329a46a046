// Turns the screen model into the bytes that bring a terminal from what it
// shows to what the model holds: only changed cells, the shortest cursor
// motion, a colour sequence only when the colour changes.
#pragma once
#include <string>

#include "console/screen.h"

enum class ColourDepth { None, Ansi16, Ansi256, TrueColour };

struct RenderOptions {
    bool utf8 = true;                   // glyphs as UTF-8, else raw code page 437 bytes
    ColourDepth depth = ColourDepth::Ansi16;
    bool lineFeedMovesDown = false;     // output is raw: LF moves down without a CR
    bool linuxCursorShape = false;      // the Linux console's own cursor-size sequence
    int windowRows = kScreenRows;
    int windowColumns = kScreenColumns;
};

constexpr unsigned char kUnknownColour = 0xFF;

// What the terminal is known to show. kUnknownColour in a cell, 0 in row or
// column, -1 elsewhere: not known, so it is sent whatever the model holds.
struct ShownScreen {
    Cell cells[kScreenRows][kScreenColumns];
    int row;
    int column;
    int colour;
    int cursorShown;
    int insertCursor;
    bool notice;  // the "window too small" notice is up instead of the screen
};

void ForgetShownScreen(ShownScreen& shown);

// Appends to out what brings the terminal from shown to model, and updates shown.
void RenderFrame(const ScreenModel& model, ShownScreen& shown, const RenderOptions& options,
                 std::string& out);

// Appends the byte or bytes that show one code page 437 character.
void AppendGlyph(std::string& out, unsigned char ch, bool utf8);

// True when the window can hold the whole screen; a size the terminal does
// not report (0) counts as large enough.
bool WindowFits(const RenderOptions& options);
