// The line editor end to end: keys as a terminal sends them (escape
// sequences, UTF-8, Backspace as DEL) typed into the first question, the line
// the screen then shows, and Ctrl-C ending the run with "*Break*" right
// after the typed text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

// xterm's keys.
constexpr const char* kLeft = "\x1b[D";
constexpr const char* kRight = "\x1b[C";
constexpr const char* kHome = "\x1b[H";
constexpr const char* kEnd = "\x1b[F";
constexpr const char* kIns = "\x1b[2~";
constexpr const char* kDel = "\x1b[3~";
constexpr const char* kCtrlLeft = "\x1b[1;5D";
constexpr const char* kCtrlEnd = "\x1b[1;5F";
constexpr const char* kF1 = "\x1bOP";
constexpr const char* kBackspace = "\x7f";

struct Chunk {
    std::string keys;
    // What the line shows once the chunk is taken; a lone Esc is only known
    // for one after a pause, so what follows it waits for this.
    std::optional<std::string> shows;
    int pauseMs = 0;  // how long to wait before the next chunk
};

struct EditorCase {
    const char* name;
    std::vector<Chunk> chunks;
    std::string line;  // what the line finally shows (UTF-8)
    int cursor;        // the cursor's place in it
    bool insertMode;
    bool beeps;
};

std::string Cat(std::initializer_list<std::string> parts) {
    std::string s;
    for (const std::string& p : parts) s += p;
    return s;
}

const EditorCase kCases[] = {
    {"OverwriteAtTheStart", {{Cat({"abcdef", kHome, "XY"}), {}}}, "XYcdef", 2, false, false},
    {"InsertToggled", {{Cat({"abcdef", kHome, kIns, "XY"}), {}}}, "XYabcdef", 2, true, false},
    {"InsertEndsOnMove", {{Cat({"abc", kLeft, kIns, "X", kLeft, "Y"}), {}}}, "abYc", 3, false, false},
    {"BackspaceAndDelete", {{Cat({"abcdef", kLeft, kLeft, kBackspace, kDel}), {}}}, "abcf", 3, false, false},
    {"BackspaceAsCtrlH", {{Cat({"abc", "\x08", "\x08", "Z"}), {}}}, "aZ", 2, false, false},
    {"CtrlEndCutsTheRest", {{Cat({"hello world", kCtrlLeft, kCtrlEnd}), {}}}, "hello ", 6, false, false},
    {"WordsLeftThenOverwrite", {{Cat({"one two three", kCtrlLeft, kCtrlLeft, "X"}), {}}}, "one Xwo three", 5, false, false},
    {"TabAndRightAtTheEnd", {{Cat({"ab\tc", kRight}), {}}}, "ab      c ", 10, false, false},
    {"EscErasesTheLine", {{"garbage", "garbage"}, {"\x1b", ""}, {"ok", {}}}, "ok", 2, false, false},
    // Esc and a key in one write is how terminals send Alt and that key: a
    // key without a character, which beeps and changes nothing.
    {"AltKeysChangeNothing", {{"99", "99"}, {"\x1b" "x" "\x1b\x7f" "\x1b" "1", "99"}, {"z", {}}}, "99z", 3, false, true},
    // Esc pressed and then a key soon after, in a write of its own.
    {"EscThenAKeySoonAfter", {{"99", "99"}, {"\x1b", {}, 40}, {"18", {}}}, "18", 2, false, false},
    // Clicks and wheel turns of a mouse mode an earlier program left on.
    {"MouseReportsTypeNothing",
     {{Cat({"ab", "\x1b[M >*", "\x1b[M#>*", "\x1b[M`!!", "\x1b[<0;12;5M\x1b[<0;12;5m", "cd"}), {}}}, "abcd", 4, false,
     false},
    {"HouseIsACharacter", {{"S(\xE2\x8C\x82P48g", {}}}, "S(\xE2\x8C\x82P48g", 7, false, false},
    {"Utf8AndARefusedCharacter", {{"\xC3\xA9\xE2\x82\xAC\xE2\x89\xA1", {}}}, "\xC3\xA9\xE2\x89\xA1", 2, false, true},
    {"FunctionAndUnknownKeysTypeNothing", {{Cat({"a", kF1, "\x1b[99~", "\x1b[1;2Q", "b"}), {}}}, "ab", 2, false, false},
    {"EndAndHome", {{Cat({"xyz", kHome, kEnd, "!"}), {}}}, "xyz!", 4, false, false},
    {"LimitOf255", {{std::string(300, 'a'), {}}}, std::string(255, 'a'), 255, false, true},
};

void PrintTo(const EditorCase& c, std::ostream* os) { *os << c.name; }

class LineEditorTest : public ::testing::TestWithParam<EditorCase> {};

TEST_P(LineEditorTest, KeysEditTheLineThenCtrlCBreaks) {
    const EditorCase& c = GetParam();
    TempDir dir;
    SessionOptions options;
    options.directory = dir.path();
    PtySession session(options);
    VtScreen& s = session.Screen();
    const int start = 12;  // the column after "HANDLE:    "

    ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << s.Dump();
    int bellsBefore = s.bells;
    for (const Chunk& chunk : c.chunks) {
        session.Send(chunk.keys);
        if (chunk.shows) {
            const std::string& want = *chunk.shows;
            const int cells = static_cast<int>(CodePointsOf(want).size());
            ASSERT_TRUE(session.WaitFor([&](const VtScreen& v) {
                return AwaitsAnswer(v, 0, cells) && ShowsFlowing(v, 5, start, want) &&
                       v.RowText(5 + (11 + cells) / 80).size() <= static_cast<size_t>((11 + cells) % 80);
            })) << s.Dump();
        }
        if (chunk.pauseMs > 0) usleep(static_cast<useconds_t>(chunk.pauseMs) * 1000);
    }
    // The line is known to be done when nothing else stands after it (a
    // frame in the middle of the keys may show more), and a beep may come in
    // a later write than the line that is already full.
    const int lineCells = static_cast<int>(CodePointsOf(c.line).size());
    int end = 11 + lineCells;
    const std::string blanks(static_cast<size_t>(80 - end % 80), ' ');
    ASSERT_TRUE(session.WaitFor([&](const VtScreen& v) {
        return AwaitsAnswer(v, 0, c.cursor) && ShowsFlowing(v, 5, start, c.line) &&
               v.Text(5 + end / 80, end % 80 + 1, 80 - end % 80) == blanks && (!c.beeps || v.bells > bellsBefore);
    })) << s.Dump();
    // The cursor is a block in insert mode, an underline otherwise.
    EXPECT_EQ(s.cursorShape == 1 || s.cursorShape == 2, c.insertMode) << "cursor shape " << s.cursorShape;
    EXPECT_EQ(s.bells > bellsBefore, c.beeps);

    // Ctrl-C: "*Break*" right after the typed text, then the key prompt.
    session.Send("\x03");
    ASSERT_TRUE(session.WaitFor([&](const VtScreen& v) {
        return ShowsFlowing(v, 5, start + lineCells, "*Break*") && v.RowText(6 + (end + 7) / 80) == kReturnPrompt;
    })) << s.Dump();
    EXPECT_FALSE(session.WaitExit(300).has_value()) << "the program must wait for a key";
    std::optional<ExitStatus> status = PressKeyUntilEnd(session, " ");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ExitedWith(0));
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), "") << "a broken-off run writes no record";
    ExpectTerminalPutBack(session, true);
}

INSTANTIATE_TEST_SUITE_P(Scripts, LineEditorTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EditorCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A terminal whose character set is not UTF-8 types and is shown raw code
// page 437 bytes; the answer takes them as they are.
TEST(EightBitTerminal, TypesAndShowsCodePage437Bytes) {
    TempDir dir;
    SessionOptions options;
    options.directory = dir.path();
    options.environment = {"TERM=xterm", "LANG=C", "LC_ALL=C"};
    options.utf8 = false;
    PtySession session(options);
    VtScreen& s = session.Screen();
    ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << s.Dump();
    session.Send("\x82\xF0\xB0" "abc");
    ASSERT_TRUE(session.WaitFor([](const VtScreen& v) {
        return AwaitsAnswer(v, 0, 6) && v.HasText(5, 12, "\xC3\xA9\xE2\x89\xA1\xE2\x96\x91" "abc");  // é≡░abc
    })) << s.Dump();
    session.Send("\x03");
    ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return v.HasText(5, 18, "*Break*"); })) << s.Dump();
    std::optional<ExitStatus> status = PressKeyUntilEnd(session, "\r");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ExitedWith(0));
    ExpectTerminalPutBack(session, true);
}

}  // namespace
