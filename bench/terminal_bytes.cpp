// The terminal-output figures' arithmetic: feeds the frames the program sent
// (one write each) through the tests' VT interpreter and, for every frame,
// counts what was sent and prices the lower bound of bench/README.md, the
// least any VT renderer must send to bring the terminal from the screen
// before the frame to the screen after it.
//
//   terminal_bytes FRAMES                  one JSON line a frame
//   terminal_bytes FRAMES --peer A B OUT   the ncurses peer's script for frames A to B
//
// FRAMES holds the frames in order, each as its length in decimal, a line
// feed and its bytes. A frame's line: {"sent": [glyph, colour, motion,
// other], "bound": [the same], "visible": cursor shown after it, "rows":
// [the 25 rows' text after it, trailing blanks removed]}; then one last
// line {"errors": [what the interpreter could not make sense of]}.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "text/palette.h"
#include "support/vt_screen.h"

namespace {

struct Bytes {
    long glyph = 0, colour = 0, motion = 0, other = 0;
    long Total() const { return glyph + colour + motion + other; }
};

struct Place {
    int row, column;
    bool operator==(const Place&) const = default;
};

// The colour a cell is drawn in or the terminal has in force.
struct Attr {
    int colour;  // PC colour, -1 the default
    bool blink;
    bool black;  // on the black background
    bool operator==(const Attr&) const = default;
};

Attr AttrOf(const VtCell& c) { return {c.colour, c.blink, c.blackBackground}; }

// The colour in force; nothing before the first colour sequence.
std::optional<Attr> InForce(const VtScreen& s) {
    if (s.colourChanges == 0) return std::nullopt;
    return Attr{s.colour, s.blink, s.blackBackground};
}

// A blank on the black background looks the same in any colour.
bool Blank(const VtCell& c) { return c.known && c.ch == U' ' && c.blackBackground; }

bool SameLook(const VtCell& a, const VtCell& b) {
    if (!a.known || !b.known) return false;
    if (Blank(a) || Blank(b)) return Blank(a) && Blank(b);
    return a.ch == b.ch && AttrOf(a) == AttrOf(b);
}

int Digits(int n) { return static_cast<int>(std::to_string(n).size()); }

int GlyphSize(char32_t ch) { return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4; }

// ---- What each part of a sequence costs ------------------------------------

// The foreground parameter of a colour in the form the terminal was sent.
std::string ForegroundParam(int colour, ColourDepth depth) {
    if (colour < 0) return "39";
    const PcColour& pc = kPcPalette[colour & 15];
    switch (depth) {
        case ColourDepth::TrueColour:
            return "38;2;" + std::to_string(pc.vga >> 16) + ";" + std::to_string((pc.vga >> 8) & 0xFF) + ";" +
                   std::to_string(pc.vga & 0xFF);
        case ColourDepth::Ansi256:
            return "38;5;" + std::to_string(pc.nearest256);
        default:
            return std::to_string(pc.ansi < 8 ? 30 + pc.ansi : 90 + pc.ansi - 8);
    }
}

std::string BlackParam(ColourDepth depth) {
    switch (depth) {
        case ColourDepth::TrueColour: return "48;2;0;0;0";
        case ColourDepth::Ansi256: return "48;5;16";
        default: return "40";
    }
}

// The terminal's own colours, as SGR 0 leaves them.
constexpr Attr kOwnColours{-1, false, false};

// Every frame ends in the terminal's own colours (the program pauses after
// each, and a connection that drops then leaves the terminal as it was):
// SGR 0 at its shortest, "ESC[m", unless they are in force.
long ResetCost(const std::optional<Attr>& have) { return have == kOwnColours ? 0 : 3; }

// The shortest SGR that brings the colour in force (nothing: not known) to want.
long SgrCost(const Attr& want, const std::optional<Attr>& have, ColourDepth depth) {
    if (have == want) return 0;
    std::string fg = ForegroundParam(want.colour, depth);
    if (!have || have->black != want.black) {
        // Not known, or another background: reset, background, foreground;
        // from the terminal's own colours no reset is needed.
        std::string bg = want.black ? BlackParam(depth) + ";" : "";
        std::string reset = have == kOwnColours ? "" : "0;";
        return static_cast<long>(("\x1b[" + reset + bg + (want.blink ? "5;" : "") + fg + "m").size());
    }
    if (have->colour == want.colour) return want.blink ? 4 : 5;  // ESC[5m, ESC[25m
    long blink = have->blink == want.blink ? 0 : want.blink ? 2 : 3;  // "5;", "25;"
    return static_cast<long>(("\x1b[" + fg + "m").size()) + blink;
}

int Csi(int n) { return 2 + (n != 1 ? Digits(n) : 0) + 1; }

int Cup(Place to) {
    if (to.row == 1 && to.column == 1) return 3;
    if (to.column == 1) return 3 + Digits(to.row);
    return 4 + Digits(to.row) + Digits(to.column);
}

int VerticalCost(int from, int to) {
    int d = to - from;
    if (d == 0) return 0;
    int absolute = 3 + Digits(to);  // VPA
    if (d > 0) return std::min({d, Csi(d), absolute});  // LF each, CUD, VPA
    return std::min({2 * -d, Csi(-d), absolute});        // RI each, CUU, VPA
}

// gap: the bytes of sending the unchanged cells between again, -1 when they cannot be.
int HorizontalCost(int from, int to, int gap) {
    if (to == from) return 0;
    if (to == 1) return 1;  // CR
    int best = std::min(3 + Digits(to), 1 + Csi(to - 1));  // CHA, CR + CUF
    if (to > from) {
        best = std::min(best, Csi(to - from));
        if (gap >= 0) best = std::min(best, gap);
    } else {
        best = std::min({best, from - to, Csi(from - to)});  // BS each, CUB
    }
    return best;
}

int MotionCost(const std::optional<Place>& at, Place to, int gap) {
    if (at == to) return 0;
    if (!at) return Cup(to);
    return std::min(Cup(to), VerticalCost(at->row, to.row) +
                                 HorizontalCost(at->column, to.column, at->row == to.row ? gap : -1));
}

// ---- The bound ---------------------------------------------------------------

// Whether the terminal erases in the background in force: not inside GNU
// screen (STY set), where the program paints blanks black itself and an
// erase is no way of drawing them.
bool backgroundErase = true;

using Cells = std::vector<VtCell>;  // 25 x 80, row by row

const VtCell& At(const Cells& cells, Place p) {
    return cells[static_cast<size_t>((p.row - 1) * kScreenColumns + p.column - 1)];
}

Cells CellsOf(const VtScreen& s) {
    Cells cells;
    for (int r = 1; r <= kScreenRows; ++r)
        for (int c = 1; c <= kScreenColumns; ++c) cells.push_back(s.At(r, c));
    return cells;
}

using Segment = std::vector<Place>;

// The cells to draw, in reading order, as segments: runs of neighbouring
// cells on a row that need one colour (a blank fits any).
std::vector<Segment> Segments(const std::vector<Place>& cells, const Cells& after) {
    std::vector<Segment> segments;
    std::vector<std::optional<Attr>> colours;
    for (Place p : cells) {
        const VtCell& cell = At(after, p);
        std::optional<Attr> colour;
        if (!Blank(cell)) colour = AttrOf(cell);
        if (!segments.empty() && segments.back().back().row == p.row && segments.back().back().column + 1 == p.column &&
            (!colour || !colours.back() || colour == colours.back())) {
            segments.back().push_back(p);
            if (!colours.back()) colours.back() = colour;
        } else {
            segments.push_back({p});
            colours.push_back(colour);
        }
    }
    return segments;
}

struct Start {
    std::optional<Place> at;      // where the cursor stands, when known
    std::optional<Attr> colour;   // the colour in force, when known
};

constexpr size_t kMostSegmentsOrdered = 7;

// The cheapest way of drawing the segments (in the best order when there are
// few), then of moving the cursor to where it shows.
Bytes PlanCost(const std::vector<Segment>& segments, const Cells& after, const Cells& before, const Start& start,
               const std::optional<Place>& cursorTo, ColourDepth depth) {
    auto gapBytes = [&](int row, int from, int to) {
        int total = 0;
        for (int k = from; k < to; ++k) {
            const VtCell& was = At(before, {row, k});
            if (!SameLook(was, At(after, {row, k}))) return -1;
            total += GlyphSize(was.ch);
        }
        return total;
    };
    auto costOf = [&](const std::vector<size_t>& order) {
        Bytes b;
        std::optional<Place> pos = start.at;
        std::optional<Attr> have = start.colour;
        for (size_t index : order) {
            const Segment& segment = segments[index];
            Place first = segment.front();
            int gap = pos && pos->row == first.row && pos->column < first.column
                          ? gapBytes(first.row, pos->column, first.column)
                          : -1;
            b.motion += MotionCost(pos, first, gap);
            for (Place p : segment) {
                const VtCell& cell = At(after, p);
                // A blank needs no colour of its own once the background is black.
                if (!(Blank(cell) && have && have->black)) {
                    b.colour += SgrCost(AttrOf(cell), have, depth);
                    have = AttrOf(cell);
                }
                b.glyph += GlyphSize(cell.ch);
            }
            pos = Place{segment.back().row, std::min(kScreenColumns, segment.back().column + 1)};
        }
        if (cursorTo) b.motion += MotionCost(pos, *cursorTo, -1);
        b.colour += ResetCost(have);
        return b;
    };

    if (segments.size() > kMostSegmentsOrdered) {
        // Too many orders to try: only what no order avoids, the glyphs and one
        // foreground sequence for every colour not already in force.
        Bytes b;
        std::set<int> colours;
        for (const Segment& segment : segments) {
            for (Place p : segment) {
                const VtCell& cell = At(after, p);
                b.glyph += GlyphSize(cell.ch);
                if (!Blank(cell) && AttrOf(cell) != start.colour) colours.insert(cell.colour);
            }
        }
        for (int colour : colours) b.colour += static_cast<long>(("\x1b[" + ForegroundParam(colour, depth) + "m").size());
        if (!colours.empty()) b.colour += ResetCost(std::nullopt);
        return b;
    }
    std::vector<size_t> order(segments.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::optional<Bytes> best;
    do {
        Bytes b = costOf(order);
        if (!best || b.Total() < best->Total()) best = b;
    } while (std::next_permutation(order.begin(), order.end()));
    return *best;
}

Bytes FrameBound(const VtScreen& before, const VtScreen& after) {
    ColourDepth depth = after.colourDepth;
    Cells was = CellsOf(before), now = CellsOf(after);
    std::vector<Place> changed, drawn;
    for (int r = 1; r <= kScreenRows; ++r) {
        for (int c = 1; c <= kScreenColumns; ++c) {
            const VtCell& cell = At(now, {r, c});
            if (cell.known && !SameLook(At(was, {r, c}), cell)) changed.push_back({r, c});
            if (cell.known && !Blank(cell)) drawn.push_back({r, c});
        }
    }
    long other = 0;
    if (after.cursorVisible != before.cursorVisible) other += 6;  // ESC[?25h
    if (after.cursorShape != before.cursorShape) other += 5;      // ESC[1 q
    if (after.linuxCursorSize != before.linuxCursorSize) other += 5;  // ESC[?6c
    std::optional<Place> cursorTo;
    // A cursor shown where nothing has placed it yet need not be moved anywhere.
    if (after.cursorVisible && after.cursorKnown)
        cursorTo = Place{after.cursorRow, std::min(after.cursorColumn, kScreenColumns)};
    Start start;
    if (before.cursorKnown) start.at = Place{before.cursorRow, before.cursorColumn};
    start.colour = InForce(before);

    if (changed.empty()) {
        Bytes b;
        if (cursorTo) b.motion = MotionCost(start.at, *cursorTo, -1);
        b.colour = ResetCost(start.colour);
        b.other = other;
        return b;
    }
    Bytes a = PlanCost(Segments(changed, now), now, was, start, cursorTo, depth);
    if (!backgroundErase) {
        a.other += other;
        return a;
    }
    // Or: erase the whole screen (on a black background) and draw what is not blank.
    Cells erased(was.size(), VtCell{U' ', -1, false, true, true});
    Bytes b = PlanCost(Segments(drawn, now), now, erased, start, cursorTo, depth);
    b.other = 4;  // ESC[2J
    // With nothing drawn, the black background is set for the erase alone,
    // and the terminal's own colours put back after it.
    if (drawn.empty() && !(start.colour && start.colour->black))
        b.colour += static_cast<long>(("\x1b[" + std::string(start.colour == kOwnColours ? "" : "0;") +
                                       BlackParam(depth) + "m").size()) + ResetCost(std::nullopt);
    Bytes best = b.Total() < a.Total() ? b : a;
    best.other += other;
    return best;
}

// What the frame's bytes are: glyphs, colour sequences, cursor motion, the rest.
Bytes Classify(std::string_view data) {
    Bytes b;
    for (size_t i = 0; i < data.size();) {
        unsigned char ch = static_cast<unsigned char>(data[i]);
        if (ch == 0x1B && i + 1 < data.size() && data[i + 1] == '[') {
            size_t j = i + 2;
            while (j < data.size() && !(data[j] >= 0x40 && data[j] <= 0x7E)) ++j;
            char final = j < data.size() ? data[j] : '?';
            long length = static_cast<long>(std::min(j + 1, data.size()) - i);
            if (final == 'm') b.colour += length;
            else if (std::string_view("HfABCDGd").find(final) != std::string_view::npos) b.motion += length;
            else b.other += length;
            i = j + 1;
        } else if (ch == 0x1B) {
            bool motion = i + 1 < data.size() && std::string_view("MDE").find(data[i + 1]) != std::string_view::npos;
            (motion ? b.motion : b.other) += 2;
            i += 2;
        } else if (ch == '\r' || ch == '\n' || ch == '\b' || ch == '\t') {
            ++b.motion;
            ++i;
        } else {
            ++(ch < 0x20 ? b.other : b.glyph);
            ++i;
        }
    }
    return b;
}

// ---- Reading the frames and writing the results ----------------------------

std::vector<std::string> ReadFrames(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in) {
        std::perror(path);
        std::exit(1);
    }
    std::vector<std::string> frames;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) break;
        size_t length = std::stoul(all.substr(at, end - at));
        frames.push_back(all.substr(end + 1, length));
        at = end + 1 + length;
    }
    return frames;
}

std::string Json(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\') out += '\\';
        if (static_cast<unsigned char>(ch) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string Json(const Bytes& b) {
    return "[" + std::to_string(b.glyph) + ", " + std::to_string(b.colour) + ", " + std::to_string(b.motion) + ", " +
           std::to_string(b.other) + "]";
}

void PrintFrames(const std::vector<std::string>& frames) {
    VtScreen screen;
    screen.backgroundErase = backgroundErase;
    for (const std::string& frame : frames) {
        VtScreen before = screen;
        screen.Feed(frame);
        std::string line = "{\"sent\": " + Json(Classify(frame)) + ", \"bound\": " + Json(FrameBound(before, screen)) +
                           ", \"visible\": " + (screen.cursorVisible ? "true" : "false") + ", \"rows\": [";
        for (int r = 1; r <= kScreenRows; ++r) line += (r > 1 ? ", " : "") + Json(screen.RowText(r));
        std::printf("%s]}\n", line.c_str());
    }
    std::string errors;
    for (const std::string& e : screen.errors) errors += (errors.empty() ? "" : ", ") + Json(e);
    std::printf("{\"errors\": [%s]}\n", errors.c_str());
}

// One cell for the peer: PC colour (7 for the default) and an ASCII byte.
void PutCell(FILE* out, Place p, const VtCell& cell, bool blank) {
    int colour = blank || cell.colour < 0 ? 7 : cell.colour;
    int byte = cell.known && cell.ch < 0x80 ? static_cast<int>(cell.ch) : cell.known ? '?' : ' ';
    std::fprintf(out, "cell %d %d %d %d\n", p.row, p.column, colour, byte);
}

// The screen as it stood before frame `first` (when anything is known of
// it), then for every frame to `last` the cells that changed, the cursor and
// a refresh; a mark before and after.
void WritePeerScript(const std::vector<std::string>& frames, size_t first, size_t last, const char* path) {
    FILE* out = std::fopen(path, "w");
    if (out == nullptr) {
        std::perror(path);
        std::exit(1);
    }
    VtScreen screen;
    for (size_t i = 0; i < first && i < frames.size(); ++i) screen.Feed(frames[i]);
    Cells start = CellsOf(screen);
    if (std::any_of(start.begin(), start.end(), [](const VtCell& c) { return c.known; })) {
        for (int r = 1; r <= kScreenRows; ++r)
            for (int c = 1; c <= kScreenColumns; ++c) PutCell(out, {r, c}, At(start, {r, c}), false);
        std::fprintf(out, "cursor 0 1 1\nrefresh\n");
    }
    std::fprintf(out, "mark\n");
    for (size_t i = first; i <= last && i < frames.size(); ++i) {
        Cells before = CellsOf(screen);
        screen.Feed(frames[i]);
        Cells after = CellsOf(screen);
        for (int r = 1; r <= kScreenRows; ++r) {
            for (int c = 1; c <= kScreenColumns; ++c) {
                const VtCell& cell = At(after, {r, c});
                if (cell.known && !SameLook(At(before, {r, c}), cell)) PutCell(out, {r, c}, cell, Blank(cell));
            }
        }
        if (screen.cursorVisible && screen.cursorKnown)
            std::fprintf(out, "cursor 1 %d %d\n", screen.cursorRow, std::min(screen.cursorColumn, kScreenColumns));
        else
            std::fprintf(out, "cursor 0 1 1\n");
        std::fprintf(out, "refresh\n");
    }
    std::fprintf(out, "mark\n");
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    const char* sty = std::getenv("STY");
    backgroundErase = sty == nullptr || *sty == '\0';
    if (argc == 2) {
        PrintFrames(ReadFrames(argv[1]));
        return 0;
    }
    if (argc == 6 && std::string_view(argv[2]) == "--peer") {
        WritePeerScript(ReadFrames(argv[1]), std::stoul(argv[3]), std::stoul(argv[4]), argv[5]);
        return 0;
    }
    std::fprintf(stderr, "usage: terminal_bytes FRAMES [--peer FIRST LAST SCRIPT]\n");
    return 2;
}
