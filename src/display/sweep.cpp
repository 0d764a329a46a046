#include "display/sweep.h"

#include <string>
#include <vector>

#include "console/keys/keyboard.h"
#include "console/screen/screen.h"
#include "display/random_source.h"

namespace {

// The bands: how far each lies behind the step, and its colour (0: the final colour).
struct Band {
    int offset;
    int colour;
};
constexpr Band kBands[] = {{0, 1}, {5, 3}, {10, 7}, {15, 0}};
constexpr int kSweepTail = 15;

}  // namespace

void SweepText(std::string_view text) {
    int finalColour = ColourFromRandom(NextRandom());
    std::vector<std::string> characters;  // entry k-1 holds character k
    for (char ch : text) characters.emplace_back(1, ch);
    int length = static_cast<int>(characters.size());
    for (int step = 1; step <= length + kSweepTail; ++step) {
        for (const Band& band : kBands) {
            int k = step - band.offset;
            if (k < 1 || k > length) continue;
            SetForeground(band.colour != 0 ? band.colour : finalColour);
            int row = CursorRow();
            MoveCursor(row, k);
            WriteText(characters[k - 1]);
        }
        Pause(kSweepPauseMs);
    }
}
