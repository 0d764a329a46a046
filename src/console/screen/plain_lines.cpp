#include "console/screen/plain_lines.h"

#include "console/screen/render.h"

namespace {

// Cells first..last of a row as code page 437 bytes (byte 0 as a blank).
std::string Cells(const ScreenModel& model, int row, int first, int last) {
    std::string text;
    for (int c = first; c <= last; ++c) {
        unsigned char ch = model.cells[row - 1][c - 1].ch;
        text += static_cast<char>(ch == 0 ? ' ' : ch);
    }
    return text;
}

// The columns of a row up to its last character.
int UsedColumns(const ScreenModel& model, int row) {
    int used = kScreenColumns;
    while (used > 0 && EmptyCell(model.cells[row - 1][used - 1])) --used;
    return used;
}

// A row that a line fills to its end, so that the line may go on below it.
bool Full(const ScreenModel& model, int row) { return !EmptyCell(model.cells[row - 1][kScreenColumns - 1]); }

void AppendText(std::string& out, const std::string& text, bool utf8) {
    for (char ch : text) AppendGlyph(out, static_cast<unsigned char>(ch), utf8);
}

// Brings a line that shows `have` to `want` without cursor motion: back over
// what differs, blanking it, then the rest of `want`.
void Echo(const std::string& have, const std::string& want, bool utf8, std::string& out) {
    size_t same = 0;
    while (same < have.size() && same < want.size() && have[same] == want[same]) ++same;
    for (size_t i = same; i < have.size(); ++i) out += "\b \b";
    AppendText(out, want.substr(same), utf8);
}

// The text of the line from row `first` to row `last`: the rows before the
// last whole, the last up to `lastColumns` columns.
std::string LineText(const ScreenModel& model, int first, int last, int lastColumns) {
    std::string text;
    for (int r = first; r < last; ++r) text += Cells(model, r, 1, kScreenColumns);
    return text + Cells(model, last, 1, lastColumns);
}

// Ends the open line: it is brought to what its rows now hold (up to the row
// before `before`, or as far as it fills its rows) and a line end follows.
void CloseOpenLine(const ScreenModel& model, PlainShown& shown, int before, bool utf8, std::string& out) {
    if (shown.openRow == 0) return;
    int last = shown.openRow;
    while (last + 1 < before && last < kScreenRows && Full(model, last)) ++last;
    std::string text = LineText(model, shown.openRow, last, UsedColumns(model, last));
    // Blanks it shows past the text (a prompt's, typed ones) stay.
    if (shown.openText.size() > text.size() && shown.openText.compare(0, text.size(), text) == 0 &&
        shown.openText.find_first_not_of(' ', text.size()) == std::string::npos)
        text = shown.openText;
    Echo(shown.openText, text, utf8, out);
    if (!shown.openText.empty() || !text.empty()) out += "\r\n";
    for (int r = shown.openRow; r <= last; ++r) {
        shown.rowWritten[r - 1] = true;
        shown.written[r - 1] = Cells(model, r, 1, UsedColumns(model, r));
    }
    shown.openRow = 0;
    shown.openText.clear();
}

// Writes row r out as a line unless it is blank or went out as it is.
void WriteRow(const ScreenModel& model, PlainShown& shown, int r, bool utf8, std::string& out) {
    std::string text = Cells(model, r, 1, UsedColumns(model, r));
    if (shown.rowWritten[r - 1] && shown.written[r - 1] == text) return;
    if (text.empty()) return;
    AppendText(out, text, utf8);
    out += "\r\n";
    shown.rowWritten[r - 1] = true;
    shown.written[r - 1] = text;
}

}  // namespace

void ForgetPlainLines(PlainShown& shown) {
    for (int r = 0; r < kScreenRows; ++r) {
        shown.written[r].clear();
        shown.rowWritten[r] = false;
    }
    shown.clears = 0;
    shown.openRow = 0;
    shown.openText.clear();
}

void RenderPlainLines(const ScreenModel& model, PlainShown& shown, bool utf8, std::string& out) {
    if (model.clears != shown.clears) {
        // A new page: what the open line held is gone with the old one.
        if (!shown.openText.empty()) out += "\r\n";
        unsigned clears = model.clears;
        ForgetPlainLines(shown);
        shown.clears = clears;
    }
    int row, column;
    CursorPlace(model, row, column);
    // The line the cursor stands in: the open line still, while it fills its
    // rows and goes on in the cursor's row (a long answer); not once the
    // cursor, hidden, has gone to the start of a row below it (a line end).
    int start = row;
    bool lineEnded = !model.cursorShown && column == 1;
    if (shown.openRow > 0 && shown.openRow < row && !lineEnded) {
        bool fills = true;
        for (int r = shown.openRow; r < row && fills; ++r) fills = Full(model, r);
        if (fills) start = shown.openRow;
    }
    if (shown.openRow > 0 && shown.openRow != start) CloseOpenLine(model, shown, start, utf8, out);
    for (int r = 1; r < start; ++r) WriteRow(model, shown, r, utf8, out);
    if (shown.openRow != start) {
        shown.openRow = start;
        shown.openText.clear();
    }
    // Up to the last character; while a key is awaited, up to the cursor
    // too (a prompt's trailing blanks, blanks typed at the end).
    int used = UsedColumns(model, row);
    std::string text = LineText(model, start, row, model.cursorShown && column - 1 > used ? column - 1 : used);
    Echo(shown.openText, text, utf8, out);
    shown.openText = text;
}

void EndPlainLines(const ScreenModel& model, PlainShown& shown, bool utf8, bool ending, std::string& out) {
    RenderPlainLines(model, shown, utf8, out);
    int open = shown.openRow;
    CloseOpenLine(model, shown, kScreenRows + 1, utf8, out);
    if (ending) {
        for (int r = open + 1; r <= kScreenRows; ++r) WriteRow(model, shown, r, utf8, out);
    } else if (open > 0) {
        // Written again, whole, when the run goes on.
        shown.rowWritten[open - 1] = false;
        shown.openRow = 0;
    }
}
