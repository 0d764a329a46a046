/*
 * Turns the local time of day into a seed for the shared random state, then one draw from that
 * state into the foreground colour.
 */
#include "display/colour_pick.h"

#include <time.h>

#include "console/screen/screen.h"
#include "display/random_source.h"

float ClockValue(int hours, int minutes, int seconds, int hundredths) {
    long n = ((hours * 60L + minutes) * 60L + seconds) * 100L + hundredths;
    return static_cast<float>(static_cast<double>(n) / 100.0);
}

float TimeOfDay() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    time_t seconds = now.tv_sec;
    tm local;
    if (localtime_r(&seconds, &local) == nullptr) return 0.0f;
    // Truncates, so 999999999 ns gives 99 and never carries into the next second.
    int hundredths = static_cast<int>(now.tv_nsec / 10000000);
    // A leap second counts as the last second of its minute.
    return ClockValue(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, hundredths);
}

void PickRandomColour() {
    float t = TimeOfDay();
    // Bits 0-7 survive the reseed, so two picks within the same hundredth can still differ.
    ReseedRandom(static_cast<double>(t));
    SetForeground(ColourFromRandom(NextRandom()));
}
