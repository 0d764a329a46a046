// Runs the built sbl-read headless on real files, and reads back what it
// printed: the records of each listing form, and the damage lines of
// standard error.
#pragma once
#include <string>
#include <vector>

#include "support/pty_session.h"

struct ReaderRun {
    ExitStatus status;
    std::string out;  // standard output
    std::string err;  // standard error
};

// sbl-read with these arguments in directory `dir`; standard input from
// `stdinFile` (empty: /dev/null).
ReaderRun RunReader(const std::string& dir, const std::vector<std::string>& args, const std::string& stdinFile = "");

// One record as a listing shows it: its number, its offset when the form
// gives one (-1 otherwise), and its answers in UTF-8 in question order; the
// file it is in when the form names it (several files read).
struct ListedRecord {
    int number = -1;
    long long offset = -1;
    std::vector<std::string> answers;
    std::string file;
    bool operator==(const ListedRecord&) const = default;
};
void PrintTo(const ListedRecord& record, std::ostream* os);

// Each form read back as a reader of that form would. Anything malformed
// fails the test that called it, with `what` in the message.
std::vector<ListedRecord> ReadTextListing(const std::string& out);
std::vector<ListedRecord> ReadCsvListing(const std::string& out);
std::vector<ListedRecord> ReadJsonListing(const std::string& out);

// The first answer (the handle) of each record: which records were listed.
std::vector<std::string> Handles(const std::vector<ListedRecord>& records);

// A line of standard error that reports damage.
struct DamageLine {
    std::string file;
    long long offset = -1;
    std::string what;
};
std::vector<DamageLine> ReadDamageLines(const std::string& err);

// Damage expected: where, and words the report holds.
using ExpectedDamage = std::vector<std::pair<long long, std::string>>;

// Standard error reports exactly this damage, in this order, in `file`.
void ExpectDamage(const std::string& err, const std::string& file, const ExpectedDamage& expected);

// The lines of standard error that are notes (no offset), and the rest.
struct SplitReports {
    std::vector<std::string> notes;
    std::string damage;
};
SplitReports SplitNotes(const std::string& err);
