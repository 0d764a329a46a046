// An undo record beside the file read: a commit cut short, which the next
// run of sbl undoes. The reader reports it and lists the records as ever.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "record/record_format.h"
#include "reader_run.h"

namespace {

AnswerSet Named(const std::string& handle) {
    AnswerSet answers;
    answers.handle = handle;
    return answers;
}

struct UndoCase {
    const char* name;
    bool undoIsWhole;      // else the undo record was cut short itself
    const char* subfolder; // where the files are, read by path from the test's folder ("": read by default)
    bool fromStandardInput;
};

const UndoCase kUndoCases[] = {
    {"WholeUndoRecord", true, "", false},
    {"UnreadableUndoRecord", false, "", false},
    {"BesideAFileReadByPath", true, "mail", false},
    {"NotLookedForOnStandardInput", true, "", true},
};

void PrintTo(const UndoCase& c, std::ostream* os) { *os << c.name; }

class UndoRecordTest : public ::testing::TestWithParam<UndoCase> {};

TEST_P(UndoRecordTest, IsReportedAndTheRecordsStillListed) {
    const UndoCase& c = GetParam();
    TempDir dir;
    std::string folder = *c.subfolder ? dir.file(c.subfolder) : dir.path();
    mkdir(folder.c_str(), 0700);
    // One record, and the first 100 bytes of the next: the commit was cut
    // short while it wrote the second record.
    const std::string first = FormatRecord(Named("first"));
    const std::string second = FormatRecord(Named("second"));
    WriteFileBytes(folder + "/" + kRecordFileName, first + second.substr(0, 100));
    UndoRecord undo;
    undo.length = undo.position = first.size();
    undo.recordLength = second.size();
    undo.recordChecksum = Checksum(second);
    std::string undoBytes = EncodeUndoRecord(undo);
    WriteFileBytes(folder + "/" + kUndoFileName, c.undoIsWhole ? undoBytes : undoBytes.substr(0, 20));

    std::string path = *c.subfolder ? std::string(c.subfolder) + "/" + kRecordFileName : kRecordFileName;
    ReaderRun run = c.fromStandardInput ? RunReader(dir.path(), {"--json", "-"}, folder + "/" + kRecordFileName)
                                        : RunReader(dir.path(), {"--json", path});
    EXPECT_EQ(Handles(ReadJsonListing(run.out)), std::vector<std::string>{"first"}) << run.out;

    const long long cut = static_cast<long long>(first.size());
    ExpectedDamage damage{{cut, "torn record"}};
    if (!c.fromStandardInput) {
        damage.insert(damage.begin(),
                      {c.undoIsWhole ? cut : 0, c.undoIsWhole ? "unfinished commit" : "unreadable undo record"});
    }
    ExpectDamage(run.err, c.fromStandardInput ? "standard input" : path, damage);
    if (!c.fromStandardInput) {
        EXPECT_NE(run.err.find("the next run of sbl will put the file back"), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.status, ExitedWith(1));
}

INSTANTIATE_TEST_SUITE_P(Undo, UndoRecordTest, ::testing::ValuesIn(kUndoCases),
                         [](const ::testing::TestParamInfo<UndoCase>& info) { return info.param.name; });

}  // namespace
