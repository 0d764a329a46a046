#include "console/keys/line_input.h"

#include "text/cp437.h"
#include "console/link/idle_limit.h"
#include "console/keys/keyboard.h"
#include "console/run_end.h"
#include "console/screen/screen.h"
#include "console/link/terminal.h"

namespace {

constexpr int kTabWidth = 8;

// The line being edited and where it stands on the screen.
struct LineEditor {
    std::string text;
    size_t pos = 0;        // the cursor, 0 to text.size()
    bool insert = false;   // overwrite mode at the start
    int startRow = 1;      // where the line's first character goes
    int startColumn = 1;
};

LineEditor editor;

bool IsWordChar(unsigned char ch) { return kCp437LetterOrDigit[ch]; }

// Puts the screen cursor on character i of the line, scrolling the screen
// when the line has grown below row 24.
void PlaceAt(size_t i) {
    int offset = editor.startColumn - 1 + static_cast<int>(i);
    while (editor.startRow + offset / kScreenColumns > kScrollBottom) {
        MoveCursor(kScrollBottom, 1);
        WriteLine("");
        --editor.startRow;
    }
    MoveCursor(editor.startRow + offset / kScreenColumns, offset % kScreenColumns + 1);
}

// Draws the line from character `from` on, blanking what an older, longer
// line left behind it.
void DrawFrom(size_t from, size_t oldLength) {
    for (size_t i = from; i < oldLength || i < editor.text.size(); ++i) {
        PlaceAt(i);
        WriteText(std::string_view(i < editor.text.size() ? &editor.text[i] : " ", 1));
    }
}

void SetText(std::string text, size_t pos) {
    size_t oldLength = editor.text.size();
    size_t from = 0;
    while (from < oldLength && from < text.size() && text[from] == editor.text[from]) ++from;
    editor.text = std::move(text);
    editor.pos = pos;
    DrawFrom(from, oldLength);
}

// The cursor to just past the last character typed.
void PlaceAfterText() {
    if (editor.text.empty()) {
        PlaceAt(0);
        return;
    }
    PlaceAt(editor.text.size() - 1);
    WriteText(std::string_view(&editor.text.back(), 1));
}

// Ctrl-C or Ctrl-Break: the cursor goes to the end of the typed text, where
// the end of the run writes "*Break*".
[[noreturn]] void BreakAfterText() {
    PlaceAfterText();
    BreakRun();
}

// Enters blanks or a character at the cursor; false when the line would grow
// past its limit.
bool Enter(std::string_view chars) {
    // A full line refuses before any copy is made: a flood of keys into it
    // costs a beep each and nothing more.
    if ((editor.insert ? editor.text.size() : editor.pos) + chars.size() > kLineLimit) return false;
    std::string text = editor.text;
    if (editor.insert)
        text.insert(editor.pos, chars);
    else
        text.replace(editor.pos, std::min(chars.size(), text.size() - editor.pos), chars);
    SetText(std::move(text), editor.pos + chars.size());
    return true;
}

void MoveTo(size_t pos) {
    editor.pos = pos;
    editor.insert = false;
}

}  // namespace

bool EditLineKey(Key key) {
    std::string& t = editor.text;
    size_t& p = editor.pos;
    if (key.ch == 3 || key == Key{0, kScanBreak}) BreakAfterText();
    if (key.ch != 0) {
        switch (key.ch) {
            case '\r':
                editor.insert = false;
                return true;
            case 0x08:
                if (p > 0) SetText(std::string(t).erase(p - 1, 1), p - 1);
                return false;
            case 0x1B:
                SetText("", 0);
                editor.insert = false;
                return false;
            case '\t':
                if (!Enter(std::string(static_cast<size_t>(kTabWidth - p % kTabWidth), ' '))) Beep();
                return false;
            default:
                if (key.ch >= 0x20) {
                    char ch = static_cast<char>(key.ch);
                    if (!Enter(std::string_view(&ch, 1))) Beep();
                }
                return false;  // other control characters do nothing
        }
    }
    switch (key.scan) {
        case kScanDelete:
            if (p < t.size()) SetText(std::string(t).erase(p, 1), p);
            break;
        case kScanCtrlEnd:
            SetText(t.substr(0, p), p);
            editor.insert = false;
            break;
        case kScanLeft:
            MoveTo(p > 0 ? p - 1 : 0);
            break;
        case kScanRight:
            if (p < t.size()) {
                MoveTo(p + 1);
            } else if (t.size() < kLineLimit) {
                SetText(t + ' ', p + 1);
                editor.insert = false;
            } else {
                Beep();
            }
            break;
        case kScanHome:
            MoveTo(0);
            break;
        case kScanEnd:
            MoveTo(t.size());
            break;
        case kScanCtrlLeft: {
            size_t q = p;
            while (q > 0 && !IsWordChar(static_cast<unsigned char>(t[q - 1]))) --q;
            while (q > 0 && IsWordChar(static_cast<unsigned char>(t[q - 1]))) --q;
            MoveTo(q);
            break;
        }
        case kScanCtrlRight: {
            size_t q = p;
            while (q < t.size() && IsWordChar(static_cast<unsigned char>(t[q]))) ++q;
            while (q < t.size() && !IsWordChar(static_cast<unsigned char>(t[q]))) ++q;
            MoveTo(q);
            break;
        }
        case kScanInsert:
            editor.insert = !editor.insert;
            break;
        default:
            if (key.scan < kScanF1 || (key.scan > kScanF10 && key.scan != kScanF11 && key.scan != kScanF12)) Beep();
            break;
    }
    return false;
}

void StartLineEdit() {
    if (screen.column == kPastEndColumn) WriteLine("");  // a prompt that filled its row
    editor = LineEditor{};
    editor.startRow = screen.row;
    editor.startColumn = screen.column;
}

void ResetLineInput() { editor = LineEditor{}; }

const std::string& EditedLine() { return editor.text; }
size_t EditCursor() { return editor.pos; }
bool EditInsertMode() { return editor.insert; }

namespace {

}  // namespace

void ReadLine(std::string_view prompt, std::string& answer) {
    WriteText(prompt);
    if (!KeyboardIsTerminal()) {
        if (KeyWaiting()) {  // Ctrl-Break from outside
            editor = LineEditor{};
            editor.startRow = screen.row;
            editor.startColumn = screen.column;
            BreakAfterText();
        }
        if (!ReadInputLine(answer, kLineLimit)) FatalStop("Input past end of file", kLocationInputEnded);
        for (char ch : answer) WriteText(std::string_view(&ch, 1));
        WriteLine("");
        return;
    }
    StartLineEdit();
    for (;;) {
        PlaceAt(editor.pos);
        screen.cursorShown = true;
        screen.insertCursor = editor.insert;
        Key key{0, 0};
        if (!WaitKeyWithin(IdleLimitMs(IdlePlace::Question), key)) {
            screen.cursorShown = false;
            PlaceAfterText();  // the notice goes below the text typed
            EndWhenIdle(false);
        }
        screen.cursorShown = false;
        if (EditLineKey(key)) break;
    }
    PlaceAfterText();
    WriteLine("");
    // A terminal of plain lines ends the answer's line here, before the next
    // prompt may follow right below it.
    if (TerminalTakesPlainLines()) PresentScreen();
    answer = editor.text;
}
