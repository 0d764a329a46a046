// The built program against what can cut a commit short or feed it the
// wrong bytes: kills at any moment, a file-size limit, closed standard
// descriptors, and end-of-file bytes in redirected input. No record may be
// left torn, glued to another or lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/run_end.h"
#include "fault_support.h"
#include "store/record_store.h"
#include "record/record_format.h"
#include "support/headless_run.h"

namespace {

using namespace faults;

// Answers of 255 characters: a record of 2179 bytes, written in five blocks.
AnswerSet LongAnswers(int run) {
    AnswerSet a;
    char ch = static_cast<char>('a' + run % 26);
    for (const AnswerField& field : kAnswerFields)
        a.*field.answer = std::to_string(run) + std::string(255 - std::to_string(run).size(), ch++);
    return a;
}

// The built program killed by SIGKILL at a chosen system call of its commit
// (strace injects the signal), then a run that completes: the killed record
// is whole or absent, and the next one follows the last whole record. The
// commit's calls: the undo record's pwrite64 and fdatasync, the record's
// five blocks (pwrite64 2 to 6), its fdatasync, the undo record's unlink.
TEST(CommitSafety, KilledAtEachSystemCallOfTheCommit) {
    if (system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    struct Case {
        const char* call;
        int when;
        bool recordWhole;
    };
    const Case cases[] = {
        {"pwrite64", 1, false}, {"pwrite64", 2, false}, {"pwrite64", 3, false}, {"pwrite64", 5, false},
        {"fdatasync", 1, false}, {"fdatasync", 2, true}, {"unlink", 1, true},
    };
    const std::string prior = "earlier text\r\n\x1A" "tail";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.when));
        TempDir dir;
        WriteWholeFile(dir.file("APP.TXT"), prior);
        RunOptions killed;
        killed.dir = dir.path();
        killed.input = AnswerLines(LongAnswers(1));
        killed.under = {"/usr/bin/env", "strace", "-o", "/dev/null",
                        "-e", std::string("inject=") + c.call + ":signal=SIGKILL:when=" + std::to_string(c.when)};
        RunResult first = RunSbl(killed);
        ASSERT_TRUE(WIFSIGNALED(first.status) || first.Exited(128 + SIGKILL) || first.Exited(137))
            << first.Describe();
        RunOptions next;
        next.dir = dir.path();
        next.input = AnswerLines(LongAnswers(2));
        RunResult second = RunSbl(next);
        ASSERT_TRUE(second.Exited(0)) << second.Describe();
        std::string kept = "earlier text\r\n";
        EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")),
                  kept + (c.recordWhole ? FormatRecord(LongAnswers(1)) : "") + FormatRecord(LongAnswers(2)));
        EXPECT_FALSE(ReadFileBytes(dir.file(kUndoFileName)).has_value());
    }
}

// A file-size limit is a write that fails: "Disk full", and the file as it
// was (the run is not killed in the middle of its record), with nothing of
// the commit left beside it. Below the old length (over a 0x1A tail) the
// record's first bytes still fit, and putting them back must fit too.
TEST(CommitSafety, FileSizeLimitIsDiskFullWithTheFilePutBack) {
    const std::string twoRecords = FormatRecord(NumberedAnswers(1)) + FormatRecord(NumberedAnswers(2));
    struct Case {
        const char* what;
        std::string before;
        long limit;
    };
    const Case cases[] = {
        {"above the old length", std::string(900, 'x'), 1024},
        {"below the old length, over a 0x1A tail", twoRecords + "\x1A" "JUNK" + std::string(60, 'j'),
         static_cast<long>(twoRecords.size()) + 2},
        {"at the write position", twoRecords + "\x1A" "JUNK", static_cast<long>(twoRecords.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteWholeFile(dir.file("APP.TXT"), c.before);
        RunOptions options;
        options.dir = dir.path();
        options.input = AnswerLines(LongAnswers(1));
        options.sizeLimit = c.limit;
        RunResult run = RunSbl(options);
        EXPECT_TRUE(run.Exited(255)) << run.Describe();
        EXPECT_EQ(run.out, Report("Disk full", kLocationWrite));
        EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), c.before);
        EXPECT_FALSE(ReadFileBytes(dir.file(kUndoFileName)).has_value()) << "the undo record is left";
    }
}

// Closed standard descriptors are opened on /dev/null before anything else:
// a closed standard input is an input that has ended.
TEST(CommitSafety, ClosedStandardDescriptorsAreAnInputThatHasEnded) {
    struct Case {
        const char* what;
        unsigned closed;
    };
    const Case cases[] = {
        {"standard input", 1},
        {"standard input and output", 3},
        {"all three", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        RunOptions options;
        options.dir = dir.path();
        options.closed = c.closed;
        RunResult run = RunSbl(options, 20000);
        EXPECT_TRUE(run.Exited(255)) << run.Describe();
        if (!(c.closed & 2)) {
            EXPECT_EQ(run.out, Report("Input past end of file", kLocationInputEnded));
        }
        EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), "") << "created empty, nothing written";
    }
}

// An end-of-file byte in redirected input is where the input ends: the line
// before it still counts, and nothing after it is read.
TEST(CommitSafety, EndOfFileByteEndsTheRedirectedInput) {
    AnswerSet answers{"Zed", "Al Smith", "17", "555-1234", "12 Elm St", "Apt 3", "none", "CODER"};
    std::string lines = AnswerLines(answers);
    lines.insert(lines.size() - 1, "\x1AX");  // the eighth line is "CODER\x1AX"

    TempDir dir;
    RunOptions options;
    options.dir = dir.path();
    options.input = lines + "k";
    RunResult first = RunSbl(options);
    ASSERT_TRUE(first.Exited(0)) << first.Describe();
    std::string record = FormatRecord(answers);
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), record);

    // The next run appends after the whole record: the byte never reached the file.
    RunResult second = RunSbl(options);
    ASSERT_TRUE(second.Exited(0)) << second.Describe();
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), record + record);

    // Before the eighth answer, it is an input that ended early.
    TempDir early;
    options.dir = early.path();
    options.input = AnswerLines(answers).insert(10, "\x1A");
    RunResult cut = RunSbl(options);
    EXPECT_TRUE(cut.Exited(255)) << cut.Describe();
    EXPECT_EQ(cut.out, Report("Input past end of file", kLocationInputEnded));
    EXPECT_EQ(ReadFileBytes(early.file("APP.TXT")), "");
}

}  // namespace
