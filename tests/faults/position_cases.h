// Files whose next record goes at a known offset: the first 0x1A byte among
// their last 128, or their end. Used on the search itself and on whole runs.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace faults {

struct PositionCase {
    const char* name;
    std::string content;
    long long position;  // where the next record starts
};

inline void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

inline std::vector<PositionCase> WritePositionCases() {
    auto filler = [](size_t count) { return std::string(count, 'x'); };
    return {
        {"Empty", "", 0},
        {"NoEofByte", "Some text\r\n", 11},
        {"LastByteEof", "abc\r\n\x1A", 5},
        {"OnlyAnEofByte", "\x1A", 0},
        {"SeveralEofBytesFirstWins", filler(300) + "A\x1A" "B\x1A" "C\x1A", 301},
        {"SeveralEofBytesInShortFile", "ab\x1A" "cd\x1A" "\x1A", 2},
        {"ShortFileSearchedWhole", "\x1A" + filler(100), 0},
        {"FirstByteOfTheWindow", filler(72) + "\x1A" + filler(127), 72},
        {"JustBeforeTheWindowIgnored", filler(71) + "\x1A" + filler(128), 200},
        {"EarlierOneIgnoredLaterOneTaken", "\x1A" + filler(400) + "\x1A" + filler(10), 401},
        {"LongFileNoEofByte", filler(5000), 5000},
        {"File128BytesEofAtStart", "\x1A" + filler(127), 0},
        {"File129BytesEofAtStartIgnored", "\x1A" + filler(128), 129},
    };
}

}  // namespace faults
