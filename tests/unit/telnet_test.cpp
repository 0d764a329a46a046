// The telnet protocol as the program speaks it: the caller's byte streams
// to keys, answers and the window size and terminal type it tells, whole and
// split at every byte; what goes back with IAC doubled; the options offered
// and refused without ever answering in a loop; and the character set and
// colours chosen from the terminal type.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/link/telnet.h"

namespace {

// Taking ints lets values above 127 be listed without narrowing errors. Appending byte by byte
// keeps zeros, which a plain C string would stop at: Bytes({0, 80, 0, 25}) is four bytes long.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

std::string Cmd(unsigned char verb, unsigned char option) { return Bytes({kTelnetIac, verb, option}); }

// IAC SB option body IAC SE, with body's IAC bytes as they stand (doubled or not).
std::string Sub(unsigned char option, const std::string& body) {
    return Bytes({kTelnetIac, kTelnetSb, option}) + body + Bytes({kTelnetIac, kTelnetSe});
}

// The body starts with the IS byte, which marks the caller's answer; kTypeSend below is the
// matching request, with SEND in that place and no name.
std::string TypeIs(const std::string& name) { return Sub(kOptionTerminalType, Bytes({kTerminalTypeIs}) + name); }
const std::string kTypeSend = Sub(kOptionTerminalType, Bytes({kTerminalTypeSend}));
const std::string kIac = Bytes({kTelnetIac});

// Rows come first here, but the window size message carries the width first, so the bytes 0, 80,
// 0, 25 are Size{25, 80}. The defaulted comparison is what EXPECT_EQ uses on the optional sizes.
struct Size {
    int rows, columns;
    bool operator==(const Size&) const = default;
};

struct Case {
    const char* what;
    bool offered;                    // the program's offer went out first
    // Where a stream is cut matters: some cases split a pair such as CR NUL or IAC IAC between two
    // reads on purpose.
    std::vector<std::string> pieces; // what the caller sends, read by read
    std::string data;                // the keys
    // The offer itself is not part of this, even when offered is true; Decode keeps it in a string
    // of its own.
    std::string replies;             // the program's answers
    // Left empty, this and terminalType state that the stream must tell none, and the test fails
    // if one is reported.
    std::optional<Size> windowSize = {};
    std::optional<std::string> terminalType = {};
};

// A BBS terminal's answer to the offer: every option agreed, 80 x 25, TTYPE.
const std::string kAgreed = Cmd(kTelnetDo, kOptionEcho) + Cmd(kTelnetDo, kOptionSuppressGoAhead) +
                            Cmd(kTelnetDo, kOptionBinary) + Cmd(kTelnetWill, kOptionBinary) +
                            Cmd(kTelnetWill, kOptionWindowSize) + Sub(kOptionWindowSize, Bytes({0, 80, 0, 25})) +
                            Cmd(kTelnetWill, kOptionTerminalType);

// The entries copy kTypeSend, kIac and kAgreed when the list is built on the first call, so this
// must not be called before those constants are initialised.
const std::vector<Case>& Cases() {
    // Two entries worked through: the size bytes 0, 255, 255, 0, 50 lose the doubled IAC and
    // become 0, 255, 0, 50, so width 255 and height 50. The long terminal type loses its control
    // byte and its space, leaving ANSI and then 36 of the 50 x's, 40 characters in all. Literals
    // such as "a\xff" "b" are in two parts because a hex escape would otherwise take the b as
    // another digit.
    static const std::vector<Case> cases = {
        {"plain keys pass", true, {"abc\x1b[D"}, "abc\x1b[D", ""},
        {"IAC IAC is the data byte 0xFF", true, {"a" + kIac + kIac + "b"}, "a\xff" "b", ""},
        {"IAC IAC split across reads", true, {"a" + kIac, kIac + "b"}, "a\xff" "b", ""},
        {"CR NUL is one Enter", true, {std::string("x\r\0y", 4)}, "x\ry", ""},
        {"CR LF is one Enter", true, {"x\r\ny"}, "x\ry", ""},
        {"CR NUL split across reads", true, {"x\r", std::string("\0y", 2)}, "x\ry", ""},
        {"CR CR LF are two Enters", true, {"\r\r\n"}, "\r\r", ""},
        {"a NUL or LF alone stays", true, {std::string("\0\n", 2)}, std::string("\0\n", 2), ""},
        {"a command between CR and NUL", true, {"\r" + Cmd(kTelnetDo, kOptionEcho) + std::string("\0", 1)}, "\r", ""},
        {"the answers to the offer need no answer", true, {kAgreed}, "", kTypeSend, Size{25, 80}},
        {"the issue's DO SGA, DO ECHO: no Ctrl-C in the keys", true,
         {Cmd(kTelnetDo, kOptionSuppressGoAhead) + Cmd(kTelnetDo, kOptionEcho) + "k"}, "k", ""},
        {"a request for what is already so is not answered", true,
         {Cmd(kTelnetDo, kOptionEcho) + Cmd(kTelnetDo, kOptionEcho) + Cmd(kTelnetWill, kOptionBinary) +
          Cmd(kTelnetWill, kOptionBinary)},
         "", ""},
        {"the terminal type, asked for and told", true,
         {Cmd(kTelnetWill, kOptionTerminalType), TypeIs("ANSI")}, "", kTypeSend, std::nullopt, "ANSI"},
        {"a terminal type, then a key", true,
         {Cmd(kTelnetWill, kOptionTerminalType) + TypeIs("XTERM-256COLOR") + "q"}, "q", kTypeSend, std::nullopt,
         "XTERM-256COLOR"},
        {"only the first terminal type counts", true, {TypeIs("ANSI") + TypeIs("VT100")}, "", "", std::nullopt,
         "ANSI"},
        {"a terminal type keeps printable ASCII, at most 40 characters", true,
         {TypeIs("AN\x01SI " + std::string(50, 'x'))}, "", "", std::nullopt, "ANSI" + std::string(36, 'x')},
        {"a window size with 255 in it, IAC doubled", true,
         {Sub(kOptionWindowSize, Bytes({0, 255, 255, 0, 50}))}, "", "", Size{50, 255}},
        {"the last window size told counts", true,
         {Sub(kOptionWindowSize, Bytes({0, 80, 0, 24})), Sub(kOptionWindowSize, Bytes({0, 132, 0, 43}))}, "", "",
         Size{43, 132}},
        {"a window size of the wrong length is ignored", true, {Sub(kOptionWindowSize, Bytes({0, 80, 0}))}, "", ""},
        {"unknown options are refused", true,
         {Cmd(kTelnetWill, 34) + Cmd(kTelnetDo, 5) + Cmd(kTelnetDo, kOptionWindowSize)},
         "", Cmd(kTelnetDont, 34) + Cmd(kTelnetWont, 5) + Cmd(kTelnetWont, kOptionWindowSize)},
        {"the caller may not echo", true, {Cmd(kTelnetWill, kOptionEcho)}, "", Cmd(kTelnetDont, kOptionEcho)},
        {"turning off what is off needs no answer", true, {Cmd(kTelnetWont, 34) + Cmd(kTelnetDont, 5)}, "", ""},
        {"a refusal of the offer needs no answer", true,
         {Cmd(kTelnetDont, kOptionEcho) + Cmd(kTelnetWont, kOptionTerminalType)}, "", ""},
        {"an option turned off after it was on is acknowledged", true,
         {Cmd(kTelnetDo, kOptionEcho) + Cmd(kTelnetDont, kOptionEcho) + Cmd(kTelnetWill, kOptionWindowSize) +
          Cmd(kTelnetWont, kOptionWindowSize)},
         "", Cmd(kTelnetWont, kOptionEcho) + Cmd(kTelnetDont, kOptionWindowSize)},
        {"without the offer, requests are agreed to once", false,
         {Cmd(kTelnetDo, kOptionEcho) + Cmd(kTelnetWill, kOptionTerminalType) + Cmd(kTelnetDo, kOptionEcho)}, "",
         Cmd(kTelnetWill, kOptionEcho) + Cmd(kTelnetDo, kOptionTerminalType) + kTypeSend},
        {"other commands are taken out", true, {"a" + Bytes({kTelnetIac, kTelnetNop, kTelnetIac, 249, kTelnetIac, 246, kTelnetIac, 242}) + "b"}, "ab", ""},
        {"a stray SE is taken out", true, {"a" + Bytes({kTelnetIac, kTelnetSe}) + "b"}, "ab", ""},
        {"interrupt process is Ctrl-C", true, {"a" + Bytes({kTelnetIac, kTelnetIp})}, "a\x03", ""},
        {"an unknown subnegotiation is taken out", true,
         {"a" + Sub(39, Bytes({0, 3, 'U', 'S', 'E', 'R', 255, 255})) + "b"}, "ab", ""},
        {"an overlong subnegotiation is ignored, the keys after it kept", true,
         {TypeIs(std::string(100, 'A')) + "k"}, "k", ""},
        {"a subnegotiation cut short by a command", true,
         {Bytes({kTelnetIac, kTelnetSb, kOptionTerminalType, kTerminalTypeIs, 'A'}) + Cmd(kTelnetWill, 34) + "k"}, "k",
         Cmd(kTelnetDont, 34)},
    };
    return cases;
}

struct Decoded {
    std::string data, replies;
    std::optional<Size> windowSize;
    std::optional<std::string> terminalType;
};

// Runs one stream through a fresh state and gathers what all its pieces gave. The pieces are
// passed apart from the case so that the same case can be cut up differently; of c only offered is
// read.
Decoded Decode(const Case& c, const std::vector<std::string>& pieces) {
    TelnetState t;
    std::string offer;
    // The offer text is dropped, but making it changes the state: a DO ECHO afterwards is an
    // answer and gets no reply, while without the offer it is a request and gets WILL ECHO.
    if (c.offered) OfferTelnetOptions(t, offer);
    Decoded d;
    for (const std::string& piece : pieces) {
        // A new result for each piece, so that its flags and text belong to that piece alone; what
        // must outlast a cut, such as half a command, stays in t.
        TelnetInput in;
        DecodeTelnet(t, reinterpret_cast<const unsigned char*>(piece.data()), piece.size(), in);
        d.data += in.data;
        d.replies += in.replies;
        // The flag only says that a size arrived in this piece; the numbers are read from the
        // state. A later piece overwrites an earlier one, so the last size told remains.
        if (in.windowSizeTold) d.windowSize = Size{t.windowRows, t.windowColumns};
        if (in.terminalTypeTold) d.terminalType = t.terminalType;
    }
    // The lasting flags in the state must agree with the events seen on the way. These are EXPECTs
    // because a fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(t.windowSizeKnown, d.windowSize.has_value());
    EXPECT_EQ(t.terminalTypeKnown, d.terminalType.has_value());
    return d;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Failures then show the case's description instead of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class TelnetDecodeTest : public testing::TestWithParam<Case> {};

TEST_P(TelnetDecodeTest, KeysAnswersAndEvents) {
    const Case& c = GetParam();
    std::string whole;
    for (const std::string& piece : c.pieces) whole += piece;
    std::vector<std::string> oneByOne;
    // The count-and-character constructor keeps a NUL as a one-byte piece. The reads "x\r" and
    // "\0y" thus become four pieces.
    for (char b : whole) oneByOne.push_back(std::string(1, b));
    // Both pairs deduce const char* for the label, so they have one type and fit in one list
    // although the labels differ in length.
    for (const auto& [how, pieces] : {std::pair{"as read", c.pieces}, std::pair{"byte by byte", oneByOne}}) {
        SCOPED_TRACE(how);
        // Each way of cutting starts from its own state, and both must give the same keys and the
        // same replies in the same order.
        Decoded d = Decode(c, pieces);
        EXPECT_EQ(d.data, c.data);
        EXPECT_EQ(d.replies, c.replies);
        EXPECT_EQ(d.windowSize, c.windowSize);
        EXPECT_EQ(d.terminalType, c.terminalType);
    }
}

// The tests are numbered by position in the list, so a case inserted in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Streams, TelnetDecodeTest, testing::ValuesIn(Cases()));

TEST(TelnetOffer, OffersEchoSuppressGoAheadBinaryAndAsksForSizeAndType) {
    TelnetState t;
    std::string offer;
    OfferTelnetOptions(t, offer);
    // The order of the six commands is checked too. WILL is for what the program does itself, DO
    // for what it asks of the caller; binary appears twice because each direction is agreed
    // separately.
    EXPECT_EQ(offer, Cmd(kTelnetWill, kOptionEcho) + Cmd(kTelnetWill, kOptionSuppressGoAhead) +
                         Cmd(kTelnetWill, kOptionBinary) + Cmd(kTelnetDo, kOptionBinary) +
                         Cmd(kTelnetDo, kOptionWindowSize) + Cmd(kTelnetDo, kOptionTerminalType));
}

// The first screen waits for the terminal type and the window size, until
// they are told or refused.
TEST(TelnetOffer, AnswersAwaitedUntilToldOrRefused) {
    struct Step {
        std::string bytes;
        bool awaited;
    };
    // Agreeing is not yet telling. In the first run kAgreed brings the size but only a WILL for
    // the type, so the wait goes on until the name arrives; in the third the type is refused and
    // the agreed size is still due.
    const std::vector<std::vector<Step>> runs = {
        {{"", true}, {kAgreed, true}, {TypeIs("ANSI"), false}},
        {{Cmd(kTelnetWont, kOptionTerminalType), true}, {Cmd(kTelnetWont, kOptionWindowSize), false}},
        {{Cmd(kTelnetWill, kOptionWindowSize) + Cmd(kTelnetWont, kOptionTerminalType), true},
         {Sub(kOptionWindowSize, Bytes({0, 80, 0, 25})), false}},
    };
    for (const auto& run : runs) {
        // One state serves a whole run, since each step's expectation depends on what the earlier
        // steps told or refused.
        TelnetState t;
        std::string offer;
        OfferTelnetOptions(t, offer);
        for (const Step& step : run) {
            TelnetInput in;
            DecodeTelnet(t, reinterpret_cast<const unsigned char*>(step.bytes.data()), step.bytes.size(), in);
            EXPECT_EQ(TelnetAnswersAwaited(t), step.awaited) << testing::PrintToString(step.bytes);
        }
    }
}

// Two sides that both offer everything and answer each other settle at once.
TEST(TelnetOffer, TwoSidesNeverKeepEachOtherAnswering) {
    TelnetState a, b;
    std::string toB, toA;
    OfferTelnetOptions(a, toB);
    OfferTelnetOptions(b, toA);
    int rounds = 0;
    // The limit of 10 makes two sides that keep answering fail the check below instead of hanging
    // the test.
    while ((!toA.empty() || !toB.empty()) && rounds < 10) {
        TelnetInput inA, inB;
        DecodeTelnet(a, reinterpret_cast<const unsigned char*>(toA.data()), toA.size(), inA);
        DecodeTelnet(b, reinterpret_cast<const unsigned char*>(toB.data()), toB.size(), inB);
        // Both sides have read their input by now. Replacing either string earlier would lose
        // bytes the other side had not yet seen.
        toB = inA.replies;
        toA = inB.replies;
        ++rounds;
    }
    // The first round delivers the offers, which leaves at most two rounds for delivering answers.
    EXPECT_LE(rounds, 3) << "still answering: " << testing::PrintToString(toA + toB);
}

TEST(TelnetEncode, DoublesIacAndSendsCrAsCrNulUnlessBinary) {
    struct EncodeCase {
        bool binary;
        std::string text, sent;
    };
    // IAC is doubled in both modes; only the CR handling differs. Without binary, a CR gets a NUL
    // unless LF follows, also at the very end of the text. Expected strings with a NUL inside give
    // their length, or they would end at it.
    const EncodeCase cases[] = {
        {true, "a\xff" "b", "a\xff\xff" "b"},
        {true, "\r\x1b[5C", "\r\x1b[5C"},
        {false, "\xff", "\xff\xff"},
        {false, "\r\x1b[5C", std::string("\r\0\x1b[5C", 6)},
        {false, "x\r", std::string("x\r\0", 3)},
        {false, "\r\n", "\r\n"},
        {false, "\n\n", "\n\n"},
    };
    for (const EncodeCase& c : cases) {
        TelnetState t;
        // Turns on the program's own sending direction directly, without a negotiation.
        if (c.binary) t.ours[kOptionBinary] = OptionState::On;
        // Text already in the buffer shows that the encoder appends and does not overwrite.
        std::string out = "before";
        EncodeTelnet(t, c.text, out);
        EXPECT_EQ(out, "before" + c.sent) << testing::PrintToString(c.text) << (c.binary ? " binary" : "");
    }
}

TEST(CallerTerminal, CharacterSetKeysAndColoursFollowTheReportedType) {
    struct KindCase {
        std::optional<std::string> type;  // none: the caller reported nothing
        bool utf8;
        ColourDepth depth;
        bool bbsKeys;
        bool linuxCursorShape = false;
    };
    // Reporting nothing gives the same result as ANSI. A suffix changes one property by itself:
    // ANSI-256COLOR differs from ANSI only in depth, ANSI-UTF8 only in the character set, and both
    // keep the BBS keys.
    const KindCase cases[] = {
        {std::nullopt, false, ColourDepth::Ansi16, true},
        {"ANSI", false, ColourDepth::Ansi16, true},
        {"ansi-bbs", false, ColourDepth::Ansi16, true},
        {"PC-ANSI", false, ColourDepth::Ansi16, true},
        {"PCANSI", false, ColourDepth::Ansi16, true},
        {"SyncTERM", false, ColourDepth::Ansi16, true},
        {"CTerm", false, ColourDepth::Ansi16, true},
        {"SCOANSI", false, ColourDepth::Ansi16, true},
        {"IBM437", false, ColourDepth::Ansi16, true},
        {"ANSI-256COLOR", false, ColourDepth::Ansi256, true},
        {"ANSI-UTF8", true, ColourDepth::Ansi16, true},
        {"XTERM", true, ColourDepth::Ansi16, false},
        {"XTERM-256COLOR", true, ColourDepth::Ansi256, false},
        {"xterm-direct", true, ColourDepth::TrueColour, false},
        {"xterm-truecolor", true, ColourDepth::TrueColour, false},
        {"SCREEN", true, ColourDepth::Ansi16, false},
        {"VT100", true, ColourDepth::Ansi16, false},
        {"LINUX", true, ColourDepth::Ansi16, false, true},
    };
    for (const KindCase& c : cases) {
        TelnetState t;
        if (c.type) {
            std::string told = TypeIs(*c.type);
            TelnetInput in;
            // The name goes in through the decoder, so the state is filled as a caller's message
            // would fill it; with no type the state stays fresh.
            DecodeTelnet(t, reinterpret_cast<const unsigned char*>(told.data()), told.size(), in);
        }
        CallerTerminal kind = CallerTerminalOf(t);
        SCOPED_TRACE(c.type.value_or("(none)"));
        EXPECT_EQ(kind.utf8, c.utf8);
        EXPECT_EQ(kind.depth, c.depth);
        EXPECT_EQ(kind.bbsKeys, c.bbsKeys);
        EXPECT_EQ(kind.linuxCursorShape, c.linuxCursorShape);
    }
}

}  // namespace
