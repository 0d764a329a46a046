// The program's clock for waits and timeouts.
#pragma once
#include <cstdint>

// Milliseconds from an arbitrary start, never going back.
int64_t MonotonicMs();
