// A small VT interpreter for the tests: it turns the bytes the program sends
// to its terminal back into a grid of cells, so that a test can look at what
// the terminal shows. It knows exactly the sequences the program is meant to
// send; anything else is recorded as an error, so a test can also assert that
// nothing unexpected went out.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "console/screen/render.h"
#include "console/screen/screen.h"

struct VtCell {
    char32_t ch = U' ';
    int colour = -1;     // PC colour 0-15, or -1: the terminal's default colour
    bool blink = false;
    bool known = false;  // written, erased or scrolled in since the start
    bool blackBackground = false;  // false: the terminal's default background
};

class VtScreen {
public:
    // utf8: the terminal decodes UTF-8; otherwise it is an 8-bit code page 437
    // terminal that shows every byte from 0x20 up as its CP437 character.
    explicit VtScreen(int rows = kScreenRows, int columns = kScreenColumns, bool utf8 = true);

    void Feed(std::string_view bytes);
    // The window changes size: what fits stays in the top-left, the rest is blank.
    void Resize(int rows, int columns);

    int Rows() const { return rows_; }
    int Columns() const { return columns_; }
    // The cell at row, column (both from 1).
    const VtCell& At(int row, int column) const;
    // The characters of length cells from row, column as UTF-8.
    std::string Text(int row, int column, int length) const;
    // A whole row as UTF-8, trailing blanks removed.
    std::string RowText(int row) const;
    // True when row holds text at column (UTF-8 text, one cell a code point).
    bool HasText(int row, int column, std::string_view text) const;
    // Every cell blank.
    bool Blank() const;
    // The whole grid, one line a row with trailing blanks removed: for failure messages.
    std::string Dump() const;

    // Where the cursor is (from 1); with autowrap on, pendingWrap tells that the
    // last character went into the last column and the next one wraps.
    int cursorRow = 1;
    int cursorColumn = 1;
    bool cursorKnown = false;    // placed by a CUP: before one, 1,1 is only assumed
    bool pendingWrap = false;
    bool cursorVisible = true;
    bool autowrap = true;
    int cursorShape = -1;        // the last "CSI Ps SP q", -1 before any
    int linuxCursorSize = -1;    // the last "CSI ? Ps c", -1 before any
    int bells = 0;
    int clears = 0;              // "CSI 2J" seen
    int colourChanges = 0;       // SGR sequences seen
    // The colour in force: PC colour, blink, and whether the background is black
    // (false: the terminal's default background, after SGR 0).
    int colour = -1;
    bool blink = false;
    bool blackBackground = false;
    ColourDepth colourDepth = ColourDepth::None;  // the form the last foreground colour came in
    long long bytesFed = 0;
    // Whether an erase (CSI 2 J) takes the background in force, as xterm and
    // tmux do; GNU screen erases in the terminal's own background.
    bool backgroundErase = true;
    // Cursor position reports (CSI 6 n) asked for, and whether they are
    // answered: the answers ("CSI row ; column R") wait in replies for
    // whoever plays the terminal's keyboard side to send them.
    int cursorReports = 0;
    bool answerCursorReports = true;
    std::string replies;

    // What the interpreter could not make sense of, one message each.
    std::vector<std::string> errors;

private:
    void Print(char32_t ch);
    void LineFeed();
    void Control(unsigned char byte);
    void Dispatch();  // a complete CSI sequence in seq_
    void Sgr(const std::vector<int>& params);
    void Error(const std::string& what);
    VtCell& Cell(int row, int column);

    int rows_, columns_;
    bool utf8_;
    std::vector<VtCell> cells_;
    enum class State { Ground, Escape, Csi } state_ = State::Ground;
    std::string seq_;         // the sequence being read, from its ESC
    char32_t utf8Value_ = 0;  // a UTF-8 character being read
    int utf8Needed_ = 0;
    int utf8Length_ = 0;
};

struct CompareOptions {
    bool colours = true;   // false: a terminal without colour, compare characters only
    bool cursor = true;    // also the cursor's visibility and, when shown, its place
    bool eightBit = false; // the 8-bit terminal: control bytes show as their stand-ins
};

// The differences between what the terminal shows in its top-left 25 x 80
// cells and what the model holds, one readable line each; empty when they
// agree. Each model byte is expected as its CP437 character (byte 0 as a
// blank); blanks agree in any colour.
std::vector<std::string> CompareWithModel(const VtScreen& vt, const ScreenModel& model,
                                          const CompareOptions& options = {});

// All of the above in one string for a test's failure message.
std::string DescribeDifferences(const VtScreen& vt, const ScreenModel& model,
                                const CompareOptions& options = {});

// Code points to UTF-8 (for building expected rows in tests).
std::string Utf8Of(std::u32string_view text);
// UTF-8 to code points (for comparing expected text with cells, one code
// point a cell).
std::u32string CodePointsOf(std::string_view utf8);
// The UTF-8 form of a row of code page 437 bytes as the screen shows them.
std::string Cp437ToUtf8(std::string_view bytes);
