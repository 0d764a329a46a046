#include "reader/workbook.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "record/record_format.h"
#include "reader/listing.h"

#if SBL_WITH_XLSX

#include <dlfcn.h>
#include <xlsxwriter.h>

namespace {

// The library is loaded when a workbook is asked for, not linked: linked, it
// and the libraries it needs would be loaded at every start of sbl-read,
// which costs about as much as listing a few megabytes. Its functions are
// looked up by name once, with the types its header gives them.
struct Library {
    void* handle = nullptr;
    decltype(&::workbook_new_opt) workbook_new_opt = nullptr;
    decltype(&::workbook_add_worksheet) workbook_add_worksheet = nullptr;
    decltype(&::workbook_add_format) workbook_add_format = nullptr;
    decltype(&::workbook_close) workbook_close = nullptr;
    decltype(&::format_set_num_format) format_set_num_format = nullptr;
    decltype(&::format_set_bold) format_set_bold = nullptr;
    decltype(&::worksheet_set_column) worksheet_set_column = nullptr;
    decltype(&::worksheet_write_string) worksheet_write_string = nullptr;
    decltype(&::worksheet_write_blank) worksheet_write_blank = nullptr;
    decltype(&::lxw_strerror) lxw_strerror = nullptr;
};

Library library;

template <typename Function>
bool Find(Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(library.handle, name));
    return function != nullptr;
}

// False, with the loader's message, when the library or one of its
// functions is not there.
bool LoadLibrary(std::string& why) {
    if (library.handle != nullptr) return true;
    library.handle = dlopen(SBL_XLSXWRITER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    bool found = library.handle != nullptr && Find(library.workbook_new_opt, "workbook_new_opt") &&
                 Find(library.workbook_add_worksheet, "workbook_add_worksheet") &&
                 Find(library.workbook_add_format, "workbook_add_format") &&
                 Find(library.workbook_close, "workbook_close") &&
                 Find(library.format_set_num_format, "format_set_num_format") &&
                 Find(library.format_set_bold, "format_set_bold") &&
                 Find(library.worksheet_set_column, "worksheet_set_column") &&
                 Find(library.worksheet_write_string, "worksheet_write_string") &&
                 Find(library.worksheet_write_blank, "worksheet_write_blank") &&
                 Find(library.lxw_strerror, "lxw_strerror");
    if (found) return true;
    const char* error = dlerror();
    why = error != nullptr ? error : "the library cannot be loaded";
    if (library.handle != nullptr) dlclose(library.handle);
    library = Library{};
    return false;
}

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
        Note(library.worksheet_write_blank(workbook.sheet, workbook.row, column, workbook.text));
        return;
    }
    Note(library.worksheet_write_string(workbook.sheet, workbook.row, column, text.c_str(), workbook.text));
}

// A new sheet, once a sheet has as many rows as it can hold: its columns
// text, and the header row.
void StartSheet() {
    ++workbook.sheets;
    std::string name = workbook.sheets == 1 ? "applications" : "applications " + std::to_string(workbook.sheets);
    workbook.sheet = library.workbook_add_worksheet(workbook.book, name.c_str());
    workbook.row = 0;
    lxw_col_t columns = workbook.severalFiles ? 9 : 8;
    Note(library.worksheet_set_column(workbook.sheet, 0, columns - 1, 20, workbook.text));
    lxw_col_t column = 0;
    if (workbook.severalFiles) Note(library.worksheet_write_string(workbook.sheet, 0, column++, "file", workbook.heading));
    for (const AnswerField& field : kAnswerFields)
        Note(library.worksheet_write_string(workbook.sheet, 0, column++, field.name, workbook.heading));
    workbook.row = 1;
}

}  // namespace

bool WorkbookAvailable() { return true; }

bool StartWorkbook(const std::string& path, bool severalFiles) {
    std::string why;
    if (!LoadLibrary(why)) {
        ReportNote("--xlsx", "the workbook library (libxlsxwriter) cannot be loaded: " + why);
        return false;
    }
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
    workbook.book = library.workbook_new_opt(path.c_str(), &options);
    if (workbook.book == nullptr) {
        ReportFailure(path, ENOMEM);
        return false;
    }
    workbook.text = library.workbook_add_format(workbook.book);
    library.format_set_num_format(workbook.text, "@");
    workbook.heading = library.workbook_add_format(workbook.book);
    library.format_set_num_format(workbook.heading, "@");
    library.format_set_bold(workbook.heading);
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
    lxw_error closing = library.workbook_close(workbook.book);
    workbook.book = nullptr;
    Note(closing);
    if (workbook.error == LXW_NO_ERROR) return true;
    ReportNote(workbook.path, std::string("the workbook could not be written: ") + library.lxw_strerror(workbook.error));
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
