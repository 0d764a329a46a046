#include "reader/record_parser.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "record/record_format.h"

std::vector<ParsedEntry> parsedEntries;

namespace {

// None: the text ended inside the line; Cr: it ended right after a CR, the
// LF of a CR LF lost (a file cut one byte short).
enum class LineEnd { CrLf, Lf, Cr, None };

bool Unended(LineEnd end) { return end == LineEnd::Cr || end == LineEnd::None; }

// How much of a long line's end is kept: enough for a header and a CR.
constexpr size_t kTailBytes = kRecordHeader.size() + 1;

// The lines before a record's end marker: the header and the labelled answers.
constexpr int kLinesBeforeMarker = kRecordLines - 1;

// The line being read. Its bytes are kept up to kLongestRecordLine; of a
// longer line only the last few, to find a header at its end.
struct Line {
    long long offset = 0;
    size_t length = 0;  // all its bytes, without the line end
    std::string text;
    bool tooLong = false;
    std::string tail;
    LineEnd end = LineEnd::None;
};

// A record being read, from its header on.
struct Attempt {
    bool open = false;
    bool lfLines = false;       // its header ends with LF alone: so does each of its lines
    long long offset = 0;
    int lines = 0;              // lines read so far, the header included
    AnswerSet answers;
    long long lastLineEnd = 0;  // where the bytes of the last line read end
    LineEnd lastEnd = LineEnd::CrLf;
    long long firstBadEnd = -1; // the first line end that is not CR LF
    int lfEnds = 0;             // lines ended by LF alone
    bool unended = false;       // the last line has no line end at all
};

// Text that is not a record, from where it began.
struct Stray {
    bool open = false;
    long long offset = 0;
    long long bytes = 0;
    int lines = 0;
    bool lfEnds = false;
};

struct Parser {
    // The last bytes given: a 0x1A among the file's last 128 bytes ends its
    // text, so these are held back until the file has ended or more follow.
    unsigned char window[kEndSearchBytes];
    size_t windowCount = 0;
    long long textOffset = 0;  // the offset of the next byte of text
    bool inLine = false;
    Line line;
    Attempt attempt;
    Stray stray;
    int records = 0;
    // While a file is followed: the parse as it stood at the last line that
    // ended outside any record, to go back to when the file is shortened.
    bool keepRestartPoint = false;
};

Parser parser;
Parser restartPoint;

// The answers of entries the caller is done with, their strings' room kept
// for the next records.
std::vector<AnswerSet> spareAnswers;
constexpr size_t kMostSpareAnswers = 1024;  // more than one read's worth of records

std::string Count(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void Report(long long offset, std::string what) {
    ParsedEntry entry;
    entry.offset = offset;
    entry.damage = std::move(what);
    parsedEntries.push_back(std::move(entry));
}

size_t EndLength(LineEnd end) { return end == LineEnd::CrLf ? 2 : end == LineEnd::None ? 0 : 1; }

// --- the line being read ---

void AddToLine(const char* bytes, size_t count) {
    Line& line = parser.line;
    line.length += count;
    if (!line.tooLong) {
        if (line.text.size() + count <= kLongestRecordLine) {
            line.text.append(bytes, count);
            return;
        }
        line.tooLong = true;
        line.tail.assign(line.text, line.text.size() - std::min(line.text.size(), kTailBytes));
        line.text.clear();
    }
    size_t keep = std::min(count, kTailBytes);
    line.tail.append(bytes + count - keep, keep);
    if (line.tail.size() > kTailBytes) line.tail.erase(0, line.tail.size() - kTailBytes);
}

char LastLineByte() {
    const Line& line = parser.line;
    const std::string& bytes = line.tooLong ? line.tail : line.text;
    return bytes.empty() ? '\0' : bytes.back();
}

void DropLastLineByte() {
    Line& line = parser.line;
    (line.tooLong ? line.tail : line.text).pop_back();
    --line.length;
}

// Compared with a length known here, so that the comparison is a few loads.
template <size_t kLength>
bool SameBytes(const std::string& text, std::string_view bytes) {
    return text.size() == kLength && std::memcmp(text.data(), bytes.data(), kLength) == 0;
}
bool LineIsMarker() { return !parser.line.tooLong && SameBytes<kRecordMarker.size()>(parser.line.text, kRecordMarker); }
bool LineIsHeader() { return !parser.line.tooLong && SameBytes<kRecordHeader.size()>(parser.line.text, kRecordHeader); }

bool StartsWithLabel(const std::string& text, std::string_view label) {
    return text.size() >= kLabelLength && std::memcmp(text.data(), label.data(), kLabelLength) == 0;
}

// An end marker that lost its line end (or only the LF of it), and the next
// run's header written right after it: the record is whole, and the next
// one begins on the same line.
bool LineIsMarkerThenHeader() {
    const Line& line = parser.line;
    if (line.tooLong || !line.text.starts_with(kRecordMarker) || !line.text.ends_with(kRecordHeader)) return false;
    size_t between = line.text.size() - kRecordMarker.size() - kRecordHeader.size();
    return between == 0 || (between == 1 && line.text[kRecordMarker.size()] == '\r');
}

// A header at the end of a longer line: a record cut short, and the next
// run's record written right after the cut.
bool LineEndsWithHeader() {
    const Line& line = parser.line;
    return line.length > kRecordHeader.size() && (line.tooLong ? line.tail : line.text).ends_with(kRecordHeader);
}

long long LineBytesEnd() { return parser.line.offset + static_cast<long long>(parser.line.length); }

// --- text that is not a record ---

void AddStray(long long offset, long long bytes, bool lfEnd) {
    Stray& stray = parser.stray;
    if (!stray.open) stray = Stray{true, offset, 0, 0, false};
    stray.bytes += bytes;
    ++stray.lines;
    stray.lfEnds = stray.lfEnds || lfEnd;
}

void CloseStray() {
    Stray& stray = parser.stray;
    if (!stray.open) return;
    stray.open = false;
    Report(stray.offset, Count(stray.bytes, "byte", "bytes") + " of text that is not a record" +
                             (stray.lfEnds ? ", with lines ended by LF alone" : ""));
}

// --- the record being read ---

void NoteLineEnd(long long at, LineEnd end) {
    Attempt& a = parser.attempt;
    if (end == LineEnd::CrLf) return;
    if (a.firstBadEnd < 0) a.firstBadEnd = at;
    if (end == LineEnd::Lf) ++a.lfEnds;
    else a.unended = true;
}

void StartAttempt(long long offset, LineEnd headerEnd) {
    CloseStray();
    Attempt& a = parser.attempt;
    a.open = true;
    a.lfLines = headerEnd == LineEnd::Lf;
    a.offset = offset;
    a.lines = 1;
    for (const RecordLine& field : kRecordLineFields) (a.answers.*field.answer).clear();  // keeping their room
    a.lastLineEnd = offset + static_cast<long long>(kRecordHeader.size());
    a.lastEnd = headerEnd;
    a.firstBadEnd = -1;
    a.lfEnds = 0;
    a.unended = false;
    NoteLineEnd(a.lastLineEnd, headerEnd);
}

void TearAttempt(const std::string& how) {
    parser.attempt.open = false;
    Report(parser.attempt.offset, "a torn record: a header with no end marker, " + how);
}

std::string CutInLine(int line) {
    return "cut short in its line " + std::to_string(line) + " of " + std::to_string(kRecordLines);
}
std::string CutAfterLines(int lines) {
    return "cut short after " + std::to_string(lines) + " of its " + std::to_string(kRecordLines) + " lines";
}

std::string MarkerAfter(int lines) {
    return "a torn record: an end marker with " +
           (lines == 0 ? std::string("no lines") : "only " + Count(lines, "line", "lines")) + " before it";
}

void FinishRecord(long long end) {
    Attempt& a = parser.attempt;
    a.open = false;
    ParsedEntry& entry = parsedEntries.emplace_back();
    entry.offset = a.offset;
    entry.end = end;
    entry.number = ++parser.records;
    entry.answers = std::move(a.answers);
    if (!spareAnswers.empty()) {
        a.answers = std::move(spareAnswers.back());
        spareAnswers.pop_back();
    }
    if (a.firstBadEnd < 0) return;
    std::string what = "record " + std::to_string(parser.records) + ": ";
    if (a.lfEnds > 0) what += Count(a.lfEnds, "line", "lines") + " ended by LF alone, not CR LF";
    if (a.lfEnds > 0 && a.unended) what += ", and ";
    if (a.unended) what += "its last line not ended by CR LF";
    Report(a.firstBadEnd, what);
}

void TakeLineBetweenRecords();

void ContinueAttempt() {
    Attempt& a = parser.attempt;
    const Line& line = parser.line;
    int read = a.lines;
    if (read < kLinesBeforeMarker && !Unended(line.end) && !line.tooLong &&
        StartsWithLabel(line.text, kRecordLineFields[read - 1].label)) {
        (a.answers.*kRecordLineFields[read - 1].answer).assign(line.text, kLabelLength);
        ++a.lines;
        a.lastLineEnd = LineBytesEnd();
        a.lastEnd = line.end;
        NoteLineEnd(a.lastLineEnd, line.end);
        return;
    }
    if (read == kLinesBeforeMarker && LineIsMarker()) {
        NoteLineEnd(LineBytesEnd(), line.end);
        FinishRecord(LineBytesEnd() + static_cast<long long>(EndLength(line.end)));
        return;
    }
    if (read == kLinesBeforeMarker && LineIsMarkerThenHeader()) {
        long long header = LineBytesEnd() - static_cast<long long>(kRecordHeader.size());
        NoteLineEnd(line.offset + static_cast<long long>(kRecordMarker.size()), LineEnd::None);
        FinishRecord(header);
        StartAttempt(header, line.end);
        return;
    }

    // Not the record's next line. When the last answer read ends with a
    // header, the record was cut short in that line and the next one begins
    // there (a lone CR in an answer is kept, so a cut between CR and LF
    // leaves the next header inside the answer).
    if (read >= 2 && (a.answers.*kRecordLineFields[read - 2].answer).ends_with(kRecordHeader)) {
        long long header = a.lastLineEnd - static_cast<long long>(kRecordHeader.size());
        TearAttempt(CutInLine(read));
        StartAttempt(header, a.lastEnd);
        ContinueAttempt();
        return;
    }
    if (line.tooLong) {
        // Never a record's line, even cut short or with a header at its end:
        // text that is not a record (up to such a header).
        TearAttempt(CutAfterLines(read) + ", then a line longer than " + std::to_string(kLongestRecordLine) + " bytes");
        TakeLineBetweenRecords();
    } else if (LineIsMarker()) {
        a.open = false;
        Report(a.offset, MarkerAfter(read));
    } else if (LineIsHeader()) {
        TearAttempt(CutAfterLines(read));
        StartAttempt(line.offset, line.end);
    } else if (LineEndsWithHeader()) {
        TearAttempt(CutInLine(read + 1));
        StartAttempt(LineBytesEnd() - static_cast<long long>(kRecordHeader.size()), line.end);
    } else if (Unended(line.end)) {
        TearAttempt(CutInLine(read + 1));  // the text ends inside the record
    } else {
        TearAttempt(CutAfterLines(read) + ", then text that is not the record's");
        TakeLineBetweenRecords();
    }
}

void TakeLineBetweenRecords() {
    const Line& line = parser.line;
    if (LineIsHeader()) {
        StartAttempt(line.offset, line.end);
    } else if (LineEndsWithHeader()) {
        long long before = static_cast<long long>(line.length - kRecordHeader.size());
        AddStray(line.offset, before, false);
        StartAttempt(line.offset + before, line.end);
    } else if (LineIsMarker()) {
        Stray& stray = parser.stray;
        int before = stray.open ? stray.lines : 0;
        long long from = stray.open ? stray.offset : line.offset;
        long long bytes = (stray.open ? stray.bytes : 0) + static_cast<long long>(line.length + EndLength(line.end));
        stray.open = false;
        // Nine lines that are not a record's and a marker: a record whose
        // header is damaged, torn like one with fewer lines.
        if (before < kRecordLines) Report(from, MarkerAfter(before));
        else Report(from, Count(bytes, "byte", "bytes") + " of text that is not a record, up to an end marker");
    } else {
        AddStray(line.offset, static_cast<long long>(line.length + EndLength(line.end)), line.end == LineEnd::Lf);
    }
}

void TakeLine() {
    if (parser.attempt.open) ContinueAttempt();
    else TakeLineBetweenRecords();
}

// Inside a record's answer an LF alone is part of the answer: only CR LF
// ends a line there. That holds for a record whose header ends with CR LF, in
// a line that begins with the label expected and has not yet turned out to
// hold the next record's header. When the last answer read ends with a
// header (a record cut short in that line, the next written right after the
// cut), the label expected may also be the next record's first.
// The record cut short may itself be one of LF lines: the one begun inside
// its last answer, with CR LF, is a CR LF record all the same.
bool LfBelongsToAnswer() {
    const Attempt& a = parser.attempt;
    const Line& line = parser.line;
    if (!a.open || line.tooLong || line.text.ends_with(kRecordHeader)) return false;
    if (a.lines >= 2 && a.lastEnd == LineEnd::CrLf &&
        (a.answers.*kRecordLineFields[a.lines - 2].answer).ends_with(kRecordHeader) &&
        line.text.starts_with(kRecordLineFields[0].label))
        return true;
    return !a.lfLines && a.lines < kLinesBeforeMarker && line.text.starts_with(kRecordLineFields[a.lines - 1].label);
}

// Bytes of text, split into lines.
void TakeText(const char* bytes, size_t count) {
    Line& line = parser.line;
    while (count > 0) {
        if (!parser.inLine) {
            parser.inLine = true;
            line.offset = parser.textOffset;
            line.length = 0;
            line.text.clear();
            line.tooLong = false;
            line.tail.clear();
        }
        const char* lf = static_cast<const char*>(std::memchr(bytes, '\n', count));
        size_t span = lf != nullptr ? static_cast<size_t>(lf - bytes) : count;
        AddToLine(bytes, span);
        parser.textOffset += static_cast<long long>(span);
        if (lf == nullptr) return;
        bytes += span + 1;
        count -= span + 1;
        ++parser.textOffset;
        if (line.length > 0 && LastLineByte() == '\r') {
            DropLastLineByte();
            line.end = LineEnd::CrLf;
        } else if (LfBelongsToAnswer()) {
            AddToLine("\n", 1);
            continue;
        } else {
            line.end = LineEnd::Lf;
        }
        parser.inLine = false;
        TakeLine();
        if (parser.keepRestartPoint && !parser.attempt.open && !parser.stray.open) restartPoint = parser;
    }
}

// The text has ended: a line without its line end, a record or stray text still open.
void EndText() {
    if (parser.inLine) {
        parser.inLine = false;
        parser.line.end = LineEnd::None;
        if (parser.line.length > 0 && LastLineByte() == '\r') {
            DropLastLineByte();
            parser.line.end = LineEnd::Cr;
        }
        TakeLine();
    }
    const Attempt& a = parser.attempt;
    if (a.open) TearAttempt(Unended(a.lastEnd) ? CutInLine(a.lines) : CutAfterLines(a.lines));
    CloseStray();
}

}  // namespace

void ReleaseParsedEntries() {
    for (ParsedEntry& entry : parsedEntries)
        if (entry.number > 0 && spareAnswers.size() < kMostSpareAnswers) spareAnswers.push_back(std::move(entry.answers));
    parsedEntries.clear();
}

void StartParse(bool following) {
    parser = Parser{};
    parser.keepRestartPoint = following;
    restartPoint = parser;
    parsedEntries.clear();
}

void ParseBytes(const char* bytes, size_t count) {
    constexpr size_t kWindow = sizeof parser.window;
    if (parser.windowCount + count <= kWindow) {
        std::memcpy(parser.window + parser.windowCount, bytes, count);
        parser.windowCount += count;
        return;
    }
    // Bytes that more than 128 others follow are text whatever they are.
    size_t leaving = parser.windowCount + count - kWindow;
    size_t fromWindow = std::min(leaving, parser.windowCount);
    TakeText(reinterpret_cast<const char*>(parser.window), fromWindow);
    std::memmove(parser.window, parser.window + fromWindow, parser.windowCount - fromWindow);
    parser.windowCount -= fromWindow;
    size_t fromBytes = leaving - fromWindow;
    TakeText(bytes, fromBytes);
    std::memcpy(parser.window + parser.windowCount, bytes + fromBytes, count - fromBytes);
    parser.windowCount += count - fromBytes;
}

void EndParse() {
    long long tailStart = parser.textOffset;
    long long length = tailStart + static_cast<long long>(parser.windowCount);
    long long end = WritePositionInTail(parser.window, parser.windowCount, tailStart, length);
    TakeText(reinterpret_cast<const char*>(parser.window), static_cast<size_t>(end - tailStart));
    EndText();
    if (end + 1 < length)
        Report(end + 1, Count(length - end - 1, "byte", "bytes") + " after the 0x1A end mark at offset " +
                            std::to_string(end) + ", which the next record will be written over");
    parser.windowCount = 0;
}

long long SettleParse() {
    long long tailStart = parser.textOffset;
    long long length = tailStart + static_cast<long long>(parser.windowCount);
    long long end = WritePositionInTail(parser.window, parser.windowCount, tailStart, length);
    TakeText(reinterpret_cast<const char*>(parser.window), static_cast<size_t>(end - tailStart));
    parser.windowCount = 0;
    return end;
}

long long RewindParse(long long length) {
    if (restartPoint.textOffset > length) {
        StartParse(true);
        return 0;
    }
    // The point was kept in the middle of taking bytes: what its window held
    // then lies after its text offset and is read again from the file.
    parser = restartPoint;
    parser.windowCount = 0;
    return parser.textOffset;
}
