#include "reader/listing.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "record/record_format.h"
#include "text/cp437.h"

namespace {

constexpr std::string_view kBlanks = "                ";  // more than a field name is long

// A byte as it is printed: the UTF-8 of the character sbl shows for it.
struct alignas(16) PrintedByte {  // 16 bytes: an index into a table is a shift
    char bytes[8];  // only `length` of them count; 8 so that they are copied in one go
    unsigned char length;
    bool special;   // one of the bytes a form must know of (CSV: a comma or a quote)
};

// The most one byte of an answer takes in the output (JSON's "\u00xx" is 6),
// and what may be written past that when the last one is copied.
constexpr size_t kMostPerByte = sizeof PrintedByte::bytes;

// The most bytes of an answer put in the buffer at once.
constexpr size_t kPiece = 4096;

struct Listing {
    ListingForm form = ListingForm::Text;
    bool severalFiles = false;
    PrintedByte asText[256];
    PrintedByte asJson[256];   // the same, escaped for a JSON string
    PrintedByte asCsv[256];    // the same, a quote doubled
    size_t labelWidth = 0;     // the longest field name, for the text form
    std::string jsonKeys[8];   // ,"handle":"  and so on
    std::string fileJson;      // {"file":"NAME",  or {  when one file is read
    std::string fileCsv;       // NAME,  or nothing when one file is read
    char out[1 << 17];
    size_t used = 0;
    bool failed = false;       // standard output refused bytes
    std::string* taken = nullptr;  // where the buffer goes instead, while a record is made into a string
};

Listing listing;

bool WriteAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

void Flush() {
    if (listing.taken != nullptr) {
        listing.taken->append(listing.out, listing.used);
        listing.used = 0;
        return;
    }
    if (listing.used > 0 && !listing.failed && !WriteAll(STDOUT_FILENO, listing.out, listing.used)) {
        listing.failed = true;
        ReportFailure("standard output", errno);
    }
    listing.used = 0;
}

// Room for `count` more bytes in the buffer; where they go.
char* Room(size_t count) {
    if (listing.used + count > sizeof listing.out) Flush();
    return listing.out + listing.used;
}

void Put(std::string_view bytes) {
    if (bytes.size() > sizeof listing.out / 2) {
        Flush();
        if (listing.taken != nullptr) {
            listing.taken->append(bytes);
            return;
        }
        if (!listing.failed && !WriteAll(STDOUT_FILENO, bytes.data(), bytes.size())) {
            listing.failed = true;
            ReportFailure("standard output", errno);
        }
        return;
    }
    std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
    listing.used += bytes.size();
}

void PutNumber(long long n) {
    char* at = Room(24);
    listing.used += static_cast<size_t>(std::to_chars(at, at + 24, n).ptr - at);
}

// Eight bytes at a time: whether any of them is one that does not print as
// itself (above 127, a control byte, 0x7F, or one of two the form escapes).
// The tests for a byte below n and for a byte equal to b are the usual
// word-at-a-time ones, exact as to whether there is any.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;
bool HasByteBelow(uint64_t word, uint64_t n) { return ((word - kOnes * n) & ~word & kHighs) != 0; }
bool HasByte(uint64_t word, unsigned char b) {
    uint64_t differs = word ^ (kOnes * b);
    return ((differs - kOnes) & ~differs & kHighs) != 0;
}
template <unsigned char kSpecialA, unsigned char kSpecialB>
bool PrintsAsItself(uint64_t word) {
    return (word & kHighs) == 0 && !HasByteBelow(word, 0x20) && !HasByte(word, 0x7F) && !HasByte(word, kSpecialA) &&
           !HasByte(word, kSpecialB);
}

// Each byte through the table: its printed form copied whole, the position
// moved on by its length; eight that all print as themselves are copied in
// one go (not in CSV, whose answers hold commas and quotes so often that
// looking at the words first costs more than it saves). `at` has room for kMostPerByte bytes for each byte and one more.
// Returns where the bytes end; `special` is set when the table marks any of
// them so.
template <unsigned char kSpecialA, unsigned char kSpecialB>
char* PutBytes(char* at, const unsigned char* bytes, size_t count, const PrintedByte (&table)[256], bool& special) {
    size_t i = 0;
    for (; kSpecialA != ',' && i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if (PrintsAsItself<kSpecialA, kSpecialB>(word)) {
            std::memcpy(at, bytes + i, 8);
            at += 8;
            continue;
        }
        for (size_t k = i; k < i + 8; ++k) {
            const PrintedByte& printed = table[bytes[k]];
            std::memcpy(at, printed.bytes, kMostPerByte);
            at += printed.length;
            special |= printed.special;
        }
    }
    for (; i < count; ++i) {
        const PrintedByte& printed = table[bytes[i]];
        std::memcpy(at, printed.bytes, kMostPerByte);
        at += printed.length;
        special |= printed.special;
    }
    return at;
}

// An answer through the table, in pieces that fit the buffer.
template <unsigned char kSpecialA, unsigned char kSpecialB>
void PutAnswer(std::string_view answer, const PrintedByte (&table)[256]) {
    bool special = false;
    for (size_t from = 0; from < answer.size(); from += kPiece) {
        size_t count = std::min(kPiece, answer.size() - from);
        char* at = Room((count + 1) * kMostPerByte);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(answer.data()) + from;
        listing.used = static_cast<size_t>(PutBytes<kSpecialA, kSpecialB>(at, bytes, count, table, special) - listing.out);
    }
}
void PutTextAnswer(std::string_view answer) { PutAnswer<0x7F, 0x7F>(answer, listing.asText); }
void PutJsonAnswer(std::string_view answer) { PutAnswer<'"', '\\'>(answer, listing.asJson); }

// A field that a spreadsheet would take for a formula (or, with a tab or a
// CR first, that some take apart) is given a leading apostrophe, which
// spreadsheets read as "this is text" and do not show.
bool LooksLikeAFormula(std::string_view field) {
    if (field.empty()) return false;
    char first = field[0];
    return first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r';
}

// RFC 4180: a field with a comma or a quote is quoted, its quotes doubled.
// (CR and LF bytes print as their glyphs, so no field holds a line break.)
// The field is written as it comes, quotes doubled (a quote makes it quoted
// anyway), and moved up a byte for the opening quote when it turned out to
// need one. A long answer is looked through first and written in pieces.
// A short answer at `at`, which has room for it; returns where it ends.
char* CsvAnswerAt(char* at, std::string_view answer) {
    char* start = at;
    // A guarded field is quoted as well: a spreadsheet guessing the
    // separator from the first lines then sees the commas around it, not
    // the apostrophe.
    bool quoted = LooksLikeAFormula(answer);
    if (quoted) *at++ = '\'';
    at = PutBytes<'"', ','>(at, reinterpret_cast<const unsigned char*>(answer.data()), answer.size(), listing.asCsv,
                            quoted);
    if (quoted) {
        std::memmove(start + 1, start, static_cast<size_t>(at - start));
        *start = '"';
        at += 1;
        *at++ = '"';
    }
    return at;
}

void PutCsvAnswer(std::string_view answer) {
    if (answer.size() > kPiece) {
        bool quoted = LooksLikeAFormula(answer) || answer.find_first_of(",\"") != std::string_view::npos;
        if (quoted) Put("\"");
        if (LooksLikeAFormula(answer)) Put("'");
        PutAnswer<'"', ','>(answer, listing.asCsv);
        if (quoted) Put("\"");
        return;
    }
    char* at = Room((answer.size() + 3) * kMostPerByte);
    listing.used = static_cast<size_t>(CsvAnswerAt(at, answer) - listing.out);
}

void SetPrinted(PrintedByte& printed, std::string_view bytes) {
    printed = PrintedByte{};
    std::memcpy(printed.bytes, bytes.data(), bytes.size());
    printed.length = static_cast<unsigned char>(bytes.size());
}

void BuildTables() {
    for (int b = 0; b < 256; ++b) {
        std::string utf8;
        AppendUtf8(utf8, kCp437Glyph[b]);
        SetPrinted(listing.asText[b], utf8);
        SetPrinted(listing.asCsv[b], b == '"' ? std::string("\"\"") : utf8);
        listing.asCsv[b].special = b == '"' || b == ',';
        char32_t cp = kCp437Glyph[b];
        if (cp == U'"' || cp == U'\\') {
            SetPrinted(listing.asJson[b], std::string{'\\', static_cast<char>(cp)});
        } else if (cp < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(cp));
            SetPrinted(listing.asJson[b], escaped);
        } else {
            SetPrinted(listing.asJson[b], utf8);
        }
    }
    for (size_t i = 0; i < 8; ++i) {
        listing.labelWidth = std::max(listing.labelWidth, std::strlen(kAnswerFields[i].name));
        listing.jsonKeys[i] = std::string(",\"") + kAnswerFields[i].name + "\":\"";
    }
}

// A name for a JSON string: UTF-8, quotes, backslashes and control characters escaped.
std::string JsonString(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            escaped += '\\';
            escaped += c;
        } else if (b < 0x20 || b == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", b);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// A name for a CSV field: guarded and quoted as an answer is; a line break
// in it stays inside the quotes.
std::string CsvField(std::string_view text) {
    bool guarded = LooksLikeAFormula(text);
    std::string field = guarded ? "'" + std::string(text) : std::string(text);
    if (!guarded && field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + "\"";
}

void ListText(const ParsedEntry& record) {
    Put("Application ");
    PutNumber(record.number);
    Put(" (offset ");
    PutNumber(record.offset);
    Put(")\n");
    for (const AnswerField& field : kAnswerFields) {
        const std::string& answer = record.answers.*field.answer;
        size_t nameLength = std::strlen(field.name);
        Put("  ");
        Put(std::string_view(field.name, nameLength));
        Put(":");
        if (!answer.empty()) {
            Put(kBlanks.substr(0, listing.labelWidth - nameLength + 1));
            PutTextAnswer(answer);
        }
        Put("\n");
    }
    Put("\n");
}

// The bytes of a record's answers, and whether they fit the buffer at once
// with everything around them.
size_t AnswerBytes(const ParsedEntry& record) {
    size_t bytes = 0;
    for (const AnswerField& field : kAnswerFields) bytes += (record.answers.*field.answer).size();
    return bytes;
}
bool FitsAtOnce(size_t answerBytes) { return answerBytes <= kPiece; }
// Room for a record of these answers at once: each byte at its longest, the
// field names, numbers and separators, and the file's name.
size_t RecordRoom(size_t answerBytes, size_t fileBytes) { return (answerBytes + 8 * 3) * kMostPerByte + 256 + fileBytes; }

char* Copy(char* at, std::string_view bytes) {
    std::memcpy(at, bytes.data(), bytes.size());
    return at + bytes.size();
}

void ListCsv(const ParsedEntry& record) {
    size_t answerBytes = AnswerBytes(record);
    if (!FitsAtOnce(answerBytes)) {
        Put(listing.fileCsv);
        for (size_t i = 0; i < 8; ++i) {
            if (i > 0) Put(",");
            PutCsvAnswer(record.answers.*kAnswerFields[i].answer);
        }
        Put("\r\n");
        return;
    }
    char* at = Copy(Room(RecordRoom(answerBytes, listing.fileCsv.size())), listing.fileCsv);
    for (size_t i = 0; i < 8; ++i) {
        if (i > 0) *at++ = ',';
        at = CsvAnswerAt(at, record.answers.*kAnswerFields[i].answer);
    }
    *at++ = '\r';
    *at++ = '\n';
    listing.used = static_cast<size_t>(at - listing.out);
}

void ListJson(const ParsedEntry& record) {
    size_t answerBytes = AnswerBytes(record);
    if (!FitsAtOnce(answerBytes)) {
        Put(listing.fileJson);
        Put("\"number\":");
        PutNumber(record.number);
        Put(",\"offset\":");
        PutNumber(record.offset);
        for (size_t i = 0; i < 8; ++i) {
            Put(listing.jsonKeys[i]);
            PutJsonAnswer(record.answers.*kAnswerFields[i].answer);
            Put("\"");
        }
        Put("}\n");
        return;
    }
    char* at = Copy(Room(RecordRoom(answerBytes, listing.fileJson.size())), listing.fileJson);
    at = Copy(at, "\"number\":");
    at = std::to_chars(at, at + 24, record.number).ptr;
    at = Copy(at, ",\"offset\":");
    at = std::to_chars(at, at + 24, record.offset).ptr;
    bool special = false;
    for (size_t i = 0; i < 8; ++i) {
        const std::string& answer = record.answers.*kAnswerFields[i].answer;
        at = Copy(at, listing.jsonKeys[i]);
        at = PutBytes<'"', '\\'>(at, reinterpret_cast<const unsigned char*>(answer.data()), answer.size(),
                                  listing.asJson, special);
        *at++ = '"';
    }
    at = Copy(at, "}\n");
    listing.used = static_cast<size_t>(at - listing.out);
}

void WriteToStandardError(const std::string& line) {
    Flush();  // the records before the damage go out first
    WriteAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

bool StartListing(ListingForm form, bool severalFiles) {
    listing.form = form;
    listing.severalFiles = severalFiles;
    listing.used = 0;
    listing.failed = false;
    listing.fileJson = "{";
    listing.fileCsv.clear();
    BuildTables();
    if (form != ListingForm::Csv) return true;
    if (severalFiles) Put("file,");
    for (size_t i = 0; i < 8; ++i) {
        if (i > 0) Put(",");
        Put(kAnswerFields[i].name);
    }
    Put("\r\n");
    return true;
}

void RecordJson(const ParsedEntry& record, const std::string& name, std::string_view members, std::string& out) {
    Flush();
    std::string fileJson = std::move(listing.fileJson);
    listing.fileJson = "{\"file\":\"" + JsonString(NameAsUtf8(name)) + "\"," + std::string(members);
    out.clear();
    listing.taken = &out;
    ListJson(record);
    Flush();
    listing.taken = nullptr;
    listing.fileJson = std::move(fileJson);
}

void ListFileStart(const std::string& name) {
    if (!listing.severalFiles) return;
    std::string utf8 = NameAsUtf8(name);
    listing.fileJson = "{\"file\":\"" + JsonString(utf8) + "\",";
    listing.fileCsv = CsvField(utf8) + ",";
    if (listing.form != ListingForm::Text) return;
    Put("== ");
    Put(name);
    Put(" ==\n\n");
}

void ListRecord(const ParsedEntry& record) {
    switch (listing.form) {
        case ListingForm::Text: ListText(record); break;
        case ListingForm::Csv: ListCsv(record); break;
        case ListingForm::Json: ListJson(record); break;
        case ListingForm::Xlsx: break;  // the workbook's own
    }
}

void FlushListing() { Flush(); }

bool ListingFailed() { return listing.failed; }

void ReportDamage(const std::string& name, long long offset, const std::string& what) {
    WriteToStandardError("sbl-read: " + name + ": offset " + std::to_string(offset) + ": " + what + "\n");
}

void ReportNote(const std::string& name, const std::string& what) {
    WriteToStandardError("sbl-read: " + name + ": " + what + "\n");
}

void ReportFailure(const std::string& what, int error) {
    WriteToStandardError("sbl-read: " + what + ": " + std::strerror(error) + "\n");
}

bool EndListing() {
    Flush();
    return !listing.failed;
}

void AppendPrinted(std::string& out, std::string_view bytes) {
    for (unsigned char b : bytes) out.append(listing.asText[b].bytes, listing.asText[b].length);
}

std::string NameAsUtf8(std::string_view name) {
    std::string utf8;
    for (size_t i = 0; i < name.size();) {
        unsigned char b = static_cast<unsigned char>(name[i]);
        size_t length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        bool whole = length > 0 && i + length <= name.size();
        for (size_t k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
        // The second byte narrows what may follow E0, ED, F0 and F4: no
        // overlong form, no surrogate, nothing past U+10FFFF.
        if (whole && length >= 3) {
            unsigned char second = static_cast<unsigned char>(name[i + 1]);
            whole = !(b == 0xE0 && second < 0xA0) && !(b == 0xED && second > 0x9F) &&
                    !(b == 0xF0 && second < 0x90) && !(b == 0xF4 && second > 0x8F);
        }
        if (whole) {
            utf8.append(name.substr(i, length));
            i += length;
        } else {
            utf8 += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return utf8;
}
