// The failures of the record file: where each step is, and the message of
// the failure table for a system error at a step.
#pragma once
#include <string>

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

enum class FileStep { Open, Create, Read, Write, Close };
const char* FileErrorMessage(int error, FileStep step);

// Ends the store's step with the message for error at step.
[[noreturn]] void FailFile(int error, FileStep step, const char* location);

// A line on standard error for the operator, about a file found beside
// APP.TXT; nothing where standard error is the terminal the run draws on.
void WarnOperator(const std::string& line);
