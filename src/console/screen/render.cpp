#include "console/screen/render.h"

#include <cstring>

#include "text/cp437.h"
#include "text/palette.h"

namespace {

// Shown for bytes that an 8-bit terminal would act on as controls.
unsigned char EightBitStandIn(unsigned char ch) {
    switch (ch) {
        case 0x00: return ' ';
        case 0x07: return 0xF9;  // bullet
        case 0x09: return 'o';
        case 0x10: return '>';
        case 0x11: return '<';
        case 0x18: return '^';
        case 0x19: return 'v';
        case 0x1A: return '>';
        case 0x1B: return '<';
        case 0x1E: return '^';
        case 0x1F: return 'v';
        case 0x7F: return '^';
        default: return 0xFE;  // small square
    }
}

bool LooksBlank(const Cell& c) { return (c.ch == ' ' || c.ch == 0) && c.colour < 16; }

bool SameLook(const Cell& a, const Cell& b) {
    if (a.colour == kUnknownColour || b.colour == kUnknownColour) return false;
    if (LooksBlank(a) && LooksBlank(b)) return true;
    return a.ch == b.ch && a.colour == b.colour;
}

void AppendNumber(std::string& out, int n) {
    char buf[12];
    int len = 0;
    do {
        buf[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (len > 0) out += buf[--len];
}

void AppendForeground(std::string& out, int colour, ColourDepth depth) {
    int base = colour & 15;
    switch (depth) {
        case ColourDepth::TrueColour: {
            unsigned rgb = kPcPalette[base].vga;
            out += "38;2;";
            AppendNumber(out, static_cast<int>(rgb >> 16));
            out += ';';
            AppendNumber(out, static_cast<int>((rgb >> 8) & 0xFF));
            out += ';';
            AppendNumber(out, static_cast<int>(rgb & 0xFF));
            break;
        }
        case ColourDepth::Ansi256:
            out += "38;5;";
            AppendNumber(out, kPcPalette[base].nearest256);
            break;
        default: {
            int ansi = kPcPalette[base].ansi;
            AppendNumber(out, ansi < 8 ? 30 + ansi : 90 + ansi - 8);
            break;
        }
    }
}

const char* BlackBackground(ColourDepth depth) {
    switch (depth) {
        case ColourDepth::TrueColour: return "48;2;0;0;0";
        case ColourDepth::Ansi256: return "48;5;16";
        default: return "40";
    }
}

// The shortest SGR that changes the terminal's colour from shown.colour to colour.
void SetColour(std::string& out, ShownScreen& shown, int colour, const RenderOptions& o) {
    if (shown.colour == colour || o.depth == ColourDepth::None) {
        shown.colour = colour;
        return;
    }
    out += "\x1b[";
    bool blink = colour >= 16;
    if (shown.colour < 0) {
        // Not known: reset first. From the terminal's own colours, only what
        // differs from them.
        if (shown.colour != kTerminalColours) out += "0;";
        if (blink) out += "5;";
        out += BlackBackground(o.depth);
        out += ';';
    } else if (blink != (shown.colour >= 16)) {
        out += blink ? "5;" : "25;";
    }
    if (shown.colour < 0 || (shown.colour & 15) != (colour & 15)) {
        AppendForeground(out, colour, o.depth);
    } else {
        out.pop_back();  // only the blink changed: drop the trailing ';'
    }
    out += 'm';
    shown.colour = colour;
}

void AppendCsi(std::string& out, int n, char final) {
    out += "\x1b[";
    if (n != 1) AppendNumber(out, n);
    out += final;
}

void AppendAbsolute(std::string& out, int row, int column) {
    out += "\x1b[";
    if (row != 1 || column != 1) AppendNumber(out, row);
    if (column != 1) {
        out += ';';
        AppendNumber(out, column);
    }
    out += 'H';
}

// Horizontal motion on the current row from column `from` to `to`.
void AppendHorizontal(std::string& out, int from, int to) {
    if (to == from) return;
    if (to == 1) {
        out += '\r';
        return;
    }
    std::string a, b;
    if (to > from) {
        AppendCsi(a, to - from, 'C');
    } else if (from - to <= 3) {
        a.assign(static_cast<size_t>(from - to), '\b');
    } else {
        AppendCsi(a, from - to, 'D');
    }
    b = "\r";
    AppendCsi(b, to - 1, 'C');
    out += a.size() <= b.size() ? a : b;
}

// The shortest motion from the cursor as shown to row, column.
void AppendMotion(std::string& out, const ShownScreen& shown, int row, int column, const RenderOptions& o) {
    if (shown.row == row && shown.column == column) return;
    std::string best;
    AppendAbsolute(best, row, column);
    if (shown.row > 0 && shown.column > 0) {
        std::string rel;
        int dr = row - shown.row;
        if (dr > 0 && o.lineFeedMovesDown && dr <= 3) {
            rel.assign(static_cast<size_t>(dr), '\n');
        } else if (dr > 0) {
            AppendCsi(rel, dr, 'B');
        } else if (dr < 0) {
            AppendCsi(rel, -dr, 'A');
        }
        AppendHorizontal(rel, shown.column, column);
        if (rel.size() < best.size()) best.swap(rel);
    }
    out += best;
}

// Bytes that rewriting cells from..to-1 of a row would cost, or -1 when they
// cannot simply be rewritten (unknown, or another colour than the one in
// force, or no black background in force for the blanks).
int RewriteCost(const ShownScreen& shown, int row, int from, int to, const RenderOptions& o) {
    if (shown.colour < 0 && o.depth != ColourDepth::None) return -1;
    int cost = 0;
    for (int c = from; c < to; ++c) {
        const Cell& cell = shown.cells[row - 1][c - 1];
        if (cell.colour == kUnknownColour) return -1;
        if (!LooksBlank(cell) && cell.colour != shown.colour && o.depth != ColourDepth::None) return -1;
        std::string g;
        AppendGlyph(g, cell.ch, o.utf8);
        cost += static_cast<int>(g.size());
    }
    return cost;
}

}  // namespace

void AppendGlyph(std::string& out, unsigned char ch, bool utf8) {
    if (utf8) {
        AppendUtf8(out, ch == 0 ? U' ' : kCp437Glyph[ch]);
    } else {
        out += static_cast<char>(ch < 0x20 || ch == 0x7F ? EightBitStandIn(ch) : ch);
    }
}

void ForgetShownScreen(ShownScreen& shown) {
    for (auto& row : shown.cells)
        for (Cell& c : row) c = {' ', kUnknownColour};
    shown.row = 0;
    shown.column = 0;
    shown.colour = -1;
    shown.cursorShown = -1;
    shown.insertCursor = -1;
    shown.notice = 0;
}

void CursorPlace(const ScreenModel& model, int& row, int& column) {
    row = model.row;
    column = model.column;
    if (column == kPastEndColumn) {
        row = row < kScreenRows ? row + 1 : kScreenRows;
        column = 1;
    }
}

namespace {

// The rows of the screen the window shows, and its bottom-right cell. A size
// the terminal does not report is taken for the screen's.
int WindowRows(const RenderOptions& o) { return o.windowRows > 0 ? o.windowRows : kScreenRows; }
int WindowColumns(const RenderOptions& o) { return o.windowColumns > 0 ? o.windowColumns : kScreenColumns; }

}  // namespace

int RowsInUse(const ScreenModel& model) {
    int rows = 0;
    if (model.cursorShown) {
        int column;
        CursorPlace(model, rows, column);
    }
    for (int r = kScreenRows; r > rows; --r)
        for (const Cell& c : model.cells[r - 1])
            if (c.ch != ' ' && c.ch != 0) return r;
    return rows;
}

bool WindowFits(const ScreenModel& model, const RenderOptions& o) {
    if (o.windowRows <= 0 || o.windowColumns <= 0) return true;  // not reported
    if (o.windowColumns < kScreenColumns) return false;
    return o.windowRows >= kScreenRows || RowsInUse(model) <= o.windowRows;
}

namespace {

void ShowCursor(std::string& out, ShownScreen& shown, bool visible) {
    if (shown.cursorShown == static_cast<int>(visible)) return;
    out += visible ? "\x1b[?25h" : "\x1b[?25l";
    shown.cursorShown = visible;
}

// In place of the screen, a short centred notice asking for a window of 80
// columns and `rows` rows.
void RenderNotice(ShownScreen& shown, const RenderOptions& o, int rows, std::string& out) {
    if (shown.notice == rows) return;
    ForgetShownScreen(shown);
    shown.notice = rows;
    if (o.depth != ColourDepth::None) {
        out += "\x1b[0m";
        shown.colour = kTerminalColours;
    }
    out += "\x1b[2J";
    ShowCursor(out, shown, false);
    const char* line1 = "This screen needs a window of";
    std::string line2 = o.utf8 ? "at least 80 \u00D7 " : "at least 80 x ";
    AppendNumber(line2, rows);
    int width1 = static_cast<int>(std::strlen(line1));
    int width2 = 16;
    int top = o.windowRows > 2 ? (o.windowRows - 2) / 2 + 1 : 1;
    int left1 = o.windowColumns > width1 ? (o.windowColumns - width1) / 2 + 1 : 1;
    int left2 = o.windowColumns > width2 ? (o.windowColumns - width2) / 2 + 1 : 1;
    // A window narrower than a line cuts it, instead of wrapping it and
    // scrolling.
    out += "\x1b[?7l";
    AppendAbsolute(out, top, left1);
    out += line1;
    if (o.windowRows > 1) {
        AppendAbsolute(out, top + 1, left2);
        out += line2;
    }
    out += "\x1b[?7h";
}

}  // namespace

void RenderFrame(const ScreenModel& model, ShownScreen& shown, const RenderOptions& o, std::string& out) {
    if (!WindowFits(model, o)) {
        // Whatever the program draws stays in rows 1-24; ask for row 25 only
        // when something stands there.
        RenderNotice(shown, o, RowsInUse(model) > kScrollBottom ? kScreenRows : kScrollBottom, out);
        return;
    }
    if (shown.notice) ForgetShownScreen(shown);

    // A window of fewer rows shows the rows that fit; what lies below them is
    // blank (or the window would not fit), and never drawn.
    const int rows = WindowRows(o) < kScreenRows ? WindowRows(o) : kScreenRows;
    // Rows held byte for byte as shown need no closer look.
    bool rowShown[kScreenRows];
    int changed = 0;
    for (int r = 0; r < kScreenRows; ++r) {
        rowShown[r] = r >= rows || std::memcmp(model.cells[r], shown.cells[r], sizeof model.cells[r]) == 0;
        if (!rowShown[r])
            for (int c = 0; c < kScreenColumns; ++c) changed += !SameLook(model.cells[r][c], shown.cells[r][c]);
    }
    // Clearing the whole window and drawing what is not blank beats
    // blanking most of the screen cell by cell.
    // Not where the terminal erases in its own background, but in the last
    // frame, whose clear is meant to leave the terminal's own colours.
    if (changed > 8 && (o.backgroundErase || o.lastFrame)) {
        int drawn = 0;
        for (int r = 0; r < rows; ++r)
            for (const Cell& c : model.cells[r]) drawn += !LooksBlank(c);
        if (changed > drawn + 8) {
            if (o.lastFrame)
                RenderRest(shown, o, out);
            else if (shown.colour < 0)
                SetColour(out, shown, model.colour, o);
            out += "\x1b[2J";
            for (auto& row : shown.cells)
                for (Cell& c : row) c = {' ', 7};
            for (bool& same : rowShown) same = false;
        }
    }

    // Cells go in reading order, starting at the cursor and wrapping round:
    // a sweep step then begins where the last one ended, in the colour it
    // left, instead of going back to the band's tail first.
    std::string motion;
    const int cells = rows * kScreenColumns;
    int first = shown.row > 0 && shown.row <= rows && shown.column > 0
                    ? (shown.row - 1) * kScreenColumns + shown.column - 1
                    : 0;
    const int bottom = WindowRows(o), right = WindowColumns(o);
    for (int n = 0; n < cells;) {
        int cell = first + n < cells ? first + n : first + n - cells;
        int r = cell / kScreenColumns + 1;
        int c = cell % kScreenColumns + 1;
        if (rowShown[r - 1]) {
            n += kScreenColumns - (c - 1);  // on to the next row
            continue;
        }
        ++n;
        const Cell& want = model.cells[r - 1][c - 1];
        Cell& have = shown.cells[r - 1][c - 1];
        if (SameLook(want, have)) continue;
        motion.clear();
        AppendMotion(motion, shown, r, c, o);
        int rewrite = shown.row == r && shown.column > 0 && shown.column < c
                          ? RewriteCost(shown, r, shown.column, c, o)
                          : -1;
        if (rewrite >= 0 && rewrite <= static_cast<int>(motion.size())) {
            // Cheaper to write the unchanged cells again than to move over them.
            for (int k = shown.column; k < c; ++k) AppendGlyph(out, shown.cells[r - 1][k - 1].ch, o.utf8);
        } else {
            out += motion;
        }
        shown.row = r;
        // A blank looks the same in any colour: keep the colour in force.
        if (!(LooksBlank(want) && shown.colour >= 0)) SetColour(out, shown, want.colour, o);
        // A character in the window's bottom-right cell would scroll the
        // window on a terminal that wraps at once: autowrap off around it.
        bool corner = r == bottom && c == right;
        if (corner) out += "\x1b[?7l";
        AppendGlyph(out, want.ch, o.utf8);
        if (corner) out += "\x1b[?7h";
        have = want;
        // After column 80 the cursor's place depends on the terminal: forget it.
        shown.column = c < kScreenColumns ? c + 1 : 0;
        if (shown.column == 0) shown.row = 0;
    }

    if (model.cursorShown) {
        int row, column;
        CursorPlace(model, row, column);
        AppendMotion(out, shown, row, column, o);
        shown.row = row;
        shown.column = column;
        if (shown.insertCursor != static_cast<int>(model.insertCursor)) {
            if (o.linuxCursorShape)
                out += model.insertCursor ? "\x1b[?6c" : "\x1b[?2c";
            else
                out += model.insertCursor ? "\x1b[1 q" : "\x1b[3 q";
            shown.insertCursor = model.insertCursor;
        }
    }
    ShowCursor(out, shown, model.cursorShown);
}

void RenderRest(ShownScreen& shown, const RenderOptions& o, std::string& out) {
    if (o.depth == ColourDepth::None || shown.colour == kTerminalColours) return;
    out += "\x1b[m";
    shown.colour = kTerminalColours;
}

bool EmptyCell(const Cell& c) { return c.ch == ' ' || c.ch == 0; }

void RenderLeave(const ScreenModel& model, const ShownScreen& shown, const RenderOptions& o, bool cursorShapeUsed,
                 bool ending, std::string& out) {
    if (o.depth != ColourDepth::None) out += "\x1b[0m";
    if (cursorShapeUsed) out += o.linuxCursorShape ? "\x1b[?0c" : "\x1b[0 q";
    // Autowrap is on between frames, but a frame cut short by a signal
    // may have ended in a bottom-right cell written without it.
    out += "\x1b[?25h\x1b[?7h";
    // The shell's cursor goes below whatever the screen shows.
    int below = model.column > 1 && model.column < kPastEndColumn ? model.row + 1 : CursorRowOf(model);
    for (int r = kScreenRows; r >= below; --r) {
        bool blank = true;
        for (const Cell& c : model.cells[r - 1]) blank = blank && EmptyCell(c);
        if (!blank) {
            below = r + 1;
            break;
        }
    }
    int windowRows = o.windowRows > 0 ? o.windowRows : kScreenRows;
    if (shown.notice && ending) {
        // The window was too small for the screen, so the shell gets what
        // it last held as plain lines: a report or a break is not lost
        // behind the notice.
        out += "\x1b[H\x1b[2J";
        for (int r = 1; r < below; ++r) {
            const auto& cells = model.cells[r - 1];
            int width = kScreenColumns;
            while (width > 0 && EmptyCell(cells[width - 1])) --width;
            for (int c = 0; c < width; ++c) AppendGlyph(out, EmptyCell(cells[c]) ? ' ' : cells[c].ch, o.utf8);
            out += "\r\n";
        }
    } else if (shown.notice) {
        out += "\x1b[" + std::to_string(windowRows) + "H\r\n";
    } else if (below <= windowRows) {
        out += "\x1b[" + std::to_string(below) + "H";
    } else {
        out += "\x1b[" + std::to_string(windowRows) + "H\r\n";
    }
}
