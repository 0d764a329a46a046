// One whole interactive run on a pseudo-terminal: all eight question screens,
// the record in APP.TXT, the closing screen, and the terminal put back; in a
// window of 80 x 25 and in one of 80 x 24, the default of most terminals.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"

namespace {

struct Answer {
    const char* keys;      // what the applicant types, as the terminal sends it
    const char* echo;      // what then stands after the prompt (UTF-8)
    std::string stored;    // the answer's bytes in APP.TXT (code page 437)
};

// Question 7 (groups) is answered by an Enter typed while its banner is drawn:
// empty text.
const Answer kAnswers[8] = {
    {"Zero Cool", "Zero Cool", "Zero Cool"},
    {"Jos\xC3\xA9 M\xC3\xBCller", "Jos\xC3\xA9 M\xC3\xBCller", "Jos\x82 M\x81ller"},
    {"81\x1b[D\x1b[D\x1b[3~\x1b[F8", "18", "18"},  // Left, Left, Del, End
    {"555-0199", "555-0199", "555-0199"},
    {"1 Main St, \"Apt\" \xE2\x89\xA1\xE2\x8C\x82", "1 Main St, \"Apt\" \xE2\x89\xA1\xE2\x8C\x82",
     "1 Main St, \"Apt\" \xF0\x7F"},
    {"  leading and trailing  ", "  leading and trailing  ", "  leading and trailing  "},
    {"", "", ""},
    {"CODER", "CODER", "CODER"},
};

int Cells(std::string_view utf8) {
    int n = 0;
    for (unsigned char b : utf8) n += (b & 0xC0) != 0x80;
    return n;
}

bool BannerShown(const VtScreen& s) {
    for (int i = 0; i < 4; ++i)
        if (!s.HasText(i + 1, 1, kBannerLines[i]) || s.RowText(i + 1) != kBannerLines[i]) return false;
    return true;
}

class InteractiveRun : public testing::TestWithParam<int> {};

TEST_P(InteractiveRun, AllScreensRecordAndClosingScreen) {
    TempDir dir;
    SessionOptions options;
    options.directory = dir.path();
    options.rows = GetParam();
    options.environment = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    PtySession session(options);
    VtScreen& s = session.Screen();

    std::string stored[8];
    for (int q = 0; q < 8; ++q) {
        SCOPED_TRACE("question " + std::to_string(q + 1));
        const QuestionScreen& screen = kQuestionScreens[q];
        const Answer& answer = kAnswers[q];
        stored[q] = answer.stored;
        if (q == 6) {
            // An Enter typed while the banner is drawn waits in the type-ahead
            // and answers this question with empty text once its prompt comes:
            // the next screen is the eighth question's, with nothing typed.
            ASSERT_TRUE(session.WaitFor([](const VtScreen& v) {
                return (v.RowText(5).empty() && !v.RowText(1).empty()) || AwaitsAnswer(v, 6);
            })) << s.Dump();
            ASSERT_FALSE(AwaitsAnswer(s, 6)) << "the banner was already drawn: the Enter would not be typed ahead\n"
                                             << s.Dump();
            session.Send("\r");
            ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 7); }))
                << "the Enter did not answer the seventh question\n" << s.Dump();
            continue;
        }
        ASSERT_TRUE(session.WaitFor([q](const VtScreen& v) { return AwaitsAnswer(v, q); })) << s.Dump();
        EXPECT_TRUE(BannerShown(s)) << s.Dump();
        EXPECT_EQ(s.RowText(screen.row), std::string(screen.prompt).substr(0, std::string(screen.prompt).find_last_not_of(' ') + 1));
        if (q == 5) {
            // The sixth prompt shares the fifth question's screen.
            EXPECT_EQ(s.RowText(5), std::string("ADDRESS: ") + kAnswers[4].echo);
        }
        if (q == 7) {
            EXPECT_EQ(s.RowText(5), kRoleList);
            EXPECT_TRUE(s.HasText(5, 1, kRoleList));
        }
        for (int r = screen.row + 1; r <= kScreenRows; ++r) EXPECT_EQ(s.RowText(r), "") << "row " << r;

        session.Send(answer.keys);
        int typed = Cells(answer.echo);
        ASSERT_TRUE(session.WaitFor([&](const VtScreen& v) {
            return AwaitsAnswer(v, q, typed) && v.HasText(screen.row, static_cast<int>(std::string_view(screen.prompt).size()) + 1, answer.echo);
        })) << s.Dump();
        session.Send("\r");
    }

    // The closing screen: five lines, the key prompt at row 13 column 20.
    ASSERT_TRUE(session.WaitForText(13, 20, kClosingPrompt)) << s.Dump();
    for (int i = 0; i < 5; ++i) {
        std::string line = kClosingLines[i];
        EXPECT_TRUE(s.HasText(i + 1, 1, line)) << "row " << i + 1 << "\n" << s.Dump();
        EXPECT_EQ(s.RowText(i + 1), line.substr(0, line.find_last_not_of(' ') + 1));
    }
    for (int r = 6; r <= 12; ++r) EXPECT_EQ(s.RowText(r), "") << "row " << r;
    EXPECT_EQ(s.RowText(13), std::string(19, ' ') + kClosingPrompt);
    // The key wait shows the cursor below the prompt, in the terminal's own
    // colours: a caller dropped here gets their shell as it was.
    EXPECT_TRUE(s.cursorVisible && s.cursorRow == 14 && s.cursorColumn == 1)
        << s.cursorRow << "," << s.cursorColumn;
    EXPECT_TRUE(s.colour == -1 && !s.blackBackground && !s.blink);

    // The record is committed before the closing screen asks for the key.
    std::string record = RecordOf(stored);
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), record);

    session.Send("x");
    std::optional<ExitStatus> status = session.WaitExit();
    ASSERT_TRUE(status.has_value()) << "the program did not end after the key";
    EXPECT_EQ(*status, ExitedWith(0));
    EXPECT_TRUE(s.Blank()) << "the screen must be cleared at the end\n" << s.Dump();
    // Cleared in the terminal's own colours: a light terminal is left light.
    int onBlack = 0;
    for (int r = 1; r <= s.Rows(); ++r)
        for (int c = 1; c <= s.Columns(); ++c) onBlack += s.At(r, c).blackBackground;
    EXPECT_EQ(onBlack, 0) << "cells left on the black background";
    EXPECT_EQ(s.cursorRow, 1);
    EXPECT_EQ(s.cursorColumn, 1);
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), record);
    ExpectTerminalPutBack(session, true);
}

INSTANTIATE_TEST_SUITE_P(Windows, InteractiveRun, testing::Values(kScreenRows, kScrollBottom),
                         [](const testing::TestParamInfo<int>& info) { return "80x" + std::to_string(info.param); });

}  // namespace
