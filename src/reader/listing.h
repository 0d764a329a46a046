// What the reader prints: the records on standard output as text, CSV or
// JSON Lines, in UTF-8, or into a workbook; and a line on standard error for
// each damage found.
#pragma once
#include <string>
#include <string_view>

#include "reader/record_parser.h"

enum class ListingForm { Text, Csv, Json, Xlsx };

// Before the first record: the form, and whether records of several files
// follow each other (the text form then heads each file's records with its
// name, CSV and JSON give it in each record). A workbook (Xlsx) is written by
// workbook.h, and only the reports come from here.
bool StartListing(ListingForm form, bool severalFiles);

// A file's records begin.
void ListFileStart(const std::string& name);

void ListRecord(const ParsedEntry& record);

// A record's object as --json lists it when several files are read (its
// file's name first), ended by LF, into `out`; `members` (JSON members, each
// ended by a comma) after the name. Standard output is not touched;
// StartListing must have been called.
void RecordJson(const ParsedEntry& record, const std::string& name, std::string_view members, std::string& out);

// Writes out what is buffered now, for a listing that goes on as records come.
void FlushListing();

// True once standard output has refused bytes: nothing more is worth reading.
bool ListingFailed();

// "sbl-read: FILE: offset N: WHAT" on standard error, after the records
// listed so far have gone out.
void ReportDamage(const std::string& name, long long offset, const std::string& what);

// "sbl-read: FILE: WHAT" on standard error: something the operator should
// know that is not damage.
void ReportNote(const std::string& name, const std::string& what);

// "sbl-read: WHAT: the system's message for error" on standard error.
void ReportFailure(const std::string& what, int error);

// Writes out what is still buffered. False when that failed; the failure
// has then been reported.
bool EndListing();

// Appends an answer's bytes as the reader shows them: the UTF-8 of the
// character sbl shows for each.
void AppendPrinted(std::string& out, std::string_view bytes);

// A name as given (a file's), in UTF-8: its bytes where they are UTF-8,
// U+FFFD for each byte where not.
std::string NameAsUtf8(std::string_view name);
