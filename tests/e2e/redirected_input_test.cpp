// Runs with standard input redirected from a file: with no terminal at all,
// and with the pseudo-terminal still the controlling terminal (the screen is
// then drawn there). Each line of the file answers one question.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e_support.h"
#include "support/headless_run.h"

namespace {

const std::string kRecord = RecordOf({"Zero Cool", "Dade Murphy", "18", "555-0199", "1 Main St, \"Apt 2\"",
                                      "  blanks kept  ", "none", "CODER \x82\xF0"});

constexpr const char* kEightLines =
    "Zero Cool\nDade Murphy\n18\n555-0199\n1 Main St, \"Apt 2\"\n  blanks kept  \nnone\nCODER \x82\xF0\n";
constexpr const char* kEightCrLfLines =
    "Zero Cool\r\nDade Murphy\r\n18\r\n555-0199\r\n1 Main St, \"Apt 2\"\r\n  blanks kept  \r\nnone\r\nCODER \x82\xF0\r\n";
// CR alone, LF alone and CR LF mixed, and no line end after the last line.
constexpr const char* kMixedLines =
    "Zero Cool\rDade Murphy\n18\r\n555-0199\r1 Main St, \"Apt 2\"\n  blanks kept  \r\nnone\nCODER \x82\xF0";

const std::regex kInputEnded("\r\nInput past end of file in module SBL      at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");

struct RedirectCase {
    const char* name;
    bool onTerminal;     // the pseudo-terminal stays the controlling terminal
    const char* input;
    ExitStatus status;
    std::string appTxt;  // APP.TXT afterwards (absent before)
};

const RedirectCase kCases[] = {
    {"UnixTextFile", false, kEightLines, ExitedWith(0), kRecord},
    {"CrLfLines", false, kEightCrLfLines, ExitedWith(0), kRecord},
    {"MixedLineEnds", false, kMixedLines, ExitedWith(0), kRecord},
    {"InputEndsEarly", false, "Zero Cool\nDade Murphy\n18\n555-0199\n1 Main St\n", ExitedWith(255), ""},
    {"EmptyInput", false, "", ExitedWith(255), ""},
    {"InputEndsEarlyOnTerminal", true, "Zero Cool\n", ExitedWith(255), ""},
    {"UnixTextFileOnTerminal", true, kEightLines, ExitedWith(0), kRecord},
};

void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

class RedirectedInputTest : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectedInputTest, AnswersComeFromTheFile) {
    const RedirectCase& c = GetParam();
    TempDir dir;
    if (!c.onTerminal) {
        RunOptions options;
        options.dir = dir.path();
        options.input = c.input;
        RunResult run = RunSbl(options, kWaitMs);
        EXPECT_EQ(run.Outcome(), c.status) << run.Describe();
        if (c.status == ExitedWith(255))
            EXPECT_TRUE(std::regex_match(run.out, kInputEnded)) << "output: " << run.out;
        else
            EXPECT_EQ(run.out, "") << "nothing goes to standard output without a screen";
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), c.appTxt);
        return;
    }

    const std::string input = dir.file("answers.txt");
    WriteFileBytes(input, c.input);

    SessionOptions options;
    options.directory = dir.path();
    options.stdinFile = input;
    PtySession session(options);
    std::optional<ExitStatus> status = session.WaitExit();
    ASSERT_TRUE(status.has_value()) << session.Screen().Dump();
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), c.appTxt);
    const VtScreen& s = session.Screen();
    if (c.status == ExitedWith(255)) {
        // The report through the screen: a line end after the second prompt,
        // whose line found the input's end, then the report on the next row.
        // No key wait, since the keyboard is not the terminal.
        static const std::regex report("Input past end of file in module SBL      at address [0-9A-F]{4}:[0-9A-F]{4}");
        EXPECT_EQ(s.RowText(5), "NAME:") << s.Dump();
        EXPECT_TRUE(std::regex_match(s.RowText(6), report)) << s.Dump();
        EXPECT_EQ(session.Output().find(kReturnPrompt), std::string::npos);
    } else {
        // The input ends at the closing screen's key poll, which ends the run
        // there: the closing screen stays.
        EXPECT_TRUE(s.HasText(13, 20, kClosingPrompt)) << s.Dump();
    }
    ExpectTerminalPutBack(session, true);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RedirectedInputTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RedirectCase>& info) { return std::string(info.param.name); });

}  // namespace
