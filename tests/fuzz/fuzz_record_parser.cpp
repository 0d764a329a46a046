// The reader's parser on arbitrary files. What it finds must not depend on
// how the bytes are split into reads; every record it lists must stand in
// the file at its offset exactly as sbl writes it (unless it is reported for
// its line ends); and a file found clean must be nothing but its records,
// perhaps with a 0x1A end mark as its last byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "record/record_format.h"
#include "reader/record_parser.h"

namespace {

// The whole file parsed in reads of these sizes, taken in turn.
std::vector<ParsedEntry> Parse(const uint8_t* data, size_t size, const std::vector<size_t>& reads) {
    std::vector<ParsedEntry> entries;
    StartParse();
    for (size_t at = 0, turn = 0; at < size; ++turn) {
        size_t count = std::min(reads[turn % reads.size()], size - at);
        ParseBytes(reinterpret_cast<const char*>(data) + at, count);
        at += count;
        entries.insert(entries.end(), parsedEntries.begin(), parsedEntries.end());
        parsedEntries.clear();
    }
    EndParse();
    entries.insert(entries.end(), parsedEntries.begin(), parsedEntries.end());
    parsedEntries.clear();
    return entries;
}

// The file as --follow reads it: growing by pieces of these sizes, and each
// time it stops growing, the text settled and read on from where the parse
// says (bytes from a 0x1A on are read again).
std::vector<ParsedEntry> ParseAsFollowed(const uint8_t* data, size_t size, const std::vector<size_t>& pieces) {
    std::vector<ParsedEntry> entries;
    auto take = [&entries] {
        entries.insert(entries.end(), parsedEntries.begin(), parsedEntries.end());
        parsedEntries.clear();
    };
    StartParse(true);
    size_t at = 0;
    for (size_t length = 0, turn = 0; length < size; ++turn) {
        length = std::min(size, length + pieces[turn % pieces.size()]);
        ParseBytes(reinterpret_cast<const char*>(data) + at, length - at);
        at = static_cast<size_t>(SettleParse());
        take();
    }
    ParseBytes(reinterpret_cast<const char*>(data) + at, size - at);
    EndParse();
    take();
    return entries;
}

std::string Describe(const ParsedEntry& e) {
    std::string text = std::to_string(e.offset) + " #" + std::to_string(e.number) + " " + e.damage;
    for (const AnswerField& field : kAnswerFields) text += "|" + e.answers.*field.answer;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<ParsedEntry> whole = Parse(data, size, {size + 1});
    for (bool followed : {false, true})
    for (const std::vector<size_t>& reads : {std::vector<size_t>{1}, std::vector<size_t>{7, 1, 128, 3, 129, 2}}) {
        std::vector<ParsedEntry> split = followed ? ParseAsFollowed(data, size, reads) : Parse(data, size, reads);
        FUZZ_CHECK(split.size() == whole.size(), "%zu entries when read in pieces, %zu in one go", split.size(),
                   whole.size());
        for (size_t i = 0; i < whole.size(); ++i)
            FUZZ_CHECK(Describe(split[i]) == Describe(whole[i]), "entry %zu: %s, read in one go: %s", i,
                       Describe(split[i]).c_str(), Describe(whole[i]).c_str());
    }

    const std::string file(reinterpret_cast<const char*>(data), size);
    std::string records;
    bool damaged = false;
    long long last = 0;
    int number = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
        const ParsedEntry& e = whole[i];
        FUZZ_CHECK(e.offset >= last && e.offset <= static_cast<long long>(size), "entry %zu at %lld after %lld", i,
                   e.offset, last);
        last = e.offset;
        if (e.number == 0) {
            FUZZ_CHECK(!e.damage.empty() && e.damage.find('\n') == std::string::npos, "damage %zu: '%s'", i,
                       e.damage.c_str());
            damaged = true;
            continue;
        }
        FUZZ_CHECK(e.number == ++number, "record %d numbered %d", number, e.number);
        bool lineEndsReported = i + 1 < whole.size() && whole[i + 1].number == 0 &&
                                whole[i + 1].damage.starts_with("record " + std::to_string(e.number) + ":");
        std::string bytes = FormatRecord(e.answers);
        if (!lineEndsReported)
            FUZZ_CHECK(file.compare(static_cast<size_t>(e.offset), bytes.size(), bytes) == 0,
                       "record %d at %lld is not in the file as written", e.number, e.offset);
        records += bytes;
    }
    if (!damaged)
        FUZZ_CHECK(file == records || file == records + static_cast<char>(kEndOfFileByte),
                   "a clean file of %zu bytes is not its %d records", size, number);
    return 0;
}
