#include "reader/workbook.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "intake/record_format.h"
#include "reader/listing.h"

#if SBL_WITH_XLSX

#include <xlsxwriter.h>

namespace {

// The most characters a spreadsheet cell holds.
constexpr size_t kCellCharacters = 32767;

struct Workbook {
    lxw_workbook* book = nullptr;
    lxw_worksheet* sheet = nullptr;
    lxw_format* text = nullptr;      // the cells' format: text, never a number or a formula
    lxw_format* heading = nullptr;
    std::string path;
    bool severalFiles = false;
    std::string file;                // the name of the file being read
    std::string fileCell;            // the same in UTF-8
    lxw_row_t row = 0;               // the sheet's next row
    int sheets = 0;
    std::string cell;
    lxw_error error = LXW_NO_ERROR;  // the first the library reported
};

Workbook workbook;

void Note(lxw_error error) {
    if (workbook.error == LXW_NO_ERROR) workbook.error = error;
}

// Characters a cell holds at most: a longer text is cut at a character's start.
bool CutToACell(std::string& text) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (++characters > kCellCharacters) {
            text.resize(i);
            return true;
        }
    }
    return false;
}

// A reader of the workbook turns "_x0041_" in a cell's text into the
// character it names; an underscore that would begin one is written as
// "_x005F_" (the underscore's own), so the text comes back as it was.
void EscapeUnderscores(std::string& text) {
    auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    for (size_t at = text.find("_x"); at != std::string::npos; at = text.find("_x", at + 1)) {
        if (at + 7 > text.size() || text[at + 6] != '_') continue;
        if (!isHex(text[at + 2]) || !isHex(text[at + 3]) || !isHex(text[at + 4]) || !isHex(text[at + 5])) continue;
        text.replace(at, 1, "_x005F_");
        at += 6;
    }
}

void WriteCell(lxw_col_t column, std::string& text) {
    EscapeUnderscores(text);
    if (text.empty()) {
        Note(worksheet_write_blank(workbook.sheet, workbook.row, column, workbook.text));
        return;
    }
    Note(worksheet_write_string(workbook.sheet, workbook.row, column, text.c_str(), workbook.text));
}

// A new sheet, once a sheet has as many rows as it can hold: its columns
// text, and the header row.
void StartSheet() {
    ++workbook.sheets;
    std::string name = workbook.sheets == 1 ? "applications" : "applications " + std::to_string(workbook.sheets);
    workbook.sheet = workbook_add_worksheet(workbook.book, name.c_str());
    workbook.row = 0;
    lxw_col_t columns = workbook.severalFiles ? 9 : 8;
    Note(worksheet_set_column(workbook.sheet, 0, columns - 1, 20, workbook.text));
    lxw_col_t column = 0;
    if (workbook.severalFiles) Note(worksheet_write_string(workbook.sheet, 0, column++, "file", workbook.heading));
    for (const AnswerField& field : kAnswerFields)
        Note(worksheet_write_string(workbook.sheet, 0, column++, field.name, workbook.heading));
    workbook.row = 1;
}

}  // namespace

bool WorkbookAvailable() { return true; }

bool StartWorkbook(const std::string& path, bool severalFiles) {
    workbook = Workbook{};
    workbook.path = path;
    workbook.severalFiles = severalFiles;
    // The library creates the file only when it is closed; a path that
    // cannot be written is told before anything is read.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        ReportFailure(path, errno);
        return false;
    }
    close(fd);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    workbook.book = workbook_new_opt(path.c_str(), &options);
    if (workbook.book == nullptr) {
        ReportFailure(path, ENOMEM);
        return false;
    }
    workbook.text = workbook_add_format(workbook.book);
    format_set_num_format(workbook.text, "@");
    workbook.heading = workbook_add_format(workbook.book);
    format_set_num_format(workbook.heading, "@");
    format_set_bold(workbook.heading);
    StartSheet();
    return true;
}

void WorkbookFileStart(const std::string& name) {
    workbook.file = name;
    workbook.fileCell = NameAsUtf8(name);
}

void WorkbookRecord(const ParsedEntry& record) {
    if (workbook.row >= LXW_ROW_MAX) StartSheet();
    lxw_col_t column = 0;
    if (workbook.severalFiles) {
        workbook.cell = workbook.fileCell;
        CutToACell(workbook.cell);
        WriteCell(column++, workbook.cell);
    }
    for (const AnswerField& field : kAnswerFields) {
        workbook.cell.clear();
        AppendPrinted(workbook.cell, record.answers.*field.answer);
        if (CutToACell(workbook.cell))
            ReportNote(workbook.file,
                       "record " + std::to_string(record.number) + ": its " + field.name + " is longer than the " +
                           std::to_string(kCellCharacters) + " characters a cell holds; the cell holds the first " +
                           std::to_string(kCellCharacters));
        WriteCell(column++, workbook.cell);
    }
    ++workbook.row;
}

bool EndWorkbook() {
    lxw_error closing = workbook_close(workbook.book);
    workbook.book = nullptr;
    Note(closing);
    if (workbook.error == LXW_NO_ERROR) return true;
    ReportNote(workbook.path, std::string("the workbook could not be written: ") + lxw_strerror(workbook.error));
    return false;
}

#else

bool WorkbookAvailable() { return false; }

bool StartWorkbook(const std::string&, bool) {
    ReportNote("--xlsx", "this sbl-read was built without the workbook library (libxlsxwriter); use --csv");
    return false;
}

void WorkbookFileStart(const std::string&) {}

void WorkbookRecord(const ParsedEntry&) {}

bool EndWorkbook() { return false; }

#endif
