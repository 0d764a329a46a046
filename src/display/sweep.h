// The colour-sweep writer: a band of blue, cyan and light grey runs across
// the text from left to right, one column a step, and behind it every
// character settles into one colour drawn at random for the whole line.
#pragma once
#include <string_view>

constexpr int kSweepPauseMs = 8;  // the pause that closes every step

// Draws text from column 1 of the cursor's row. Afterwards the foreground is
// the line's final colour and the cursor is in the column after the text.
void SweepText(std::string_view text);
