// APP.TXT as the store keeps it: opened at start-up, one record committed
// per completed run (locked against other runs, with an undo record so that
// a run cut short leaves the file as it was), closed at the end. Each step
// returns what it came to; the intake turns a failure into the fatal stop.
#pragma once
#include <cstddef>

#include "record/answer_set.h"
#include "record/record_format.h"
#include "store/file_errors.h"
#include "store/store_outcome.h"

constexpr size_t kRecordBufferSize = 512;
constexpr int kLockWaitMs = 60000;  // how long a commit waits for another run's lock

// Opens APP.TXT in the current directory for appending, creating it when
// absent, and finds where the next record goes.
StoreOutcome OpenStore();

// Writes the record and commits it: when this succeeds, the record is on the
// medium. A failure leaves the file as it was.
StoreOutcome CommitRecord(const AnswerSet& answers);

// Closes the file at the end of the program.
StoreOutcome CloseStore();

// Closes the file without a word (a run ending on a signal or a failure).
void CloseStoreQuietly();

// The offset where the next record goes: the first 0x1A byte among the last
// 128 of a file of length bytes, or its end; -1 when the file cannot be read.
long long FindWritePosition(int fd, long long length);

// Nothing open, as before OpenStore (the descriptors are not closed).
void ResetStore();
