// What a spreadsheet makes of the listing: the CSV read back by Python's csv
// module, every field that a spreadsheet would run as a formula guarded; the
// workbook of --xlsx read back by openpyxl, every cell text holding exactly
// what was typed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "record/record_format.h"
#include "reader_run.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "support/vt_screen.h"

namespace {

// Answers a spreadsheet would change or run, in question order.
const std::vector<std::vector<std::string>> kHostile = {
    {"=HYPERLINK(\"http://example.invalid/\",\"click me\")", "+1", "-2", "@SUM(A1:A9)", "\tTab first", "\rCR first",
     "0123", "1234567890123456"},
    {"3/4", "=1+1", "1e5", "TRUE", "_x0041_ stays", "  blanks kept  ", "Caf\x82, \"quoted\" \xDB\xB2\xF0", ""},
    {"'already", "a=b", "x-1", "", "=cmd|' /C calc'!A0", "\x01\x1B\x7F", "-", "0"},
};

AnswerSet AnswersOf(const std::vector<std::string>& inQuestionOrder) {
    AnswerSet answers;
    for (size_t i = 0; i < inQuestionOrder.size(); ++i) answers.*kAnswerFields[i].answer = inQuestionOrder[i];
    return answers;
}

std::string HostileFile() {
    std::string file;
    for (const std::vector<std::string>& answers : kHostile) file += FormatRecord(AnswersOf(answers));
    return file;
}

// Runs a Python script with the arguments, in Debian's Python (the one its
// packages are for); what it printed, or nothing when it could not run. Its output is one cell a line as hex (to keep every byte),
// "-" for an empty cell, and a blank line after each row.
std::optional<std::string> RunPython(const std::string& script, const std::vector<std::string>& args) {
    std::string command = "/usr/bin/python3 -c '" + script + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (pclose(pipe) != 0) return std::nullopt;
    return out;
}

bool PythonHas(const std::string& module) {
    return RunPython("import " + module, {}).has_value();
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The rows the script printed.
std::vector<std::vector<std::string>> Rows(const std::string& out) {
    std::vector<std::vector<std::string>> rows{{}};
    size_t from = 0;
    for (size_t at; (at = out.find('\n', from)) != std::string::npos; from = at + 1) {
        std::string line = out.substr(from, at - from);
        if (line.empty()) rows.emplace_back();
        else rows.back().push_back(line == "-" ? "" : FromHex(line));
    }
    rows.pop_back();
    return rows;
}

std::vector<std::string> Header(bool withFile) {
    std::vector<std::string> header;
    if (withFile) header.push_back("file");
    for (const AnswerField& field : kAnswerFields) header.push_back(field.name);
    return header;
}

constexpr const char* kReadCsv =
    "import csv, sys\n"
    "with open(sys.argv[1], newline=\"\", encoding=\"utf-8\") as f:\n"
    "    for row in csv.reader(f):\n"
    "        for cell in row: print(cell.encode().hex() or \"-\")\n"
    "        print()\n";

TEST(SpreadsheetTest, CsvGuardsEveryFieldThatLooksLikeAFormula) {
    if (!PythonHas("csv")) GTEST_SKIP() << "Debian's python3 is not installed";
    TempDir dir;
    WriteFileBytes(dir.file(kRecordFileName), HostileFile());
    ReaderRun run = RunReader(dir.path(), {"--csv"});
    ASSERT_EQ(run.status, ExitedWith(0)) << run.err;
    WriteFileBytes(dir.file("applications.csv"), run.out);

    std::optional<std::string> out = RunPython(kReadCsv, {dir.file("applications.csv")});
    ASSERT_TRUE(out.has_value());
    std::vector<std::vector<std::string>> expected{Header(false)};
    for (const std::vector<std::string>& answers : kHostile) {
        expected.emplace_back();
        for (const std::string& answer : answers) {
            char first = answer.empty() ? '\0' : answer[0];
            bool formula = first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r';
            expected.back().push_back((formula ? "'" : "") + Cp437ToUtf8(answer));
        }
    }
    EXPECT_EQ(Rows(*out), expected);
}

// Every cell of a workbook: its type (s for text, n for a number, f for a
// formula...) and its value, each on a line.
constexpr const char* kReadCellTypes =
    "import openpyxl, sys, warnings\n"
    "warnings.simplefilter(\"ignore\")\n"  // a workbook of no default style is said so on standard error
    "book = openpyxl.load_workbook(sys.argv[1])\n"
    "for row in book.worksheets[0].iter_rows():\n"
    "    for cell in row:\n"
    "        print(cell.data_type.encode().hex())\n"
    "        print(str(\"\" if cell.value is None else cell.value).encode().hex() or \"-\")\n"
    "    print()\n";

// A spreadsheet that guesses the separator from the file's first lines
// (Gnumeric's ssconvert here) must find the commas: every row keeps its
// eight cells, and a guarded answer is text, the apostrophe taken away,
// never a formula.
TEST(SpreadsheetTest, CsvOpenedByGnumericKeepsItsColumnsAndRunsNothing) {
    if (system("command -v ssconvert > /dev/null 2>&1") != 0) GTEST_SKIP() << "Debian's gnumeric (ssconvert) is not installed";
    if (!PythonHas("openpyxl")) GTEST_SKIP() << "Debian's python3-openpyxl is not installed";
    TempDir dir;
    WriteFileBytes(dir.file(kRecordFileName), HostileFile());
    ReaderRun run = RunReader(dir.path(), {"--csv"});
    ASSERT_EQ(run.status, ExitedWith(0)) << run.err;
    WriteFileBytes(dir.file("applications.csv"), run.out);
    std::string command = "cd '" + dir.path() + "' && ssconvert applications.csv opened.xlsx > ssconvert.log 2>&1";
    ASSERT_EQ(system(command.c_str()), 0) << ReadFileBytes(dir.file("ssconvert.log")).value_or("");
    std::optional<std::string> out = RunPython(kReadCellTypes, {dir.file("opened.xlsx")});
    ASSERT_TRUE(out.has_value());
    std::vector<std::vector<std::string>> rows = Rows(*out);
    ASSERT_EQ(rows.size(), kHostile.size() + 1) << *out;
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), 2 * std::size(kAnswerFields)) << "row " << r << " lost its columns";
        for (size_t i = 0; i < std::size(kAnswerFields); ++i) {
            const std::string& type = rows[r][2 * i];
            const std::string& value = rows[r][2 * i + 1];
            EXPECT_NE(type, "f") << "a formula in row " << r << ": " << value;
            if (r == 0) {
                EXPECT_EQ(value, kAnswerFields[i].name);
                continue;
            }
            const std::string& answer = kHostile[r - 1][i];
            char first = answer.empty() ? '\0' : answer[0];
            if (first == '=' || first == '+' || first == '-' || first == '@') {
                EXPECT_EQ(type, "s") << answer;
                EXPECT_EQ(value, Cp437ToUtf8(answer));
            }
        }
    }
}

// Every cell: its type (s for text, n for a number, f for a formula...)
// and its text, each on a line. The text as a spreadsheet shows it: the
// format's "_xHHHH_" stands for the character HHHH, which openpyxl leaves
// to its caller in a sheet's own strings.
constexpr const char* kReadWorkbook =
    "import openpyxl, re, sys\n"
    "def shown(text): return re.sub(\"_x([0-9A-Fa-f]{4})_\", lambda m: chr(int(m.group(1), 16)), text)\n"
    "book = openpyxl.load_workbook(sys.argv[1])\n"
    "for sheet in book.worksheets:\n"
    "    for row in sheet.iter_rows():\n"
    "        for cell in row:\n"
    "            if cell.value is None: print(\"-\"); continue\n"
    "            print(cell.data_type.encode().hex())\n"
    "            print(shown(str(cell.value)).encode().hex() or \"-\")\n"
    "        print()\n";

// The workbook's rows, each cell's type checked as text.
std::vector<std::vector<std::string>> WorkbookRows(const std::string& path) {
    std::optional<std::string> out = RunPython(kReadWorkbook, {path});
    EXPECT_TRUE(out.has_value()) << "openpyxl could not read " << path;
    std::vector<std::vector<std::string>> rows;
    for (const std::vector<std::string>& printed : Rows(out.value_or(""))) {
        rows.emplace_back();
        for (size_t i = 0; i < printed.size(); ++i) {
            if (printed[i].empty()) {  // an empty cell
                rows.back().push_back("");
                continue;
            }
            EXPECT_EQ(printed[i], "s") << "a cell that is not text, before " << (i + 1 < printed.size() ? printed[i + 1] : "");
            if (++i < printed.size()) rows.back().push_back(printed[i]);
        }
    }
    return rows;
}

bool HasWorkbooks(const std::string& dir) {
    ReaderRun run = RunReader(dir, {"--xlsx", "probe.xlsx", "/dev/null"});
    return run.err.find("built without") == std::string::npos;
}

TEST(SpreadsheetTest, WorkbookCellsAreTextExactlyAsTyped) {
    TempDir dir;
    if (!HasWorkbooks(dir.path())) GTEST_SKIP() << "sbl-read was built without libxlsxwriter";
    if (!PythonHas("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed (tools/test_packages.sh)";
    WriteFileBytes(dir.file(kRecordFileName), HostileFile());
    WriteFileBytes(dir.file("B.TXT"), FormatRecord(AnswersOf(kHostile[2])));

    struct Form {
        std::vector<std::string> files;
        std::vector<std::string> fileColumn;  // the first cell of each record's row, when several files are read
    };
    const std::string app = kRecordFileName;
    for (const Form& form : {Form{{}, {}}, Form{{app, "B.TXT"}, {app, app, app, "B.TXT"}}}) {
        std::vector<std::string> args{"--xlsx", "applications.xlsx"};
        args.insert(args.end(), form.files.begin(), form.files.end());
        ReaderRun run = RunReader(dir.path(), args);
        ASSERT_EQ(run.status, ExitedWith(0)) << run.err;
        EXPECT_EQ(run.out, "");

        bool withFile = !form.fileColumn.empty();
        std::vector<std::vector<std::string>> expected{Header(withFile)};
        std::vector<std::vector<std::string>> records = kHostile;
        if (withFile) records.push_back(kHostile[2]);
        for (size_t r = 0; r < records.size(); ++r) {
            expected.emplace_back();
            if (withFile) expected.back().push_back(form.fileColumn[r]);
            for (const std::string& answer : records[r]) expected.back().push_back(Cp437ToUtf8(answer));
        }
        std::vector<std::vector<std::string>> rows = WorkbookRows(dir.file("applications.xlsx"));
        // A row's empty cells at its end are not cells at all.
        for (std::vector<std::string>& row : expected)
            while (!row.empty() && row.back().empty() && rows.size() > 0) row.pop_back();
        for (std::vector<std::string>& row : rows)
            while (!row.empty() && row.back().empty()) row.pop_back();
        EXPECT_EQ(rows, expected);
    }
}

TEST(SpreadsheetTest, WorkbookThatCannotBeWrittenEndsWithTwo) {
    TempDir dir;
    if (!HasWorkbooks(dir.path())) GTEST_SKIP() << "sbl-read was built without libxlsxwriter";
    WriteFileBytes(dir.file(kRecordFileName), HostileFile());
    ReaderRun run = RunReader(dir.path(), {"--xlsx", "absent/applications.xlsx"});
    EXPECT_EQ(run.status, ExitedWith(2));
    EXPECT_EQ(run.err, "sbl-read: absent/applications.xlsx: No such file or directory\n");
}

}  // namespace
