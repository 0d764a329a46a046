// Turns the screen model into the bytes that bring a terminal from what it
// shows to what the model holds: only changed cells, the shortest cursor
// motion, a colour sequence only when the colour changes.
#pragma once
#include <string>

#include "console/screen/screen.h"

enum class ColourDepth { None, Ansi16, Ansi256, TrueColour };

struct RenderOptions {
    bool utf8 = true;                   // glyphs as UTF-8, else raw code page 437 bytes
    ColourDepth depth = ColourDepth::Ansi16;
    bool lineFeedMovesDown = false;     // output is raw: LF moves down without a CR
    bool linuxCursorShape = false;      // the Linux console's own cursor-size sequence
    int windowRows = kScreenRows;
    int windowColumns = kScreenColumns;
    // The terminal erases (ESC [ 2 J) in the background in force. GNU screen
    // erases in the terminal's own background instead: there every blank is
    // painted black by writing it.
    bool backgroundErase = true;
    // The run's last frame: a screen cleared in it is cleared in the
    // terminal's own colours, so that the shell goes on in them.
    bool lastFrame = false;
    // A terminal that takes no escape sequences (TERM=dumb): the screen goes
    // out as plain lines (console/plain_lines.h), not through RenderFrame.
    bool plainLines = false;
};

constexpr unsigned char kUnknownColour = 0xFF;
constexpr int kTerminalColours = -2;  // SGR 0 in force: the terminal's own colours

// What the terminal is known to show. kUnknownColour in a cell, 0 in row or
// column, -1 elsewhere: not known, so it is sent whatever the model holds.
struct ShownScreen {
    Cell cells[kScreenRows][kScreenColumns];
    int row;
    int column;
    int colour;   // the colour in force, or kTerminalColours
    int cursorShown;
    int insertCursor;
    int notice;   // while the "window too small" notice is up instead of the
                  // screen, the rows it asks for; 0 when it is not up
};

void ForgetShownScreen(ShownScreen& shown);

// A cell that shows no character, whatever its colour.
bool EmptyCell(const Cell& c);

// Where the terminal shows the model's cursor: past the end of a row, at the
// start of the next.
void CursorPlace(const ScreenModel& model, int& row, int& column);

// Appends to out what brings the terminal from shown to model, and updates shown.
// Between frames the terminal keeps its own autowrap: it is switched off only
// around a character written into the window's bottom-right cell, which
// could scroll the window.
void RenderFrame(const ScreenModel& model, ShownScreen& shown, const RenderOptions& options,
                 std::string& out);

// Appends what puts the terminal in its own colours (SGR 0) for a long wait,
// unless they are in force: should the caller's connection drop meanwhile,
// their shell goes on in its own colours. The next frame sets the colour again.
void RenderRest(ShownScreen& shown, const RenderOptions& options, std::string& out);

// Appends the byte or bytes that show one code page 437 character.
void AppendGlyph(std::string& out, unsigned char ch, bool utf8);

// The rows of the screen that must be shown: up to the last row with a
// character on it or, while it shows, the cursor. The rest is blank.
int RowsInUse(const ScreenModel& model);

// True when the window shows all of the screen that is in use: 80 columns or
// more, and RowsInUse rows (an 80 x 24 window holds every screen the program
// draws, which leaves row 25 blank). A size the terminal does not report (0)
// counts as large enough.
bool WindowFits(const ScreenModel& model, const RenderOptions& options);

// Appends what puts the terminal back for the shell, at the end of the run
// (ending) or a stop: its own colours, cursor shape, a visible cursor and
// autowrap, and the shell's cursor below whatever the screen shows (at the
// end of a run while the "window too small" notice is up, the screen's rows
// as plain lines first). cursorShapeUsed: a frame has set the cursor's shape.
void RenderLeave(const ScreenModel& model, const ShownScreen& shown, const RenderOptions& options,
                 bool cursorShapeUsed, bool ending, std::string& out);
