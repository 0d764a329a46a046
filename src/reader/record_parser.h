// Turns the bytes of an application record file into its records and into
// reports of whatever in it is not a whole record. The bytes come in pieces
// of any size; memory stays the same whatever the file's length.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "record/answer_set.h"

// One thing found in the file: a whole record, or damage.
struct ParsedEntry {
    long long offset = 0;  // where it starts in the file
    int number = 0;        // the record's number, from 1; 0 for damage
    AnswerSet answers;     // a record's answers
    std::string damage;    // what is wrong here, one line; empty for a record
};

// What the calls below have found so far, in the file's order. The caller
// takes the entries out and empties it.
extern std::vector<ParsedEntry> parsedEntries;

// A line longer than this is not read as a record's line (sbl writes at most
// the nine-character label and a 255-character answer).
constexpr size_t kLongestRecordLine = 65536;

// Starts on a new file, at offset 0.
void StartParse();

// The file's next bytes.
void ParseBytes(const char* bytes, size_t count);

// The file has ended: what is still open is settled (a torn record, text that
// is not a record, bytes after a 0x1A end mark).
void EndParse();
