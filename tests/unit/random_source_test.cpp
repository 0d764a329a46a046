// The random source, the clock value and the colour pick, against values
// worked out by hand from the generator's definition.
#include <cmath>
#include <cstdint>
#include <set>

#include "console/screen/screen.h"
#include "display/colour_pick.h"
#include "display/random_source.h"
#include "hooks.h"

namespace {

constexpr double kTwo24 = 16777216.0;

using RandomSourceTest = DisplayTest;

TEST_F(RandomSourceTest, StepsAndReseeds) {
    // Each action on the state and what it must leave: the state, and for a
    // step the value (state / 2^24) and its colour.
    enum Action { kStep, kReseed };
    struct Op {
        Action action;
        double t;  // for a reseed
        uint32_t state;
        int colour;  // for a step
    };
    struct Case {
        const char* what;
        uint32_t start;
        std::vector<Op> ops;
    };
    const Case cases[] = {
        {"first three values from the start state",
         kRandomStart,
         {{kStep, 0, 11837123, 11}, {kStep, 0, 8949370, 9}, {kStep, 0, 9722709, 9}}},
        {"reseed with noon from bits 0-7 zero", 0x050000, {{kReseed, 43200.0, 0x58E500, 0}, {kStep, 0, 9236419, 9}}},
        {"four noon reseeds, each before a step",
         0x000000,
         {{kReseed, 43200.0, 0x58E500, 0},
          {kStep, 0, 9236419, 9},
          {kReseed, 43200.0, 0x58E5C3, 0},
          {kStep, 0, 7846266, 8},
          {kReseed, 43200.0, 0x58E57A, 0},
          {kStep, 0, 4150869, 4},
          {kReseed, 43200.0, 0x58E555, 0},
          {kStep, 0, 10781380, 10}}},
        {"midnight clears bits 8-23", 0xABCDEF, {{kReseed, 0.0, 0x0000EF, 0}}},
        {"t = 1.0", 0x000000, {{kReseed, 1.0, 0x3FF000, 0}}},
        {"t = 1.0 keeps bits 0-7", 0xFFFF7A, {{kReseed, 1.0, 0x3FF07A, 0}}},
        {"reseed keeps bits 0-7 of noon too", 0x1234FF, {{kReseed, 43200.0, 0x58E5FF, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RandomState = c.start;
        int index = 0;
        for (const Op& op : c.ops) {
            SCOPED_TRACE(index++);
            if (op.action == kReseed) {
                ReseedRandom(op.t);
                EXPECT_EQ(RandomState, op.state);
                continue;
            }
            double r = NextRandom();
            EXPECT_EQ(RandomState, op.state);
            EXPECT_EQ(r, op.state / kTwo24);
            EXPECT_EQ(static_cast<double>(static_cast<float>(r)), r);  // exact in single precision
            EXPECT_EQ(ColourFromRandom(r), op.colour);
        }
    }
}

TEST_F(RandomSourceTest, ColourFromValue) {
    struct Case {
        uint32_t value;  // r = value / 2^24
        int colour;
    };
    // 1118481 * 15 = 16777215, just below 2^24: the last value of colour 1.
    for (Case c : {Case{0, 1}, Case{1118481, 1}, Case{1118482, 2}, Case{8388608, 8}, Case{15658734, 14},
                   Case{15658735, 15}, Case{16777215, 15}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ColourFromRandom(c.value / kTwo24), c.colour);
    }
}

// Bits 0-7 go b -> (253 b + 195) mod 256 whatever reseeds come between, and
// pass through all 256 values before one repeats.
TEST_F(RandomSourceTest, LowBitsFollowTheirOwnFullCycle) {
    RandomState = 0x3A0000;
    std::set<uint32_t> seen;
    uint32_t b = 0;
    for (int i = 0; i < 256; ++i) {
        seen.insert(b);
        // A reseed with a different clock value before every other step.
        if (i % 2 == 0) ReseedRandom(i * 337.25);
        NextRandom();
        b = (253 * b + 195) % 256;
        ASSERT_EQ(RandomState & 0xFF, b) << "step " << i;
    }
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(b, 0u);  // back at the start after 256 steps
}

TEST_F(RandomSourceTest, ClockValue) {
    struct Case {
        int h, m, s, hundredths;
        float value;
    };
    for (Case c : {Case{0, 0, 0, 0, 0.0f}, Case{0, 0, 0, 1, 0.01f}, Case{12, 0, 0, 0, 43200.0f},
                   Case{13, 45, 30, 50, 49530.5f}, Case{23, 59, 59, 99, 86399.99f}, Case{6, 7, 8, 9, 22028.09f}}) {
        SCOPED_TRACE(c.h * 1000000 + c.m * 10000 + c.s * 100 + c.hundredths);
        EXPECT_EQ(ClockValue(c.h, c.m, c.s, c.hundredths), c.value);
    }
}

// Every reading of the day is N / 100 rounded to the nearest single: no
// neighbouring single lies closer to it.
TEST_F(RandomSourceTest, ClockValueIsTheNearestSingleForEveryReading) {
    int bad = 0;
    for (int n = 0; n < 8640000 && bad < 5; ++n) {
        int hundredths = n % 100, seconds = n / 100 % 60, minutes = n / 6000 % 60, hours = n / 360000;
        float f = ClockValue(hours, minutes, seconds, hundredths);
        // f * 100 is exact in double; so is its distance from n.
        double error = std::fabs(static_cast<double>(f) * 100.0 - n);
        for (float neighbour : {std::nextafter(f, 0.0f), std::nextafter(f, 1e9f)}) {
            double other = std::fabs(static_cast<double>(neighbour) * 100.0 - n);
            if (other < error) {
                ADD_FAILURE() << "N = " << n << ": " << f << " while " << neighbour << " is closer";
                ++bad;
            }
        }
    }
}

TEST_F(RandomSourceTest, TimeOfDayReadsTheLocalClockWithHundredths) {
    struct Case {
        int h, m, s;
        long nanoseconds;
        float value;
    };
    const Case cases[] = {
        {12, 0, 0, 0, 43200.0f},
        {0, 0, 0, 0, 0.0f},
        {0, 0, 0, 9999999, 0.0f},        // hundredths are whole: not rounded up
        {0, 0, 1, 10000000, 1.01f},
        {23, 59, 59, 999999999, 86399.99f},  // the last value, never 86400
        {17, 3, 41, 250000000, 61421.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.h) + ":" + std::to_string(c.m) + ":" + std::to_string(c.s) + "." +
                     std::to_string(c.nanoseconds));
        FreezeClock(c.h, c.m, c.s, c.nanoseconds);
        EXPECT_EQ(TimeOfDay(), c.value);
    }
}

TEST_F(RandomSourceTest, PicksAtNoonFromBitsZero) {
    FreezeClock(12, 0, 0, 0);
    RandomState = kRandomStart;
    SetForeground(7);
    struct Pick {
        int colour;
        uint32_t state;
    };
    for (Pick p : {Pick{9, 9236419}, Pick{8, 7846266}, Pick{4, 4150869}, Pick{10, 10781380}}) {
        PickRandomColour();
        EXPECT_EQ(screen.colour, p.colour);
        EXPECT_EQ(RandomState, p.state);
    }
}

TEST_F(RandomSourceTest, PickAtMidnightStartsFromTheLowBitsOnly) {
    FreezeClock(0, 0, 0, 0);
    RandomState = 0xFFFF00;
    PickRandomColour();
    // The reseed left 0; one step gives the increment itself.
    EXPECT_EQ(RandomState, kRandomIncrement);
    EXPECT_EQ(screen.colour, 12);  // floor(15 * 12820163 / 2^24) + 1
}

TEST_F(RandomSourceTest, PickedColourLiesIn1To15ForAnyState) {
    FreezeClock(9, 30, 15, 420000000);
    std::set<int> colours;
    for (uint32_t low = 0; low < 256; ++low) {
        RandomState = 0xABCD00 | low;
        PickRandomColour();
        ASSERT_GE(screen.colour, 1);
        ASSERT_LE(screen.colour, 15);
        colours.insert(screen.colour);
    }
    EXPECT_GT(colours.size(), 1u);
}

}  // namespace
