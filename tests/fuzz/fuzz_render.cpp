// The presenter on random screens: a run of frames, each a few cells
// changed, the cursor moved and the window resized, rendered one after the
// other as the terminal would be kept up to date, and fed to the tests' VT
// interpreter as the terminal. No frame may send a control byte other than
// CR, LF and BS outside a control sequence, or anything the interpreter does
// not know, or leave a character in the window's bottom-right cell about to
// scroll it; after every frame autowrap is on again, and in a window that
// holds the rows in use (an 80 x 24 one too) the terminal must show the model.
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

#include "console/screen/render.h"
#include "console/screen/screen.h"
#include "fuzz_support.h"
#include "support/vt_screen.h"

namespace {

ScreenModel model;
ShownScreen shown;

// A new window size is a resize: the terminal keeps what fits, and the
// presenter forgets what it knew, as the program does.
void SetWindow(RenderOptions& options, VtScreen& terminal, unsigned choice) {
    static const int kSizes[][2] = {{25, 80}, {0, 0}, {24, 80}, {25, 79}, {1, 1}, {50, 132}, {25, 0}, {3, 40}};
    int rows = kSizes[choice % 8][0], columns = kSizes[choice % 8][1];
    if (rows == options.windowRows && columns == options.windowColumns) return;
    options.windowRows = rows;
    options.windowColumns = columns;
    // A terminal that reports no size has the screen's.
    bool reported = rows > 0 && columns > 0;
    terminal.Resize(reported ? rows : kScreenRows, reported ? columns : kScreenColumns);
    ForgetShownScreen(shown);
}

void RenderAndCheck(const RenderOptions& options, VtScreen& terminal) {
    std::string out;
    RenderFrame(model, shown, options, out);
    std::string problem = CheckTerminalBytes(out, options.utf8);
    FUZZ_CHECK(problem.empty(), "frame: %s", problem.c_str());
    FUZZ_CHECK(out.find('\a') == std::string::npos, "a bell in a frame");
    for (size_t i = 0; i < out.size(); ++i) {
        terminal.Feed(std::string_view(out).substr(i, 1));
        FUZZ_CHECK(!(terminal.pendingWrap && terminal.cursorRow == terminal.Rows()),
                   "byte %zu of the frame leaves the bottom-right cell about to scroll", i);
    }
    FUZZ_CHECK(terminal.errors.empty(), "terminal: %s", terminal.errors.front().c_str());
    FUZZ_CHECK(terminal.autowrap, "autowrap left off after a frame");
    if (!WindowFits(model, options)) return;
    CompareOptions compare;
    compare.colours = options.depth != ColourDepth::None;
    compare.eightBit = !options.utf8;
    // The rows a window lacks are blank in the model, or it would not fit.
    VtScreen whole = terminal;
    if (whole.Rows() < kScreenRows) whole.Resize(kScreenRows, whole.Columns());
    std::string differences = DescribeDifferences(whole, model, compare);
    FUZZ_CHECK(differences.empty(), "the terminal differs from the model:\n%s", differences.c_str());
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
    VtScreen terminal(kScreenRows, kScreenColumns, options.utf8);

    for (size_t i = 1; i + 4 <= size; i += 4) {
        const uint8_t* g = data + i;
        if (g[0] == 0xFF) {
            model.row = 1 + g[1] % kScreenRows;
            model.column = 1 + g[2] % kPastEndColumn;
            model.cursorShown = (g[3] & 1) != 0;
            model.insertCursor = (g[3] & 2) != 0;
            SetWindow(options, terminal, g[3] >> 2);
            RenderAndCheck(options, terminal);
        } else {
            model.colour = g[3] % 32;
            model.cells[g[0] % kScreenRows][g[1] % kScreenColumns] = {g[2], static_cast<unsigned char>(model.colour)};
        }
    }
    SetWindow(options, terminal, 0);
    RenderAndCheck(options, terminal);
    return 0;
}
