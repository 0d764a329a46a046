// What the terminal has been sent by the time the program pauses: a caller
// whose connection drops during a pause keeps only that. At every pause of a
// banner and of the closing screen the colours are the terminal's own; in
// the closing screen's key wait the cursor shows as well.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/keys/keyboard.h"
#include "console/screen/screen.h"
#include "console/link/terminal.h"
#include "display/banner.h"
#include "intake/closing_screen.h"
#include "hooks.h"
#include "support/vt_screen.h"

extern "C" void __real__Z5Pausei(int ms);

namespace {

// The terminal as the bytes sent so far leave it.
struct Sample {
    int colour;
    bool blackBackground;
    bool blink;
    bool cursorVisible;
    int cursorRow, cursorColumn;
};

class PauseStateTest : public DisplayTest, public testing::WithParamInterface<ColourDepth> {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        ASSERT_EQ(pipe2(terminal, O_NONBLOCK | O_CLOEXEC), 0);
        fcntl(terminal[1], F_SETPIPE_SZ, 1 << 20);
        ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
        ConsoleSetup setup;
        setup.screenFd = terminal[1];
        setup.keyboardIsTerminal = true;
        setup.keyFd = keys[0];
        setup.render.depth = GetParam();
        UseConsole(setup);
        // Every pause draws, then does not wait: the test looks at once.
        onPause = [this](int) {
            __real__Z5Pausei(0);
            pauses.push_back(Take());
        };
    }
    void TearDown() override {
        for (int fd : {terminal[0], terminal[1], keys[0], keys[1]}) close(fd);
        DisplayTest::TearDown();
    }

    Sample Take() {
        char buf[65536];
        for (ssize_t n; (n = read(terminal[0], buf, sizeof buf)) > 0;) vt.Feed(std::string_view(buf, static_cast<size_t>(n)));
        return {vt.colour, vt.blackBackground, vt.blink, vt.cursorVisible, vt.cursorRow, vt.cursorColumn};
    }

    static void ExpectOwnColours(const std::vector<Sample>& samples, const char* where) {
        for (size_t i = 0; i < samples.size(); ++i) {
            const Sample& s = samples[i];
            EXPECT_TRUE(s.colour == -1 && !s.blackBackground && !s.blink)
                << where << " pause " << i << ": colour " << s.colour << (s.blackBackground ? " on black" : "")
                << (s.blink ? " blinking" : "");
        }
    }

    int terminal[2] = {-1, -1};
    int keys[2] = {-1, -1};
    VtScreen vt;
    std::vector<Sample> pauses;
};

TEST_P(PauseStateTest, EveryPauseOfABannerIsInTheTerminalsOwnColours) {
    ClearScreen();
    DrawBanner();
    ASSERT_GT(pauses.size(), 100u);
    ExpectOwnColours(pauses, "banner");
    EXPECT_EQ(vt.errors, std::vector<std::string>{});
    for (int i = 0; i < 4; ++i) EXPECT_NE(vt.RowText(i + 1), "") << vt.Dump();
}

TEST_P(PauseStateTest, EveryPauseOfTheClosingScreenIsInTheTerminalsOwnColoursAndTheKeyWaitShowsTheCursor) {
    // The state in each pass's pause, taken when the next pass polls.
    std::vector<Sample> waits;
    onPollKey = [&] {
        waits.push_back(Take());
        if (waits.size() == 6) {
            ASSERT_EQ(write(keys[1], "x", 1), 1);
        }
    };
    RunEnd end = EndOf(ShowClosingScreen);
    EXPECT_EQ(end.kind, EndKind::Exit);
    ASSERT_GT(pauses.size(), 50u) << "the sweeps of the five lines";
    ExpectOwnColours(pauses, "sweep");
    ASSERT_EQ(waits.size(), 6u);  // the sixth poll takes the key
    waits.erase(waits.begin());  // taken before the first pass
    ExpectOwnColours(waits, "key wait");
    for (const Sample& s : waits) {
        EXPECT_TRUE(s.cursorVisible);
        EXPECT_EQ(s.cursorRow, 14);
        EXPECT_EQ(s.cursorColumn, 1);
    }
    EXPECT_EQ(vt.errors, std::vector<std::string>{});
    EXPECT_EQ(vt.RowText(13), std::string(19, ' ') + "Press any key to exit this dump!");
}

std::string DepthName(const testing::TestParamInfo<ColourDepth>& info) {
    switch (info.param) {
        case ColourDepth::Ansi16: return "Ansi16";
        case ColourDepth::Ansi256: return "Ansi256";
        case ColourDepth::TrueColour: return "TrueColour";
        default: return "None";
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, PauseStateTest,
                         testing::Values(ColourDepth::Ansi16, ColourDepth::Ansi256, ColourDepth::TrueColour), DepthName);

}  // namespace
