/*
 * Throws each store failure as a StoreOutcome, with a pending terminating signal taking
 * precedence.
 */
#include "store/store_outcome.h"

#include "base/signals.h"

void StopStore(const char* message, const char* location) {
    StopIfTerminated();
    throw StoreOutcome{message, location, 0};
}

void StopIfTerminated() {
    if (int sig = TerminatingSignal()) throw StoreOutcome{nullptr, nullptr, sig};
}
