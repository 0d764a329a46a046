/*
 * Sends each step of a listing to standard output or to a workbook, as StartOutput chose, so that
 * call must come first.
 */
#include "reader/output.h"

#include "reader/workbook.h"

namespace {

bool toWorkbook = false;

}  // namespace

bool StartOutput(ListingForm form, bool severalFiles, const std::string& workbookPath) {
    toWorkbook = form == ListingForm::Xlsx;
    // StartListing runs for a workbook too, as it builds the table AppendPrinted reads.
    return StartListing(form, severalFiles) && (!toWorkbook || StartWorkbook(workbookPath, severalFiles));
}

void OutputFileStart(const std::string& name) {
    if (toWorkbook) WorkbookFileStart(name);
    ListFileStart(name);
}

void OutputRecord(const ParsedEntry& record) {
    if (toWorkbook)
        WorkbookRecord(record);
    else
        ListRecord(record);
}

bool EndOutput() { return toWorkbook ? EndWorkbook() : EndListing(); }
