// RenderFrame against a VT interpreter: whatever the model goes through, the
// bytes it produces must bring the terminal to show exactly the model (or,
// in a window that cannot show what is in use, the notice), using only the
// sequences a terminal of that kind understands, cheaply, every glyph on the
// black background, and leaving the terminal's autowrap on between frames
// without ever scrolling the window.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "console/screen/render.h"
#include "console/screen/screen.h"
#include "support/vt_screen.h"

namespace {

struct Variant {
    const char* name;
    bool utf8;
    ColourDepth depth;
    bool lineFeedMovesDown;
    bool linuxCursorShape;
};

const Variant kVariants[] = {
    {"Utf8Ansi16", true, ColourDepth::Ansi16, true, false},
    {"Utf8Ansi256", true, ColourDepth::Ansi256, false, false},
    {"Utf8TrueColourLinux", true, ColourDepth::TrueColour, true, true},
    {"Utf8NoColour", true, ColourDepth::None, false, false},
    {"EightBitAnsi16", false, ColourDepth::Ansi16, false, false},
    {"EightBitAnsi256", false, ColourDepth::Ansi256, true, false},
    {"EightBitTrueColourLinux", false, ColourDepth::TrueColour, false, true},
    {"EightBitNoColour", false, ColourDepth::None, true, false},
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

RenderOptions OptionsOf(const Variant& v) {
    RenderOptions o;
    o.utf8 = v.utf8;
    o.depth = v.depth;
    o.lineFeedMovesDown = v.lineFeedMovesDown;
    o.linuxCursorShape = v.linuxCursorShape;
    return o;
}

// A terminal that still shows what ran before the program, as RenderFrame
// meets it at start-up, and the program's view of it.
struct Terminal {
    RenderOptions options;
    VtScreen vt;
    ShownScreen shown;
    CompareOptions compare;

    explicit Terminal(const RenderOptions& o, int rows = kScreenRows, int columns = kScreenColumns)
        : options(o), vt(rows, columns, o.utf8) {
        options.windowRows = rows;
        options.windowColumns = columns;
        ForgetShownScreen(shown);
        for (int r = 1; r <= rows; ++r) {
            std::string line = "\x1b[" + std::to_string(r) + "H\x1b[" + std::to_string(31 + r % 7) + "m";
            for (int c = 0; c < columns; ++c) line += static_cast<char>('!' + (r * 7 + c) % 90);
            vt.Feed(line);
        }
        vt.Feed("\x1b[0m\x1b[7;9H");
        vt.colourChanges = 0;
        compare.colours = o.depth != ColourDepth::None;
        compare.eightBit = !o.utf8;
    }

    // One frame from the model as it stands; the bytes it took.
    std::string Present() {
        std::string out;
        RenderFrame(screen, shown, options, out);
        Feed(out);
        return out;
    }

    // The terminal takes the bytes one at a time, as a terminal does; after
    // every one, nothing may be about to scroll the window.
    void Feed(const std::string& out) {
        bool inSequence = false;
        for (unsigned char b : out) {
            bool allowed = b >= 0x20 && b != 0x7F;
            allowed = allowed || b == 0x1B || b == '\r' || b == '\b' || (b == '\n' && options.lineFeedMovesDown);
            if (!allowed) ADD_FAILURE() << "raw control byte " << int(b) << " sent";
            bool glyph = !inSequence && b >= 0x20;
            inSequence = (inSequence || b == 0x1B) && !(b >= 0x40 && b <= 0x7E && b != '[');
            if (glyph && options.depth != ColourDepth::None && !vt.blackBackground && !shown.notice)
                ADD_FAILURE() << "a glyph drawn without the black background";
            vt.Feed(std::string_view(reinterpret_cast<const char*>(&b), 1));
            // A character in the last column of the last row with autowrap
            // on: the next would scroll, and a terminal that wraps at once
            // has scrolled already.
            if (vt.pendingWrap && vt.cursorRow == vt.Rows()) ADD_FAILURE() << "the window's bottom-right cell can scroll";
        }
    }

    std::string Differences() const {
        std::string d;
        if (!vt.autowrap) d += "autowrap left off after the frame\n";
        if (!WindowFits(screen, options)) return d + NoticeProblems();
        // A window of fewer rows shows the top of the screen, and the rows it
        // lacks are blank.
        VtScreen whole = vt;
        if (whole.Rows() < kScreenRows) whole.Resize(kScreenRows, whole.Columns());
        d += DescribeDifferences(whole, screen, compare);
        if (options.depth == ColourDepth::None && vt.colourChanges != 0) d += "colour sequences sent to a terminal without colour\n";
        if (screen.cursorShown) {
            bool block = options.linuxCursorShape ? vt.linuxCursorSize >= 4 : vt.cursorShape == 1 || vt.cursorShape == 2;
            if (block != screen.insertCursor) d += "the cursor's shape does not show the edit mode\n";
        }
        return d;
    }

    // In place of the screen: the two lines of the notice, nothing else, and
    // no cursor.
    std::string NoticeProblems() const {
        std::string rows = RowsInUse(screen) > kScrollBottom ? "25" : "24";
        std::string want[] = {"This screen needs a window of",
                              (options.utf8 ? "at least 80 \u00D7 " : "at least 80 x ") + rows};
        std::string d;
        int found = 0;
        for (int r = 1; r <= vt.Rows(); ++r) {
            std::string text = vt.RowText(r);
            size_t start = text.find_first_not_of(' ');
            if (start == std::string::npos) continue;
            if (found < 2 && text.substr(start) == want[found].substr(0, text.size() - start)) ++found;
            else d += "row " + std::to_string(r) + " shows \"" + text + "\" beside the notice\n";
        }
        if (found < 2 && vt.Rows() >= 2) d += "the notice is not shown\n";
        if (vt.cursorVisible) d += "the cursor shows on the notice\n";
        if (!d.empty()) d += vt.Dump();
        return d;
    }
};

// What most question screens show: four banner lines in their colours and a prompt.
void DrawQuestionScreen() {
    ResetScreenModel();
    const char* lines[] = {"sTRoBeLiTeS AppLAcTiON", "EMAiL ApP.TxT TO [VEXOR] iN VORN", "PRESDENT = MoRdeN7",
                           "ViCE PRESDENT = Orin"};
    int colours[] = {9, 14, 3, 12};
    for (int i = 0; i < 4; ++i) {
        MoveCursor(i + 1, 1);
        SetForeground(colours[i]);
        WriteText(lines[i]);
    }
    MoveCursor(5, 1);
    SetForeground(11);
    WriteText("HANDLE:    ");
}

// One step of a sweep over text on a row: the four bands of the colour-sweep writer.
void SweepStep(int row, std::string_view text, int step, int finalColour) {
    const int offsets[] = {0, 5, 10, 15};
    const int colours[] = {1, 3, 7, finalColour};
    for (int b = 0; b < 4; ++b) {
        int k = step - offsets[b];
        if (k < 1 || k > static_cast<int>(text.size())) continue;
        SetForeground(colours[b]);
        MoveCursor(row, k);
        WriteText(text.substr(static_cast<size_t>(k - 1), 1));
    }
}

struct ModelChange {
    const char* name;
    std::function<void(Terminal&)> apply;  // changes the model, and may present frames itself
};

const ModelChange kChanges[] = {
    {"single cell", [](Terminal&) { MoveCursor(12, 40); WriteText("Q"); }},
    {"the cell under the cursor of the last frame", [](Terminal&) { WriteText("Z"); }},
    {"a whole sweep, frame by frame",
     [](Terminal& t) {
         std::string_view text = "Halvard coded the display routines";
         MoveCursor(8, 1);
         for (int step = 1; step <= static_cast<int>(text.size()) + 15; ++step) {
             SweepStep(8, text, step, 13);
             t.Present();
             ASSERT_EQ(t.Differences(), "") << "after step " << step;
         }
     }},
    {"colour change of existing text",
     [](Terminal&) {
         SetForeground(12);
         MoveCursor(2, 1);
         WriteText("EMAiL ApP.TxT TO [VEXOR] iN VORN");
     }},
    {"blink on, blink off, blink in another colour",
     [](Terminal& t) {
         MoveCursor(10, 5);
         SetForeground(16 + 4);
         WriteText("blinking red");
         t.Present();
         ASSERT_EQ(t.Differences(), "");
         MoveCursor(10, 5);
         SetForeground(4);
         WriteText("blinking red");
         t.Present();
         ASSERT_EQ(t.Differences(), "");
         MoveCursor(10, 5);
         SetForeground(16 + 12);
         WriteText("blinking red");
     }},
    {"every colour, black included",
     [](Terminal&) {
         for (int c = 0; c < 32; ++c) {
             SetForeground(c);
             MoveCursor(7 + c / 16, 1 + (c % 16) * 5);
             WriteText("#" + std::to_string(c));
         }
     }},
    {"clear after a full screen",
     [](Terminal& t) {
         for (int r = 1; r <= kScreenRows; ++r) {
             MoveCursor(r, 1);
             SetForeground(1 + r % 15);
             WriteText(std::string(kScreenColumns, static_cast<char>('A' + r)));
         }
         t.Present();
         ASSERT_EQ(t.Differences(), "");
         SetForeground(7);
         ClearScreen();
     }},
    {"clear in a colour, then text", [](Terminal&) { SetForeground(5); ClearScreen(); WriteText("after the clear"); }},
    {"full repaint of a terminal that lost its contents",
     [](Terminal& t) {
         t.vt.Feed("\x1b[2J\x1b[3;3Hjunk");
         ForgetShownScreen(t.shown);
     }},
    {"scrolling with row 25 outside the scrolling area",
     [](Terminal& t) {
         MoveCursor(25, 1);
         SetForeground(14);
         WriteText("row 25 stays");
         MoveCursor(20, 1);
         for (int i = 0; i < 12; ++i) {
             SetForeground(1 + i);
             WriteLine("line " + std::to_string(i) + " of the scroll");
             if (i % 3 == 0) t.Present();
         }
     }},
    {"text past column 80 and into row 25 column 80",
     [](Terminal&) {
         MoveCursor(3, 75);
         WriteText("0123456789");
         MoveCursor(25, 78);
         WriteText("XYZ");
     }},
    {"text up to row 24 column 80", [](Terminal&) { MoveCursor(24, 71); WriteText("0123456789"); }},
    {"a long line typed on row 24, scrolling",
     [](Terminal& t) {
         MoveCursor(24, 1);
         SetForeground(10);
         WriteText("GROUPS:  ");
         for (int i = 0; i < 200; ++i) {
             WriteText(std::string(1, static_cast<char>('a' + i % 26)));
             if (i % 7 == 0) t.Present();
         }
     }},
    {"row 25 written, then cleared",
     [](Terminal& t) {
         MoveCursor(25, 1);
         WriteText("on row 25");
         t.Present();
         ASSERT_EQ(t.Differences(), "");
         MoveCursor(25, 1);
         WriteText("         ");
     }},
    {"erasing a line like the editor does",
     [](Terminal& t) {
         MoveCursor(5, 12);
         WriteText("some answer typed");
         t.Present();
         ASSERT_EQ(t.Differences(), "");
         MoveCursor(5, 12);
         WriteText(std::string(17, ' '));
     }},
    {"every byte 0x00-0xFF",
     [](Terminal&) {
         for (int b = 0; b < 256; ++b) {
             MoveCursor(8 + b / 64, 1 + b % 64);
             char ch = static_cast<char>(b);
             WriteText(std::string_view(&ch, 1));
         }
     }},
    {"cursor shown in overwrite mode past the end of a row",
     [](Terminal&) {
         MoveCursor(6, 75);
         WriteText("abcdef");
         screen.cursorShown = true;
         screen.insertCursor = false;
     }},
    {"cursor shown in insert mode, then hidden",
     [](Terminal& t) {
         screen.cursorShown = true;
         screen.insertCursor = true;
         t.Present();
         ASSERT_EQ(t.Differences(), "");
         screen.insertCursor = false;
         t.Present();
         ASSERT_EQ(t.Differences(), "");
         screen.cursorShown = false;
     }},
};

class RenderFrameTest : public ::testing::TestWithParam<Variant> {};

// In 80 x 25, and in 80 x 24: the default window of most terminals, which
// shows every screen that leaves row 25 blank, and the notice otherwise.
TEST_P(RenderFrameTest, EveryModelChangeShowsExactly) {
    for (int rows : {kScreenRows, kScrollBottom})
    for (const ModelChange& change : kChanges) {
        SCOPED_TRACE(std::string(change.name) + " in 80 x " + std::to_string(rows));
        Terminal t(OptionsOf(GetParam()), rows);
        DrawQuestionScreen();
        t.Present();
        ASSERT_EQ(t.Differences(), "") << "first frame";
        change.apply(t);
        if (HasFatalFailure()) return;
        t.Present();
        EXPECT_EQ(t.Differences(), "");
        EXPECT_EQ(t.Present(), "") << "a frame with nothing changed must send nothing";
    }
}

// Random screen operations, a frame after every few of them.
TEST_P(RenderFrameTest, RandomOperationsShowExactly) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        // Some seeds in a window larger than the screen, some in 80 x 24.
        bool large = seed % 4 == 0;
        Terminal t(OptionsOf(GetParam()), large ? 30 : seed % 4 == 2 ? kScrollBottom : kScreenRows,
                   large ? 100 : kScreenColumns);
        ResetScreenModel();
        for (int op = 0; op < 300; ++op) {
            switch (pick(0, 9)) {
                case 0:
                    if (pick(0, 5) == 0) ClearScreen();
                    break;
                case 1:
                    SetForeground(pick(0, 31));
                    break;
                case 2:
                    MoveCursor(pick(1, kScreenRows), pick(1, kScreenColumns));
                    break;
                case 3:
                    MoveCursor(pick(1, kScreenRows));
                    break;
                case 4:
                case 5: {
                    std::string text(static_cast<size_t>(pick(0, pick(0, 1) ? 4 : 120)), ' ');
                    for (char& ch : text) ch = static_cast<char>(pick(0, 3) ? pick(0x20, 0x7E) : pick(0, 255));
                    WriteText(text);
                    break;
                }
                case 6:
                    WriteLine(std::string(static_cast<size_t>(pick(0, 10)), static_cast<char>(pick('a', 'z'))));
                    break;
                case 7:
                    screen.cursorShown = pick(0, 1);
                    screen.insertCursor = pick(0, 1);
                    break;
                default:
                    break;
            }
            if (pick(0, 2) == 0) {
                t.Present();
                ASSERT_EQ(t.Differences(), "") << "after operation " << op;
            }
        }
        t.Present();
        ASSERT_EQ(t.Differences(), "");
        ASSERT_EQ(t.Present(), "");
    }
}

// The bytes a colour sequence can take at most at this depth.
size_t LongestColour(ColourDepth depth) {
    switch (depth) {
        case ColourDepth::None: return 0;
        case ColourDepth::Ansi16: return sizeof "\x1b[25;97m" - 1;
        case ColourDepth::Ansi256: return sizeof "\x1b[25;38;5;231m" - 1;
        default: return sizeof "\x1b[25;38;2;255;255;255m" - 1;
    }
}

constexpr size_t kLongestMotion = sizeof "\x1b[25;80H" - 1;

std::string GlyphOf(unsigned char ch, bool utf8) {
    std::string g;
    AppendGlyph(g, ch, utf8);
    return g;
}

TEST_P(RenderFrameTest, SmallChangesCostFewBytes) {
    const Variant& v = GetParam();
    Terminal t(OptionsOf(v));
    DrawQuestionScreen();
    t.Present();
    ASSERT_EQ(t.Present(), "") << "an unchanged frame sends nothing";

    // A character typed right after the last one drawn, in the colour in
    // force: its glyph alone. (The first one may still have to cross the
    // prompt's trailing blanks, which a cleared terminal never needed drawn.)
    WriteText("a");
    EXPECT_LE(t.Present().size(), sizeof "\x1b[4C" - 1 + 1);
    const unsigned char typed[] = {'x', 0x82, 0xF0};
    for (unsigned char ch : typed) {
        char c = static_cast<char>(ch);
        WriteText(std::string_view(&c, 1));
        EXPECT_EQ(t.Present(), GlyphOf(ch, v.utf8)) << "typed byte " << int(ch);
    }
    ASSERT_EQ(t.Differences(), "");

    // The same while the cursor shows, as in a line input.
    screen.cursorShown = true;
    t.Present();
    ASSERT_EQ(t.Present(), "") << "an unchanged frame with the cursor shown sends nothing";
    WriteText("y");
    EXPECT_EQ(t.Present(), "y");
    ASSERT_EQ(t.Differences(), "");
    screen.cursorShown = false;
    t.Present();

    // A cell elsewhere on the row, in the same colour: a short motion and the glyph.
    MoveCursor(5, 40);
    WriteText("z");
    EXPECT_LE(t.Present().size(), 1 + sizeof "\x1b[99C" - 1);
    // A cell elsewhere on the screen in another colour.
    MoveCursor(18, 61);
    SetForeground(13);
    WriteText("w");
    EXPECT_LE(t.Present().size(), kLongestMotion + LongestColour(v.depth) + 1);
    // Only the blink of a cell changes.
    MoveCursor(18, 61);
    SetForeground(16 + 13);
    WriteText("w");
    EXPECT_LE(t.Present().size(), kLongestMotion + sizeof "\x1b[5m" - 1 + 1);
    // The cursor alone moves.
    screen.cursorShown = true;
    t.Present();
    MoveCursor(9, 33);
    EXPECT_LE(t.Present().size(), kLongestMotion);
    screen.cursorShown = false;
    t.Present();
    ASSERT_EQ(t.Differences(), "");

    // One sweep step: four cells in four colours.
    std::string_view line = "EMAiL ApP.TxT TO [VEXOR] iN VORN";
    SweepStep(2, line, 16, 6);
    EXPECT_LE(t.Present().size(), 4 * (kLongestMotion + LongestColour(v.depth) + 1));
    ASSERT_EQ(t.Differences(), "");

    // Clearing a screen of text: one clear, not 2000 blanks.
    int clearsBefore = t.vt.clears;
    ClearScreen();
    EXPECT_LE(t.Present().size(), sizeof "\x1b[2J" - 1 + LongestColour(v.depth) + kLongestMotion);
    EXPECT_EQ(t.vt.clears, clearsBefore + 1);
    ASSERT_EQ(t.Differences(), "");
}

// A window shows the screen while it holds 80 columns and every row in use;
// else the notice, until the window or what is in use changes.
TEST_P(RenderFrameTest, WindowShowsTheScreenWhileItFitsElseTheNotice) {
    struct Step {
        const char* what;
        int rows, columns;                // the window from this step on
        std::function<void()> change;     // of the model, or nothing
        bool notice;
    };
    const Step steps[] = {
        {"a question screen in 80 x 24", 24, 80, nullptr, false},
        {"narrower than 80", 24, 79, nullptr, true},
        {"80 x 24 again", 24, 80, nullptr, false},
        {"something on row 25", 24, 80, [] { MoveCursor(25, 30); WriteText("row 25"); }, true},
        {"row 25 blank again", 24, 80, [] { MoveCursor(25, 30); WriteText("      "); }, false},
        {"a window of 10 rows holds rows 1 to 5", 10, 80, nullptr, false},
        {"the cursor shown on row 11", 10, 80, [] { MoveCursor(11, 1); screen.cursorShown = true; }, true},
        {"the cursor hidden", 10, 80, [] { screen.cursorShown = false; }, false},
        {"a line on row 10 ending in its bottom-right cell", 10, 80, [] { MoveCursor(10, 75); WriteText("abcdef"); },
         false},
        {"60 x 20", 20, 60, nullptr, true},
        {"100 x 30", 30, 100, nullptr, false},
    };
    Terminal t(OptionsOf(GetParam()));
    DrawQuestionScreen();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.rows != t.options.windowRows || step.columns != t.options.windowColumns) {
            // A resize, as the program meets one: the presenter forgets what it knew.
            t.vt.Resize(step.rows, step.columns);
            t.options.windowRows = step.rows;
            t.options.windowColumns = step.columns;
            ForgetShownScreen(t.shown);
        }
        if (step.change) step.change();
        EXPECT_EQ(WindowFits(screen, t.options), !step.notice);
        t.Present();
        EXPECT_EQ(t.Differences(), "");
        EXPECT_EQ(t.vt.errors, std::vector<std::string>{});
        EXPECT_EQ(t.Present(), "") << "nothing changed, nothing sent";
    }
}

// A wait for a key: the terminal waits in its own colours, and the frames of
// the keys that follow draw on black again (Feed checks every glyph).
TEST_P(RenderFrameTest, WaitForAKeyIsInTheTerminalsOwnColours) {
    const Variant& v = GetParam();
    Terminal t(OptionsOf(v));
    DrawQuestionScreen();
    screen.cursorShown = true;
    t.Present();
    // What the program does before every wait for a key.
    auto rest = [&t] {
        std::string out;
        RenderRest(t.shown, t.options, out);
        t.Feed(out);
        return out;
    };
    EXPECT_EQ(rest().empty(), v.depth == ColourDepth::None);
    EXPECT_EQ(t.vt.colour, -1);
    EXPECT_FALSE(t.vt.blackBackground);
    EXPECT_FALSE(t.vt.blink);
    EXPECT_EQ(rest(), "") << "already in the terminal's own colours";

    WriteText("a");
    EXPECT_LE(t.Present().size(), 2 * LongestColour(v.depth) + 1) << "the colour set anew, and the glyph";
    ASSERT_EQ(t.Differences(), "");
    const std::function<void()> keys[] = {
        // Two columns on: writing the blanks between again is cheaper than
        // moving over them, but not before the black background is back.
        [] { MoveCursor(5, 15); WriteText("b"); },
        [] { MoveCursor(5, 12); WriteText("   "); },
        [] { SetForeground(16 + 2); WriteText("blinking"); },
    };
    for (const auto& key : keys) {
        rest();
        key();
        t.Present();
        ASSERT_EQ(t.Differences(), "");
    }
}

// Whether every cell of the window shows the black background (colour
// terminals), or none does.
int CellsOnBlack(const VtScreen& vt) {
    int black = 0;
    for (int r = 1; r <= vt.Rows(); ++r)
        for (int c = 1; c <= vt.Columns(); ++c) black += vt.At(r, c).blackBackground;
    return black;
}

// A terminal that erases in its own background (GNU screen on a light
// terminal): no erase is trusted, every blank is painted black by writing
// it; what is known to be black already is not written again.
TEST_P(RenderFrameTest, WithoutBackgroundEraseEveryBlankIsPaintedBlack) {
    const Variant& v = GetParam();
    if (v.depth == ColourDepth::None) GTEST_SKIP() << "no colours, no background";
    RenderOptions o = OptionsOf(v);
    o.backgroundErase = false;
    Terminal t(o);
    t.vt.backgroundErase = false;
    const int all = kScreenRows * kScreenColumns;
    const std::function<void()> steps[] = {
        [] { DrawQuestionScreen(); },
        [] { ClearScreen(); },
        [] { DrawQuestionScreen(); MoveCursor(5, 12); WriteText("an answer"); },
        [] { ClearScreen(); MoveCursor(13, 20); WriteText("Press any key to exit this dump!"); },
    };
    size_t clearsBefore = static_cast<size_t>(t.vt.clears);
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        steps[i]();
        std::string out = t.Present();
        EXPECT_EQ(t.Differences(), "");
        EXPECT_EQ(CellsOnBlack(t.vt), all) << t.vt.Dump();
        if (i > 0) {
            EXPECT_LT(out.size(), 2000u) << "only what changed is written";
        }
    }
    EXPECT_EQ(static_cast<size_t>(t.vt.clears), clearsBefore) << "no erase where it would leave the terminal's background";
    // The last frame clears in the terminal's own colours: the end leaves
    // the terminal as its shell wants it.
    ClearScreen();
    t.options.lastFrame = true;
    t.Present();
    EXPECT_EQ(CellsOnBlack(t.vt), 0);
    EXPECT_EQ(t.vt.colour, -1);
}

// The last frame of a run: its clear leaves the terminal's own background
// (a light terminal stays light), whatever the colour in force was.
TEST_P(RenderFrameTest, LastClearIsInTheTerminalsOwnColours) {
    const Variant& v = GetParam();
    Terminal t(OptionsOf(v));
    DrawQuestionScreen();
    t.Present();
    if (v.depth != ColourDepth::None) {
        EXPECT_EQ(CellsOnBlack(t.vt), kScreenRows * kScreenColumns);
    }
    ClearScreen();
    t.options.lastFrame = true;
    t.Present();
    EXPECT_EQ(t.Differences(), "");
    EXPECT_EQ(CellsOnBlack(t.vt), 0) << "cleared on black";
    EXPECT_TRUE(t.vt.colour == -1 && !t.vt.blackBackground);
    EXPECT_EQ(t.vt.errors, std::vector<std::string>{});
}

TEST(RenderColours, NearestPaletteEntriesAreNearest) {
    // The VT interpreter accepts a 256-colour entry only when it is the entry
    // nearest to a PC colour's VGA shade, and a 24-bit colour only when it is
    // that shade exactly.
    for (ColourDepth depth : {ColourDepth::Ansi256, ColourDepth::TrueColour, ColourDepth::Ansi16}) {
        RenderOptions o;
        o.depth = depth;
        Terminal t(o);
        ResetScreenModel();
        for (int c = 0; c < 16; ++c) {
            SetForeground(c);
            MoveCursor(1 + c, 1);
            WriteText("colour");
        }
        t.Present();
        EXPECT_EQ(t.Differences(), "") << "depth " << static_cast<int>(depth);
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, RenderFrameTest, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace
