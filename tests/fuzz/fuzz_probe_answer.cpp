// The character-set probe's answer among whatever the keyboard sends, cut
// into reads anywhere: nothing typed is lost or doubled, and an answer found
// is exactly one "CSI row ; column R" taken out of the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/screen/utf8_probe.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 8;  // the length of each read
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string bytes, typed;
    ProbeAnswer answer = ProbeAnswer::Pending;
    size_t fed = 0;
    while (fed < input.size() && answer == ProbeAnswer::Pending) {
        size_t n = std::min(piece, input.size() - fed);
        bytes.append(input, fed, n);
        fed += n;
        answer = ReadProbeAnswer(bytes, typed);
    }
    std::string seen = input.substr(0, fed);
    if (answer == ProbeAnswer::Pending) {
        FUZZ_CHECK(typed + bytes == seen, "bytes lost or doubled without an answer");
        return 0;
    }
    FUZZ_CHECK(bytes.empty(), "bytes left once the answer came");
    FUZZ_CHECK(typed.size() < seen.size(), "no answer taken out");
    // What was taken out is one answer: typed is what came before it and
    // what came after it.
    size_t length = seen.size() - typed.size();
    bool found = false;
    for (size_t at = 0; at <= typed.size() && !found; ++at) {
        if (seen.compare(0, at, typed, 0, at) != 0) break;
        std::string taken = seen.substr(at, length);
        found = seen.compare(at + length, std::string::npos, typed, at, std::string::npos) == 0 &&
                taken.size() >= 6 && taken[0] == '\x1b' && taken[1] == '[' && taken.back() == 'R' &&
                taken.find(';') != std::string::npos;
    }
    FUZZ_CHECK(found, "what was taken out is no position report between the keys");
    return 0;
}
