// The telnet decoder fed what a caller's client might send, in reads cut
// anywhere. Whatever comes, it decodes the same however the bytes are cut,
// answers only in well-formed commands, never answers a request for what is
// already so, and, for a stream built of known pieces, gives back exactly
// the keys in it and the window size last told.
//
// Input: flags, chunk count n, n chunk lengths (1 to 16 bytes each, used in
// turn, over and over; none: everything in one read), then the payload.
//   flags bit 0: the payload is sent as it stands; else it is a program of
//   pieces (see Build). bit 1: the program's offer goes out first.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/link/telnet.h"
#include "fuzz_support.h"

namespace {

struct Built {
    std::string stream;   // the bytes on the wire
    std::string keys;     // the keys in it
    std::optional<std::pair<int, int>> windowSize;  // the last one told: rows, columns
};

// Each piece begins with a byte t; t % 5 chooses it:
//   0: (t >> 3) + 1 key bytes follow (CR taken out), sent with IAC doubled;
//   1: an Enter, CR NUL or CR LF by bit 3;
//   2: WILL, WONT, DO or DONT by bits 3-4, for the option in the next byte;
//   3: a subnegotiation: option, length % 48, body (IAC doubled, in the option too);
//   4: a command that means nothing here (NOP, GA, AYT, ...) by bits 3-5.
Built Build(const uint8_t* p, size_t n) {
    static const unsigned char kIdle[] = {kTelnetNop, 242, 243, 245, 246, 247, 248, 249};
    TelnetState binary;
    binary.ours[kOptionBinary] = OptionState::On;
    Built b;
    size_t i = 0;
    auto next = [&]() -> unsigned char { return i < n ? p[i++] : 0; };
    while (i < n) {
        unsigned char t = p[i++];
        switch (t % 5) {
            case 0: {
                std::string keys;
                for (int k = 0; k <= t >> 3 && i < n; ++k) {
                    unsigned char key = next();
                    keys += static_cast<char>(key == '\r' ? 'r' : key);
                }
                b.keys += keys;
                EncodeTelnet(binary, keys, b.stream);
                break;
            }
            case 1:
                b.stream += (t >> 3) & 1 ? std::string("\r\0", 2) : std::string("\r\n");
                b.keys += '\r';
                break;
            case 2:
                b.stream += static_cast<char>(kTelnetIac);
                b.stream += static_cast<char>(kTelnetWill + ((t >> 3) & 3));
                b.stream += static_cast<char>(next());
                break;
            case 3: {
                unsigned char option = next();
                size_t length = next() % 48;
                std::string body;
                for (size_t k = 0; k < length && i < n; ++k) body += static_cast<char>(next());
                b.stream += static_cast<char>(kTelnetIac);
                b.stream += static_cast<char>(kTelnetSb);
                EncodeTelnet(binary, std::string(1, static_cast<char>(option)) + body, b.stream);
                b.stream += static_cast<char>(kTelnetIac);
                b.stream += static_cast<char>(kTelnetSe);
                if (option == kOptionWindowSize && body.size() == 4) {
                    auto u = [&](int k) { return static_cast<unsigned char>(body[k]); };
                    b.windowSize = {{u(2) << 8 | u(3), u(0) << 8 | u(1)}};
                }
                break;
            }
            default:
                b.stream += static_cast<char>(kTelnetIac);
                b.stream += static_cast<char>(kIdle[(t >> 3) & 7]);
                break;
        }
    }
    return b;
}

struct Result {
    std::string keys, replies;
    TelnetState state;
};

// Replies are commands and nothing else: negotiations, and the request for
// the terminal type.
void CheckReplies(const std::string& r) {
    static const std::string kTypeSend = {char(kTelnetIac), char(kTelnetSb), char(kOptionTerminalType),
                                          char(kTerminalTypeSend), char(kTelnetIac), char(kTelnetSe)};
    size_t i = 0;
    while (i < r.size()) {
        if (r.compare(i, kTypeSend.size(), kTypeSend) == 0) {
            i += kTypeSend.size();
            continue;
        }
        unsigned char verb = i + 1 < r.size() ? static_cast<unsigned char>(r[i + 1]) : 0;
        FUZZ_CHECK(i + 2 < r.size() && static_cast<unsigned char>(r[i]) == kTelnetIac && verb >= kTelnetWill,
                   "a reply that is no command at %zu", i);
        i += 3;
    }
}

// Decodes the stream in reads of the lengths given (0: one read).
Result Decode(const std::string& stream, bool offered, const std::vector<size_t>& chunks) {
    Result r;
    std::string offer;
    if (offered) OfferTelnetOptions(r.state, offer);
    const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
    size_t at = 0, k = 0;
    while (at < stream.size()) {
        size_t length = chunks.empty() ? stream.size() : std::min(chunks[k++ % chunks.size()], stream.size() - at);
        TelnetInput in;
        DecodeTelnet(r.state, bytes + at, length, in);
        r.keys += in.data;
        r.replies += in.replies;
        at += length;
    }
    return r;
}

// Byte by byte, looking at every negotiation as it completes: a request for
// what is already so gets no answer, any other at most one.
Result DecodeWatching(const std::string& stream, bool offered) {
    Result r;
    std::string offer;
    if (offered) OfferTelnetOptions(r.state, offer);
    for (unsigned char b : stream) {
        bool negotiation = r.state.phase == TelnetState::Phase::Option;
        unsigned char verb = r.state.verb;
        bool theirs = verb == kTelnetWill || verb == kTelnetWont;
        bool on = verb == kTelnetWill || verb == kTelnetDo;
        OptionState before = theirs ? r.state.theirs[b] : r.state.ours[b];
        TelnetInput in;
        DecodeTelnet(r.state, &b, 1, in);
        if (negotiation) {
            bool alreadySo = on ? before == OptionState::On : before == OptionState::Off;
            if (alreadySo) FUZZ_CHECK(in.replies.empty(), "verb %d option %d answered though already so", verb, b);
            // One command, the request for the terminal type, or both.
            size_t n = in.replies.size();
            FUZZ_CHECK(n == 0 || n == 3 || n == 6 || n == 9, "%zu bytes answer one negotiation", n);
        } else {
            FUZZ_CHECK(in.replies.empty(), "a reply to a byte that completes no negotiation");
        }
        r.keys += in.data;
        r.replies += in.replies;
    }
    return r;
}

bool SameState(const TelnetState& a, const TelnetState& b) {
    for (int o = 0; o < 256; ++o)
        if (a.ours[o] != b.ours[o] || a.theirs[o] != b.theirs[o]) return false;
    return a.phase == b.phase && a.windowSizeKnown == b.windowSizeKnown && a.windowRows == b.windowRows &&
           a.windowColumns == b.windowColumns && a.terminalTypeKnown == b.terminalTypeKnown &&
           a.terminalType == b.terminalType && a.afterCr == b.afterCr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    bool raw = data[0] & 1;
    bool offered = data[0] & 2;
    size_t chunkCount = data[1] % 8;
    if (size < 2 + chunkCount) return 0;
    std::vector<size_t> chunks;
    for (size_t k = 0; k < chunkCount; ++k) chunks.push_back(data[2 + k] % 16 + 1);
    const uint8_t* payload = data + 2 + chunkCount;
    size_t payloadSize = size - 2 - chunkCount;

    Built built;
    if (raw)
        built.stream.assign(reinterpret_cast<const char*>(payload), payloadSize);
    else
        built = Build(payload, payloadSize);

    Result whole = Decode(built.stream, offered, {});
    Result cut = Decode(built.stream, offered, chunks);
    Result watched = DecodeWatching(built.stream, offered);
    for (const Result* r : {&cut, &watched}) {
        FUZZ_CHECK(r->keys == whole.keys, "keys differ when the reads are cut otherwise");
        FUZZ_CHECK(r->replies == whole.replies, "replies differ when the reads are cut otherwise");
        FUZZ_CHECK(SameState(r->state, whole.state), "the state differs when the reads are cut otherwise");
    }
    CheckReplies(whole.replies);
    FUZZ_CHECK(whole.keys.size() <= built.stream.size(), "more keys than bytes");
    const TelnetState& t = whole.state;
    if (t.terminalTypeKnown) {
        FUZZ_CHECK(t.terminalType.size() <= kTerminalTypeLimit, "terminal type of %zu", t.terminalType.size());
        for (char c : t.terminalType) FUZZ_CHECK(c > 0x20 && c < 0x7F, "byte %d in the terminal type", c);
    }
    if (!raw) {
        FUZZ_CHECK(whole.keys == built.keys, "keys %zu bytes, %zu were sent", whole.keys.size(), built.keys.size());
        FUZZ_CHECK(t.windowSizeKnown == built.windowSize.has_value(), "a window size told was missed or made up");
        if (built.windowSize)
            FUZZ_CHECK(t.windowRows == built.windowSize->first && t.windowColumns == built.windowSize->second,
                       "window %d x %d, told %d x %d", t.windowColumns, t.windowRows, built.windowSize->second,
                       built.windowSize->first);
    }
    return 0;
}
