/*
 * Hands store outcomes to CarryOut, which returns only when there is neither a signal nor a
 * message.
 */
#include "intake/record_file.h"

#include "console/run_end.h"
#include "store/record_store.h"

namespace {

void CarryOut(const StoreOutcome& outcome) {
    if (outcome.signal != 0) EndBySignal(outcome.signal);
    if (outcome.message != nullptr) FatalStop(outcome.message, outcome.location);
}

}  // namespace

void OpenRecordFile() { CarryOut(OpenStore()); }

void AppendRecord(const AnswerSet& answers) { CarryOut(CommitRecord(answers)); }

void CloseRecordFile() { CarryOut(CloseStore()); }

// Bypasses CarryOut, so the fatal stop can call it without starting another.
void CloseRecordFileQuietly() { CloseStoreQuietly(); }
