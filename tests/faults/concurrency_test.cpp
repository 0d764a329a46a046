// Many runs committing to one APP.TXT at once: every record arrives whole,
// once, and none overwrites another.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fault_support.h"
#include "intake/record_file.h"
#include "support/headless_run.h"

namespace {

using namespace faults;

constexpr int kRuns = 32;
constexpr int kRounds = 20;

AnswerSet RunAnswers(int round, int run) {
    AnswerSet a = NumberedAnswers(round * 100 + run);
    // Every fourth record is longer than the buffer and goes out in blocks.
    if (run % 4 == 0) a.address2 = std::string(static_cast<size_t>(200 + run), static_cast<char>('A' + run % 26));
    if (run % 8 == 0) a.groups = std::string(255, static_cast<char>('a' + run % 26));
    return a;
}

TEST(Concurrency, RunsStartedAtOnceLeaveEveryRecordIntactOnce) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        // Some rounds begin with earlier text ending in an end-of-file byte,
        // which the first record to arrive overwrites.
        std::string kept;
        if (round % 2 == 1) {
            kept = "earlier text\r\n";
            WriteWholeFile(dir.file("APP.TXT"), kept + "\x1A" "old");
        }

        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<std::unique_ptr<SblRun>> runs;
        std::map<std::string, int> expected;  // record -> run
        for (int i = 0; i < kRuns; ++i) {
            AnswerSet a = RunAnswers(round, i);
            expected[FormatRecord(a)] = i;
            RunOptions options;
            options.dir = dir.path();
            options.input = AnswerLines(a);
            options.startGate = gate[0];
            runs.push_back(std::make_unique<SblRun>(options));
        }
        ASSERT_EQ(expected.size(), static_cast<size_t>(kRuns));
        std::string go(kRuns, 'g');
        ASSERT_EQ(write(gate[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
        close(gate[0]);
        close(gate[1]);

        for (int i = 0; i < kRuns; ++i) {
            RunResult result = runs[static_cast<size_t>(i)]->Finish(120000);
            EXPECT_TRUE(result.Exited(0)) << "run " << i << ": " << result.Describe();
        }

        std::optional<std::string> file = ReadFileBytes(dir.file("APP.TXT"));
        ASSERT_TRUE(file.has_value());
        ASSERT_EQ(file->substr(0, kept.size()), kept);
        std::vector<std::string> pieces = SplitRecords(file->substr(kept.size()));
        std::map<std::string, int> seen;
        for (size_t p = 0; p < pieces.size(); ++p) {
            auto it = expected.find(pieces[p]);
            EXPECT_NE(it, expected.end()) << "piece " << p << " is no run's record: "
                                          << testing::PrintToString(pieces[p]);
            if (it != expected.end()) {
                EXPECT_EQ(++seen[pieces[p]], 1) << "run " << it->second << " twice";
            }
        }
        EXPECT_EQ(seen.size(), expected.size()) << "records missing";
        EXPECT_EQ(pieces.size(), static_cast<size_t>(kRuns));
        if (HasFailure()) break;  // one failing round says enough
    }
}

}  // namespace
