// The screen on a terminal of plain lines: what goes out for the model's
// changes, as the line editor, the sweep and the driver make them.
#include <string>
#include <vector>

#include "console/keys/line_input.h"
#include "console/screen/plain_lines.h"
#include "console/screen/screen.h"
#include "display/banner.h"
#include "hooks.h"

namespace {

// Drives the screen model the way a prompt, its typed answer and its line end do, and compares the
// bytes sent with the expected plain text. Each Present renders the model against shown, which
// remembers between calls what has gone out, so a test sees only the additions. StartLine must
// come before Type and EndLine, because both work from the start position it records.
class PlainLinesTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        // Tests may call SetUp again for each table case, so the memory of sent lines and the
        // collected bytes are reset here and not left to a fresh fixture.
        ForgetPlainLines(shown);
        sent.clear();
        ClearScreen();
    }
    // What one present sends.
    std::string Present(bool utf8 = true) {
        std::string out;
        RenderPlainLines(screen, shown, utf8, out);
        // sent gathers the whole run while the return value is this call's bytes alone.
        sent += out;
        return out;
    }
    // Keys into a line read at the cursor, presenting after each as the
    // program does while it waits for the next.
    void Type(const std::vector<Key>& keys) {
        for (Key k : keys) {
            EditLineKey(k);
            PlaceCursor();
            Present();
        }
    }
    void PlaceCursor() {
        // Counts cells from column 1 of the starting row, so answers may wrap. After a 9-character
        // prompt startColumn is 10; with 71 characters typed the offset is 80, which gives the
        // next row, column 1.
        int offset = startColumn - 1 + static_cast<int>(EditCursor());
        MoveCursor(startRow + offset / kScreenColumns, offset % kScreenColumns + 1);
    }
    void StartLine(int row, const char* prompt) {
        MoveCursor(row, 1);
        WriteText(prompt);
        StartLineEdit();
        // Taken after the prompt is written, so this is where the first typed character lands:
        // column 12 for the 11 characters of the HANDLE prompt.
        startRow = screen.row;
        startColumn = screen.column;
        screen.cursorShown = true;
        Present();
    }
    void EndLine() {
        screen.cursorShown = false;
        // Uses the answer's length, not the edit cursor, so the line ends below the whole answer
        // even when the cursor was moved back into it.
        MoveCursor(startRow + (startColumn - 1 + static_cast<int>(EditedLine().size())) / kScreenColumns, 1);
        WriteLine("");
        Present();
    }

    PlainShown shown;
    std::string sent;
    int startRow = 1, startColumn = 1;
};

// The cast keeps codes from 0x80 up positive: 0x82 becomes 130 and not a negative number.
constexpr Key Ch(char c) { return {static_cast<unsigned char>(c), 0}; }
constexpr Key Ext(unsigned char scan) { return {0, scan}; }

std::vector<Key> Chars(const std::string& s) {
    std::vector<Key> keys;
    for (char c : s) keys.push_back(Ch(c));
    return keys;
}

TEST_F(PlainLinesTest, AnAnswerIsEchoedPlainly) {
    const struct {
        const char* what;
        std::vector<Key> keys;
        const char* echo;    // what goes out after the prompt
        const char* answer;
    } cases[] = {
        {"typed", Chars("abc"), "abc", "abc"},
        {"Backspace", {Ch('a'), Ch('b'), Ch(8), Ch('c')}, "ab\b \bc", "ac"},
        {"Esc erases the line", {Ch('a'), Ch('b'), Ch(0x1B), Ch('z')}, "ab\b \b\b \bz", "z"},
        {"overwrite after Home: back over the rest, write it again",
         {Ch('a'), Ch('b'), Ch('c'), Ext(kScanHome), Ch('X')}, "abc\b \b\b \b\b \bXbc", "Xbc"},
        {"moves alone send nothing", {Ch('a'), Ext(kScanLeft), Ext(kScanRight), Ext(kScanEnd)}, "a", "a"},
        {"blanks typed at the end", {Ch('a'), Ch(' '), Ch(' ')}, "a  ", "a  "},
        {"Alt keys change nothing", {Ch('a'), Ext(0x2D), Ext(0x0E)}, "a", "a"},
        {"code page 437 as UTF-8", {Ch('J'), Ch('\x82')}, "J\xC3\xA9", "J\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        StartLine(5, "HANDLE:    ");
        EXPECT_EQ(sent, "HANDLE:    ") << "the prompt at the start of a line, its blanks included";
        Type(c.keys);
        EXPECT_EQ(EditedLine(), c.answer);
        EndLine();
        EXPECT_EQ(sent, std::string("HANDLE:    ") + c.echo + "\r\n");
    }
}

TEST_F(PlainLinesTest, ALongAnswerIsOneLine) {
    StartLine(5, "ADDRESS: ");
    Type(Chars(std::string(100, 'x')));
    EndLine();
    // Prompt and answer take 109 cells, so the model wraps onto a second row, but no line end goes
    // out at the wrap.
    EXPECT_EQ(sent, "ADDRESS: " + std::string(100, 'x') + "\r\n");
}

TEST_F(PlainLinesTest, AnAnswerFillingItsRowThenTheNextPromptBelow) {
    StartLine(5, "ADDRESS: ");
    Type(Chars(std::string(71, 'y')));  // to column 80
    EndLine();
    StartLine(6, "ADD2:    ");
    EXPECT_EQ(sent, "ADDRESS: " + std::string(71, 'y') + "\r\nADD2:    ");
}

// The banner as the sweep draws it, every character many times in changing
// colours: each line goes out once, character by character, as it appears.
TEST_F(PlainLinesTest, TheBannerGoesOutOnceAsLines) {
    onPause = [this](int) { Present(); };
    for (int page = 0; page < 2; ++page) {
        ClearScreen();
        DrawBanner();
        MoveCursor(5, 1);
        WriteText("NAME:    ");
        screen.cursorShown = true;
        Present();
        screen.cursorShown = false;
        MoveCursor(6, 1);
    }
    const std::string page =
        "sTRoBeLiTeS AppLAcTiON\r\nEMAiL ApP.TxT TO [VEXOR] iN VORN\r\nPRESDENT = MoRdeN7\r\nViCE PRESDENT = Orin\r\n"
        "NAME:    ";
    // The first page stops on its open NAME line; the line end between the pages closes that line
    // before the second page starts.
    EXPECT_EQ(sent, page + "\r\n" + page);
}

TEST_F(PlainLinesTest, TheEndWritesWhatIsLeftAndEndsTheLine) {
    MoveCursor(13, 20);
    WriteLine("Press any key to exit this dump!");
    MoveCursor(3, 1);
    WriteText("Thanx go to");
    // The cursor is on row 3, so row 13 is held back although it was written first. EndPlainLines
    // then sends it with its 19 leading blanks, and the empty rows between add no lines.
    Present();
    EXPECT_EQ(sent, "Thanx go to");
    std::string out;
    EndPlainLines(screen, shown, true, true, out);
    EXPECT_EQ(out, "\r\n" + std::string(19, ' ') + "Press any key to exit this dump!\r\n");
}

TEST_F(PlainLinesTest, AStopEndsTheOpenLineAndTheRunGoingOnWritesItAgain) {
    StartLine(5, "AGE:     ");
    Type(Chars("42"));
    std::string out;
    EndPlainLines(screen, shown, true, false, out);
    EXPECT_EQ(out, "\r\n");
    // The model has not changed since the stop, yet prompt and answer go out again in full,
    // because ending the line left them to be written afresh.
    EXPECT_EQ(Present(), "AGE:     42");
}

TEST_F(PlainLinesTest, BreakIsWrittenAfterTheTypedText) {
    StartLine(5, "PHONE:   ");
    Type(Chars("55"));
    screen.cursorShown = false;
    // Lands right behind the 55, where PlaceCursor last left the model's cursor.
    WriteText("*Break*");
    WriteLine("");
    WriteText("Press any key to return to system");
    Present();
    EXPECT_EQ(sent, "PHONE:   55*Break*\r\nPress any key to return to system");
}

TEST_F(PlainLinesTest, NoEscapeSequenceEver) {
    StartLine(5, "HANDLE:    ");
    Type({Ch('a'), Ext(kScanInsert), Ext(kScanHome), Ch('b'), Ext(kScanDelete), Ch('\t'), Ext(kScanCtrlEnd)});
    EndLine();
    // Only the absence of ESC is checked here; the echo of these keys is not pinned down.
    EXPECT_EQ(sent.find('\x1b'), std::string::npos);
}

}  // namespace
