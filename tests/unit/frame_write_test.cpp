// Frames written to a terminal that has stopped reading (a full pipe stands
// in for it): signals that come while a frame waits are acted on only once
// it is sent, so the terminal always ends up showing the model; a
// terminating signal ends the run from inside the wait, even after part of
// the frame went out.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "console/keys/keyboard.h"
#include "console/screen/render.h"
#include "console/run_end.h"
#include "console/reset.h"
#include "console/screen/screen.h"
#include "base/signals.h"
#include "console/link/terminal.h"
#include "hooks.h"
#include "support/vt_screen.h"

namespace {

class FrameWriteTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        CatchSignals();
        ASSERT_EQ(pipe2(terminal, O_CLOEXEC), 0);
        fcntl(terminal[1], F_SETFL, O_NONBLOCK);
        options.utf8 = true;
        options.depth = ColourDepth::TrueColour;  // the longest frames
        options.windowRows = kScreenRows;
        options.windowColumns = kScreenColumns;
        UseConsole({.screenFd = terminal[1], .render = options});
        // A screen full of characters in changing colours.
        for (int r = 1; r <= kScreenRows; ++r)
            for (int c = 1; c <= kScreenColumns; ++c)
                ScreenCell(r, c) = {static_cast<unsigned char>('!' + (r * 7 + c) % 90),
                                    static_cast<unsigned char>(1 + (r + c) % 15)};
        // The terminal stops reading: fill it to the brim.
        std::string filler(4096, '.');
        for (size_t size = filler.size(); size > 0; size /= 2)
            for (ssize_t n; (n = write(terminal[1], filler.data(), size)) > 0;) filled += static_cast<size_t>(n);
        ASSERT_EQ(errno, EAGAIN);
    }

    void TearDown() override {
        if (reader.joinable()) reader.join();
        close(terminal[0]);
        close(terminal[1]);
        for (int sig : {SIGHUP, SIGTERM, SIGQUIT, SIGINT, SIGWINCH, SIGALRM, SIGTSTP, SIGCONT}) signal(sig, SIG_DFL);
        ResetConsole();  // the signal pipe closed
        ConsoleTest::TearDown();
    }

    // Reads n bytes of what waits, as a terminal taking a little more.
    std::string Take(size_t n) {
        std::string got;
        char buffer[4096];
        while (got.size() < n) {
            ssize_t k = read(terminal[0], buffer, std::min(sizeof buffer, n - got.size()));
            if (k <= 0) break;
            got.append(buffer, static_cast<size_t>(k));
        }
        return got;
    }

    // In the background: once the frame waits, the terminal takes a little,
    // so that part of the frame goes in and the rest waits (the frame is cut
    // short); the signal comes; then the terminal reads everything.
    void CutShortThenSignal(int sig) {
        reader = std::thread([this, sig] {
            // More than a page of the pipe: a write goes in only once a whole
            // page is free, and then fills just that page.
            constexpr size_t kRoom = 6000;
            usleep(100000);
            Take(kRoom);
            usleep(50000);
            kill(getpid(), sig);
            usleep(50000);
            fcntl(terminal[0], F_SETFL, O_NONBLOCK);
            char buffer[65536];
            for (int idle = 0; idle < 20;) {
                ssize_t k = read(terminal[0], buffer, sizeof buffer);
                if (k > 0) {
                    output.append(buffer, static_cast<size_t>(k));
                    idle = 0;
                } else {
                    ++idle;
                    usleep(10000);
                }
            }
            output.erase(0, filled - kRoom);  // what stood before the frame
        });
    }

    RenderOptions options;
    int terminal[2] = {-1, -1};
    size_t filled = 0;
    std::thread reader;
    std::string output;  // all the terminal got of the frames
};

// The frame that draws the whole screen on a terminal that shows nothing known.
std::string WholeFrame(const RenderOptions& options) {
    ShownScreen unknown;
    ForgetShownScreen(unknown);
    std::string whole;
    RenderFrame(screen, unknown, options, whole);
    return whole;
}

TEST_F(FrameWriteTest, ResizeWhileAFrameWaitsIsDoneWhenItIsSent) {
    CutShortThenSignal(SIGWINCH);
    PresentScreen();  // the whole frame, nothing else, however long it waits
    WaitForInput(-1, 0);  // where the program waits: the resize is acted on here
    reader.join();
    VtScreen vt;
    vt.Feed(output);
    EXPECT_EQ(DescribeDifferences(vt, screen), "");
    // The frame went out whole, and the resize drew the screen again after it.
    std::string whole = WholeFrame(options);
    // The redraw happens in a wait, so it leaves the terminal's own colours.
    ShownScreen unknown;
    ForgetShownScreen(unknown);
    std::string redraw = whole;
    RenderRest(unknown, options, redraw);
    EXPECT_EQ(output, whole + redraw);
}

class FrameWriteEnd : public FrameWriteTest, public testing::WithParamInterface<int> {};

TEST_P(FrameWriteEnd, TerminatingSignalEndsTheRunFromAFrameCutShort) {
    CutShortThenSignal(GetParam());
    RunEnd end = EndOf([] { PresentScreen(); });
    EXPECT_EQ(end.kind, EndKind::Signal);
    EXPECT_EQ(end.signal, GetParam());
    // The end closes off the escape sequence or character the frame was cut
    // in, then puts the terminal back: nothing broken reaches it.
    RestoreConsole();
    reader.join();
    // Part of the frame went out, not all of it.
    std::string whole = WholeFrame(options);
    size_t sent = 0;
    while (sent < output.size() && sent < whole.size() && output[sent] == whole[sent]) ++sent;
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, whole.size() / 2);
    VtScreen vt;
    vt.Feed(output);
    EXPECT_EQ(vt.errors, std::vector<std::string>{});
    EXPECT_TRUE(vt.cursorVisible);
    EXPECT_TRUE(vt.autowrap);
    EXPECT_EQ(vt.colour, -1);
}

INSTANTIATE_TEST_SUITE_P(Signals, FrameWriteEnd, testing::Values(SIGTERM, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
