// What the reader prints: the records on standard output as text, CSV or
// JSON Lines, in UTF-8, and a line on standard error for each damage found.
#pragma once
#include <string>

#include "reader/record_parser.h"

enum class ListingForm { Text, Csv, Json };

// Before the first record: the form, and whether records of several files
// follow each other (the text form then heads each file's records with its name).
void StartListing(ListingForm form, bool severalFiles);

// A file's records begin.
void ListFileStart(const std::string& name);

void ListRecord(const ParsedEntry& record);

// "sbl-read: FILE: offset N: WHAT" on standard error, after the records
// listed so far have gone out.
void ReportDamage(const std::string& name, long long offset, const std::string& what);

// "sbl-read: WHAT: the system's message for error" on standard error.
void ReportFailure(const std::string& what, int error);

// Writes out what is still buffered. False when standard output could not
// take it all; the system's error is then in errno.
bool EndListing();
