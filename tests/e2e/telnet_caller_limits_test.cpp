// Telnet callers that stop sending, stop reading or flood: a caller that
// sends its answers and closes its sending side gets its record (the keys
// received are taken before the end of the input counts as a hang-up); one
// that also stops reading no longer holds the run up; a flood of keys far
// beyond the type-ahead loses none of them; and the program's side of a TCP
// connection probes a caller that falls silent (keepalive).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "e2e_support.h"
#include "telnet_caller.h"

namespace {

const CallerKind kBbsTerminal = {"BbsTerminal", true, true, "ANSI", true};
const std::string kEnter("\r\0", 2);

struct HalfCloseCase {
    const char* name;
    std::string keys;  // typed at the first question, then the caller's sending side is shut
    ExitStatus status;
    std::string added;  // what APP.TXT gains
};

const HalfCloseCase kHalfCloses[] = {
    // The answers are taken, the record committed, and the closing screen
    // then waits for a key that cannot come: a hang-up.
    {"AllAnswers", kTypedAhead, KilledBy(SIGHUP), kTypedAheadRecord},
    {"AllAnswersAndAKey", kTypedAhead + "x", ExitedWith(0), kTypedAheadRecord},
    {"ThreeAnswers", "h\rn\ra\r", KilledBy(SIGHUP), ""},
};

void PrintTo(const HalfCloseCase& c, std::ostream* os) { *os << c.name; }

class TelnetHalfCloseTest : public testing::TestWithParam<HalfCloseCase> {};

TEST_P(TelnetHalfCloseTest, KeysReceivedAreTakenBeforeTheEnd) {
    const HalfCloseCase& c = GetParam();
    TempDir dir;
    WriteFileBytes(dir.file("APP.TXT"), kEarlierRecord);
    TelnetListener listener(dir.path());
    TelnetCaller caller(listener.Port(), kBbsTerminal);
    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << caller.Screen().Dump();
    caller.Send(c.keys);
    caller.HalfClose();
    EXPECT_TRUE(caller.WaitClosed()) << caller.Screen().Dump();
    std::optional<ExitStatus> status = listener.Log().WaitEnded();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), kEarlierRecord + c.added);
}

INSTANTIATE_TEST_SUITE_P(Callers, TelnetHalfCloseTest, testing::ValuesIn(kHalfCloses),
                         [](const testing::TestParamInfo<HalfCloseCase>& info) { return info.param.name; });

// A caller at the closing screen that stops reading, so that the program
// waits for the link, and then shuts its sending side: it will neither type
// nor read again, and the run ends as a hang-up within seconds, with the
// record kept.
TEST(TelnetStoppedCaller, ThatStopsReadingAndSendingEndsTheRun) {
    TempDir dir;
    TelnetListener listener(dir.path(), {"--send-buffer", "2048"});
    CallerKind kind = kBbsTerminal;
    kind.receiveBuffer = 4096;
    TelnetCaller caller(listener.Port(), kind);
    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << caller.Screen().Dump();
    caller.Send(kTypedAhead);
    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return v.HasText(13, 20, kClosingPrompt); }))
        << caller.Screen().Dump();
    ASSERT_TRUE(caller.WaitLinkFull()) << "the closing screen fills the link";
    // The client's side is full; the program's own send buffer (a few
    // kilobytes) takes the closing screen's 2.7 kB/s a little longer, and
    // then the program waits to write.
    usleep(4000 * 1000);
    caller.HalfClose();
    std::optional<ExitStatus> status = listener.Log().WaitEnded(20000);
    ASSERT_TRUE(status.has_value()) << "the run still waits for a caller that is gone";
    EXPECT_EQ(*status, KilledBy(SIGHUP));
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), kTypedAheadRecord);
}

// Half a megabyte of keys at the first question, in one go with the Enter
// and the other answers behind it: the line keeps the first 255 and beeps at
// the rest, and every key after the flood answers its question.
TEST(TelnetFlood, LosesNoKeyBeyondTheTypeAhead) {
    TempDir dir;
    TelnetListener listener(dir.path());
    TelnetCaller caller(listener.Port(), kBbsTerminal);
    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << caller.Screen().Dump();
    std::string flood;
    for (int i = 0; i < 512 * 1024; ++i) flood += static_cast<char>('a' + i % 26);
    caller.Send(flood + "\rn\ra\rp\rad\rad2\rg\rpos\r");
    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return v.HasText(13, 20, kClosingPrompt); }, 120000))
        << caller.Screen().Dump();
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), RecordOf({flood.substr(0, 255), "n", "a", "p", "ad", "ad2", "g", "pos"}));
    EXPECT_GE(caller.Screen().bells, static_cast<int>(flood.size()) - 255);
    caller.Send("x");
    EXPECT_TRUE(caller.WaitClosed());
    std::optional<ExitStatus> status = listener.Log().WaitEnded();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ExitedWith(0));
}

// What ss tells of the program's side of the connection: the keepalive
// timer, once nothing sent waits for its acknowledgement (ss then shows the
// retransmission timer instead).
TEST(TelnetConnection, ProbesACallerThatFallsSilent) {
    if (access("/usr/bin/ss", X_OK) != 0 && access("/bin/ss", X_OK) != 0) GTEST_SKIP() << "no ss (iproute2)";
    TempDir dir;
    TelnetListener listener(dir.path());
    TelnetCaller caller(listener.Port(), kBbsTerminal);
    ASSERT_TRUE(caller.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << caller.Screen().Dump();
    std::string command = "ss -tnoH state established '( sport = :" + std::to_string(listener.Port()) + " )'";
    std::string shown;
    for (int tries = 0; tries < 40 && shown.find("timer:(keepalive,") == std::string::npos; ++tries) {
        caller.Pump(50);
        shown.clear();
        if (FILE* ss = popen(command.c_str(), "r")) {
            char buffer[512];
            while (fgets(buffer, sizeof buffer, ss) != nullptr) shown += buffer;
            pclose(ss);
        }
    }
    EXPECT_NE(shown.find("timer:(keepalive,"), std::string::npos) << shown;
}

}  // namespace
