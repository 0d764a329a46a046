#include "console/screen/screen.h"

#include "console/run_end.h"

ScreenModel screen;

namespace {

void BlankRow(int row) {
    for (Cell& c : screen.cells[row - 1]) c = {' ', static_cast<unsigned char>(screen.colour)};
}

// Rows 1-24 move up one; row 24 is left blank in the current colour.
void ScrollUp() {
    for (int r = 1; r < kScrollBottom; ++r)
        for (int c = 0; c < kScreenColumns; ++c) screen.cells[r - 1][c] = screen.cells[r][c];
    BlankRow(kScrollBottom);
}

// The cursor to column 1 of the next row, scrolling from rows 24 and 25.
void NextRow() {
    if (screen.row >= kScrollBottom) {
        ScrollUp();
        screen.row = kScrollBottom;
    } else {
        ++screen.row;
    }
    screen.column = 1;
}

}  // namespace

void ResetScreenModel() {
    screen.colour = 7;
    for (int r = 1; r <= kScreenRows; ++r) BlankRow(r);
    screen.row = 1;
    screen.column = 1;
    screen.cursorShown = false;
    screen.insertCursor = false;
    screen.clears = 0;
}

void ClearScreen() {
    for (int r = 1; r <= kScreenRows; ++r) BlankRow(r);
    screen.row = 1;
    screen.column = 1;
    ++screen.clears;
}

void SetForeground(int colour) {
    if (colour < 0 || colour > 31) FatalStop("Illegal function call", kLocationIllegalCall);
    screen.colour = colour;
}

void MoveCursor(int row) {
    if (row < 1 || row > kScreenRows) FatalStop("Illegal function call", kLocationIllegalCall);
    screen.row = row;
}

void MoveCursor(int row, int column) {
    if (column < 1 || column > kScreenColumns) FatalStop("Illegal function call", kLocationIllegalCall);
    MoveCursor(row);
    screen.column = column;
}

int CursorRowOf(const ScreenModel& model) {
    if (model.column == kPastEndColumn) return model.row >= kScrollBottom ? kScrollBottom : model.row + 1;
    return model.row;
}

int CursorRow() { return CursorRowOf(screen); }

void WriteText(std::string_view text) {
    // A text that does not fit in the rest of its row, begun outside column 1,
    // starts on the next row.
    if (text.size() > 1 && screen.column > 1 && screen.column < kPastEndColumn &&
        static_cast<int>(text.size()) > kPastEndColumn - screen.column)
        NextRow();
    for (char ch : text) {
        if (screen.column == kPastEndColumn) NextRow();
        ScreenCell(screen.row, screen.column) = {static_cast<unsigned char>(ch),
                                                 static_cast<unsigned char>(screen.colour)};
        ++screen.column;
    }
}

void WriteLine(std::string_view text) {
    WriteText(text);
    NextRow();
}
