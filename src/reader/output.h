// Where the records listed go: the listing on standard output in one of its
// forms, or a workbook. The readers of the files take each step here,
// whichever it is.
#pragma once
#include <string>

#include "reader/listing.h"
#include "reader/record_parser.h"

// Before the first record; for a workbook, the path it is written to. False
// when the workbook cannot be begun (the reason is on standard error).
bool StartOutput(ListingForm form, bool severalFiles, const std::string& workbookPath = "");

// A file's records begin.
void OutputFileStart(const std::string& name);

void OutputRecord(const ParsedEntry& record);

// Writes out what is still buffered, or the workbook. False when that
// failed; the failure has then been reported.
bool EndOutput();
