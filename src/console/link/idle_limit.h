// How long a served run waits for a key before it gives the line up: a
// stranger who calls and never types, or stops reading, would otherwise hold
// one for ever. Off (an endless wait) unless set at the start. The keys wait
// so long at most; a frame waits so long for the terminal to take it.
#pragma once
#include <cstdint>

// Where the run waits.
enum class IdlePlace {
    Question,       // a line input, or a key wait of the end of a run
    ClosingScreen,  // the record is written: only the key that ends the run is awaited
};

// The longest wait at a question, in seconds; 0 turns the limit off. The
// closing screen waits as long, or kClosingIdleLimitS when that is shorter.
void SetIdleLimit(int questionSeconds);
constexpr int kClosingIdleLimitS = 300;
// The longest limit taken (eleven days): longer than any wait anyone means,
// short enough to count in milliseconds.
constexpr int kLongestIdleLimitS = 1000000;

// The limit at place in milliseconds, -1 when there is none.
int IdleLimitMs(IdlePlace place);

// Milliseconds left of a wait at place that began at sinceMs (MonotonicMs):
// -1 without a limit, 0 once it has run out.
int IdleMsLeft(IdlePlace place, int64_t sinceMs);

// No limit, as at the start.
void ResetIdleLimit();
