// A paste far longer than the type-ahead holds: what does not fit waits in
// the terminal until the line input has taken keys, so no key is lost; the
// line keeps its first 255 characters and the Enter at the end answers the
// question.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"

namespace {

using LongPaste = RunInFreshDirectory;

TEST_F(LongPaste, KeepsItsEnter) {
    ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 0); })) << session.Screen().Dump();
    std::string paste;
    for (int i = 0; i < 70000; ++i) paste += static_cast<char>('a' + i % 26);
    session.Send(paste + "\r");
    ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return AwaitsAnswer(v, 1); })) << session.Screen().Dump();
    // The answer is the paste's first 255 characters: the rest beeped.
    session.Send("\x03");
    ASSERT_TRUE(session.WaitFor([](const VtScreen& v) { return v.HasText(6, 1, kReturnPrompt); }))
        << session.Screen().Dump();
    EXPECT_GE(session.Screen().bells, 70000 - 255);
    ASSERT_TRUE(PressKeyUntilEnd(session, "\r").has_value());
    EXPECT_EQ(ReadFileBytes(dir.file("APP.TXT")), "") << "a break writes no record";
}

}  // namespace
