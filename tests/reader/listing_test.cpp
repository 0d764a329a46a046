// Small files and what sbl-read makes of each: the same records in the three
// forms (and from standard input), the damage at its offset, the exit code.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "record/record_format.h"
#include "reader_run.h"

namespace {

// The answers in the order they are asked: handle, name, age, phone,
// address, address2, groups, role.
AnswerSet Answers(const std::vector<std::string>& inQuestionOrder) {
    AnswerSet answers;
    for (size_t i = 0; i < inQuestionOrder.size(); ++i) answers.*kAnswerFields[i].answer = inQuestionOrder[i];
    return answers;
}

const AnswerSet kExample = Answers({"Zero Cool", "Dade Murphy", "18", "555-0199", "1 Main St", "Apt 2", "none", "CODER"});
const AnswerSet kSecond = Answers({"Acid Burn", "Kate Libby", "17", "555-0123", "2 Side Rd", "", "none", "HACKER"});
const AnswerSet kThird = Answers({"Cereal", "Emmanuel", "19", "555-0188", "3 Cross Av", "Flat 3", "ELiTE", "PHREAKER"});
// Bytes a spreadsheet or a JSON reader must be given with care, bytes above
// 127, a lone LF and a lone CR, control bytes, and a 0x1A that is not among
// the file's last 128 bytes.
// A lone LF in the first answer, where a record cut short before it makes
// the reader look for the next record's start.
const AnswerSet kLoneLfName = Answers({"Phantom", "Jo\nhn", "20", "555-0111", "4 Fork Ln", "", "none", "COURIER"});
const AnswerSet kAwkward = Answers({"\"The Plague\"", "Eug\x82ne, Belford", "back\\slash", "\x01\x1B\x7F\x1A",
                                    "  blanks kept  ", "Apt\n2\rB", "\xB0\xB1\xB2\xDB\xF0", "C,O\"DER\xE1"});

// A piece of a file, and what the reader must make of it.
struct Piece {
    std::string bytes;
    std::optional<AnswerSet> record;  // listed, starting at the piece's first byte
    std::vector<std::pair<size_t, std::string>> damage;  // reported at these offsets in the piece, holding these words
};

Piece Good(const AnswerSet& answers) { return {FormatRecord(answers), answers, {}}; }
Piece Damaged(std::string bytes, std::string words) { return {std::move(bytes), std::nullopt, {{0, std::move(words)}}}; }
Piece Plain(std::string bytes) { return {std::move(bytes), std::nullopt, {}}; }

// The first `lines` lines of a record.
std::string RecordLines(const AnswerSet& answers, int lines) {
    std::string record = FormatRecord(answers);
    size_t end = 0;
    for (int i = 0; i < lines; ++i) end = record.find(kLineEnd, end) + kLineEnd.size();
    return record.substr(0, end);
}

std::string WithLfEnds(std::string bytes) {
    for (size_t at; (at = bytes.find(kLineEnd)) != std::string::npos;) bytes.replace(at, kLineEnd.size(), "\n");
    return bytes;
}

// An image file's start (its 0x1A is long before the last 128 bytes), then
// every other byte value.
std::string Binary() {
    std::string bytes("\x89PNG\r\n\x1A\n", 8);
    for (int i = 0; i < 3 * 256; ++i)
        if (i * 7 % 256 != kEndOfFileByte) bytes += static_cast<char>(i * 7 % 256);
    return bytes;
}

std::string EndMarkerLine() { return std::string(kRecordMarker) + std::string(kLineEnd); }

// A record and its file's last `cut` bytes gone, listed with a report where
// its marker line lost its line end.
Piece CutAtTheEnd(const AnswerSet& answers, size_t cut) {
    std::string bytes = FormatRecord(answers);
    size_t markerEnd = bytes.size() - kLineEnd.size();
    bytes.resize(bytes.size() - cut);
    return {bytes, answers, {{markerEnd, "its last line not ended by CR LF"}}};
}

struct ListingCase {
    const char* name;
    std::vector<Piece> pieces;
};

// Built when the tests are registered, not at static initialisation: the
// record's lines are initialised in another file.
std::vector<ListingCase> Cases() {
    return {
    {"Empty", {}},
    {"OneRecord", {Good(kExample)}},
    {"SeveralRecords", {Good(kExample), Good(kSecond), Good(kThird)}},
    {"CommasQuotesAndBytesAbove127", {Good(kAwkward), Good(kExample)}},
    {"EmptyAnswers", {Good(AnswerSet{}), Good(kExample)}},
    {"TornAtALineEndThenGood", {Damaged(RecordLines(kExample, 4), "torn record"), Good(kSecond)}},
    {"TornInALineThenGood", {Damaged(FormatRecord(kExample).substr(0, 60), "torn record"), Good(kSecond)}},
    {"TornBetweenCrAndLfThenGood",
     {Damaged(RecordLines(kExample, 3).substr(0, RecordLines(kExample, 3).size() - 1), "torn record"), Good(kSecond)}},
    {"TornAtTheEnd", {Good(kExample), Damaged(RecordLines(kSecond, 7), "torn record")}},
    {"EndMarkerAfterTooFewLines",
     {Damaged(RecordLines(kExample, 5) + EndMarkerLine(), "an end marker with only 5 lines"), Good(kSecond)}},
    {"EndMarkerAloneBetweenRecords", {Good(kExample), Damaged(EndMarkerLine(), "an end marker with no lines"), Good(kSecond)}},
    {"TextBeforeAndBetweenRecords",
     {Damaged("From: applicant\r\nSubject: my app\r\n\r\n", "not a record"), Good(kExample),
      Damaged("-- \r\nsent from a BBS\r\n", "not a record"), Good(kSecond)}},
    {"TextWithoutALineEndThenARecord", {Damaged("Subject: my app", "not a record"), Good(kExample)}},
    {"HeaderChangedByHand",
     {Damaged(FormatRecord(kExample).replace(0, 4, "GIVE"), "a torn record: an end marker with only 9 lines"),
      Good(kSecond)}},
    {"TenLinesOfTextUpToAMarker",
     {Damaged("From: x\r\n" + FormatRecord(kExample).replace(0, 4, "GIVE"), "not a record, up to an end marker"),
      Good(kSecond)}},
    {"MarkerLostItsLineEndThenGood", {CutAtTheEnd(kExample, 2), Good(kSecond)}},
    {"MarkerLostItsLfThenGood", {CutAtTheEnd(kExample, 1), Good(kSecond)}},
    {"LfMarkerLostItsLfThenGood",
     {Piece{WithLfEnds(FormatRecord(kExample)).substr(0, WithLfEnds(FormatRecord(kExample)).size() - 1), kExample,
            {{kRecordHeader.size(), "9 lines ended by LF alone, not CR LF, and its last line not ended by CR LF"}}},
      Good(kSecond)}},
    {"OneByteShort", {Good(kExample), CutAtTheEnd(kSecond, 1)}},
    // A run that ended right after writing its header, and the next run's
    // record written after it on the same line.
    {"CutRightAfterItsHeaderThenGood", {Damaged(std::string(kRecordHeader), "not a record"), Good(kSecond)}},
    // The zeros a crash can leave in a file, in a line longer than any
    // record's: the header at its end still starts a record.
    {"LongLineOfZerosThenGood", {Damaged(std::string(70000, '\0'), "not a record"), Good(kExample)}},
    {"HeaderFollowedOnlyByACr",
     {Good(kExample), Damaged(std::string(kRecordHeader) + "\r", "a torn record: a header with no end marker, cut short in its line 1")}},
    {"CutInALineThenALoneLfInTheName",
     {Damaged(FormatRecord(kExample).substr(0, 67), "torn record"), Good(kLoneLfName), Good(kSecond)}},  // in its answer to Age
    // The same after a record of LF lines: the record begun inside its
    // answer is one of CR LF lines, whose lone LF is part of the answer.
    {"LfRecordCutInALineThenALoneLfInTheName",
     {Damaged(WithLfEnds(FormatRecord(kExample)).substr(0, 65), "torn record"), Good(kLoneLfName), Good(kSecond)}},  // in its answer to Age
    // A line longer than any record's is text that is not a record, also
    // cut short at the end, or with the next record's header at its end.
    {"TornThenAnOverlongLineAtTheEnd",
     {Damaged(RecordLines(kExample, 3), "then a line longer than 65536 bytes"),
      Damaged("Handle:  " + std::string(70000, 'x'), "not a record")}},
    {"TornThenAnOverlongLineEndingInAHeader",
     {Damaged(RecordLines(kExample, 3), "then a line longer than 65536 bytes"),
      Damaged("Handle:  " + std::string(70000, 'x'), "not a record"), Good(kSecond)}},
    {"EndOfFileByteAtTheEnd", {Good(kExample), Plain("\x1A")}},
    {"BytesAfterAnEndOfFileByte", {Good(kExample), Plain("\x1A"), Damaged("\r\nxyz\x1A", "after the 0x1A end mark")}},
    {"EndOfFileByteInsideTheLastRecord",
     {Good(kExample), Damaged(FormatRecord(kSecond).substr(0, 150), "torn record"), Plain("\x1A"),
      Damaged(FormatRecord(kSecond).substr(151), "after the 0x1A end mark")}},
    {"LfLineEnds",
     {Piece{WithLfEnds(FormatRecord(kExample)), kExample, {{kRecordHeader.size(), "10 lines ended by LF alone"}}},
      Piece{WithLfEnds(FormatRecord(kSecond)), kSecond, {{kRecordHeader.size(), "10 lines ended by LF alone"}}}}},
    {"LastLineWithoutItsLineEnd",
     {Good(kExample), Piece{FormatRecord(kSecond).substr(0, FormatRecord(kSecond).size() - 2), kSecond,
                            {{FormatRecord(kSecond).size() - 2, "last line not ended by CR LF"}}}}},
    {"NotTextAtAll", {Damaged(Binary(), "not a record")}},
    };
}

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class ListingTest : public ::testing::TestWithParam<ListingCase> {
protected:
    void SetUp() override {
        size_t offset = 0;
        for (const Piece& piece : GetParam().pieces) {
            if (piece.record) {
                ListedRecord record{static_cast<int>(records.size()) + 1, static_cast<long long>(offset), {}, {}};
                for (const AnswerField& field : kAnswerFields) record.answers.push_back(Cp437ToUtf8(*piece.record.*field.answer));
                records.push_back(record);
            }
            for (const auto& [at, words] : piece.damage) damage.push_back({static_cast<long long>(offset + at), words});
            file += piece.bytes;
            offset += piece.bytes.size();
        }
        WriteFileBytes(dir.file(kRecordFileName), file);
    }

    void ExpectDamageOf(const ReaderRun& run, const std::string& fileName) {
        ExpectDamage(run.err, fileName, damage);
        EXPECT_EQ(run.status, ExitedWith(damage.empty() ? 0 : 1)) << run.err;
    }

    TempDir dir;
    std::string file;
    std::vector<ListedRecord> records;
    ExpectedDamage damage;
};

TEST_P(ListingTest, TextNumbersAndAlignsEveryRecord) {
    ReaderRun run = RunReader(dir.path(), {});  // APP.TXT here, as text, by default
    EXPECT_EQ(ReadTextListing(run.out), records);
    ExpectDamageOf(run, kRecordFileName);
}

TEST_P(ListingTest, CsvHasAHeaderRowAndARowPerRecord) {
    ReaderRun run = RunReader(dir.path(), {"--csv"});
    std::vector<ListedRecord> expected = records;
    for (ListedRecord& record : expected) record.offset = -1;  // CSV has no offsets
    EXPECT_EQ(ReadCsvListing(run.out), expected);
    ExpectDamageOf(run, kRecordFileName);
}

TEST_P(ListingTest, JsonHasAnObjectPerRecord) {
    ReaderRun run = RunReader(dir.path(), {"--json", kRecordFileName});
    EXPECT_EQ(ReadJsonListing(run.out), records);
    ExpectDamageOf(run, kRecordFileName);
}

TEST_P(ListingTest, StandardInputGivesTheSame) {
    ReaderRun run = RunReader(dir.path(), {"--json", "-"}, dir.file(kRecordFileName));
    EXPECT_EQ(ReadJsonListing(run.out), records);
    ExpectDamageOf(run, "standard input");
}

INSTANTIATE_TEST_SUITE_P(Files, ListingTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

}  // namespace
