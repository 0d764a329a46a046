#include "display/random_source.h"

#include <cmath>
#include <cstring>

uint32_t RandomState = kRandomStart;

double NextRandom() {
    RandomState = (RandomState * kRandomMultiplier + kRandomIncrement) & 0xFFFFFF;
    return RandomState / 16777216.0;
}

void ReseedRandom(double t) {
    uint64_t pattern;
    std::memcpy(&pattern, &t, sizeof pattern);
    uint32_t high = static_cast<uint32_t>(pattern >> 48) & 0xFFFF;
    uint32_t next = static_cast<uint32_t>(pattern >> 32) & 0xFFFF;
    RandomState = ((high ^ next) << 8) | (RandomState & 0xFF);
}

int ColourFromRandom(double r) { return static_cast<int>(std::floor(15.0 * r)) + 1; }
