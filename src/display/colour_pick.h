// The random colour of every prompt, drawn after a reseed from the clock.
#pragma once

// Seconds since local midnight with hundredths, as a single-precision value.
float TimeOfDay();

// The clock value for a time of day: N / 100 rounded to single precision,
// N = ((hours * 60 + minutes) * 60 + seconds) * 100 + hundredths.
float ClockValue(int hours, int minutes, int seconds, int hundredths);

// Reseeds the random source from TimeOfDay and sets a foreground colour 1-15 from it.
void PickRandomColour();
