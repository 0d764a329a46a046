/*
 * Paints the heading from row 1 down; the reseed in PickRandomColour also feeds the final colour
 * that SweepText draws next for each line.
 */
#include "display/banner.h"

#include "console/screen/screen.h"
#include "display/colour_pick.h"
#include "display/sweep.h"

namespace {

constexpr const char* kBannerLines[] = {
    "sTRoBeLiTeS AppLAcTiON",
    "EMAiL ApP.TxT TO [VEXOR] iN VORN",
    "PRESDENT = MoRdeN7",
    "ViCE PRESDENT = Orin",
};

}  // namespace

void DrawBanner() {
    int row = 1;
    for (const char* line : kBannerLines) {
        MoveCursor(row++);
        PickRandomColour();
        SweepText(line);
    }
}
