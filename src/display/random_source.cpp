/*
 * Keeps one shared state that draws advance and reseeds partly replace, so the order of calls
 * decides every later number.
 */
#include "display/random_source.h"

#include <cmath>
#include <cstring>

uint32_t RandomState = kRandomStart;

double NextRandom() {
    RandomState = StepRandomState(RandomState);
    return RandomState / 16777216.0;
}

uint32_t ReseededState(uint32_t state, double t) {
    uint64_t pattern;
    std::memcpy(&pattern, &t, sizeof pattern);
    uint32_t high = static_cast<uint32_t>(pattern >> 48) & 0xFFFF;
    uint32_t next = static_cast<uint32_t>(pattern >> 32) & 0xFFFF;
    // With t = 1.0 the two halves are 0x3FF0 and 0, so a state of 0x050000 becomes 0x3FF000.
    return ((high ^ next) << 8) | (state & 0xFF);
}

void ReseedRandom(double t) { RandomState = ReseededState(RandomState, t); }

int ColourFromRandom(double r) { return static_cast<int>(std::floor(15.0 * r)) + 1; }
