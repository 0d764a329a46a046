// The colour-sweep writer, step by step, and the banner it draws, with the
// clock frozen so that every colour is known.
#include <cstdint>
#include <string>
#include <vector>

#include "console/screen/screen.h"
#include "display/banner.h"
#include "display/colour_pick.h"
#include "display/random_source.h"
#include "display/sweep.h"
#include "hooks.h"

namespace {

// The generator's steps (checked against known values in random_source_test),
// to tell what a call must leave.
uint32_t Step(uint32_t state) { return StepRandomState(state); }
int Colour(uint32_t state) { return ColourOfState(state); }
uint32_t ReseedAtNoon(uint32_t state) { return ReseededState(state, 43200.0); }

class SweepTest : public DisplayTest {
protected:
    struct Snapshot {
        int ms;
        ScreenModel model;
    };
    std::vector<Snapshot> pauses;

    void SetUp() override {
        DisplayTest::SetUp();
        onPause = [this](int ms) { pauses.push_back({ms, screen}); };
    }
};

// Earlier content of the sweep's row and of the rows around it.
void FillScreen() {
    for (int r = 1; r <= kScreenRows; ++r) {
        SetForeground(r % 16);
        MoveCursor(r, 1);
        for (int c = 1; c <= kScreenColumns; ++c) WriteText(std::string(1, static_cast<char>('!' + (r * 7 + c) % 90)));
    }
}

TEST_F(SweepTest, RowAfterEveryStepFollowsTheBands) {
    const std::string texts[] = {
        "",
        "Q",
        "abcd",
        "abcde",
        "sTRoBeLiTeS AppLAcTiON",
        "                 E-MAiL ThE App.TxT FiLE To [VExOr] At VOrN",
        std::string(79, '#'),
    };
    const uint32_t states[] = {kRandomStart, 0x58E5C3, 0x123456};
    const int row = 9;
    for (const std::string& text : texts) {
        for (uint32_t start : states) {
            SCOPED_TRACE("text \"" + text + "\", state " + std::to_string(start));
            ResetScreenModel();
            FillScreen();
            const ScreenModel before = screen;
            MoveCursor(row, 33);  // the cursor's column plays no part
            SetForeground(13);
            RandomState = start;
            pauses.clear();
            const int finalColour = Colour(Step(start));
            const int length = static_cast<int>(text.size());

            SweepText(text);

            ASSERT_EQ(pauses.size(), static_cast<size_t>(length + 15));
            for (size_t i = 1; i <= pauses.size(); ++i) {
                const Snapshot& shot = pauses[i - 1];
                const int step = static_cast<int>(i);
                EXPECT_EQ(shot.ms, kSweepPauseMs);
                for (int k = 1; k <= kScreenColumns; ++k) {
                    const Cell cell = shot.model.cells[row - 1][k - 1];
                    const Cell earlier = before.cells[row - 1][k - 1];
                    int colour;
                    if (k > length || k > step) colour = -1;  // as it was
                    else if (k >= step - 4) colour = 1;
                    else if (k >= step - 9) colour = 3;
                    else if (k >= step - 14) colour = 7;
                    else colour = finalColour;
                    if (colour < 0) {
                        ASSERT_EQ(cell.ch, earlier.ch) << "step " << step << ", column " << k;
                        ASSERT_EQ(cell.colour, earlier.colour) << "step " << step << ", column " << k;
                    } else {
                        ASSERT_EQ(cell.ch, static_cast<unsigned char>(text[k - 1])) << "step " << step << ", column " << k;
                        ASSERT_EQ(cell.colour, colour) << "step " << step << ", column " << k;
                    }
                }
                // No other row is touched.
                for (int r = 1; r <= kScreenRows; ++r) {
                    if (r == row) continue;
                    ASSERT_EQ(RowText(shot.model, r), RowText(before, r)) << "step " << step << ", row " << r;
                }
            }
            EXPECT_EQ(RandomState, Step(start));
            EXPECT_EQ(screen.row, row);
            if (length == 0) {
                // Nothing written: cursor and colour stay as they were.
                EXPECT_EQ(screen.column, 33);
                EXPECT_EQ(screen.colour, 13);
            } else {
                EXPECT_EQ(screen.column, length + 1);
                EXPECT_EQ(screen.colour, finalColour);
            }
            for (int r = 1; r <= kScreenRows; ++r)
                for (int c = 1; c <= kScreenColumns; ++c) {
                    bool written = r == row && c <= length;
                    if (!written) {
                        ASSERT_EQ(ScreenCell(r, c).ch, before.cells[r - 1][c - 1].ch) << r << "," << c;
                    }
                }
        }
    }
}

// Text written after a sweep without a colour change takes the line's colour.
TEST_F(SweepTest, TextAfterASweepTakesItsFinalColour) {
    RandomState = kRandomStart;  // the first value gives colour 11
    MoveCursor(3);
    SweepText("Thanx go to");
    WriteText("!");
    EXPECT_EQ(ScreenCell(3, 12).ch, '!');
    EXPECT_EQ(ScreenCell(3, 12).colour, 11);
}

const char* const kBanner[] = {
    "sTRoBeLiTeS AppLAcTiON",
    "EMAiL ApP.TxT TO [VEXOR] iN VORN",
    "PRESDENT = MoRdeN7",
    "ViCE PRESDENT = Orin",
};

using BannerTest = SweepTest;

TEST_F(BannerTest, EndStateAtNoon) {
    struct Case {
        uint32_t start;
        int colours[4];  // known by hand for the start state; 0: work it out
    };
    for (Case c : {Case{kRandomStart, {8, 15, 5, 7}}, Case{0x77B97A, {0, 0, 0, 0}}, Case{0xFFFFFF, {0, 0, 0, 0}}}) {
        SCOPED_TRACE(c.start);
        ResetScreenModel();
        FillScreen();
        const ScreenModel before = screen;
        MoveCursor(17, 62);
        FreezeClock(12, 0, 0, 0);
        RandomState = c.start;
        pauses.clear();

        DrawBanner();

        uint32_t state = c.start;
        int colours[4];
        for (int line = 0; line < 4; ++line) {
            state = Step(ReseedAtNoon(state));  // the pick
            state = Step(state);                // the sweep's final colour
            colours[line] = Colour(state);
            if (c.colours[line] != 0) {
                EXPECT_EQ(colours[line], c.colours[line]) << "line " << line + 1;
            }
        }
        for (int line = 0; line < 4; ++line) {
            SCOPED_TRACE(line + 1);
            const std::string text = kBanner[line];
            EXPECT_EQ(RowText(line + 1).substr(0, text.size()), text);
            for (size_t k = 1; k <= text.size(); ++k) EXPECT_EQ(ScreenCell(line + 1, k).colour, colours[line]) << k;
            // The rest of the row keeps what it had.
            EXPECT_EQ(RowText(line + 1).substr(text.size()), RowText(before, line + 1).substr(text.size()));
        }
        for (int r = 5; r <= kScreenRows; ++r) {
            EXPECT_EQ(RowText(r), RowText(before, r)) << "row " << r;
            for (int k = 1; k <= kScreenColumns; ++k)
                ASSERT_EQ(ScreenCell(r, k).colour, before.cells[r - 1][k - 1].colour) << r << "," << k;
        }
        EXPECT_EQ(screen.row, 4);
        EXPECT_EQ(screen.column, 21);
        EXPECT_EQ(screen.colour, colours[3]);
        EXPECT_EQ(RandomState, state);
        EXPECT_EQ(pauses.size(), 37u + 47u + 33u + 35u);
    }
}

// One question screen: clear, banner, cursor to the prompt, the prompt's
// pick. From the start state at noon the prompt shows in colour 7.
TEST_F(BannerTest, RandomStateOverOneQuestionScreen) {
    FreezeClock(12, 0, 0, 0);
    RandomState = kRandomStart;
    ClearScreen();
    DrawBanner();
    EXPECT_EQ(RandomState, 0x69CEC8u);
    MoveCursor(5, 1);
    PickRandomColour();
    EXPECT_EQ(RandomState, 0x6A0D6Bu);
    EXPECT_EQ(screen.colour, 7);
    // A second screen goes on from there: nine more steps, five reseeds.
    uint32_t state = RandomState;
    for (int i = 0; i < 4; ++i) state = Step(Step(ReseedAtNoon(state)));
    state = Step(ReseedAtNoon(state));
    ClearScreen();
    DrawBanner();
    MoveCursor(5, 1);
    PickRandomColour();
    EXPECT_EQ(RandomState, state);
    EXPECT_EQ(screen.colour, Colour(state));
}

}  // namespace
