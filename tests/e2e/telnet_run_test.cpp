// Whole runs served to telnet callers over the loopback, by the tests' own
// listener: a BBS terminal (raw code page 437), an xterm (UTF-8, 256
// colours), a raw client that answers nothing, and one that refuses every
// option. Every screen is checked on the VT interpreter, and APP.TXT byte
// for byte.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"
#include "telnet_caller.h"

namespace {

struct TelnetRunCase {
    CallerKind kind;
    std::string enter;      // what its Enter sends
    const char* del;        // its Del key
    const char* backspace;  // its Backspace key
    bool typesSlowly;       // the first answer goes one byte a write
};

const TelnetRunCase kCases[] = {
    {{"BbsTerminal", true, true, "ANSI", true}, std::string("\r\0", 2), "\x7f", "\x08", true},
    {{"Xterm", true, true, "XTERM-256COLOR", false}, "\r\n", "\x1b[3~", "\x7f", false},
    {{"RawClient", false, false, "", true}, "\n", "\x7f", "\x08", false},
    {{"RefusingClient", true, false, "", true}, std::string("\r\0", 2), "\x7f", "\x08", false},
};

// The answers as stored (code page 437) and the keys that make them, with
// {del} and {bs} standing for the caller's Del and Backspace keys.
struct Answer {
    std::string stored;
    std::string keys;
};

const Answer kAnswers[8] = {
    {"Zero Cool", "Zero Cool"},
    {"Jos\x82 M\x81ller", "Jos\x82 M\x81ller"},
    {"18", "81\x1b[D\x1b[D{del}\x1b[F" "8"},  // Left, Left, Del, End
    {"555-0199", "555-0199x{bs}"},
    {"1 Main St \xF0\xFF", "1 Main St \xF0\xFF"},  // 0xFF, the CP437 blank, is IAC on the wire
    {"Apt 2", "Apt 2"},
    {"none", "none"},
    {"CODER", "CODER"},
};

// The keys as the caller's terminal sends them: its own Del and Backspace,
// code page 437 characters as UTF-8 from a UTF-8 terminal.
std::string KeysFor(const TelnetRunCase& c, const std::string& keys) {
    std::string out;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys.compare(i, 5, "{del}") == 0) {
            out += c.del;
            i += 4;
        } else if (keys.compare(i, 4, "{bs}") == 0) {
            out += c.backspace;
            i += 3;
        } else if (static_cast<unsigned char>(keys[i]) >= 0x80 && !c.kind.cp437) {
            out += Cp437ToUtf8(keys.substr(i, 1));
        } else {
            out += keys[i];
        }
    }
    return out;
}

int PromptLength(int q) { return static_cast<int>(std::string_view(kQuestionScreens[q].prompt).size()); }

void PrintTo(const TelnetRunCase& c, std::ostream* os) { *os << c.kind.name; }

class TelnetRunTest : public testing::TestWithParam<TelnetRunCase> {};

TEST_P(TelnetRunTest, AllScreensRecordAndClosingScreen) {
    const TelnetRunCase& c = GetParam();
    TempDir dir;
    TelnetListener listener(dir.path());
    TelnetCaller caller(listener.Port(), c.kind);
    VtScreen& s = caller.Screen();

    std::string stored[8];
    for (int q = 0; q < 8; ++q) {
        SCOPED_TRACE("question " + std::to_string(q + 1));
        const QuestionScreen& screen = kQuestionScreens[q];
        stored[q] = kAnswers[q].stored;
        ASSERT_TRUE(caller.WaitFor([q](const VtScreen& v) { return AwaitsAnswer(v, q); })) << s.Dump();
        for (int i = 0; i < 4; ++i) EXPECT_EQ(s.RowText(i + 1), kBannerLines[i]) << s.Dump();
        if (q == 7) {
            EXPECT_EQ(s.RowText(5), kRoleList);
        }

        std::string keys = KeysFor(c, kAnswers[q].keys);
        if (q == 0 && c.typesSlowly)
            caller.SendSlowly(keys);
        else
            caller.Send(keys);
        std::string echo = Cp437ToUtf8(stored[q]);
        int typed = static_cast<int>(stored[q].size());
        ASSERT_TRUE(caller.WaitFor([&](const VtScreen& v) {
            return AwaitsAnswer(v, q, typed) && ShowsFlowing(v, screen.row, PromptLength(q) + 1, echo);
        })) << s.Dump();
        caller.Send(c.enter);
    }

    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return v.HasText(13, 20, kClosingPrompt); })) << s.Dump();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(s.HasText(i + 1, 1, kClosingLines[i])) << s.Dump();
    // The key wait shows the cursor below the prompt, in the terminal's own
    // colours: a caller dropped here gets their shell as it was.
    EXPECT_TRUE(s.cursorVisible && s.cursorRow == 14 && s.cursorColumn == 1)
        << s.cursorRow << "," << s.cursorColumn;
    EXPECT_TRUE(s.colour == -1 && !s.blackBackground && !s.blink);
    std::string record = RecordOf(stored);
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), record) << "committed before the closing screen";

    caller.Send("x");
    EXPECT_TRUE(caller.WaitClosed()) << "the program must end and close the connection";
    std::optional<ExitStatus> status = listener.Log().WaitEnded();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ExitedWith(0));
    EXPECT_TRUE(s.Blank()) << s.Dump();
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), record);
    EXPECT_EQ(s.errors, std::vector<std::string>{}) << "unexpected output";
    EXPECT_TRUE(s.cursorVisible && s.autowrap && s.colour == -1) << "the caller's terminal is put back";

    // The character set and colours the terminal type asked for.
    const std::string& data = caller.Data();
    if (c.kind.cp437) {
        EXPECT_NE(data.find("Jos\x82"), std::string::npos) << "raw code page 437 expected";
        EXPECT_EQ(data.find("\xC3\xA9"), std::string::npos) << "no UTF-8 for a code page 437 terminal";
    } else {
        EXPECT_NE(data.find("Jos\xC3\xA9"), std::string::npos) << "UTF-8 expected";
        EXPECT_NE(data.find("38;5;"), std::string::npos) << "256 colours expected";
    }
    EXPECT_EQ(data.find("38;2;"), std::string::npos);
    // In BINARY a CR goes alone; outside it, as CR NUL.
    bool binary = c.kind.negotiates && c.kind.agrees;
    EXPECT_EQ(caller.BareCrs() > 0, binary) << caller.BareCrs() << " CRs alone";
    RecordProperty("first_frame_ms", std::to_string(caller.FirstDataMs() - caller.ConnectedMs()));
}

INSTANTIATE_TEST_SUITE_P(Callers, TelnetRunTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TelnetRunCase>& info) { return info.param.kind.name; });

}  // namespace
