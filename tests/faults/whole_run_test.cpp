// Whole headless runs of the program: where the record lands in APP.TXT and
// what it holds, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "fault_support.h"
#include "intake/record_file.h"
#include "record/record_format.h"
#include "position_cases.h"
#include "support/headless_run.h"

namespace {

using namespace faults;

// The strings fill AnswerSet by position, so their order must follow the order of its members.
AnswerSet PlainAnswers() { return AnswerSet{"Zed", "Al Smith", "17", "555-1234", "12 Elm St", "Apt 3", "none", "CODER"}; }

// Feeds the answers to one run as redirected input and hands the result back unchecked. Each
// caller asserts Exited(0) before it looks at the file, since the bytes mean nothing after a run
// that stopped early. The caller owns the directory, which has to outlive both the run and the
// reading of APP.TXT.
RunResult CompletedRun(const TempDir& dir, const AnswerSet& a) {
    RunOptions options;
    options.dir = dir.path();
    options.input = AnswerLines(a);
    return RunSbl(options);
}

class WholeRunPosition : public ::testing::TestWithParam<PositionCase> {};

// The position of a case must lie between 0 and the content's length: a negative one turns huge in
// the cast to size_t, and substr throws for a start or count it cannot honour only when the start
// is out of range, so a wrong count would pass quietly as the whole content.
TEST_P(WholeRunPosition, RecordStartsAtTheWritePositionAndEndsTheFile) {
    TempDir dir;
    const PositionCase& c = GetParam();
    WriteWholeFile(dir.file("APP.TXT"), c.content);
    RunResult run = CompletedRun(dir, PlainAnswers());
    ASSERT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")),
              WithLastLineEnded(c.content.substr(0, static_cast<size_t>(c.position))) + FormatRecord(PlainAnswers()));
}

INSTANTIATE_TEST_SUITE_P(Files, WholeRunPosition, ::testing::ValuesIn(WritePositionCases()),
                         [](const ::testing::TestParamInfo<PositionCase>& info) {
                             // GoogleTest makes this the end of the test's name, so it has to be
                             // unique among the cases and hold only letters, digits and
                             // underscores.
                             return std::string(info.param.name);
                         });

// Text whose last line lost its line end (a hand edit, a cut) gets one
// before the record, so that the record is not glued onto it.
struct LineEndCase {
    const char* name;
    std::string content;
    std::string kept;  // what stands before the record afterwards
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const LineEndCase& c, std::ostream* os) { *os << c.name; }

class WholeRunLineEnd : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(WholeRunLineEnd, RecordStartsOnALineOfItsOwn) {
    TempDir dir;
    const LineEndCase& c = GetParam();
    WriteWholeFile(dir.file("APP.TXT"), c.content);
    RunResult run = CompletedRun(dir, PlainAnswers());
    ASSERT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), c.kept + FormatRecord(PlainAnswers()));
}

const std::string kMarkerLine = "-=\xF0NEXT APP\xF0=-";

// Only the pair CR LF counts as a line end, so a lone CR or a lone LF still gets a full pair after
// it. Text from the 0x1A on is dropped before the record is written. In both search cases the file
// is 200 bytes long and the 0x1A stands at offset 72, the first of the last 128 bytes, so the
// bytes that decide about the line end, at 70 and 71, lie outside them.
INSTANTIATE_TEST_SUITE_P(
    Files, WholeRunLineEnd,
    ::testing::Values(
        LineEndCase{"MarkerWithoutLineEnd", "Name:    Al\r\n" + kMarkerLine, "Name:    Al\r\n" + kMarkerLine + "\r\n"},
        LineEndCase{"OneByte", "x", "x\r\n"},
        LineEndCase{"CarriageReturnOnly", "abc\r", "abc\r\r\n"},
        LineEndCase{"LineFeedOnly", "abc\n", "abc\n\r\n"},
        LineEndCase{"UnendedBeforeAnEofByte", "abc\x1A" "junk", "abc\r\n"},
        LineEndCase{"EndedBeforeAnEofByte", "abc\r\n\x1A" "junk", "abc\r\n"},
        LineEndCase{"NothingBeforeAnEofByte", "\x1A" "junk", ""},
        // The line end just before the 128 bytes searched is still seen.
        LineEndCase{"EndedJustBeforeTheSearch", std::string(70, 'x') + "\r\n\x1A" + std::string(127, 'y'),
                    std::string(70, 'x') + "\r\n"},
        LineEndCase{"UnendedJustBeforeTheSearch", std::string(71, 'x') + "\r\x1A" + std::string(127, 'y'),
                    std::string(71, 'x') + "\r\r\n"}),
    [](const ::testing::TestParamInfo<LineEndCase>& info) { return std::string(info.param.name); });

// Nothing is written to the directory first, so the run has to create the file itself.
TEST(WholeRun, AbsentFileHoldsExactlyOneRecordAfterACompletedRun) {
    TempDir dir;
    RunResult run = CompletedRun(dir, PlainAnswers());
    ASSERT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), FormatRecord(PlainAnswers()));
    struct stat st;
    ASSERT_EQ(stat(dir.file("APP.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// The second record must follow the first directly, with no blank line or end mark between them.
// In the second round the 0x1A at offset 5 gives way to the first record.
TEST(WholeRun, TwoCompletedRunsBackToBack) {
    for (const std::string& before : {std::string(), std::string("old\r\n\x1A")}) {
        SCOPED_TRACE(testing::PrintToString(before));
        TempDir dir;
        // An empty string means no file at all here, not a file of zero bytes.
        if (!before.empty()) WriteWholeFile(dir.file("APP.TXT"), before);
        AnswerSet first = NumberedAnswers(1), second = NumberedAnswers(2);
        RunResult run1 = CompletedRun(dir, first);
        ASSERT_TRUE(run1.Exited(0)) << run1.Describe();
        RunResult run2 = CompletedRun(dir, second);
        ASSERT_TRUE(run2.Exited(0)) << run2.Describe();
        std::string kept = before.empty() ? "" : "old\r\n";
        EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), kept + FormatRecord(first) + FormatRecord(second));
    }
}

struct AnswersCase {
    const char* name;
    AnswerSet answers;
};

void PrintTo(const AnswersCase& c, std::ostream* os) { *os << c.name; }

class WholeRunAnswers : public ::testing::TestWithParam<AnswersCase> {};

TEST_P(WholeRunAnswers, RedirectedAnswersReachTheFileUnchanged) {
    TempDir dir;
    WriteWholeFile(dir.file("APP.TXT"), "earlier\r\n");
    const AnswerSet& a = GetParam().answers;
    RunResult run = CompletedRun(dir, a);
    ASSERT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_EQ(run.out, "");
    std::string expected = "earlier\r\n" + FormatRecord(a);
    std::optional<std::string> got = ReadFileBytes(dir.file("APP.TXT"));
    // Stops the test here, because reading through an empty optional below would be undefined.
    ASSERT_TRUE(got.has_value());
    // Compared on its own first, so that a lost or added byte shows as two numbers beside the long
    // dump of the contents.
    EXPECT_EQ(got->size(), expected.size());
    EXPECT_EQ(*got, expected);
}

// The long case makes 2179 bytes, four blocks of 512 and 131 more; the exact one fills a block and
// leaves nothing over. Literals such as "\xAB" "17" are split because a hex escape would otherwise
// take in the digits that follow.
INSTANTIATE_TEST_SUITE_P(
    Answers, WholeRunAnswers,
    ::testing::Values(
        AnswersCase{"AllEmpty", AnswerSet{}},
        AnswersCase{"BlanksCommasQuotes",
                    AnswerSet{"  Zed  ", "Smith, Al", "\"17\"", "555 - 12,34", "'12' Elm St.", " ", "a, \"b\", c",
                              "CODER , HACKER "}},
        AnswersCase{"BytesAbove127",
                    AnswerSet{"\x80\x9A", "M\xFC" "ller", "\xAB" "17\xBB", "\xF0\xF0\xF0", "\xC9\xCD\xBB\xBA",
                              "\xB0\xB1\xB2\xDB\xFF", "\xE1\xE9\xED", "\xA0\xFE"}},
        // 139 + 8 * 255 bytes: written in several 512-byte blocks.
        AnswersCase{"LongerThanTheBuffer",
                    AnswerSet{std::string(255, 'h'), std::string(255, 'n'), std::string(255, '1'),
                              std::string(255, '5'), std::string(255, 'a'), std::string(255, 'b'),
                              std::string(255, 'g'), std::string(255, 'c')}},
        // Exactly one buffer: 139 + 373.
        AnswersCase{"ExactlyOneBuffer",
                    AnswerSet{std::string(100, 'h'), std::string(100, 'n'), "17", std::string(71, 'p'), "", "",
                              std::string(100, 'g'), ""}}),
    [](const ::testing::TestParamInfo<AnswersCase>& info) { return std::string(info.param.name); });

}  // namespace
