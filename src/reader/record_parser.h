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
    long long end = 0;     // where a record's bytes end
    int number = 0;        // the record's number, from 1; 0 for damage
    AnswerSet answers;     // a record's answers
    std::string damage;    // what is wrong here, one line; empty for a record
};

// What the calls below have found so far, in the file's order. The caller
// takes the entries out and empties it, by clearing it or (keeping the room
// of the answers for the records to come) by ReleaseParsedEntries.
extern std::vector<ParsedEntry> parsedEntries;
void ReleaseParsedEntries();

// A line longer than this is not read as a record's line (sbl writes at most
// the nine-character label and a 255-character answer).
constexpr size_t kLongestRecordLine = 65536;

// Starts on a new file, at offset 0. A file that is followed may grow,
// and be shortened, while it is read (see below).
void StartParse(bool following = false);

// The file's next bytes.
void ParseBytes(const char* bytes, size_t count);

// The file has ended: what is still open is settled (a torn record, text that
// is not a record, bytes after a 0x1A end mark).
void EndParse();

// A followed file has no more bytes for now: takes the text given so far up
// to a 0x1A among the last bytes, which may be the end mark the next record
// is written over, and settles nothing else. Returns the offset to read on
// from (bytes from there on are read again).
long long SettleParse();

// A followed file was shortened to `length` bytes (a commit put back): goes
// back to where the parse last stood between records at or before that
// length, or to the start when there is none. Returns the offset to read on from.
long long RewindParse(long long length);
