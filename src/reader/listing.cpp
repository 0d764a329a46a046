#include "reader/listing.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "text/cp437.h"
#include "record/record_format.h"

namespace {

constexpr std::string_view kBlanks = "                ";  // more than a field name is long

// A byte as it is printed: the UTF-8 of the character sbl shows for it.
struct PrintedByte {
    char bytes[8];  // only `length` of them count; 8 so that they are copied in one go
    unsigned char length;
};

struct Listing {
    ListingForm form = ListingForm::Text;
    bool severalFiles = false;
    PrintedByte asText[256];
    PrintedByte asJson[256];  // the same, escaped for a JSON string
    size_t labelWidth = 0;    // the longest field name, for the text form
    char out[1 << 16];
    size_t used = 0;
    bool failed = false;      // standard output refused bytes
    int error = 0;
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
    if (listing.used > 0 && !listing.failed && !WriteAll(STDOUT_FILENO, listing.out, listing.used)) {
        listing.failed = true;
        listing.error = errno;
    }
    listing.used = 0;
}

void Put(std::string_view bytes) {
    if (listing.used + bytes.size() > sizeof listing.out) Flush();
    if (bytes.size() > sizeof listing.out) {
        if (!listing.failed && !WriteAll(STDOUT_FILENO, bytes.data(), bytes.size())) {
            listing.failed = true;
            listing.error = errno;
        }
        return;
    }
    std::memcpy(listing.out + listing.used, bytes.data(), bytes.size());
    listing.used += bytes.size();
}

void PutNumber(long long n) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, n);
    Put(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

bool PrintsAsItself(const PrintedByte& printed, unsigned char b) {
    return printed.length == 1 && static_cast<unsigned char>(printed.bytes[0]) == b;
}

void PutAnswer(std::string_view answer, const PrintedByte (&table)[256]) {
    for (size_t i = 0; i < answer.size();) {
        // Most bytes print as themselves: a run of them goes in one copy.
        size_t run = i;
        while (run < answer.size() && PrintsAsItself(table[static_cast<unsigned char>(answer[run])],
                                                     static_cast<unsigned char>(answer[run])))
            ++run;
        Put(answer.substr(i, run - i));
        if (run == answer.size()) return;
        const PrintedByte& printed = table[static_cast<unsigned char>(answer[run])];
        if (listing.used + sizeof printed.bytes > sizeof listing.out) Flush();
        std::memcpy(listing.out + listing.used, printed.bytes, sizeof printed.bytes);
        listing.used += printed.length;
        i = run + 1;
    }
}

void SetPrinted(PrintedByte& printed, std::string_view bytes) {
    std::memset(printed.bytes, 0, sizeof printed.bytes);
    std::memcpy(printed.bytes, bytes.data(), bytes.size());
    printed.length = static_cast<unsigned char>(bytes.size());
}

void BuildTables() {
    for (int b = 0; b < 256; ++b) {
        std::string utf8;
        AppendUtf8(utf8, kCp437Glyph[b]);
        SetPrinted(listing.asText[b], utf8);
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
    for (const AnswerField& field : kAnswerFields)
        listing.labelWidth = std::max(listing.labelWidth, std::strlen(field.name));
}

void ListText(const ParsedEntry& record) {
    Put("Application ");
    PutNumber(record.number);
    Put(" (offset ");
    PutNumber(record.offset);
    Put(")\n");
    for (const AnswerField& field : kAnswerFields) {
        const std::string& answer = record.answers.*field.answer;
        Put("  ");
        Put(field.name);
        Put(":");
        if (!answer.empty()) {
            Put(std::string_view(kBlanks).substr(0, listing.labelWidth - std::strlen(field.name) + 1));
            PutAnswer(answer, listing.asText);
        }
        Put("\n");
    }
    Put("\n");
}

// RFC 4180: a field with a comma or a quote is quoted, its quotes doubled.
// (CR and LF bytes print as their glyphs, so no field holds a line break.)
void ListCsv(const ParsedEntry& record) {
    const char* separator = "";
    for (const AnswerField& field : kAnswerFields) {
        std::string_view answer = record.answers.*field.answer;
        Put(separator);
        separator = ",";
        if (std::none_of(answer.begin(), answer.end(), [](char c) { return c == ',' || c == '"'; })) {
            PutAnswer(answer, listing.asText);
            continue;
        }
        Put("\"");
        size_t from = 0;
        for (size_t quote; (quote = answer.find('"', from)) != std::string_view::npos; from = quote + 1) {
            PutAnswer(answer.substr(from, quote + 1 - from), listing.asText);
            Put("\"");
        }
        PutAnswer(answer.substr(from), listing.asText);
        Put("\"");
    }
    Put("\r\n");
}

void ListJson(const ParsedEntry& record) {
    Put("{\"number\":");
    PutNumber(record.number);
    Put(",\"offset\":");
    PutNumber(record.offset);
    for (const AnswerField& field : kAnswerFields) {
        Put(",\"");
        Put(field.name);
        Put("\":\"");
        PutAnswer(record.answers.*field.answer, listing.asJson);
        Put("\"");
    }
    Put("}\n");
}

void WriteToStandardError(const std::string& line) {
    Flush();  // the records before the damage go out first
    WriteAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

void StartListing(ListingForm form, bool severalFiles) {
    listing.form = form;
    listing.severalFiles = severalFiles;
    BuildTables();
    if (form != ListingForm::Csv) return;
    const char* separator = "";
    for (const AnswerField& field : kAnswerFields) {
        Put(separator);
        Put(field.name);
        separator = ",";
    }
    Put("\r\n");
}

void ListFileStart(const std::string& name) {
    if (listing.form != ListingForm::Text || !listing.severalFiles) return;
    Put("== ");
    Put(name);
    Put(" ==\n\n");
}

void ListRecord(const ParsedEntry& record) {
    switch (listing.form) {
        case ListingForm::Text: ListText(record); break;
        case ListingForm::Csv: ListCsv(record); break;
        case ListingForm::Json: ListJson(record); break;
    }
}

void ReportDamage(const std::string& name, long long offset, const std::string& what) {
    WriteToStandardError("sbl-read: " + name + ": offset " + std::to_string(offset) + ": " + what + "\n");
}

void ReportFailure(const std::string& what, int error) {
    WriteToStandardError("sbl-read: " + what + ": " + std::strerror(error) + "\n");
}

bool EndListing() {
    Flush();
    errno = listing.error;
    return !listing.failed;
}
