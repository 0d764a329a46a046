// Records written by the built sbl, from redirected input, read back by
// sbl-read --json: every answer comes back byte for byte once its
// characters are turned back into code page 437.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/cp437.h"
#include "record/record_format.h"
#include "reader_run.h"
#include "support/headless_run.h"

namespace {

// The answers of three runs, in question order. Between them they hold every
// byte a redirected line can (all but 0x00, which shows as a blank, CR and
// LF, which end the line, and 0x1A, which ends the input).
std::vector<std::vector<std::string>> RunAnswers() {
    std::string low, high;
    for (int b = 1; b < 0x80; ++b)
        if (b != '\r' && b != '\n' && b != kEndOfFileByte) low += static_cast<char>(b);
    for (int b = 0x80; b < 0x100; ++b) high += static_cast<char>(b);
    return {
        {"Zero Cool", "Dade Murphy", "18", "555-0199", high, "1 Main St, \"Apt 2\"", "none", "CODER"},
        {low.substr(0, 60), low.substr(60), "", "", "  blanks  ", "a\\b", "", ""},
        {"Acid Burn", "Kate Libby", "", "", "", "", "", "HACKER"},
    };
}

std::string BackToCp437(const std::string& utf8) {
    std::string bytes;
    for (char32_t cp : CodePointsOf(utf8)) bytes += static_cast<char>(Cp437FromCodePoint(cp));
    return bytes;
}

TEST(RoundTripTest, SblWritesAndSblReadGivesTheAnswersBack) {
    TempDir dir;
    const std::vector<std::vector<std::string>> runs = RunAnswers();
    for (const std::vector<std::string>& answers : runs) {
        std::string input;
        for (const std::string& answer : answers) input += answer + "\n";
        RunOptions options;
        options.dir = dir.path();
        options.input = input;
        RunResult written = RunSbl(options, kWaitMs);
        ASSERT_TRUE(written.Exited(0)) << written.Describe();
    }
    const std::string file = ReadFileBytes(dir.file(kRecordFileName)).value_or("");

    ReaderRun run = RunReader(dir.path(), {"--json"});
    EXPECT_EQ(run.status, ExitedWith(0)) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<ListedRecord> records = ReadJsonListing(run.out);
    std::vector<std::vector<std::string>> readBack;
    long long offset = 0;
    for (const ListedRecord& record : records) {
        EXPECT_EQ(record.offset, offset);
        std::vector<std::string> answers;
        AnswerSet set;
        for (size_t i = 0; i < record.answers.size(); ++i) {
            answers.push_back(BackToCp437(record.answers[i]));
            set.*kAnswerFields[i].answer = answers.back();
        }
        readBack.push_back(answers);
        offset += static_cast<long long>(FormatRecord(set).size());
    }
    EXPECT_EQ(readBack, runs);
    EXPECT_EQ(offset, static_cast<long long>(file.size()));
}

}  // namespace
