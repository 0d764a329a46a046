// The presenter on random screens: a run of frames, each a few cells
// changed, the cursor moved and the window resized, rendered one after the
// other as the terminal would be kept up to date. No frame may send a
// control byte other than CR, LF and BS outside a control sequence, and
// afterwards the presenter must know the terminal to show the model.
//
// Input: an options byte (bit 0: 8-bit output; bits 1-2: colour depth; bit 3:
// LF moves down; bit 4: the Linux cursor shape), then groups of four bytes.
// A group row, column, character, colour sets a cell (and the colour in force);
// a group starting 0xFF renders a frame with the cursor at row, column of the
// next two bytes, and the last byte's bit 0 showing the cursor, bit 1 the
// insert cursor and the rest choosing the window size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/render.h"
#include "console/screen.h"
#include "fuzz_support.h"

namespace {

ScreenModel model;
ShownScreen shown;

void SetWindow(RenderOptions& options, unsigned choice) {
    static const int kSizes[][2] = {{25, 80}, {0, 0}, {24, 80}, {25, 79}, {1, 1}, {50, 132}, {25, 0}, {3, 40}};
    options.windowRows = kSizes[choice % 8][0];
    options.windowColumns = kSizes[choice % 8][1];
}

bool LooksBlank(const Cell& c) { return (c.ch == ' ' || c.ch == 0) && c.colour < 16; }

void RenderAndCheck(const RenderOptions& options) {
    std::string out;
    RenderFrame(model, shown, options, out);
    std::string problem = CheckTerminalBytes(out, options.utf8);
    FUZZ_CHECK(problem.empty(), "frame: %s", problem.c_str());
    FUZZ_CHECK(out.find('\a') == std::string::npos, "a bell in a frame");
    if (!WindowFits(options)) return;
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < kScreenColumns; ++c) {
            const Cell& want = model.cells[r][c];
            const Cell& have = shown.cells[r][c];
            FUZZ_CHECK((want.ch == have.ch && want.colour == have.colour) || (LooksBlank(want) && LooksBlank(have)),
                       "cell %d,%d shown as %d/%d, model %d/%d", r + 1, c + 1, have.ch, have.colour, want.ch,
                       want.colour);
        }
    FUZZ_CHECK(shown.cursorShown == static_cast<int>(model.cursorShown), "cursor visibility not shown");
    if (model.cursorShown) {
        int row = model.column == kPastEndColumn ? std::min(model.row + 1, kScreenRows) : model.row;
        int column = model.column == kPastEndColumn ? 1 : model.column;
        FUZZ_CHECK(shown.row == row && shown.column == column, "cursor shown at %d,%d, model %d,%d", shown.row,
                   shown.column, row, column);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every character's glyph is text, in both modes.
    for (int b = 0; b < 256; ++b) {
        std::string raw, utf8;
        AppendGlyph(raw, static_cast<unsigned char>(b), false);
        AppendGlyph(utf8, static_cast<unsigned char>(b), true);
        unsigned char r = static_cast<unsigned char>(raw[0]);
        FUZZ_CHECK(raw.size() == 1 && r >= 0x20 && r != 0x7F, "8-bit glyph of %d", b);
        FUZZ_CHECK(CheckTerminalBytes(utf8, true).empty() && static_cast<unsigned char>(utf8[0]) >= 0x20 &&
                       utf8[0] != 0x7F,
                   "UTF-8 glyph of %d", b);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    RenderOptions options;
    options.utf8 = (data[0] & 1) == 0;
    static const ColourDepth kDepths[] = {ColourDepth::Ansi16, ColourDepth::None, ColourDepth::Ansi256,
                                          ColourDepth::TrueColour};
    options.depth = kDepths[(data[0] >> 1) & 3];
    options.lineFeedMovesDown = (data[0] & 8) != 0;
    options.linuxCursorShape = (data[0] & 16) != 0;

    for (auto& row : model.cells)
        for (Cell& c : row) c = {' ', 7};
    model.row = model.column = 1;
    model.colour = 7;
    model.cursorShown = model.insertCursor = false;
    ForgetShownScreen(shown);

    for (size_t i = 1; i + 4 <= size; i += 4) {
        const uint8_t* g = data + i;
        if (g[0] == 0xFF) {
            model.row = 1 + g[1] % kScreenRows;
            model.column = 1 + g[2] % kPastEndColumn;
            model.cursorShown = (g[3] & 1) != 0;
            model.insertCursor = (g[3] & 2) != 0;
            SetWindow(options, g[3] >> 2);
            RenderAndCheck(options);
        } else {
            model.colour = g[3] % 32;
            model.cells[g[0] % kScreenRows][g[1] % kScreenColumns] = {g[2], static_cast<unsigned char>(model.colour)};
        }
    }
    SetWindow(options, 0);
    RenderAndCheck(options);
    return 0;
}
