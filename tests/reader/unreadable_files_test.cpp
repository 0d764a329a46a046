// Files that cannot be read end with exit code 2 and the system's message;
// the other files named are still listed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <tuple>

#include "record/record_format.h"
#include "reader_run.h"

namespace {

struct UnreadableCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // the whole of standard error, or its first line when the usage follows
    std::vector<std::string> listed;  // the handles listed from the readable files
};

// The folder holds APP.TXT and A.TXT with a record each, and a folder "dir".
const UnreadableCase kUnreadableCases[] = {
    {"AbsentFile", {"--json", "absent.txt"}, "sbl-read: absent.txt: No such file or directory\n", {}},
    {"Folder", {"--json", "dir"}, "sbl-read: dir: Is a directory\n", {}},
    {"AbsentAmongOthers", {"--json", "A.TXT", "absent.txt", "APP.TXT"},
     "sbl-read: absent.txt: No such file or directory\n", {"in A", "in APP"}},
    {"UnknownOption", {"--xml"}, "sbl-read: unknown option --xml\n", {}},
    {"FollowingSeveralFiles", {"--follow", "A.TXT", "APP.TXT"}, "sbl-read: --follow follows one file, by its name\n", {}},
    {"FollowingStandardInput", {"--follow", "-"}, "sbl-read: --follow follows one file, by its name\n", {}},
    {"WorkbookWithoutItsName", {"--xlsx"}, "sbl-read: --xlsx needs the workbook's file name\n", {}},
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableFileTest : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableFileTest, ExitsWithTwo) {
    const UnreadableCase& c = GetParam();
    TempDir dir;
    AnswerSet inApp, inA;
    inApp.handle = "in APP";
    inA.handle = "in A";
    WriteFileBytes(dir.file(kRecordFileName), FormatRecord(inApp));
    WriteFileBytes(dir.file("A.TXT"), FormatRecord(inA));
    mkdir(dir.file("dir").c_str(), 0700);

    ReaderRun run = RunReader(dir.path(), c.args);
    EXPECT_EQ(run.status, ExitedWith(2));
    if (run.err.find("\nusage: sbl-read") == std::string::npos) EXPECT_EQ(run.err, c.message);
    else EXPECT_TRUE(run.err.starts_with(c.message + "usage: sbl-read")) << run.err;
    EXPECT_EQ(Handles(ReadJsonListing(run.out)), c.listed);
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableFileTest, ::testing::ValuesIn(kUnreadableCases),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

// Several files: one CSV header, each file's records numbered from 1 and
// (as text) headed by the file's name, (as CSV and JSON) named in each record.
TEST(SeveralFilesTest, FollowEachOther) {
    TempDir dir;
    AnswerSet a, b;
    a.handle = "from A";
    b.handle = "from B";
    WriteFileBytes(dir.file("A.TXT"), FormatRecord(a));
    WriteFileBytes(dir.file("B.TXT"), FormatRecord(b) + FormatRecord(b));

    // A file name a spreadsheet would take for a formula, with a comma.
    const std::string odd = "=B,1.TXT";
    WriteFileBytes(dir.file(odd), FormatRecord(b));

    ReaderRun csv = RunReader(dir.path(), {"--csv", "A.TXT", "B.TXT", odd});
    std::vector<std::pair<std::string, std::string>> rows;
    for (const ListedRecord& record : ReadCsvListing(csv.out)) rows.emplace_back(record.file, record.answers[0]);
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                        {"A.TXT", "from A"}, {"B.TXT", "from B"}, {"B.TXT", "from B"}, {"'" + odd, "from B"}}))
        << csv.out;

    ReaderRun json = RunReader(dir.path(), {"--json", "A.TXT", "B.TXT", odd});
    std::vector<std::tuple<std::string, int, long long>> places;
    for (const ListedRecord& record : ReadJsonListing(json.out))
        places.emplace_back(record.file, record.number, record.offset);
    const long long second = static_cast<long long>(FormatRecord(b).size());
    EXPECT_EQ(places, (std::vector<std::tuple<std::string, int, long long>>{
                          {"A.TXT", 1, 0}, {"B.TXT", 1, 0}, {"B.TXT", 2, second}, {odd, 1, 0}}))
        << json.out;
    // One file: no file names.
    EXPECT_EQ(ReadJsonListing(RunReader(dir.path(), {"--json", "A.TXT"}).out).at(0).file, "");

    ReaderRun text = RunReader(dir.path(), {"A.TXT", "B.TXT"});
    size_t a1 = text.out.find("== A.TXT ==\n\nApplication 1 ");
    size_t b1 = text.out.find("== B.TXT ==\n\nApplication 1 ");
    EXPECT_TRUE(a1 != std::string::npos && b1 != std::string::npos && a1 < b1) << text.out;
    for (const ReaderRun* run : {&csv, &json, &text}) EXPECT_EQ(run->status, ExitedWith(0)) << run->err;
}

}  // namespace
