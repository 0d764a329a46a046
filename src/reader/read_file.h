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

// Lists what the parser has found so far; true when any of it is damage.
bool ListParsedEntries(const std::string& name);

// A followed file shortened to `length` bytes below its last record listed,
// and read again from its start: what was listed already is not listed
// again (records starting before that length, damage before that last
// record). ListEveryEntry ends that, for a new file.
void ListOnlyNewEntries(long long length);
void ListEveryEntry();

// Parses the bytes of `fd` from offset `from` (-1: as they come, for a
// pipe) up to `limit` (-1: its end), listing as it goes. Returns the offset
// reached, or -1 when reading failed (reported) or standard output refused
// bytes. `damaged` is set when damage was listed.
long long ParseFileBytes(int fd, const std::string& name, long long from, long long limit, bool& damaged);

// An unfinished commit, left by a run of sbl cut short, reported as damage;
// or a commit still in progress, waited for a little and then told as a
// note. Returns whether damage was reported, and in `before` the undo record
// of a commit still in progress (the file is then listed as it was before it).
struct UndoRecord;
bool ReportCommitState(int fd, const std::string& path, const std::string& name, const UndoRecord** before);
