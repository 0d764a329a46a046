/*
 * Builds expected record bytes with the program's own FormatRecord, recognises a run's state from
 * its emulated screen, and checks what the run leaves in the terminal and in APP.TXT. The screen
 * predicates only read a VtScreen, so a wait can poll them repeatedly. PrepareRecordFile before a
 * run and ExpectRecordFileAfter behind it must get the same Point.
 */
#include "e2e_support.h"

#include <sys/stat.h>

#include <regex>
#include <string>

#include "console/screen/screen.h"
#include "record/record_format.h"

std::string RecordOf(const std::string (&a)[8]) {
    AnswerSet answers;
    for (int i = 0; i < 8; ++i) answers.*kAnswerFields[i].answer = a[i];
    return FormatRecord(answers);
}

const std::string kEarlierRecord = RecordOf({"Old Hand", "Earlier Applicant", "30", "555-0100", "2 Side St", "",
                                            "none", "COURIER"});
// Each \r ends one answer; the eight answers must match those of kTypedAheadRecord, in the same
// order.
const std::string kTypedAhead = "h\rn\ra\rp\rad\rad2\rg\rpos\r";
const std::string kTypedAheadRecord = RecordOf({"h", "n", "a", "p", "ad", "ad2", "g", "pos"});

// Row 4 holds the last banner line, so a banner already whole no longer counts.
bool BannerBegun(const VtScreen& s) {
    return !s.RowText(1).empty() && s.RowText(4) != kBannerLines[3] && s.RowText(5).empty();
}

bool ShowsFatalReport(const VtScreen& s) {
    static const std::regex report("Path/File access error in module SBL      at address [0-9A-F]{4}:[0-9A-F]{4}");
    return std::regex_match(s.RowText(2), report) && s.RowText(1).empty() && s.RowText(3).empty() &&
           s.RowText(4) == kReturnPrompt;
}

bool ShowsFlowing(const VtScreen& s, int row, int column, std::string_view text) {
    // Counted from zero so that division gives the row and remainder the column: from column 80,
    // offset 79 is column 80 and offset 80 is column 1 a row down.
    int offset = column - 1;
    for (char32_t cp : CodePointsOf(text)) {
        if (s.At(row + offset / kScreenColumns, offset % kScreenColumns + 1).ch != cp) return false;
        ++offset;
    }
    return true;
}

bool AwaitsAnswer(const VtScreen& s, int q, int typedCells) {
    const QuestionScreen& screen = kQuestionScreens[q];
    // The first prompt has 11 cells; with 3 typed the offset is 14 and the cursor belongs in
    // column 15.
    int offset = static_cast<int>(std::string_view(screen.prompt).size()) + typedCells;
    return s.HasText(screen.row, 1, screen.prompt) && s.cursorVisible &&
           s.cursorRow == screen.row + offset / kScreenColumns && s.cursorColumn == offset % kScreenColumns + 1;
}

std::optional<ExitStatus> PressKeyUntilEnd(PtySession& session, std::string_view key, int timeoutMs) {
    int64_t deadline = NowMs() + timeoutMs;
    while (NowMs() < deadline) {
        session.Send(key);
        if (std::optional<ExitStatus> status = session.WaitExit(300)) return status;
    }
    return std::nullopt;
}

void ExpectTerminalPutBack(PtySession& session, bool terminalStillThere) {
    EXPECT_EQ(session.SessionProcesses(), std::vector<pid_t>{}) << "processes of the run left behind";
    EXPECT_EQ(session.Screen().errors, std::vector<std::string>{}) << "unexpected output";
    if (!terminalStillThere) return;
    termios after;
    ASSERT_TRUE(session.SettingsAfter(after)) << "the terminal's settings cannot be read";
    EXPECT_EQ(SettingsDifference(session.SettingsBefore(), after), "");
    const VtScreen& s = session.Screen();
    EXPECT_TRUE(s.cursorVisible) << "the text cursor must show again";
    EXPECT_TRUE(s.autowrap) << "autowrap must be on again";
    EXPECT_EQ(s.colour, -1) << "the colours must be reset";
    EXPECT_FALSE(s.blink);
    EXPECT_TRUE(s.cursorShape == -1 || s.cursorShape == 0) << "the cursor's shape must be reset";
}

void PrepareRecordFile(const std::string& file, Point point) {
    // A directory cannot be opened for writing, which brings on the fatal stop.
    if (point == Point::FatalKeyWait)
        ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
    else
        WriteFileBytes(file, kEarlierRecord);
}

void ExpectRecordFileAfter(const std::string& file, Point point, bool recordAdded) {
    if (point == Point::FatalKeyWait) {
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the directory named APP.TXT must stay as it was";
    } else {
        // Compares the whole file, so a damaged earlier record or a stray byte fails too.
        EXPECT_EQ(ReadFileBytes(file), recordAdded ? kEarlierRecord + kTypedAheadRecord : kEarlierRecord);
    }
}
