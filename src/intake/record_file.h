// APP.TXT: the application record file, one ten-line record appended per
// completed run.
#pragma once
#include <string>

#include "record/answer_set.h"
#include "record/record_format.h"

constexpr size_t kRecordBufferSize = 512;

// Where a failing step is, shown after " at address " in the fatal stop's report.
constexpr const char* kLocationOpen = "1A00:0012";
constexpr const char* kLocationCreate = "1A00:0024";
constexpr const char* kLocationReopen = "1A00:0036";
constexpr const char* kLocationWriteOnly = "1A00:0048";
constexpr const char* kLocationBuffer = "1A00:005A";
constexpr const char* kLocationLength = "1A00:006C";
constexpr const char* kLocationReadTail = "1A00:007E";
constexpr const char* kLocationLock = "1A00:0090";
constexpr const char* kLocationWrite = "1A00:00A2";
constexpr const char* kLocationSync = "1A00:00B4";
constexpr const char* kLocationClose = "1A00:00C6";
constexpr const char* kLocationRecover = "1A00:00D8";
constexpr int kLockWaitMs = 60000;  // how long a commit waits for another run's lock

// Opens APP.TXT in the current directory for appending, creating it when
// absent. Returns only on success; any failure ends the run via the fatal stop.
void OpenRecordFile();

// Writes the record and commits it: when this returns, the record is on the
// medium. A failure leaves the file as it was and ends via the fatal stop.
void AppendRecord(const AnswerSet& answers);

// The offset where the next record goes: the first 0x1A byte among the last
// 128 of a file, or its end.
long long FindWritePosition(int fd, long long length, const char* location);

// Closes the file at the end of the program; a failing close ends the run
// via the fatal stop.
void CloseRecordFile();

// Closes the file without reporting anything (a run ending on a signal).
void CloseRecordFileQuietly();

// The message of the failure table for a system error at a step.
enum class FileStep { Open, Create, Read, Write, Close };
const char* FileErrorMessage(int error, FileStep step);
