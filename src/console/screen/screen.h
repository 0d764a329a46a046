// The 80 x 25 text screen as the program sees it. This model is the truth;
// the terminal is only a view of it (console/terminal.h shows it there).
#pragma once
#include <string_view>

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
constexpr int kScrollBottom = 24;     // rows 1-24 scroll, row 25 does not
constexpr int kPastEndColumn = 81;    // cursor column after a character in column 80

struct Cell {
    unsigned char ch;      // code page 437 byte
    unsigned char colour;  // foreground 0-31 (16-31 blink) on black
};

struct ScreenModel {
    Cell cells[kScreenRows][kScreenColumns];
    int row;     // 1-25
    int column;  // 1-80, or kPastEndColumn
    int colour;  // foreground in force
    bool cursorShown;    // the text cursor shows only while a key is awaited
    bool insertCursor;   // larger cursor for insert mode
    unsigned clears;     // how often the screen was cleared: a new page for a terminal of plain lines
};

extern ScreenModel screen;

// Back to the state at start-up: blanks in colour 7, cursor at 1,1, colour 7.
void ResetScreenModel();

void ClearScreen();
void SetForeground(int colour);
void MoveCursor(int row);
void MoveCursor(int row, int column);
int CursorRow();
// The row of the model's cursor, or, past column 80, of the character written next.
int CursorRowOf(const ScreenModel& model);
void WriteText(std::string_view text);
void WriteLine(std::string_view text);

// The cell at row, column (both counted from 1).
inline Cell& ScreenCell(int row, int column) { return screen.cells[row - 1][column - 1]; }
