/*
 * Walks the question table in order, gathers the answers in one local AnswerSet and appends them
 * as a single record after the last question. The record file is opened before the first question,
 * so a failure there ends the run before anything is typed.
 */
#include "intake/driver.h"

#include <string>

#include "console/keys/line_input.h"
#include "console/screen/screen.h"
#include "display/banner.h"
#include "display/colour_pick.h"
#include "intake/closing_screen.h"
#include "intake/record_file.h"
#include "record/answer_set.h"

namespace {

struct Question {
    // A member pointer, so the one loop can store each answer in its own field.
    std::string AnswerSet::*answer;
    bool cleared;    // the screen is cleared and the banner drawn first
    bool roleList;   // the role list stands on row 5
    int promptRow;
    const char* prompt;
};

constexpr Question kQuestions[] = {
    {&AnswerSet::handle, true, false, 5, "HANDLE:    "},
    {&AnswerSet::name, true, false, 5, "NAME:    "},
    {&AnswerSet::age, true, false, 5, "AGE:     "},
    {&AnswerSet::phone, true, false, 5, "PHONE:   "},
    {&AnswerSet::address, true, false, 5, "ADDRESS: "},
    {&AnswerSet::address2, false, false, 6, "ADD2:    "},
    {&AnswerSet::groups, true, false, 5, "GROUPS:  "},
    {&AnswerSet::position, true, true, 6, "POSiTiON:"},
};

constexpr const char* kRoleList = " COURIER, HACKER, PHREAKER, CODER, PROGRAMER?";

}  // namespace

void RunIntake() {
    AnswerSet answers;
    ClearScreen();
    OpenRecordFile();
    for (const Question& q : kQuestions) {
        // ADD2 skips this, which keeps ADDRESS and its answer on row 5 above it.
        if (q.cleared) {
            ClearScreen();
            DrawBanner();
        }
        if (q.roleList) {
            MoveCursor(5, 1);
            WriteLine(kRoleList);
        }
        MoveCursor(q.promptRow, 1);
        PickRandomColour();
        ReadLine(q.prompt, answers.*q.answer);
    }
    ClearScreen();
    // Must come before the closing screen, which never returns.
    AppendRecord(answers);
    ShowClosingScreen();
}
