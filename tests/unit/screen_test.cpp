// The 80 x 25 screen model: writing, the column past the end of a row,
// scrolling of rows 1-24 with row 25 outside, clearing.
#include <sys/wait.h>

#include <string>

#include "console/screen/screen.h"
#include "console/run_end.h"
#include "hooks.h"

namespace {

using ScreenTest = ConsoleTest;

// Every row gets its own letter, so that a scroll shows which row went where.
void FillRowsWithLetters(int colour) {
    SetForeground(colour);
    for (int r = 1; r <= kScreenRows; ++r) {
        MoveCursor(r, 1);
        WriteText(std::string(kScreenColumns - 1, static_cast<char>('A' + r - 1)));
    }
}

TEST_F(ScreenTest, OneCharacterBelowColumn80StaysOnItsRow) {
    for (int column : {1, 2, 40, 79}) {
        SCOPED_TRACE(column);
        MoveCursor(7, column);
        WriteText("x");
        EXPECT_EQ(screen.row, 7);
        EXPECT_EQ(screen.column, column + 1);
        EXPECT_EQ(CursorRow(), 7);
        EXPECT_EQ(ScreenCell(7, column).ch, 'x');
    }
}

TEST_F(ScreenTest, WritingTakesTheCurrentColour) {
    SetForeground(12);
    MoveCursor(3, 10);
    WriteText("ab");
    SetForeground(20);  // blinking red
    WriteText("c");
    EXPECT_EQ(ScreenCell(3, 10).colour, 12);
    EXPECT_EQ(ScreenCell(3, 11).colour, 12);
    EXPECT_EQ(ScreenCell(3, 12).colour, 20);
    EXPECT_EQ(ScreenCell(3, 13).colour, 7);  // untouched
}

TEST_F(ScreenTest, ColumnPastTheEndOfRow80) {
    struct Case {
        int row;
        int nextRow;  // CursorRow() after a character in column 80
    };
    for (Case c : {Case{1, 2}, Case{12, 13}, Case{23, 24}, Case{24, 24}, Case{25, 24}}) {
        SCOPED_TRACE(c.row);
        ResetScreenModel();
        MoveCursor(c.row, 80);
        WriteText("z");
        EXPECT_EQ(ScreenCell(c.row, 80).ch, 'z');
        EXPECT_EQ(screen.row, c.row);
        EXPECT_EQ(screen.column, kPastEndColumn);
        EXPECT_EQ(CursorRow(), c.nextRow);
        // Nothing has scrolled yet: the rows stay where they were written.
        EXPECT_EQ(RowText(c.row), std::string(79, ' ') + "z");
        if (c.row > 1) {
            EXPECT_EQ(RowText(c.row - 1), std::string(80, ' '));
        }
    }
}

TEST_F(ScreenTest, LineEndAfterColumn80MovesOneRowNotTwo) {
    MoveCursor(10, 76);
    WriteLine("vwxyz");
    EXPECT_EQ(screen.row, 11);
    EXPECT_EQ(screen.column, 1);
    EXPECT_EQ(RowText(10).substr(75), "vwxyz");
    EXPECT_EQ(RowText(11), std::string(80, ' '));
}

TEST_F(ScreenTest, CharacterAfterColumn80GoesToTheNextRow) {
    MoveCursor(10, 80);
    WriteText("a");
    WriteText("b");
    EXPECT_EQ(ScreenCell(10, 80).ch, 'a');
    EXPECT_EQ(ScreenCell(11, 1).ch, 'b');
    EXPECT_EQ(screen.row, 11);
    EXPECT_EQ(screen.column, 2);
}

// From row 24 or 25 the scrolling area moves up one row, leaving row 24
// blank in the current colour; row 25 stays as it was.
TEST_F(ScreenTest, ScrollingMovesRows1To24AndLeavesRow25) {
    struct Case {
        const char* what;
        int row;
        int column;
        bool lineEnd;  // WriteLine("") instead of one more character
    };
    const Case cases[] = {
        {"character past row 24", 24, 80, false},
        {"character past row 25", 25, 80, false},
        {"line end on row 24", 24, 5, true},
        {"line end on row 25", 25, 5, true},
        {"line end past the end of row 24", 24, 80, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreenModel();
        FillRowsWithLetters(2);
        SetForeground(9);
        MoveCursor(c.row, c.column);
        if (c.column == 80) WriteText("#");
        if (c.lineEnd) WriteLine("");
        else WriteText("$");
        for (int r = 1; r <= 23; ++r) EXPECT_EQ(RowText(r)[0], 'A' + r) << "row " << r;
        std::string row24 = RowText(24);
        std::string row25 = RowText(25);
        EXPECT_EQ(RowText(23)[0], 'X');  // row 24 moved up
        // Row 25 stays where it was, with what was written on it.
        EXPECT_EQ(row25.substr(0, 79), std::string(79, 'Y'));
        if (c.row == 25 && c.column == 80) {
            EXPECT_EQ(row25[79], '#');
        }
        // Row 24 was blanked in the current colour, then written.
        std::string expected24(80, ' ');
        if (!c.lineEnd) expected24[0] = '$';
        EXPECT_EQ(row24, expected24);
        for (int col = 2; col <= 80; ++col) EXPECT_EQ(ScreenCell(24, col).colour, 9) << col;
        EXPECT_EQ(screen.row, 24);
        EXPECT_EQ(screen.column, c.lineEnd ? 1 : 2);
        if (c.row == 24 && c.column == 80) {
            EXPECT_EQ(RowText(23)[79], '#');
        }
    }
}

TEST_F(ScreenTest, TextLongerThanTheRestOfItsRowStartsOnTheNextRow) {
    struct Case {
        const char* what;
        int column;
        int length;
        int firstRow, firstColumn;  // where the text's first character lands
        int endRow, endColumn;      // the cursor afterwards
    };
    const Case cases[] = {
        {"fits exactly", 71, 10, 5, 71, 5, kPastEndColumn},
        {"one too long", 72, 10, 6, 1, 6, 11},
        {"begun in column 1, longer than a row", 1, 100, 5, 1, 6, 21},
        {"begun in column 30, longer than a row", 30, 100, 6, 1, 7, 21},
        {"one character in column 80", 80, 1, 5, 80, 5, kPastEndColumn},
        {"two characters in column 80", 80, 2, 6, 1, 6, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreenModel();
        MoveCursor(5, c.column);
        std::string text;
        for (int i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
        WriteText(text);
        EXPECT_EQ(ScreenCell(c.firstRow, c.firstColumn).ch, 'a');
        EXPECT_EQ(screen.row, c.endRow);
        EXPECT_EQ(screen.column, c.endColumn);
        if (c.firstRow == 6) {
            // Nothing of it is left on the row it was begun on.
            EXPECT_EQ(RowText(5), std::string(80, ' '));
        }
    }
}

TEST_F(ScreenTest, LongTextBegunOnRow24ScrollsBeforeItStarts) {
    FillRowsWithLetters(7);
    MoveCursor(24, 60);
    WriteText(std::string(30, '*'));
    // Row 24 moved up to 23 untouched past its letters; the text begins row 24.
    EXPECT_EQ(RowText(23), std::string(79, 'X') + " ");
    EXPECT_EQ(RowText(24), std::string(30, '*') + std::string(50, ' '));
    EXPECT_EQ(RowText(25)[0], 'Y');
    EXPECT_EQ(screen.row, 24);
    EXPECT_EQ(screen.column, 31);
}

TEST_F(ScreenTest, MoveCursorWithARowOnlyKeepsTheColumn) {
    MoveCursor(3, 44);
    MoveCursor(17);
    EXPECT_EQ(screen.row, 17);
    EXPECT_EQ(screen.column, 44);
    EXPECT_EQ(CursorRow(), 17);
}

TEST_F(ScreenTest, ClearScreenBlanksInTheCurrentColour) {
    for (int colour : {0, 12, 7}) {
        SCOPED_TRACE(colour);
        FillRowsWithLetters(4);
        MoveCursor(20, 30);
        SetForeground(colour);
        ClearScreen();
        for (int r = 1; r <= kScreenRows; ++r)
            for (int col = 1; col <= kScreenColumns; ++col) {
                ASSERT_EQ(ScreenCell(r, col).ch, ' ') << r << "," << col;
                ASSERT_EQ(ScreenCell(r, col).colour, colour) << r << "," << col;
            }
        EXPECT_EQ(screen.row, 1);
        EXPECT_EQ(screen.column, 1);
        EXPECT_EQ(screen.colour, colour);  // the foreground stays
    }
}

// Out-of-range arguments, which the program never passes, end the run with
// the fatal "Illegal function call".
TEST_F(ScreenTest, OutOfRangeArgumentIsAnIllegalFunctionCall) {
    struct Case {
        const char* what;
        void (*call)();
    };
    const Case cases[] = {
        {"row 0", [] { MoveCursor(0); }},
        {"row 26", [] { MoveCursor(26, 1); }},
        {"column 0", [] { MoveCursor(1, 0); }},
        {"column 81", [] { MoveCursor(1, 81); }},
        {"colour 32", [] { SetForeground(32); }},
        {"colour -1", [] { SetForeground(-1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "the call did not end the run";
        } catch (const RunEnd& end) {
            EXPECT_EQ(end.kind, EndKind::Fatal);
            EXPECT_STREQ(end.message, "Illegal function call");
            EXPECT_STREQ(end.location, kLocationIllegalCall);
        }
    }
}

}  // namespace
