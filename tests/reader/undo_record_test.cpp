// An undo record beside the file read: a commit cut short, which the next
// run of sbl undoes. The reader reports it and lists the records as ever.
// One cut short itself, while it was written, protects nothing (its commit
// had not begun to write): a note says that the next run removes it.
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
    bool undoIsWhole;      // else the undo record was cut short itself, while it was written
    const char* subfolder; // where the files are, read by path from the test's folder ("": read by default)
    bool fromStandardInput;
};

const UndoCase kUndoCases[] = {
    {"WholeUndoRecord", true, "", false},
    {"UndoRecordCutShortWhileWritten", false, "", false},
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
    struct stat st;
    ASSERT_EQ(stat((folder + "/" + kRecordFileName).c_str(), &st), 0);
    UndoRecord undo;
    undo.device = st.st_dev;
    undo.inode = st.st_ino;
    undo.length = undo.position = first.size();
    undo.recordLength = second.size();
    undo.recordChecksum = Checksum(second);
    std::string undoBytes = EncodeUndoRecord(undo);
    WriteFileBytes(folder + "/" + kUndoFileName, c.undoIsWhole ? undoBytes : undoBytes.substr(0, 20));
    chmod((folder + "/" + kUndoFileName).c_str(), 0600);

    std::string path = *c.subfolder ? std::string(c.subfolder) + "/" + kRecordFileName : kRecordFileName;
    ReaderRun run = c.fromStandardInput ? RunReader(dir.path(), {"--json", "-"}, folder + "/" + kRecordFileName)
                                        : RunReader(dir.path(), {"--json", path});
    EXPECT_EQ(Handles(ReadJsonListing(run.out)), std::vector<std::string>{"first"}) << run.out;

    const long long cut = static_cast<long long>(first.size());
    ExpectedDamage damage{{cut, "torn record"}};
    if (!c.fromStandardInput && c.undoIsWhole) damage.insert(damage.begin(), {cut, "unfinished commit"});
    SplitReports reports = SplitNotes(run.err);
    ExpectDamage(reports.damage, c.fromStandardInput ? "standard input" : path, damage);
    bool putBack = !c.fromStandardInput && c.undoIsWhole;
    EXPECT_EQ(run.err.find("the next run of sbl will put the file back") != std::string::npos, putBack) << run.err;
    if (!c.fromStandardInput && !c.undoIsWhole) {
        EXPECT_EQ(reports.notes, std::vector<std::string>{"sbl-read: " + path + ": " + kUndoFileName +
                                                          " was cut short while it was written, before its commit "
                                                          "wrote anything; the next run of sbl removes it"});
    } else {
        EXPECT_EQ(reports.notes, std::vector<std::string>{});
    }
    EXPECT_EQ(run.status, ExitedWith(1));
}

INSTANTIATE_TEST_SUITE_P(Undo, UndoRecordTest, ::testing::ValuesIn(kUndoCases),
                         [](const ::testing::TestParamInfo<UndoCase>& info) { return info.param.name; });

}  // namespace
