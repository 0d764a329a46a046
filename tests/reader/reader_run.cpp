/*
 * Runs sbl-read through the same RunSbl helper that runs sbl, then parses what it printed back
 * into plain structs that tests can compare. The three listing readers share the UTF-8 check and
 * fill the same ListedRecord, so a test can treat text, CSV and JSON output alike. Malformed
 * output is reported as a non-fatal gtest failure and parsing goes on, so a caller still gets a
 * result to compare. Standard error takes a separate path: SplitNotes separates the notes from the
 * damage reports, and its damage text can go straight to ExpectDamage, which parses it with
 * ReadDamageLines.
 */
#include "reader_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <regex>

#include "text/cp437.h"
#include "record/record_format.h"
#include "support/headless_run.h"

// The input file is read here, in the test's own process, so a relative stdinFile is resolved
// against the test's working directory and not against `dir`. If it cannot be read the test is
// marked failed, but the run still goes ahead with empty input.
ReaderRun RunReader(const std::string& dir, const std::vector<std::string>& args, const std::string& stdinFile) {
    RunOptions options;
    options.dir = dir;
    options.program = SBL_READ_BINARY;
    options.arguments = args;
    if (!stdinFile.empty()) {
        std::optional<std::string> input = ReadFileBytes(stdinFile);
        EXPECT_TRUE(input.has_value()) << "cannot read " << stdinFile;
        options.input = input.value_or("");
    }
    RunResult result = RunSbl(options, kWaitMs);
    return ReaderRun{result.Outcome(), result.out, result.err};
}

// gtest finds this by argument-dependent lookup and uses it to print records when a comparison
// fails.
void PrintTo(const ListedRecord& record, std::ostream* os) {
    *os << "#" << record.number << " at " << record.offset << " {";
    for (const std::string& answer : record.answers) *os << " \"" << answer << "\"";
    *os << " }";
}

namespace {

// Well-formed UTF-8: no stray continuation, overlong form, surrogate or code point past U+10FFFF.
bool IsUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        // Length of the sequence from its lead byte, 0 for a byte that cannot lead one. Starting
        // two-byte leads at 0xC2 already rules out their overlong forms, so the range check below
        // needs only lengths 3 and 4.
        size_t length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > bytes.size()) return false;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. Bytes C3 A9 give 3, then 3 << 6 | 0x29 = 0xE9.
        char32_t cp = length == 1 ? b : b & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            unsigned char c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Text that ends with the separator yields a last empty part, and empty text yields one empty
// part. The separator must not be empty, or the search would never advance.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + separator.size())
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

// The parts of an output, each ended by `end`; none when it is empty.
std::vector<std::string> PartsEndedBy(const std::string& out, const std::string& end) {
    // Split would return one empty part here, which would read as a malformed record instead of an
    // empty listing.
    if (out.empty()) return {};
    EXPECT_TRUE(out.ends_with(end)) << "the last part not ended: " << out;
    // The final terminator is cut off first so that Split adds no empty part after it. The min
    // keeps the subtraction from wrapping when the output is shorter than the terminator.
    return Split(out.substr(0, out.size() - std::min(out.size(), end.size())), end);
}

}  // namespace

// Blocks of "Application N (offset X)" and a line "  name:" per field, the
// answers starting in one column; a blank line after each block.
std::vector<ListedRecord> ReadTextListing(const std::string& out) {
    EXPECT_TRUE(IsUtf8(out)) << out;
    std::vector<ListedRecord> records;
    static const std::regex heading("Application ([0-9]+) \\(offset ([0-9]+)\\)");
    size_t answerColumn = 0;  // the same for every record
    for (const std::string& block : PartsEndedBy(out, "\n\n")) {
        std::vector<std::string> lines = Split(block, "\n");
        std::smatch m;
        // One heading and eight fields make nine lines; checking this first keeps the indexing of
        // lines[i + 1] below in range.
        if (lines.size() != 9 || !std::regex_match(lines[0], m, heading)) {
            ADD_FAILURE() << "not a listed application:\n" << block;
            continue;
        }
        ListedRecord record{std::stoi(m[1]), std::stoll(m[2]), {}, {}};
        // The column: the leftmost first blank-free character after a label.
        size_t column = std::string::npos;
        for (int i = 0; i < 8; ++i) {
            const std::string label = std::string("  ") + kAnswerFields[i].name + ":";
            EXPECT_TRUE(lines[i + 1].starts_with(label)) << lines[i + 1];
            size_t first = lines[i + 1].find_first_not_of(' ', label.size());
            // Taking the minimum over all fields preserves leading blanks in an answer: if one
            // answer starts at column 12 and another, with two blanks of its own, at 14, the
            // column is 12 and the second keeps its blanks.
            if (first != std::string::npos) column = std::min(column, first);
        }
        // The column stays npos when all eight answers are blank. Such a record says nothing about
        // alignment, and the size test below then reads each of its answers as empty.
        if (column != std::string::npos) {
            if (answerColumn == 0) answerColumn = column;
            EXPECT_EQ(column, answerColumn) << "answers aligned in every record:\n" << block;
        }
        for (int i = 0; i < 8; ++i)
            record.answers.push_back(lines[i + 1].size() > column ? lines[i + 1].substr(column) : "");
        records.push_back(record);
    }
    return records;
}

// RFC 4180: rows ended by CR LF, a header row of the field names, fields
// quoted when they hold a comma or a quote, quotes inside doubled.
std::vector<ListedRecord> ReadCsvListing(const std::string& out) {
    EXPECT_TRUE(IsUtf8(out)) << out;
    std::vector<std::vector<std::string>> rows;
    // A row always holds at least one field, so row.back() is valid from the first character on.
    std::vector<std::string> row{""};
    // `quoted` means the scan is inside quotes; `wasQuoted` stays set until the field ends, so
    // that text after a closing quote is caught.
    bool quoted = false, wasQuoted = false;
    for (size_t i = 0; i < out.size(); ++i) {
        char c = out[i];
        if (quoted) {
            // Inside quotes commas and line breaks are plain data, and a doubled quote stands for
            // one: "say ""hi""" reads as say "hi".
            if (c != '"') row.back() += c;
            else if (i + 1 < out.size() && out[i + 1] == '"') row.back() += out[++i];
            else quoted = false;
        } else if (c == '"') {
            EXPECT_TRUE(row.back().empty() && !wasQuoted) << "a quote inside an unquoted field: " << out;
            quoted = wasQuoted = true;
        } else if (c == ',') {
            row.emplace_back();
            wasQuoted = false;
        } else if (c == '\r' && i + 1 < out.size() && out[i + 1] == '\n') {
            rows.push_back(row);
            row = {""};
            wasQuoted = false;
            ++i;
        } else {
            EXPECT_FALSE(wasQuoted || c == '\r' || c == '\n') << "after a closing quote or a line break: " << out;
            row.back() += c;
        }
    }
    EXPECT_FALSE(quoted) << "an unclosed quote: " << out;
    // Each CR LF resets the row to a single empty field, so anything else left here is a row
    // without its ending.
    EXPECT_TRUE(row.size() == 1 && row[0].empty()) << "the last row not ended by CR LF: " << out;
    std::vector<std::string> header;
    for (const AnswerField& field : kAnswerFields) header.push_back(field.name);
    std::vector<ListedRecord> records;
    if (rows.empty()) {
        ADD_FAILURE() << "no header row";
        return records;
    }
    bool files = !rows[0].empty() && rows[0][0] == "file";  // several files read: a first column names each
    if (files) header.insert(header.begin(), "file");
    EXPECT_EQ(rows[0], header);
    for (size_t r = 1; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r].size(), header.size()) << "row " << r;
        // This form gives neither number nor offset: the number is the row's position after the
        // header, and the offset stays -1.
        ListedRecord record{static_cast<int>(r), -1, rows[r], ""};
        if (files && !record.answers.empty()) {
            record.file = record.answers.front();
            // With the file column taken out, answers[0] is the handle again, as Handles expects.
            record.answers.erase(record.answers.begin());
        }
        records.push_back(record);
    }
    return records;
}

namespace {

// A JSON reader for what the listing holds: flat objects of strings and integers.
struct JsonText {
    // Only a view: the line parsed must outlive this object.
    std::string_view text;
    size_t at = 0;
    // The parsing methods only ever clear this, so one check after the closing brace covers the
    // whole object.
    bool ok = true;

    void Blanks() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    }
    // Skips blanks, then consumes `c` only if it comes next. A miss leaves `ok` alone, so a caller
    // can probe for an optional comma.
    bool Take(char c) {
        Blanks();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    unsigned Hex4() {
        if (at + 4 > text.size()) {
            ok = false;
            return 0;
        }
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[at++];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) ok = false;
            // A bad digit counts as 0 and the loop still consumes four characters; `ok` carries
            // the error.
            value = value * 16 + static_cast<unsigned>(std::max(digit, 0));
        }
        return value;
    }
    std::string String() {
        std::string value;
        if (!Take('"')) {
            ok = false;
            return value;
        }
        while (ok && at < text.size() && text[at] != '"') {
            unsigned char c = static_cast<unsigned char>(text[at++]);
            if (c < 0x20) ok = false;  // control characters must be escaped
            if (c != '\\') {
                value += static_cast<char>(c);
                continue;
            }
            if (at >= text.size()) {
                ok = false;
                return value;
            }
            char e = text[at++];
            const char* simple = std::strchr("\"\\/bfnrt", e);
            // strchr also matches the terminating zero of its string, so a NUL after the backslash
            // has to be excluded explicitly.
            if (simple != nullptr && e != '\0') {
                // The two strings run in parallel: `n` is at index 5 of the first, and index 5 of
                // the second is a line feed.
                value += "\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"];
            } else if (e == 'u') {
                char32_t cp = Hex4();
                if (cp >= 0xD800 && cp <= 0xDBFF && text.substr(at, 2) == "\\u") {
                    at += 2;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (Hex4() - 0xDC00);
                }
                AppendUtf8(value, cp);
            } else {
                ok = false;
            }
        }
        if (!Take('"')) ok = false;
        return value;
    }
    // Accepts digits only. A minus sign fails at once, and a fraction is left unread for the
    // caller's next Take to stumble on.
    long long Integer() {
        Blanks();
        size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == start) {
            ok = false;
            return -1;
        }
        return std::stoll(std::string(text.substr(start, at - start)));
    }
};

}  // namespace

// JSON Lines: an object a line with "number", "offset" and a string for each field.
std::vector<ListedRecord> ReadJsonListing(const std::string& out) {
    EXPECT_TRUE(IsUtf8(out)) << out;
    std::vector<ListedRecord> records;
    for (const std::string& line : PartsEndedBy(out, "\n")) {
        JsonText json{line};
        ListedRecord record;
        record.answers.assign(8, "");
        // Slots 0 to 7 are the answers, 8 the number, 9 the offset and 10 the file.
        std::vector<bool> seen(11, false);  // the last, "file", only when several files are read
        json.ok = json.Take('{');
        do {
            std::string key = json.String();
            if (!json.Take(':')) json.ok = false;
            int field = -1;
            for (int i = 0; i < 8; ++i)
                if (key == kAnswerFields[i].name) field = i;
            if (key == "number") record.number = static_cast<int>(json.Integer()), field = 8;
            else if (key == "offset") record.offset = json.Integer(), field = 9;
            else if (key == "file") record.file = json.String(), field = 10;
            else if (field >= 0) record.answers[static_cast<size_t>(field)] = json.String();
            // The test for a negative field must come first, since it guards the index into
            // `seen`. The value of an unknown key is never read; clearing `ok` ends the loop.
            if (field < 0 || seen[static_cast<size_t>(field)]) json.ok = false;  // unknown or twice
            else seen[static_cast<size_t>(field)] = true;
        } while (json.ok && json.Take(','));
        json.Blanks();
        // The first ten slots must all be set, in whatever order the keys came, and nothing may
        // follow the closing brace.
        if (!json.Take('}') || json.at != line.size() || std::find(seen.begin(), seen.begin() + 10, false) != seen.begin() + 10)
            json.ok = false;
        EXPECT_TRUE(json.ok) << "not one whole listed object: " << line;
        records.push_back(record);
    }
    return records;
}

std::vector<std::string> Handles(const std::vector<ListedRecord>& records) {
    std::vector<std::string> handles;
    // A record without answers gives an empty handle, so the result keeps one entry per record.
    for (const ListedRecord& record : records) handles.push_back(record.answers.empty() ? "" : record.answers[0]);
    return handles;
}

std::vector<DamageLine> ReadDamageLines(const std::string& err) {
    static const std::regex damage("sbl-read: (.+): offset ([0-9]+): (.+)");
    std::vector<DamageLine> lines;
    for (const std::string& line : PartsEndedBy(err, "\n")) {
        std::smatch m;
        if (!std::regex_match(line, m, damage)) {
            // Notes fail here too, so standard error that mixes both has to go through SplitNotes
            // first.
            ADD_FAILURE() << "not a damage report: " << line;
            continue;
        }
        lines.push_back(DamageLine{m[1], std::stoll(m[2]), m[3]});
    }
    return lines;
}

void ExpectDamage(const std::string& err, const std::string& file, const ExpectedDamage& expected) {
    std::vector<DamageLine> lines = ReadDamageLines(err);
    std::vector<long long> offsets, expectedOffsets;
    for (const DamageLine& line : lines) offsets.push_back(line.offset);
    for (const auto& [offset, words] : expected) expectedOffsets.push_back(offset);
    // A fatal check: the loop below indexes `expected` by line, which needs both lists to be
    // equally long.
    ASSERT_EQ(offsets, expectedOffsets) << err;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].file, file);
        EXPECT_NE(lines[i].what.find(expected[i].second), std::string::npos) << lines[i].what;
    }
}

SplitReports SplitNotes(const std::string& err) {
    static const std::regex damage("sbl-read: (.+): offset ([0-9]+): (.+)");
    SplitReports split;
    for (const std::string& line : PartsEndedBy(err, "\n")) {
        // PartsEndedBy removed the line end; it is put back because ReadDamageLines requires each
        // line to have one.
        if (std::regex_match(line, damage)) split.damage += line + "\n";
        else split.notes.push_back(line);
    }
    return split;
}
