// The program's one failure behaviour: a report line, the files closed, a
// key wait on the console, exit code 255.
#pragma once

// Where a failing step is, shown after " at address " in the report.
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
constexpr const char* kLocationInputEnded = "1B00:0010";
constexpr const char* kLocationIllegalCall = "1C00:0010";
constexpr const char* kLocationNoMemory = "1D00:0010";

[[noreturn]] void FatalStop(const char* message, const char* location);
