// Reads one application record file, or standard input, and lists what it
// holds: its records, and its damage on standard error.
#pragma once
#include <string>

// The exit status for a file, and for the run: the worst of its files'.
constexpr int kFileClean = 0;
constexpr int kFileDamaged = 1;
constexpr int kFileUnreadable = 2;

// "-" is standard input.
int ReadRecordFile(const std::string& path);
