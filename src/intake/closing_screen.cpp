#include "intake/closing_screen.h"

#include "base/clock.h"
#include "console/link/idle_limit.h"
#include "console/keys/keyboard.h"
#include "console/run_end.h"
#include "console/screen/screen.h"
#include "display/colour_pick.h"
#include "display/sweep.h"

namespace {

struct ClosingLine {
    int row;
    const char* text;
};

constexpr ClosingLine kClosingLines[] = {
    {1, "                 E-MAiL ThE App.TxT FiLE To [VExOr] At VOrN"},
    {2, "                           OR Orin aT DusKY BArN           "},
    {3, "Thanx go to"},
    {4, "Halvard coded the display routines"},
    {5, "Vexor/SBL made the group"},
};

}  // namespace

void ShowClosingScreen() {
    ClearScreen();
    for (const ClosingLine& line : kClosingLines) {
        MoveCursor(line.row);
        SweepText(line.text);
    }
    // The key wait shows the cursor: a caller who hangs up here, as many do,
    // gets their shell with its cursor.
    screen.cursorShown = true;
    // A served run gives the line up after its idle limit here too.
    int64_t since = MonotonicMs();
    for (;;) {
        if (IdleMsLeft(IdlePlace::ClosingScreen, since) == 0) EndWhenIdle(true);
        MoveCursor(13, 20);
        PickRandomColour();
        WriteLine("Press any key to exit this dump!");
        if (!PollKey().empty()) break;
        // Each pass shows one frame; the wait ends early when a key comes.
        PauseUntilKey(kFrameMs);
    }
    ClearScreen();
    EndProgram(0);
}
