// The record's bytes, where it goes in the file, and the message each
// system error gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fault_support.h"
#include "store/record_store.h"
#include "record/record_format.h"
#include "position_cases.h"

namespace {

// Compares what the store and record code return with literal expectations, mostly through
// value-parameterized tables in which one test body runs once per case. The record tests share
// helpers: Lines splits a record for comparison with the format's own tables, RoleLabel supplies
// the one label not spelled out here, and the function below joins the answers so that their total
// length can be checked. The write position test is the one that puts a real file on disk, in a
// temporary folder of its own. The lock owner table at the end checks parsing and formatting
// against each other. No test leaves state for another, so they can run in any order.
std::string EightAnswersTotal(const AnswerSet& a) {
    return a.handle + a.name + a.age + a.phone + a.address + a.address2 + a.groups + a.position;
}

// The label of the role line is the program's own choice: nine characters,
// a word, a colon and blanks. Taken from a record of empty answers.
std::string RoleLabel() {
    // With empty answers the ninth line holds nothing but its label, so the text between its two
    // line ends is the label itself.
    std::string record = FormatRecord(AnswerSet{});
    size_t line9 = 0;
    // Each pass steps over one CR LF, so after eight of them line9 is the offset where the ninth
    // line starts. This relies on the record having at least nine line ends.
    for (int i = 0; i < 8; ++i) line9 = record.find("\r\n", line9) + 2;
    return record.substr(line9, record.find("\r\n", line9) - line9);
}

// A record's lines without their CR LF; a last piece without one is kept.
std::vector<std::string> Lines(const std::string& record) {
    std::vector<std::string> lines;
    size_t at = 0;
    // A record that ends in CR LF leaves at equal to its size, so no empty last piece is added.
    // For example "a\r\nb" gives "a" and "b", and "a\r\n" gives only "a".
    for (size_t end; (end = record.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(record.substr(at, end - at));
    if (at < record.size()) lines.push_back(record.substr(at));
    return lines;
}

// The byte-for-byte test takes this label from the program's own output and so cannot notice a
// malformed one; the label's form is checked here instead.
TEST(RecordBytes, RoleLabelIsAWordAColonAndBlanksToNineCharacters) {
    std::string label = RoleLabel();
    ASSERT_EQ(label.size(), 9u) << "\"" << label << "\"";
    size_t colon = label.find(':');
    ASSERT_NE(colon, std::string::npos);
    ASSERT_GT(colon, 0u);
    // The cast is needed because isalpha is undefined for negative values, which a plain char
    // above 127 can be.
    for (size_t i = 0; i < colon; ++i) EXPECT_TRUE(isalpha(static_cast<unsigned char>(label[i]))) << label;
    // Indexes run from 0 to 8, so a colon at 7 still leaves index 8 for a blank.
    EXPECT_LT(colon, 8u) << "at least one blank after the colon";
    for (size_t i = colon + 1; i < label.size(); ++i) EXPECT_EQ(label[i], ' ') << label;
}

// Pins the order of the lines, which is not the order of the assignments: the handle is set first
// but stands on the fourth line, after name and age.
TEST(RecordBytes, ExampleRecordByteForByte) {
    AnswerSet a;
    a.handle = "Zed";
    a.name = "Al Smith";
    a.age = "17";
    a.phone = "555-1234";
    a.address = "12 Elm St";
    a.address2 = "Springfield";
    a.groups = "none";
    a.position = "CODER";
    const std::string expected =
        "Give this app to [VEXOR] at vorn!\r\n"
        "Name:    Al Smith\r\n"
        "Age:     17\r\n"
        "Handle:  Zed\r\n"
        "Group:   none\r\n"
        "Address: 12 Elm St\r\n"
        "Add Ln2: Springfield\r\n"
        "Phone:   555-1234\r\n" +
        RoleLabel() + "CODER\r\n" + "\x2D\x3D\xF0\x4E\x45\x58\x54\x20\x41\x50\x50\xF0\x3D\x2D\x0D\x0A";
    EXPECT_EQ(FormatRecord(a), expected);
}

struct RecordCase {
    const char* name;
    AnswerSet answers;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// type. Failures then show the case name instead of a dump of the object.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordBytesTable : public ::testing::TestWithParam<RecordCase> {};

// Every record has the layout of the one above: the header, each labelled
// line with its answer exactly as given, the marker, each line ended by CR LF.
TEST_P(RecordBytesTable, TenLabelledLinesWithTheAnswersUnchanged) {
    const AnswerSet& a = GetParam().answers;
    std::string record = FormatRecord(a);
    // The fixed part is 139 bytes: the header's 33 and its CR LF make 35, eight labels of 9 with
    // their line ends make 88, and the marker with its line end makes 16.
    EXPECT_EQ(record.size(), 139 + EightAnswersTotal(a).size());
    // Lines also accepts a last piece without a line end, so the final CR LF has to be checked
    // separately.
    ASSERT_EQ(record.substr(record.size() - 2), "\r\n");
    std::vector<std::string> lines = Lines(record);
    // Stops the test on a wrong count, because the checks below index up to lines[9].
    ASSERT_EQ(lines.size(), 10u) << testing::PrintToString(record);
    EXPECT_EQ(lines[0], kRecordHeader);
    for (int i = 0; i < 8; ++i) {
        const RecordLine& line = kRecordLineFields[i];
        EXPECT_EQ(lines[static_cast<size_t>(i) + 1], std::string(line.label) + a.*line.answer) << "line " << i + 2;
    }
    EXPECT_EQ(lines[9], kRecordMarker);
}

std::string AllBytesAbove127() {
    std::string s;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop. The result is 128 bytes long.
    for (int b = 128; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

// No answer here may contain CR LF, since Lines would split it and the count of ten would fail.
// LongAnswers gives a record of 139 + 8 * 255 = 2179 bytes. Case names become part of the test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, RecordBytesTable,
    ::testing::Values(
        RecordCase{"AllEmpty", AnswerSet{}},
        RecordCase{"SomeEmpty", AnswerSet{"h", "", "18", "", "addr", "", "g", ""}},
        RecordCase{"BlanksKept", AnswerSet{"  lead", "trail  ", " ", "a  b", "\t tab", "x ", "  ", " y "}},
        RecordCase{"CommasAndQuotes",
                   AnswerSet{"\"Q\"", "Smith, Al", "'17'", "555,1234", "\"1, 2\"", "a\\b", "`x`", "CODER, HACKER"}},
        RecordCase{"BytesAbove127",
                   AnswerSet{"\x80\x81", "\xF0\xF0", "\xFF", AllBytesAbove127(), "\xE9t\xE9", "\xB0\xB1\xB2\xDB",
                             "\xC9\xCD\xBB", "\xA0"}},
        RecordCase{"LongAnswers",
                   AnswerSet{std::string(255, 'h'), std::string(255, 'n'), std::string(255, 'a'),
                             std::string(255, 'p'), std::string(255, 'd'), std::string(255, 'e'),
                             std::string(255, 'g'), std::string(255, 'r')}}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// ---- The write position ---------------------------------------------------

using faults::PositionCase;
using faults::WritePositionCases;

class WritePositionTable : public ::testing::TestWithParam<PositionCase> {};

TEST_P(WritePositionTable, FirstEofByteOfTheLast128OrTheEnd) {
    TempDir dir;
    std::string path = dir.file("APP.TXT");
    faults::WriteWholeFile(path, GetParam().content);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The size is passed in by the caller and must match the file just written. A mismatch here
    // does not end the test, so the descriptor is still closed.
    EXPECT_EQ(FindWritePosition(fd, static_cast<long long>(GetParam().content.size())),
              GetParam().position);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Files, WritePositionTable, ::testing::ValuesIn(WritePositionCases()),
                         [](const ::testing::TestParamInfo<PositionCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- The failure table's messages ------------------------------------------

struct MessageCase {
    int error;
    // The same error can give different messages at different steps: ENOSPC is "Too many files" at
    // Create but "Disk full" at Write and Close.
    FileStep step;
    const char* message;
};

// strerrorname_np is a GNU extension that returns null for an unknown number, so each case needs
// an errno value that the C library knows.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << strerrorname_np(c.error) << " at step " << static_cast<int>(c.step); }

class FileErrorMessageTable : public ::testing::TestWithParam<MessageCase> {};

TEST_P(FileErrorMessageTable, MessageOfTheFailureTable) {
    // Compares the characters, not the pointers.
    EXPECT_STREQ(FileErrorMessage(GetParam().error, GetParam().step), GetParam().message)
        << "errno " << GetParam().error << " (" << strerrorname_np(GetParam().error) << ") at step "
        << static_cast<int>(GetParam().step);
}

// Without a name generator these tests are numbered by their place in the list, so inserting a
// case renumbers those after it. The failure text therefore gives the errno name and the step.
INSTANTIATE_TEST_SUITE_P(
    Errors, FileErrorMessageTable,
    ::testing::Values(
        MessageCase{ENOMEM, FileStep::Open, "Out of memory"},
        MessageCase{ENOENT, FileStep::Open, "Path not found"},
        MessageCase{ENOENT, FileStep::Create, "Path not found"},
        MessageCase{ENOTDIR, FileStep::Open, "Path not found"},
        MessageCase{EMFILE, FileStep::Open, "Too many files"},
        MessageCase{ENFILE, FileStep::Open, "Too many files"},
        MessageCase{ENOSPC, FileStep::Create, "Too many files"},   // no room for a new directory entry
        MessageCase{EDQUOT, FileStep::Create, "Too many files"},
        MessageCase{EAGAIN, FileStep::Open, "Permission denied"},  // held locked by another program
        MessageCase{EAGAIN, FileStep::Read, "Permission denied"},
        MessageCase{EAGAIN, FileStep::Write, "Permission denied"},
        MessageCase{ETXTBSY, FileStep::Open, "Permission denied"},
        MessageCase{EROFS, FileStep::Create, "Permission denied"},  // write-protected medium
        MessageCase{EROFS, FileStep::Write, "Permission denied"},
        MessageCase{EROFS, FileStep::Close, "Permission denied"},
        MessageCase{EACCES, FileStep::Open, "Path/File access error"},
        MessageCase{EACCES, FileStep::Create, "Path/File access error"},
        MessageCase{EPERM, FileStep::Open, "Path/File access error"},
        MessageCase{EISDIR, FileStep::Open, "Path/File access error"},
        MessageCase{EBADF, FileStep::Write, "Path/File access error"},
        MessageCase{EINVAL, FileStep::Close, "Path/File access error"},
        MessageCase{ELOOP, FileStep::Open, "Path/File access error"},
        MessageCase{ENOSPC, FileStep::Write, "Disk full"},
        MessageCase{EDQUOT, FileStep::Write, "Disk full"},
        MessageCase{ENOSPC, FileStep::Close, "Disk full"},
        MessageCase{EFBIG, FileStep::Write, "Disk full"},
        MessageCase{ENOMEDIUM, FileStep::Open, "Disk not ready"},
        MessageCase{ENOMEDIUM, FileStep::Read, "Disk not ready"},
        MessageCase{ENOMEDIUM, FileStep::Write, "Disk not ready"},
        MessageCase{EMEDIUMTYPE, FileStep::Open, "Disk-media error"},
        MessageCase{EMEDIUMTYPE, FileStep::Write, "Disk-media error"},
        MessageCase{ENXIO, FileStep::Open, "Device unavailable"},
        MessageCase{ENODEV, FileStep::Write, "Device unavailable"},
        MessageCase{EIO, FileStep::Open, "Device I/O error"},
        MessageCase{EIO, FileStep::Read, "Device I/O error"},
        MessageCase{EIO, FileStep::Write, "Device I/O error"},
        MessageCase{EIO, FileStep::Close, "Device I/O error"}));

}  // namespace

namespace {

// What a lock file names. One cut short while it was written (no line end)
// names nobody, so that a pid cut to its first digits is never asked about.
struct LockOwnerCase {
    const char* name;
    std::string text;
    // Empty means that the text must be refused.
    std::optional<LockOwner> owner;
};

void PrintTo(const LockOwnerCase& c, std::ostream* os) { *os << c.name; }

class LockOwnerText : public ::testing::TestWithParam<LockOwnerCase> {};

TEST_P(LockOwnerText, ParsedOrNobody) {
    const LockOwnerCase& c = GetParam();
    std::optional<LockOwner> got = ParseLockOwner(c.text);
    // Must come before the fields are read: past this check and the return below, both sides are
    // known to hold a value.
    ASSERT_EQ(got.has_value(), c.owner.has_value());
    if (!got) return;
    EXPECT_EQ(got->pid, c.owner->pid);
    EXPECT_EQ(got->bootId, c.owner->bootId);
    EXPECT_EQ(got->host, c.owner->host);
    // An accepted text must be exactly what the formatter writes for the parsed owner, so parsing
    // may not drop or normalize anything.
    EXPECT_EQ(FormatLockOwner(*got), c.text);
}

// CutInTheHost below repeats this pid and boot id by hand, so a change here must be made there
// too.
const LockOwner kOwner{4321, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "bbs.example"};

// CutInTheHost, CutInThePid and Empty lack the line end. The four after them have it and must be
// refused for their fields alone: two blanks in a row leave the boot id empty, "43x1" may not be
// read as 43, a pid of 0 is no owner, and a blank in the host makes one field too many.
INSTANTIATE_TEST_SUITE_P(
    Texts, LockOwnerText,
    ::testing::Values(LockOwnerCase{"Whole", FormatLockOwner(kOwner), kOwner},
                      LockOwnerCase{"CutInTheHost", "4321 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 bbs", std::nullopt},
                      LockOwnerCase{"CutInThePid", "43", std::nullopt},
                      LockOwnerCase{"Empty", "", std::nullopt},
                      LockOwnerCase{"NoBootId", "4321  bbs.example\n", std::nullopt},
                      LockOwnerCase{"PidNotANumber", "43x1 boot bbs.example\n", std::nullopt},
                      LockOwnerCase{"PidZero", "0 boot bbs.example\n", std::nullopt},
                      LockOwnerCase{"MoreFields", "4321 boot bbs example\n", std::nullopt}),
    [](const ::testing::TestParamInfo<LockOwnerCase>& info) { return std::string(info.param.name); });

}  // namespace
