/*
 * Plays the terminal for the tests: it turns the bytes a program sends into a grid of character
 * cells with a cursor and current colours, then compares that grid with the program's own screen
 * model. Feed is a state machine that hands plain characters to Print, control bytes to Control
 * and finished control sequences to Dispatch, which passes colour changes on to Sgr. The state
 * lives in members, so output may be split between calls at any byte. Input outside the accepted
 * set is recorded as an error rather than skipped silently, and DescribeDifferences reports those
 * errors beside the differences CompareWithModel finds.
 */
#include "support/vt_screen.h"

#include <algorithm>
#include <cstdio>

#include "text/cp437.h"
#include "text/palette.h"
#include "console/screen/render.h"

namespace {

// The PC colour that the terminal shows for an ANSI colour 0-15, a
// 256-colour entry, or an RGB value: the one the presenter sends it for.
// -1 when it stands for none.
int PcOfAnsi(int n) {
    for (int pc = 0; pc < 16; ++pc)
        if (kPcPalette[pc].ansi == n) return pc;
    return -1;
}

// The match is exact: an entry that merely looks close to a palette colour gives -1, which Sgr
// reports as an error.
int PcOf256(int n) {
    for (int pc = 0; pc < 16; ++pc)
        if (kPcPalette[pc].nearest256 == n) return pc;
    return -1;
}

// rgb is packed as red, green, blue from the high byte down, the way Sgr builds it: 170, 85, 0
// arrives as 0xAA5500.
int PcOfRgb(unsigned rgb) {
    for (int pc = 0; pc < 16; ++pc)
        if (kPcPalette[pc].vga == rgb) return pc;
    return -1;
}

// Makes a sequence readable in an error message: clear screen shows as <1B>[2J. A space is escaped
// too, as <20>, because it matters as an intermediate byte.
std::string Hex(std::string_view bytes) {
    std::string out;
    char buf[8];
    for (unsigned char b : bytes) {
        if (b >= 0x21 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            std::snprintf(buf, sizeof buf, "<%02X>", b);
            out += buf;
        }
    }
    return out;
}

}  // namespace

std::string Utf8Of(std::u32string_view text) {
    std::string out;
    for (char32_t cp : text) AppendUtf8(out, cp);
    return out;
}

// Decodes without checking, so it suits text the tests wrote themselves; Feed is the strict
// decoder. The lead byte gives the length and its low bits start the value: E2 94 80 has length 3,
// starts with 2, becomes 0x94 and then 0x2500.
std::u32string CodePointsOf(std::string_view utf8) {
    std::u32string cps;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len && i + static_cast<size_t>(k) < utf8.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]) & 0x3F);
        i += static_cast<size_t>(len);
        cps += cp;
    }
    return cps;
}

// Byte 0 becomes a space, as in CompareWithModel, so expected text and model are read alike.
std::string Cp437ToUtf8(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) AppendUtf8(out, b == 0 ? U' ' : kCp437Glyph[b]);
    return out;
}

VtScreen::VtScreen(int rows, int columns, bool utf8)
    : rows_(rows), columns_(columns), utf8_(utf8), cells_(static_cast<size_t>(rows * columns)) {}

// Keeps the top left part that fits both sizes. The copy must come before rows_ and columns_
// change, because At still finds the old cells through them.
void VtScreen::Resize(int rows, int columns) {
    std::vector<VtCell> cells(static_cast<size_t>(rows * columns));
    for (int r = 1; r <= std::min(rows, rows_); ++r)
        for (int c = 1; c <= std::min(columns, columns_); ++c)
            cells[static_cast<size_t>((r - 1) * columns + c - 1)] = At(r, c);
    cells_.swap(cells);
    rows_ = rows;
    columns_ = columns;
    cursorRow = std::min(cursorRow, rows);
    cursorColumn = std::min(cursorColumn, columns);
    // The right edge has moved, so a wrap waiting at the old one no longer applies.
    pendingWrap = false;
}

// Rows and columns count from 1, as in the control sequences: in 80 columns, row 2 column 1 is
// index 80. There is no range check here, so callers must keep the position on the screen; At is
// the checked way to read.
VtCell& VtScreen::Cell(int row, int column) { return cells_[static_cast<size_t>((row - 1) * columns_ + column - 1)]; }

const VtCell& VtScreen::At(int row, int column) const {
    // Static, so the reference returned for a position off the screen stays valid.
    static const VtCell outside{};
    if (row < 1 || row > rows_ || column < 1 || column > columns_) return outside;
    return cells_[static_cast<size_t>((row - 1) * columns_ + column - 1)];
}

std::string VtScreen::Text(int row, int column, int length) const {
    std::string out;
    for (int c = column; c < column + length; ++c) AppendUtf8(out, At(row, c).ch);
    return out;
}

// Trailing blanks are dropped, so expected text needs no padding to the full width.
std::string VtScreen::RowText(int row) const {
    std::u32string text;
    for (int c = 1; c <= columns_; ++c) text += At(row, c).ch;
    while (!text.empty() && text.back() == U' ') text.pop_back();
    return Utf8Of(text);
}

bool VtScreen::HasText(int row, int column, std::string_view text) const {
    // The expected text one code point a cell.
    int c = column;
    for (char32_t cp : CodePointsOf(text)) {
        // Without the column check, text running past the right edge would be judged against At's
        // default cell.
        if (c > columns_ || At(row, c).ch != cp) return false;
        ++c;
    }
    return true;
}

// Only characters count: blanks in another colour or on a black background are still blank.
bool VtScreen::Blank() const {
    for (const VtCell& cell : cells_)
        if (cell.ch != U' ') return false;
    return true;
}

std::string VtScreen::Dump() const {
    std::string out;
    char buf[32];
    for (int r = 1; r <= rows_; ++r) {
        std::snprintf(buf, sizeof buf, "%2d|", r);
        out += buf;
        out += RowText(r);
        out += '\n';
    }
    std::snprintf(buf, sizeof buf, "cursor %d,%d %s\n", cursorRow, cursorColumn, cursorVisible ? "shown" : "hidden");
    out += buf;
    return out;
}

void VtScreen::Error(const std::string& what) {
    // Keeps the first 50, where the cause usually is, so a garbled stream cannot flood the report.
    if (errors.size() < 50) errors.push_back(what);
}

void VtScreen::Feed(std::string_view bytes) {
    bytesFed += static_cast<long long>(bytes.size());
    for (unsigned char b : bytes) {
        // Unfinished sequences come first, so their bytes are never taken for text. Only ESC [ is
        // accepted; after any other byte the sequence is dropped along with that byte.
        if (state_ == State::Escape) {
            seq_ += static_cast<char>(b);
            if (b == '[') {
                state_ = State::Csi;
            } else {
                Error("unknown escape sequence " + Hex(seq_));
                state_ = State::Ground;
            }
            continue;
        }
        if (state_ == State::Csi) {
            seq_ += static_cast<char>(b);
            // A byte from 0x40 to 0x7E ends the sequence. The test below therefore catches control
            // bytes, DEL, high bytes and sequences that run past 64 bytes.
            if (b >= 0x40 && b <= 0x7E) {
                state_ = State::Ground;
                Dispatch();
            } else if (b < 0x20 || b > 0x7E || seq_.size() > 64) {
                Error("broken control sequence " + Hex(seq_));
                state_ = State::Ground;
            }
            continue;
        }
        if (utf8Needed_ > 0) {
            if ((b & 0xC0) == 0x80) {
                utf8Value_ = utf8Value_ << 6 | (b & 0x3F);
                if (--utf8Needed_ == 0) {
                    char32_t cp = utf8Value_;
                    // An overlong form spends more bytes than the value needs: E0 80 AF decodes to
                    // 0x2F, which fits in one byte.
                    bool overlong = (utf8Length_ == 2 && cp < 0x80) || (utf8Length_ == 3 && cp < 0x800) ||
                                    (utf8Length_ == 4 && cp < 0x10000);
                    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                        Error("invalid UTF-8 character");
                        Print(U'\uFFFD');
                    } else if (cp >= 0x80 && cp <= 0x9F) {
                        // Not printed, so the cursor stays where it was.
                        Error("C1 control character sent as UTF-8");
                    } else {
                        Print(cp);
                    }
                }
                continue;
            }
            // The byte that interrupted the character is not lost: after the replacement character
            // is printed, it goes on to the tests below, so an ESC here still starts a sequence.
            Error("UTF-8 character cut short");
            utf8Needed_ = 0;
            Print(U'\uFFFD');
        }
        if (b < 0x20) {
            Control(b);
        } else if (b == 0x7F) {
            Error("DEL byte sent");
        } else if (b < 0x80) {
            Print(b);
        } else if (!utf8_) {
            Print(kCp437Glyph[b]);
        } else if (b >= 0xC2 && b <= 0xF4) {
            utf8Length_ = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            utf8Needed_ = utf8Length_ - 1;
            utf8Value_ = b & (0x7F >> utf8Length_);
        } else {
            char buf[48];
            std::snprintf(buf, sizeof buf, "byte %02X is no start of a UTF-8 character", b);
            Error(buf);
            Print(U'\uFFFD');
        }
    }
}

void VtScreen::Control(unsigned char b) {
    switch (b) {
        case 0x07:
            ++bells;
            break;
        case 0x08:
            pendingWrap = false;
            if (cursorColumn > 1) --cursorColumn;
            break;
        case 0x0A:
            LineFeed();
            break;
        case 0x0D:
            pendingWrap = false;
            cursorColumn = 1;
            break;
        case 0x1B:
            state_ = State::Escape;
            // seq_ keeps the ESC so that messages show the whole sequence; Dispatch strips it
            // together with the bracket.
            seq_.assign(1, '\x1b');
            break;
        default: {
            char buf[40];
            std::snprintf(buf, sizeof buf, "control byte %02X sent", b);
            Error(buf);
        }
    }
}

// Moves down without changing the column. On the last row the contents scroll up instead, and the
// new row takes the current colour and background but no blinking.
void VtScreen::LineFeed() {
    pendingWrap = false;
    if (cursorRow < rows_) {
        ++cursorRow;
        return;
    }
    for (int r = 1; r < rows_; ++r)
        for (int c = 1; c <= columns_; ++c) Cell(r, c) = Cell(r + 1, c);
    for (int c = 1; c <= columns_; ++c) Cell(rows_, c) = VtCell{U' ', colour, false, true, blackBackground};
}

// Each code point fills one cell. Writing in the last column leaves the cursor there with a wrap
// pending, and only the next character moves to the following row, so filling the bottom right
// cell does not scroll. With autowrap off, further characters overwrite the last column.
void VtScreen::Print(char32_t ch) {
    if (pendingWrap) {
        pendingWrap = false;
        cursorColumn = 1;
        LineFeed();
    }
    Cell(cursorRow, cursorColumn) = VtCell{ch, colour, blink, true, blackBackground};
    if (cursorColumn < columns_)
        ++cursorColumn;
    else if (autowrap)
        pendingWrap = true;
}

// Takes the sequence apart from both ends, then acts on it. ESC [ ? 25 l gives final l, the
// private mark and parameter 25, which hides the cursor; ESC [ 2 space q gives a space as
// intermediate and sets cursorShape to 2.
void VtScreen::Dispatch() {
    // seq_ is ESC [ params intermediates final.
    std::string_view body(seq_);
    body.remove_prefix(2);
    char final = body.back();
    body.remove_suffix(1);
    bool isPrivate = !body.empty() && body.front() == '?';
    if (isPrivate) body.remove_prefix(1);
    std::string intermediates;
    while (!body.empty() && body.back() >= 0x20 && body.back() <= 0x2F) {
        intermediates.insert(intermediates.begin(), body.back());
        body.remove_suffix(1);
    }
    // An empty body gives no parameters at all, while ";5" gives -1 and 5.
    std::vector<int> params;  // -1: omitted
    if (!body.empty()) {
        int value = -1;
        for (char ch : body) {
            if (ch >= '0' && ch <= '9') {
                value = (value < 0 ? 0 : value) * 10 + (ch - '0');
                // The cap keeps a long run of digits from overflowing the int.
                if (value > 99999) value = 99999;
            } else if (ch == ';') {
                params.push_back(value);
                value = -1;
            } else {
                Error("unexpected parameter in " + Hex(seq_));
                return;
            }
        }
        params.push_back(value);
    }
    // Zero and omitted both take the fallback, so ESC [ 0 ; 0 H goes to row 1, column 1.
    auto param = [&](size_t i, int fallback) {
        return i < params.size() && params[i] > 0 ? params[i] : fallback;
    };
    auto unknown = [&] { Error("unknown control sequence " + Hex(seq_)); };

    if (isPrivate) {
        if (!intermediates.empty() || params.size() != 1) return unknown();
        int mode = params[0];
        if ((final == 'h' || final == 'l') && (mode == 25 || mode == 7)) {
            (mode == 25 ? cursorVisible : autowrap) = final == 'h';
            // Otherwise the next character would still wrap although wrapping is now off.
            if (mode == 7 && final == 'l') pendingWrap = false;
        } else if (final == 'c' && mode >= 0 && mode <= 8) {
            linuxCursorSize = mode;
        } else {
            unknown();
        }
        return;
    }
    if (intermediates == " " && final == 'q') {
        if (params.size() > 1 || param(0, 0) > 6) return unknown();
        cursorShape = param(0, 0);
        return;
    }
    if (!intermediates.empty()) return unknown();

    switch (final) {
        // Relative moves stop at the edges and never scroll.
        case 'A': case 'B': case 'C': case 'D': {
            if (params.size() > 1) return unknown();
            int n = param(0, 1);
            pendingWrap = false;
            if (final == 'A') cursorRow = std::max(1, cursorRow - n);
            if (final == 'B') cursorRow = std::min(rows_, cursorRow + n);
            if (final == 'C') cursorColumn = std::min(columns_, cursorColumn + n);
            if (final == 'D') cursorColumn = std::max(1, cursorColumn - n);
            return;
        }
        case 'H':
            if (params.size() > 2) return unknown();
            pendingWrap = false;
            cursorRow = std::min(rows_, param(0, 1));
            cursorColumn = std::min(columns_, param(1, 1));
            // Relative moves leave this flag alone, since where they end depends on where the
            // cursor stood.
            cursorKnown = true;
            return;
        case 'J':
            // Only the full clear is accepted, and it leaves the cursor in place.
            if (params.size() != 1 || params[0] != 2) return unknown();
            ++clears;
            for (VtCell& cell : cells_)
                cell = backgroundErase ? VtCell{U' ', colour, false, true, blackBackground} : VtCell{U' ', -1, false, true, false};
            return;
        case 'n':
            if (params.size() != 1 || params[0] != 6) return unknown();
            // Requests are counted even when no answer is given. At row 3, column 7 the answer is
            // ESC [ 3 ; 7 R; it collects in replies for the owner of the screen to send.
            ++cursorReports;
            if (answerCursorReports)
                replies += "\x1b[" + std::to_string(cursorRow) + ";" + std::to_string(cursorColumn) + "R";
            return;
        case 'm':
            ++colourChanges;
            Sgr(params.empty() ? std::vector<int>{0} : params);
            return;
        default:
            unknown();
    }
}

// Applies the parameters from left to right. An unexpected one is reported and ends the sequence,
// but the changes before it stay in force.
void VtScreen::Sgr(const std::vector<int>& params) {
    auto bad = [&] { Error("unexpected colour sequence " + Hex(seq_)); };
    // A 256-colour or RGB colour that shows PC colour pc (-1: none) as the
    // foreground (p 38) or the background (p 48, which must be black).
    auto extended = [&](int p, int pc, ColourDepth depth) {
        if (pc < 0 || (p == 48 && pc != 0)) return false;
        if (p == 38) {
            colour = pc;
            colourDepth = depth;
        } else {
            blackBackground = true;
        }
        return true;
    };
    for (size_t i = 0; i < params.size(); ++i) {
        // An omitted parameter counts as 0, so ";5" resets everything and then turns blinking on.
        int p = params[i] < 0 ? 0 : params[i];
        if (p == 0) {
            colour = -1;
            blink = false;
            blackBackground = false;
        } else if (p == 5) {
            blink = true;
        } else if (p == 25) {
            blink = false;
        } else if (p >= 30 && p <= 37) {
            colour = PcOfAnsi(p - 30);
            colourDepth = ColourDepth::Ansi16;
        } else if (p >= 90 && p <= 97) {
            // The bright range continues the numbering: 93 is ANSI colour 11.
            colour = PcOfAnsi(p - 90 + 8);
            colourDepth = ColourDepth::Ansi16;
        } else if (p == 40) {
            blackBackground = true;
        } else if ((p == 38 || p == 48) && i + 2 < params.size() && params[i + 1] == 5) {
            int n = params[i + 2];
            // Steps over the colour's own numbers; in 38;5;40 the 40 would otherwise be taken for
            // a black background.
            i += 2;
            // Entries 0-15 are refused because their look depends on the terminal's own palette
            // settings.
            if (!extended(p, n >= 16 && n < 256 ? PcOf256(n) : -1, ColourDepth::Ansi256)) return bad();
        } else if ((p == 38 || p == 48) && i + 4 < params.size() && params[i + 1] == 2) {
            int r = params[i + 2], g = params[i + 3], b = params[i + 4];
            i += 4;
            if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) return bad();
            if (!extended(p, PcOfRgb(static_cast<unsigned>(r << 16 | g << 8 | b)), ColourDepth::TrueColour))
                return bad();
        } else {
            return bad();
        }
    }
}

// An empty result means a match. A larger terminal is allowed, and what lies beyond the model's
// area is not compared.
std::vector<std::string> CompareWithModel(const VtScreen& vt, const ScreenModel& model, const CompareOptions& o) {
    std::vector<std::string> diffs;
    char buf[160];
    if (vt.Rows() < kScreenRows || vt.Columns() < kScreenColumns) {
        diffs.push_back("the terminal is smaller than the screen");
        return diffs;
    }
    for (int r = 1; r <= kScreenRows; ++r) {
        for (int c = 1; c <= kScreenColumns; ++c) {
            const ::Cell& m = model.cells[r - 1][c - 1];
            unsigned char byte = m.ch;
            if (o.eightBit) {
                std::string shown;
                // Goes through AppendGlyph so that any byte it puts in place of the model's is the
                // one expected on the terminal.
                AppendGlyph(shown, m.ch, false);
                byte = static_cast<unsigned char>(shown[0]);
            }
            char32_t want = byte == 0 ? U' ' : kCp437Glyph[byte];
            const VtCell& have = vt.At(r, c);
            bool same = have.ch == want;
            // A blank shows no foreground, so its colour is not compared. The model keeps blinking
            // in the same number as the colour: 30 means colour 14, blinking.
            if (same && want != U' ' && o.colours)
                same = have.colour == (m.colour & 15) && have.blink == (m.colour >= 16);
            // At most 20 cells are listed; cursor differences are still added after them.
            if (!same && diffs.size() < 20) {
                std::snprintf(buf, sizeof buf, "row %d column %d: terminal U+%04X colour %d%s, model byte %02X colour %d",
                              r, c, static_cast<unsigned>(have.ch), have.colour, have.blink ? " blinking" : "", m.ch,
                              m.colour);
                diffs.push_back(buf);
            }
        }
    }
    if (o.cursor) {
        if (vt.cursorVisible != model.cursorShown)
            diffs.push_back(model.cursorShown ? "the cursor should show" : "the cursor should be hidden");
        if (model.cursorShown) {
            int row = model.row, column = model.column;
            // When the model's cursor is past the end of a row, the terminal's belongs at the
            // start of the next one, or at the start of the last row if there is none below.
            if (column == kPastEndColumn) {
                row = row < kScreenRows ? row + 1 : kScreenRows;
                column = 1;
            }
            if (vt.cursorRow != row || vt.cursorColumn != column || vt.pendingWrap) {
                std::snprintf(buf, sizeof buf, "cursor at %d,%d%s, model %d,%d", vt.cursorRow, vt.cursorColumn,
                              vt.pendingWrap ? " (wrap pending)" : "", row, column);
                diffs.push_back(buf);
            }
        }
    }
    return diffs;
}

// Parser errors count as differences, so a screen that looks right but was drawn with unknown
// sequences does not come back empty. The dump is added only when there is something to explain.
std::string DescribeDifferences(const VtScreen& vt, const ScreenModel& model, const CompareOptions& options) {
    std::string out;
    for (const std::string& d : CompareWithModel(vt, model, options)) out += d + "\n";
    for (const std::string& e : vt.errors) out += "terminal: " + e + "\n";
    if (!out.empty()) out += vt.Dump();
    return out;
}
