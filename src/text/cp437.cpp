/*
 * Turns Unicode code points into code page 437 bytes and into UTF-8. The first lookup merges the
 * glyph table and the alternatives into one array sorted by code point, and later lookups
 * binary-search that same array. The UTF-8 encoder stands apart and uses no table.
 */
#include "text/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

using Entry = std::pair<char32_t, unsigned char>;

// Every code point input can map to a byte, sorted for binary search. Built once.
struct ReverseTable {
    // The 64 extra places hold the alternatives; the fill checks no bound, so
    // kCp437AlternativeCount must not exceed 64.
    std::array<Entry, 256 + 64> entries{};
    int count = 0;
};

const ReverseTable& Reverse() {
    static const ReverseTable table = [] {
        ReverseTable t;
        // Bytes from 0x20 up first, so that they win over 0x00-0x1F for a shared glyph.
        for (int b = 0x20; b < 0x100; ++b) t.entries[t.count++] = {kCp437Glyph[b], static_cast<unsigned char>(b)};
        for (int b = 0x00; b < 0x20; ++b) t.entries[t.count++] = {kCp437Glyph[b], static_cast<unsigned char>(b)};
        for (int i = 0; i < kCp437AlternativeCount; ++i)
            t.entries[t.count++] = {kCp437Alternatives[i].codePoint, kCp437Alternatives[i].byte};
        // Stability matters: equal code points keep their fill order, so lower_bound lands on the
        // preferred byte and an alternative cannot override a glyph.
        std::stable_sort(t.entries.begin(), t.entries.begin() + t.count,
                         [](const Entry& a, const Entry& b) { return a.first < b.first; });
        return t;
    }();
    return table;
}

}  // namespace

int Cp437FromCodePoint(char32_t codePoint) {
    const ReverseTable& t = Reverse();
    auto end = t.entries.begin() + t.count;
    auto it = std::lower_bound(t.entries.begin(), end, codePoint,
                               [](const Entry& e, char32_t cp) { return e.first < cp; });
    if (it == end || it->first != codePoint) return -1;
    return it->second;
}

// The lead byte carries the top bits and each later byte six more: U+00E9 gives 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
