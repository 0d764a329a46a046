// The --xlsx form: the records as rows of a spreadsheet workbook, every
// answer a text cell holding exactly what was typed. Written a row at a
// time, so memory stays the same whatever the file's length.
#pragma once
#include <string>

#include "reader/record_parser.h"

// False when this build has no workbook writer (the library was missing
// when it was built).
bool WorkbookAvailable();

// A workbook at `path`, with a header row; with several files, a first
// column names each record's file. False (reported) when it cannot be begun.
bool StartWorkbook(const std::string& path, bool severalFiles);

// The file whose records follow.
void WorkbookFileStart(const std::string& name);

void WorkbookRecord(const ParsedEntry& record);

// Writes the workbook out and closes it. False (reported) when that failed.
bool EndWorkbook();
