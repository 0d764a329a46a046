/*
 * Keeps one question limit in seconds, clamped when set, from which the milliseconds of a whole or
 * partly spent wait are derived.
 */
#include "console/link/idle_limit.h"

#include <algorithm>

#include "base/clock.h"

namespace {

int questionLimitS = 0;  // 0: no limit

}  // namespace

void SetIdleLimit(int questionSeconds) { questionLimitS = std::clamp(questionSeconds, 0, kLongestIdleLimitS); }

int IdleLimitMs(IdlePlace place) {
    if (questionLimitS == 0) return -1;
    int seconds = place == IdlePlace::ClosingScreen ? std::min(questionLimitS, kClosingIdleLimitS) : questionLimitS;
    // The clamp in SetIdleLimit keeps this product inside an int: 1000000 s gives 1000000000 ms.
    return seconds * 1000;
}

int IdleMsLeft(IdlePlace place, int64_t sinceMs) {
    int limit = IdleLimitMs(place);
    if (limit < 0) return -1;
    int64_t left = sinceMs + limit - MonotonicMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

void ResetIdleLimit() { questionLimitS = 0; }
