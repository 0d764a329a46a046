// The line editor of every question, one key at a time on the screen model:
// what each key does to the line, the cursor and the mode, and what the
// screen shows meanwhile.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "console/keys/key_decoder.h"
#include "console/keys/keyboard.h"
#include "console/keys/line_input.h"
#include "console/run_end.h"
#include "console/screen/screen.h"
#include "console/link/terminal.h"
#include "hooks.h"

namespace {

// A key script: characters are typed as they are; <Name> is a key without a
// character code or a control key.
std::vector<Key> Script(const std::string& script) {
    // Each Key pairs a character code with a scan code. The entries with a scan code leave the
    // character 0; Backspace, Esc, Tab and Enter go in by character with scan 0. The map is
    // static, so it is built on the first call and shared by later ones.
    static const std::map<std::string, Key> named = {
        {"Left", {0, kScanLeft}},       {"Right", {0, kScanRight}},     {"Home", {0, kScanHome}},
        {"End", {0, kScanEnd}},         {"C-Left", {0, kScanCtrlLeft}}, {"C-Right", {0, kScanCtrlRight}},
        {"C-End", {0, kScanCtrlEnd}},   {"C-Home", {0, kScanCtrlHome}}, {"Ins", {0, kScanInsert}},
        {"Del", {0, kScanDelete}},      {"Up", {0, kScanUp}},           {"Down", {0, kScanDown}},
        {"PgUp", {0, kScanPageUp}},     {"BS", {0x08, 0}},              {"Esc", {0x1B, 0}},
        {"Tab", {'\t', 0}},             {"Enter", {'\r', 0}},           {"F11", {0, kScanF11}},
        {"F12", {0, kScanF12}},         {"Refused", {0, kScanRefused}},
    };
    std::vector<Key> keys;
    // A '<' always opens a key name and needs its closing '>', so a script cannot type a literal
    // '<'. Any other byte becomes one key.
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '<') {
            size_t end = script.find('>', i);
            std::string name = script.substr(i + 1, end - i - 1);
            // Leaves i on the '>', and the loop's own ++i then steps to the character after it.
            i = end;
            // F1 to F10 are computed rather than listed, which relies on their scan codes being
            // consecutive: <F3> gives kScanF1 + 2. F11 and F12 have constants of their own and are
            // looked up in the map.
            if (name.size() >= 2 && name[0] == 'F' && name != "F11" && name != "F12") {
                keys.push_back({0, static_cast<unsigned char>(kScanF1 + std::stoi(name.substr(1)) - 1)});
                continue;
            }
            // An unknown name fails the test but adds no key, and the rest of the script is still
            // translated.
            auto found = named.find(name);
            if (found == named.end()) ADD_FAILURE() << "unknown key <" << name << ">";
            else keys.push_back(found->second);
        } else {
            // The cast keeps bytes from 0x80 up as 128 to 255 where plain char is signed, which
            // the scripts with CP437 letters depend on.
            keys.push_back({static_cast<unsigned char>(script[i]), 0});
        }
    }
    return keys;
}

// Drives the editor key by key without ReadLine, so a test can look at the line, the mode and the
// screen between any two keys.
class LineInputTest : public ConsoleTest {
protected:
    // A prompt at row, column, then the editor started right after it.
    void Prompt(int row, int column, const std::string& prompt) {
        // The order matters: the line begins wherever the cursor stands when StartLineEdit runs. A
        // 9-character prompt at column 1 puts the line's first character in column 10.
        MoveCursor(row, column);
        WriteText(prompt);
        StartLineEdit();
    }
    // Feeds the keys; returns whether one of them ended the line.
    bool Type(const std::string& script) {
        // Only the last key of a script may end the line; a key after that fails the expectation.
        // The editor is not restarted here, so a second call goes on editing the same line, and an
        // empty script returns false.
        bool ended = false;
        for (Key k : Script(script)) {
            EXPECT_FALSE(ended) << "a key after the line ended";
            ended = EditLineKey(k);
        }
        return ended;
    }
};

// One script and the state it must leave behind, whatever the state was in between.
struct EditCase {
    const char* what;
    std::string script;
    std::string line;
    // Counted from 0, so it equals the line's length when the cursor stands just after the last
    // character.
    size_t cursor;
    bool insert;
    // Defaults to false so that only the Enter rows have to spell it out.
    bool ended = false;
};

std::string Repeat(char ch, size_t n) { return std::string(n, ch); }

// A line at its full length, the starting point for the cases where one more character must be
// turned down.
const std::string k255(255, 'a');

// Pins which keys leave insert mode alone and which switch it off. Typing, Backspace, Del and Tab
// keep it; the cursor moves, Ctrl-End, Esc and Enter return to overwrite. That is why the function
// key case presses Ins twice: the Left between them has switched the mode off, and the second Ins
// turns it on again.
TEST_F(LineInputTest, KeyScripts) {
    // Tab goes to the next multiple of 8, counted from the line's start, or does nothing if the
    // result would pass 255 characters. From 247 it reaches 248; from 250 it would need 256, so
    // nothing changes. In insert mode the whole line counts: 250 characters plus 8 blanks is too
    // long even with the cursor at 0. Some literals are split, as in "\x9B" "34", because a hex
    // escape would otherwise swallow the digits after it.
    const EditCase cases[] = {
        {"typing", "abc", "abc", 3, false},
        {"overwrite mode at the start", "abcd<Home>XY", "XYcd", 2, false},
        {"overwrite past the end lengthens", "ab<Left>XYZ", "aXYZ", 4, false},
        {"Ins toggles to insert", "abcd<Home><Ins>XY", "XYabcd", 2, true},
        {"Ins twice is overwrite again", "abcd<Home><Ins><Ins>XY", "XYcd", 2, false},
        {"insert in the middle", "abef<Left><Left><Ins>cd", "abcdef", 4, true},
        {"Backspace", "abc<BS>", "ab", 2, false},
        {"Backspace in the middle", "abcd<Left><Left><BS>", "acd", 1, false},
        {"Backspace at the start", "abc<Home><BS>", "abc", 0, false},
        {"Backspace keeps insert", "abc<Ins><BS>", "ab", 2, true},
        {"Del under the cursor", "abcd<Home><Del>", "bcd", 0, false},
        {"Del at the end", "abc<Del>", "abc", 3, false},
        {"Del keeps insert", "abc<Home><Ins><Del>", "bc", 0, true},
        {"Ctrl-End deletes to the end", "abcdef<Home><Right><Right><C-End>", "ab", 2, false},
        {"Ctrl-End switches insert off", "abcdef<Left><Ins><C-End>", "abcde", 5, false},
        {"Esc erases the line", "abcdef<Left><Esc>", "", 0, false},
        {"Esc switches insert off", "abc<Ins><Esc>", "", 0, false},
        {"typing after Esc", "abc<Esc>xy", "xy", 2, false},
        {"Left", "abc<Left>", "abc", 2, false},
        {"Left at the start", "ab<Left><Left><Left>", "ab", 0, false},
        {"Right in the line", "abc<Home><Right>", "abc", 1, false},
        {"Right at the end adds a blank", "ab<Right>", "ab ", 3, false},
        {"Right twice at the end", "<Right><Right>x", "  x", 3, false},
        {"Home", "abc<Home>", "abc", 0, false},
        {"End", "abc<Home><End>", "abc", 3, false},
        {"moves switch insert off: Left", "abc<Ins><Left>", "abc", 2, false},
        {"moves switch insert off: Right", "abc<Home><Ins><Right>", "abc", 1, false},
        {"moves switch insert off: Right at the end", "abc<Ins><Right>", "abc ", 4, false},
        {"moves switch insert off: Home", "abc<Ins><Home>", "abc", 0, false},
        {"moves switch insert off: End", "abc<Home><Ins><End>", "abc", 3, false},
        {"moves switch insert off: Ctrl-Left", "abc<Ins><C-Left>", "abc", 0, false},
        {"moves switch insert off: Ctrl-Right", "abc<Home><Ins><C-Right>", "abc", 3, false},
        {"Ctrl-Left to the word's start", "one two3 four<C-Left>", "one two3 four", 9, false},
        {"Ctrl-Left twice", "one two3 four<C-Left><C-Left>", "one two3 four", 4, false},
        {"Ctrl-Left to the start", "one two3 four<C-Left><C-Left><C-Left><C-Left>", "one two3 four", 0, false},
        {"Ctrl-Left from inside a word", "one two3 four<Left><Left><C-Left>", "one two3 four", 9, false},
        {"Ctrl-Left over punctuation", "ab, -cd<C-Left><C-Left>", "ab, -cd", 0, false},
        {"Ctrl-Right to the next word", "one two3 four<Home><C-Right>", "one two3 four", 4, false},
        {"Ctrl-Right twice", "one two3 four<Home><C-Right><C-Right>", "one two3 four", 9, false},
        {"Ctrl-Right to the end", "one two3 four<Home><C-Right><C-Right><C-Right>", "one two3 four", 13, false},
        {"Ctrl-Right over punctuation", "ab.,;cd<Home><C-Right>", "ab.,;cd", 5, false},
        {"digits are part of words", "a1b2 c3<Home><C-Right>", "a1b2 c3", 5, false},
        // Letters and digits are what Unicode counts as such: é, α, ß, ƒ, ª, µ
        // are; ¢, £, ₧, ∞, ½, ░, ² are not.
        {"Ctrl-Left over a word of é, α and ß", "ab \x82\xE0\xE1t cd<C-Left><C-Left>", "ab \x82\xE0\xE1t cd", 3, false},
        {"Ctrl-Right over a word of ƒ, ª and µ", "\x9F\xA6\xE6x y<Home><C-Right>", "\x9F\xA6\xE6x y", 5, false},
        {"Ctrl-Left stops at a cent sign", "12\x9B" "34<C-Left>", "12\x9B" "34", 3, false},
        {"Ctrl-Right passes currency signs", "\x9B\x9C\x9E" "ab<Home><C-Right>", "\x9B\x9C\x9E" "ab", 3, false},
        {"Ctrl-Left passes infinity, a half and a shade", "ab\xEC\xAB\xB0\xFD<C-Left>", "ab\xEC\xAB\xB0\xFD", 0,
         false},
        {"Tab from the start", "<Tab>", Repeat(' ', 8), 8, false},
        {"Tab to the next multiple of 8", "abc<Tab>x", "abc     x", 9, false},
        {"Tab at a multiple of 8", "abcdefgh<Tab>", "abcdefgh" + Repeat(' ', 8), 16, false},
        {"Tab inserts in insert mode", "abcd<Home><Ins><Tab>", Repeat(' ', 8) + "abcd", 8, true},
        {"Tab overwrites in overwrite mode", "abcdefghij<Home><Right><Right><Tab>", "ab      ij", 8, false},
        {"Enter ends the line", "abc<Enter>", "abc", 3, false, true},
        {"Enter switches insert off", "abc<Home><Ins><Enter>", "abc", 0, false, true},
        {"Enter on an empty line", "<Enter>", "", 0, false, true},
        {"function keys are ignored",
         "ab<Ins><Left><Ins><F1><F2><F3><F4><F5><F6><F7><F8><F9><F10><F11><F12>", "ab", 1, true},
        {"other keys change nothing", "ab<Left><Ins><Up><Down><PgUp><C-Home><Refused>", "ab", 1, true},
        {"control characters are not typed", "a\x01\x02" "b", "ab", 2, false},
        {"characters 32 to 255 are typed, 0x7F among them", "S(\x7F\x80\xFF ", "S(\x7F\x80\xFF ", 6, false},
        {"the 255th character goes in", Repeat('a', 254) + "b", Repeat('a', 254) + "b", 255, false},
        {"a 256th character changes nothing", k255 + "b", k255, 255, false},
        {"insert mode takes the 255th character", Repeat('a', 254) + "<Home><Ins>b", "b" + Repeat('a', 254), 1, true},
        {"overwriting at the limit", k255 + "<Home>bc", "bc" + k255.substr(2), 2, false},
        {"overwriting the last character at the limit", k255 + "<Left>z", k255.substr(0, 254) + "z", 255, false},
        {"inserting at the limit changes nothing", k255 + "<Home><Ins>b", k255, 0, true},
        {"Right at the end at the limit changes nothing", k255 + "<Right>", k255, 255, false},
        {"Tab that would pass the limit changes nothing", Repeat('a', 250) + "<Tab>", Repeat('a', 250), 250, false},
        {"Tab to the last tab stop below the limit", Repeat('a', 247) + "<Tab>", Repeat('a', 247) + " ", 248, false},
        {"overwriting Tab that would pass the limit", Repeat('a', 254) + "<Left><Left><Tab>", Repeat('a', 254), 252,
         false},
        {"Tab overwriting inside a full line", k255 + "<Home><Tab>", Repeat(' ', 8) + k255.substr(8), 8, false},
        {"insert mode Tab near the limit changes nothing", Repeat('a', 250) + "<Home><Ins><Tab>", Repeat('a', 250), 0,
         true},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts on a fresh screen model and a newly started line, so the rows can be
        // reordered or removed freely.
        ResetScreenModel();
        Prompt(5, 1, "NAME:    ");
        bool ended = Type(c.script);
        // The line, cursor and mode are read after the last key even when that key was Enter, so
        // ending a line must not clear them.
        EXPECT_EQ(EditedLine(), c.line);
        EXPECT_EQ(EditCursor(), c.cursor);
        EXPECT_EQ(EditInsertMode(), c.insert);
        EXPECT_EQ(ended, c.ended);
    }
}

// What the screen shows of the line, from the prompt on.
std::string Shown(int row, int column, size_t length) {
    // Counts cells from the start of the row and carries over at 80. From row 7, column 79, the
    // third cell has offset 80 and is read from row 8, column 1.
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        int offset = column - 1 + static_cast<int>(i);
        text += static_cast<char>(ScreenCell(row + offset / 80, offset % 80 + 1).ch);
    }
    return text;
}

// Checks the picture rather than the stored text: when a line gets shorter, the cells it gave up
// must turn blank.
TEST_F(LineInputTest, ScreenShowsTheLineAfterThePrompt) {
    struct Case {
        const char* what;
        std::string script;
        // Trailing blanks count. "hel  " demands that the two cells freed by Backspace were
        // cleared.
        std::string shown;  // columns 10-29 of row 5
    };
    const Case cases[] = {
        {"typed text", "hello", "hello"},
        {"overwrite", "hello<Home>J", "Jello"},
        {"insert", "hello<Home><Ins>J", "Jhello"},
        {"Backspace blanks the tail", "hello<BS><BS>", "hel  "},
        {"Del shifts and blanks the tail", "hello<Home><Del>", "ello "},
        {"Ctrl-End blanks the tail", "hello world<Home><C-Right><C-End>", "hello       "},
        {"Esc blanks the line", "hello world<Esc>", "           "},
        {"Esc then shorter text", "hello world<Esc>ab", "ab         "},
        {"Right at the end shows a blank", "ab<Right>c", "ab c"},
        {"Tab shows blanks", "ab<Tab>c", "ab      c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreenModel();
        // Written before the prompt, so that any blanking or redrawing that runs too far to the
        // right would wipe it out.
        MoveCursor(5, 30);
        WriteText("|");  // a marker just past the longest line
        Prompt(5, 1, "ADDRESS: ");
        Type(c.script);
        std::string shown = Shown(5, 10, 20);
        // Only as many cells as the case spells out are compared; what lies beyond them is covered
        // just by the marker in column 30.
        EXPECT_EQ(shown.substr(0, c.shown.size()), c.shown);
        EXPECT_EQ(RowText(5).substr(0, 9), "ADDRESS: ");
        EXPECT_EQ(ScreenCell(5, 30).ch, '|');
    }
}

TEST_F(LineInputTest, TypedTextTakesTheCurrentColour) {
    SetForeground(13);
    Prompt(5, 1, "AGE:     ");
    // Inserting x pushes 4 and 2 one column to the right, so columns 10 to 12 cover the shifted
    // characters as well as the newly typed one.
    Type("42<Home><Ins>x");
    for (int col = 10; col <= 12; ++col) EXPECT_EQ(ScreenCell(5, col).colour, 13) << col;
}

TEST_F(LineInputTest, TypingPastColumn80ContinuesOnTheNextRow) {
    Prompt(7, 70, "GROUPS:  ");  // the line starts in column 79
    Type("abcdef");
    // RowText is indexed from 0, so 78 is column 79, and just two cells are left in the row.
    EXPECT_EQ(RowText(7).substr(78), "ab");
    EXPECT_EQ(RowText(8).substr(0, 4), "cdef");
    // Editing at the start moves what follows across the row end.
    Type("<Home><Ins>X");
    EXPECT_EQ(RowText(7).substr(78), "Xa");
    EXPECT_EQ(RowText(8).substr(0, 6), "bcdef ");
    // Esc has to blank the line on both rows it covers while leaving the prompt on the first.
    Type("<Esc>");
    EXPECT_EQ(RowText(7).substr(69), "GROUPS:    ");
    EXPECT_EQ(RowText(8), std::string(80, ' '));
}

TEST_F(LineInputTest, PromptFillingItsRowStartsTheLineOnTheNextRow) {
    // The prompt takes all 80 columns, so the line's first cell is column 1 of row 10.
    Prompt(9, 1, std::string(80, '='));
    Type("abc");
    EXPECT_EQ(RowText(9), std::string(80, '='));
    EXPECT_EQ(RowText(10).substr(0, 4), "abc ");
}

TEST_F(LineInputTest, TypingPastRow24ScrollsAndLeavesRow25) {
    MoveCursor(1, 1);
    WriteText("top row");
    MoveCursor(25, 1);
    WriteText("row 25 stays");
    // The prompt is 11 characters long, leaving 69 columns of row 24. Of the 100 characters typed,
    // 31 go on to the next row, which takes a scroll by one.
    Prompt(24, 1, "HANDLE:    ");
    std::string text;
    // A running alphabet instead of one repeated letter, so that text shifted by even a single
    // cell fails the comparison.
    for (int i = 0; i < 100; ++i) text += static_cast<char>('a' + i % 26);
    Type(text);
    // The prompt's row moved up one, the line goes on in row 24.
    EXPECT_EQ(RowText(23).substr(0, 11), "HANDLE:    ");
    EXPECT_EQ(RowText(23).substr(11), text.substr(0, 69));
    EXPECT_EQ(RowText(24).substr(0, 31), text.substr(69));
    EXPECT_EQ(RowText(25).substr(0, 12), "row 25 stays");
    EXPECT_EQ(RowText(1).substr(0, 7), std::string(7, ' '));  // scrolled away
    // Editing after the scroll lands where the line now stands.
    Type("<Home>Z");
    // Column 12 is the first after the prompt. The editor's idea of where the line starts must
    // have moved up with the scroll, or Z would land in row 24.
    EXPECT_EQ(ScreenCell(23, 12).ch, 'Z');
    Type("<Esc>");
    EXPECT_EQ(RowText(23), "HANDLE:    " + std::string(69, ' '));
    EXPECT_EQ(RowText(24), std::string(80, ' '));
    EXPECT_EQ(RowText(25).substr(0, 12), "row 25 stays");
}

TEST_F(LineInputTest, LongestLineOnRow24ScrollsOnceARow) {
    Prompt(24, 1, "POSiTiON:");
    // 264 characters are three full rows of 80 and 24 more, hence three scrolls.
    Type(k255);
    // 9 + 255 characters: the prompt's row went up three rows, the line
    // fills rows 21-24 up to column 24 of row 24.
    EXPECT_EQ(RowText(21).substr(0, 9), "POSiTiON:");
    EXPECT_EQ(RowText(24).substr(0, 25), std::string(24, 'a') + " ");
    EXPECT_EQ(EditedLine(), k255);
}

TEST_F(LineInputTest, TextOnTheScreenAfterThePromptNeverEntersTheAnswer) {
    MoveCursor(5, 1);
    WriteText(std::string(80, 'X'));
    MoveCursor(6, 1);
    WriteText("leftover");
    Prompt(5, 1, "PHONE:   ");
    // End goes to the end of the typed text, not of the X's on the screen, and Right then appends
    // a blank instead of picking up the X under the cursor.
    bool ended = Type("12<End><Right>3<Enter>");
    EXPECT_TRUE(ended);
    EXPECT_EQ(EditedLine(), "12 3");
    // The X after the 3 is still there: starting and editing a line does not clear the rest of the
    // row.
    EXPECT_EQ(RowText(5).substr(9, 5), "12 3X");
}

// Ctrl-C and Ctrl-Break end the run with a break, the cursor right after the
// typed text (wherever it was), where "*Break*" goes.
TEST_F(LineInputTest, BreakEndsTheRunAfterTheTypedText) {
    struct Case {
        const char* what;
        std::string script;
        // Kept apart from the script because this key makes EditLineKey throw instead of return.
        Key breakKey;
        int breakRow, breakColumn;  // where "*Break*" begins
    };
    // The line starts in column 10, so three characters put the break in column 13 even after
    // Home. With 75 characters the position is 10 + 75 = 85, which is row 6, column 5.
    const Case cases[] = {
        {"Ctrl-C at the end", "abc", {3, 0}, 5, 13},
        {"Ctrl-C with the cursor at the start", "abc<Home>", {3, 0}, 5, 13},
        {"Ctrl-Break in insert mode", "abc<Left><Ins>", {0, kScanBreak}, 5, 13},
        {"Ctrl-C on an empty line", "", {3, 0}, 5, 10},
        {"Ctrl-C after a line that wrapped", std::string(75, 'w') + "<Home>", {3, 0}, 6, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreenModel();
        Prompt(5, 1, "NAME:    ");
        Type(c.script);
        try {
            EditLineKey(c.breakKey);
            ADD_FAILURE() << "the key did not end the run";
        } catch (const RunEnd& end) {
            EXPECT_EQ(end.kind, EndKind::Break);
        }
        // The cursor must already have been moved when the exception leaves EditLineKey, as
        // nothing here moves it afterwards.
        EXPECT_EQ(screen.row, c.breakRow);
        EXPECT_EQ(screen.column, c.breakColumn);
        EXPECT_EQ(RowText(5).substr(0, 9), "NAME:    ");
    }
}

}  // namespace

namespace {

// ReadLine itself, with the keys waiting in the type-ahead and the keyboard
// standing for a terminal that sends nothing more.
class ReadLineTest : public LineInputTest {
protected:
    // The pipe that stands in for the terminal: keys[0] is read by the console, keys[1] is written
    // by the test. The write end stays open during a test, so an empty pipe means no key yet, not
    // end of input.
    int keys[2] = {-1, -1};
    void SetUp() override {
        LineInputTest::SetUp();
        // A failure here leaves SetUp at once and the test body is skipped, but TearDown still
        // runs; the -1 values keep it from closing descriptors that belong to something else.
        ASSERT_EQ(pipe(keys), 0);
        ConsoleSetup terminal;
        terminal.keyFd = keys[0];
        terminal.keyboardIsTerminal = true;
        UseConsole(terminal);
    }
    void TearDown() override {
        // Keys left in the type-ahead must not reach the next test, and the setup that holds
        // keys[0] is replaced before that descriptor is closed.
        DiscardKeys();
        UseConsole({});
        close(keys[0]);
        close(keys[1]);
        LineInputTest::TearDown();
    }
    void Queue(const std::string& script) {
        // Puts finished keys straight into the type-ahead, past the pipe and the decoding of
        // bytes.
        for (Key k : Script(script)) QueueKey(k);
    }
};

TEST_F(ReadLineTest, AnswerIsTheTypedLineAndTheCursorGoesToTheNextRow) {
    struct Case {
        const char* what;
        std::string script;
        std::string answer;
        int endRow;
    };
    // Each script needs an Enter, since ReadLine would otherwise wait on the empty pipe. In the
    // edited case Del leaves "ello", J overwrites the e, and End and ! make "Jllo!". The 75 x's
    // after an 11-column prompt end on row 6, so the cursor must go to row 7 although Home had put
    // it back on row 5.
    const Case cases[] = {
        {"typed text", "Zed<Enter>", "Zed", 6},
        {"an Enter typed ahead answers with empty text", "<Enter>abc<Enter>", "", 6},
        {"commas, quotes and outer blanks are kept", "  a, \"b\"  <Enter>", "  a, \"b\"  ", 6},
        {"edited", "hello<Home><Del>J<End>!<Enter>", "Jllo!", 6},
        {"a line of two rows", std::string(75, 'x') + "<Home><Enter>", std::string(75, 'x'), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreenModel();
        // The case with an early Enter leaves "abc" and another Enter waiting, which would answer
        // the next case.
        DiscardKeys();
        MoveCursor(5, 1);
        SetForeground(11);
        Queue(c.script);
        // Text that must be gone afterwards, even when the answer is empty.
        std::string answer = "old answer";
        ReadLine("HANDLE:    ", answer);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(RowText(5).substr(0, 11), "HANDLE:    ");
        for (int col = 1; col <= 11; ++col) EXPECT_EQ(ScreenCell(5, col).colour, 11) << col;
        EXPECT_EQ(screen.row, c.endRow);
        EXPECT_EQ(screen.column, 1);
        EXPECT_FALSE(screen.cursorShown);
    }
}

TEST_F(ReadLineTest, KeysLeftInTheTypeAheadWaitForTheNextLine) {
    // The first ReadLine must stop at its own Enter and leave the rest queued for the second.
    Queue("one<Enter>two<Enter>");
    std::string first, second;
    MoveCursor(5, 1);
    ReadLine("AGE:     ", first);
    MoveCursor(6, 1);
    ReadLine("ADD2:    ", second);
    EXPECT_EQ(first, "one");
    EXPECT_EQ(second, "two");
    EXPECT_EQ(RowText(6).substr(0, 12), "ADD2:    two");
}

TEST_F(ReadLineTest, KeysFromTheTerminalAreDecoded) {
    // Arrives as raw bytes: ESC [ D is Left, ESC [ 2 ~ is Ins, C3 A9 is the UTF-8 form of e acute,
    // and the carriage return is Enter.
    const std::string bytes = "ab\x1b[D\x1b[2~X\xc3\xa9\r";
    // Written before ReadLine is called; the pipe holds the bytes until then, so no second thread
    // or process is needed.
    ASSERT_EQ(write(keys[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::string answer;
    MoveCursor(5, 1);
    ReadLine("NAME:    ", answer);
    // Left, then Ins: X and the e acute (its CP437 byte) go in before the b.
    EXPECT_EQ(answer, "aX\x82" "b");
}

}  // namespace
