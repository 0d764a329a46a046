// The program's random source: one 24-bit linear congruential state for the
// whole run, reseeded from the clock by the colour pick.
#pragma once
#include <cstdint>

constexpr uint32_t kRandomStart = 327680;  // 5 x 65536
constexpr uint32_t kRandomMultiplier = 0xFD43FD;
constexpr uint32_t kRandomIncrement = 0xC39EC3;

extern uint32_t RandomState;

// The state one step after `state`.
constexpr uint32_t StepRandomState(uint32_t state) {
    return (state * kRandomMultiplier + kRandomIncrement) & 0xFFFFFF;
}

// `state` reseeded from t: bits 8-23 from the double pattern of t (its top 16
// bits XOR the 16 below them), bits 0-7 as they were.
uint32_t ReseededState(uint32_t state, double t);

// Advances the state one step; returns it divided by 2^24, in [0, 1).
double NextRandom();

// Sets bits 8-23 of the state from the double pattern of t (its top 16 bits
// XOR the 16 below them); bits 0-7 stay.
void ReseedRandom(double t);

// A colour number 1-15 from a value of NextRandom.
int ColourFromRandom(double r);

// The colour a step that leaves the generator in `state` gives.
inline int ColourOfState(uint32_t state) { return ColourFromRandom(state / 16777216.0); }
