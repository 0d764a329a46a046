// What the end-to-end tests share: the program's screens as the applicant
// sees them, the record they leave, and waiting for the program's states.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/pty_session.h"

struct QuestionScreen {
    int row;             // the prompt's row
    const char* prompt;  // at column 1
    bool cleared;        // a new screen under the banner
};

inline constexpr QuestionScreen kQuestionScreens[8] = {
    {5, "HANDLE:    ", true}, {5, "NAME:    ", true},  {5, "AGE:     ", true}, {5, "PHONE:   ", true},
    {5, "ADDRESS: ", true},   {6, "ADD2:    ", false}, {5, "GROUPS:  ", true}, {6, "POSiTiON:", true},
};

inline constexpr const char* kBannerLines[4] = {"sTRoBeLiTeS AppLAcTiON", "EMAiL ApP.TxT TO [VEXOR] iN VORN",
                                                "PRESDENT = MoRdeN7", "ViCE PRESDENT = Orin"};
inline constexpr const char* kRoleList = " COURIER, HACKER, PHREAKER, CODER, PROGRAMER?";
inline constexpr const char* kClosingLines[5] = {
    "                 E-MAiL ThE App.TxT FiLE To [VExOr] At VOrN",
    "                           OR Orin aT DusKY BArN           ",
    "Thanx go to",
    "Halvard coded the display routines",
    "Vexor/SBL made the group",
};
inline constexpr const char* kClosingPrompt = "Press any key to exit this dump!";
inline constexpr const char* kReturnPrompt = "Press any key to return to system";

// The record file's bytes for one run, answers given in the order of the
// questions (handle first), each as the CP437 bytes stored.
std::string RecordOf(const std::string (&answers)[8]);

// The cases of how a run ends: a record an earlier run left in APP.TXT, and
// answers typed ahead that take a run to its closing screen, with the record
// they make.
extern const std::string kEarlierRecord;
extern const std::string kTypedAhead;
extern const std::string kTypedAheadRecord;

// The first banner is being swept in.
bool BannerBegun(const VtScreen& s);

// The fatal stop's report for a directory named APP.TXT, as the cleared
// screen shows it: a line end first, then the report on row 2, and the key
// prompt after one more line end.
bool ShowsFatalReport(const VtScreen& s);


// Text laid out from row, column on, continuing on the next row after column 80.
bool ShowsFlowing(const VtScreen& s, int row, int column, std::string_view utf8Text);

// The line input of question q (0-7) waits for a key: its prompt at its row,
// the cursor shown in the row after it (column past the prompt plus typed).
bool AwaitsAnswer(const VtScreen& s, int q, int typedCells = 0);

// Answers a key wait that first pauses and throws away the keys typed
// meanwhile: types the key again every few hundred milliseconds until the
// program ends or the deadline passes.
std::optional<ExitStatus> PressKeyUntilEnd(PtySession& session, std::string_view key, int timeoutMs = kWaitMs);

// Everything a terminal must be left with after the program: settings as
// before, no process of the session left, nothing unexpected sent. On a
// terminal still there, also the cursor shown, autowrap on, colours reset.
void ExpectTerminalPutBack(PtySession& session, bool terminalStillThere);

// A run on a fresh pseudo-terminal, in a temporary directory of its own.
class RunInFreshDirectory : public testing::Test {
protected:
    static SessionOptions InDirectory(const TempDir& dir) {
        SessionOptions options;
        options.directory = dir.path();
        return options;
    }
    TempDir dir;
    PtySession session{InDirectory(dir)};
};

// Where a test ends a run.
enum class Point {
    Question,       // the first question's line input waits for a key
    Banner,         // the first banner is being swept in
    ClosingScreen,  // the closing screen waits for its key (the record is committed)
    FatalKeyWait,   // the fatal stop waits for its key (APP.TXT is a directory)
};

// APP.TXT before a run that is to end at `point`: a directory of that name
// for the fatal stop, else an earlier record.
void PrepareRecordFile(const std::string& file, Point point);

// Brings a run, on a terminal or over telnet, to `point`; at the closing
// screen the answers typed ahead are committed after the earlier record.
template <typename Run>
void BringTo(Run& run, Point point, const std::string& file) {
    const VtScreen& s = run.Screen();
    switch (point) {
        case Point::Question:
            ASSERT_TRUE(run.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << s.Dump();
            break;
        case Point::Banner:
            ASSERT_TRUE(run.WaitFor(BannerBegun)) << s.Dump();
            break;
        case Point::ClosingScreen:
            run.Send(kTypedAhead);
            ASSERT_TRUE(run.WaitFor([](const VtScreen& v) { return v.HasText(13, 20, kClosingPrompt); })) << s.Dump();
            ASSERT_EQ(ReadFileBytes(file), kEarlierRecord + kTypedAheadRecord) << "committed before the closing screen";
            break;
        case Point::FatalKeyWait:
            ASSERT_TRUE(run.WaitFor(ShowsFatalReport)) << s.Dump();
            break;
    }
}

// APP.TXT after the end: the directory untouched, or the earlier record with
// this run's after it when it was committed.
void ExpectRecordFileAfter(const std::string& file, Point point, bool recordAdded);
