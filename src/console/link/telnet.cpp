#include "console/link/telnet.h"

#include <cstring>

#include "console/screen/terminal_kind.h"

namespace {

constexpr unsigned char kCr = '\r';
constexpr unsigned char kLf = '\n';

// The options the program performs itself when asked, and those it lets the
// caller perform; every other one is refused.
bool WeTake(unsigned char option) {
    return option == kOptionBinary || option == kOptionEcho || option == kOptionSuppressGoAhead;
}

bool TheyMay(unsigned char option) {
    return option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionTerminalType ||
           option == kOptionWindowSize;
}

void AppendCommand(std::string& out, unsigned char verb, unsigned char option) {
    out += static_cast<char>(kTelnetIac);
    out += static_cast<char>(verb);
    out += static_cast<char>(option);
}

void AskForTerminalType(std::string& out) {
    const unsigned char send[] = {kTelnetIac, kTelnetSb, kOptionTerminalType, kTerminalTypeSend, kTelnetIac, kTelnetSe};
    out.append(reinterpret_cast<const char*>(send), sizeof send);
}

// One WILL, WONT, DO or DONT, answered only when it changes the option's
// state (RFC 1143 without its queue: the program never turns an option of
// its own off), so that two sides can never keep each other answering.
void Negotiate(TelnetState& t, unsigned char verb, unsigned char option, TelnetInput& in) {
    bool theirSide = verb == kTelnetWill || verb == kTelnetWont;
    bool on = verb == kTelnetWill || verb == kTelnetDo;
    OptionState& state = theirSide ? t.theirs[option] : t.ours[option];
    if (!on) {
        if (state == OptionState::On) AppendCommand(in.replies, theirSide ? kTelnetDont : kTelnetWont, option);
        state = OptionState::Off;  // an Asked one was refused: no answer to a refusal
        return;
    }
    if (state == OptionState::On) return;  // already so: no answer
    bool asked = state == OptionState::Asked;  // the answer to the program's own request
    if (!asked && !(theirSide ? TheyMay(option) : WeTake(option))) {
        AppendCommand(in.replies, theirSide ? kTelnetDont : kTelnetWont, option);
        return;
    }
    if (!asked) AppendCommand(in.replies, theirSide ? kTelnetDo : kTelnetWill, option);
    state = OptionState::On;
    // A terminal type is asked for as soon as the caller agrees to tell it.
    if (theirSide && option == kOptionTerminalType) AskForTerminalType(in.replies);
}

void EndSubnegotiation(TelnetState& t, TelnetInput& in) {
    if (t.subTooLong || t.subLength == 0) return;
    const unsigned char* p = t.sub;
    size_t n = t.subLength;
    if (p[0] == kOptionWindowSize && n == 5) {
        t.windowColumns = p[1] << 8 | p[2];
        t.windowRows = p[3] << 8 | p[4];
        t.windowSizeKnown = true;
        in.windowSizeTold = true;
    } else if (p[0] == kOptionTerminalType && n >= 2 && p[1] == kTerminalTypeIs && !t.terminalTypeKnown) {
        // Only the first name counts: the character set is chosen once.
        t.terminalType.clear();
        for (size_t i = 2; i < n && t.terminalType.size() < kTerminalTypeLimit; ++i)
            if (p[i] > 0x20 && p[i] < 0x7F) t.terminalType += static_cast<char>(p[i]);
        t.terminalTypeKnown = true;
        in.terminalTypeTold = true;
    }
}

void AddSubByte(TelnetState& t, unsigned char b) {
    if (t.subLength < sizeof t.sub)
        t.sub[t.subLength++] = b;
    else
        t.subTooLong = true;
}

void AddData(TelnetState& t, unsigned char b, TelnetInput& in) {
    // CR NUL and CR LF are one Enter, as the key decoder takes CR alone.
    bool partOfCr = t.afterCr && (b == 0 || b == kLf);
    t.afterCr = b == kCr;
    if (!partOfCr) in.data += static_cast<char>(b);
}

// A command byte after IAC, outside a subnegotiation.
void Command(TelnetState& t, unsigned char b, TelnetInput& in) {
    t.phase = TelnetState::Phase::Data;
    if (b == kTelnetIac) {
        AddData(t, b, in);
    } else if (b >= kTelnetWill) {
        t.verb = b;
        t.phase = TelnetState::Phase::Option;
    } else if (b == kTelnetSb) {
        t.subLength = 0;
        t.subTooLong = false;
        t.phase = TelnetState::Phase::Sub;
    } else if (b == kTelnetIp) {
        AddData(t, 0x03, in);  // the client's interrupt key: Ctrl-C
    }
    // Every other command (NOP, GA, DM, AYT, a stray SE...) means nothing here.
}

}  // namespace

void OfferTelnetOptions(TelnetState& t, std::string& out) {
    for (unsigned char option : {kOptionEcho, kOptionSuppressGoAhead, kOptionBinary}) {
        t.ours[option] = OptionState::Asked;
        AppendCommand(out, kTelnetWill, option);
    }
    for (unsigned char option : {kOptionBinary, kOptionWindowSize, kOptionTerminalType}) {
        t.theirs[option] = OptionState::Asked;
        AppendCommand(out, kTelnetDo, option);
    }
}

void DecodeTelnet(TelnetState& t, const unsigned char* bytes, size_t count, TelnetInput& in) {
    using Phase = TelnetState::Phase;
    in.data.reserve(in.data.size() + count);  // at most a key a byte
    for (size_t i = 0; i < count; ++i) {
        unsigned char b = bytes[i];
        switch (t.phase) {
            case Phase::Data:
                if (b == kTelnetIac)
                    t.phase = Phase::Command;
                else
                    AddData(t, b, in);
                break;
            case Phase::Command:
                Command(t, b, in);
                break;
            case Phase::Option:
                Negotiate(t, t.verb, b, in);
                t.phase = Phase::Data;
                break;
            case Phase::Sub:
                if (b == kTelnetIac)
                    t.phase = Phase::SubCommand;
                else
                    AddSubByte(t, b);
                break;
            case Phase::SubCommand:
                if (b == kTelnetIac) {
                    AddSubByte(t, b);
                    t.phase = Phase::Sub;
                } else if (b == kTelnetSe) {
                    EndSubnegotiation(t, in);
                    t.phase = Phase::Data;
                } else {
                    // A subnegotiation cut short by another command: drop it
                    // and take the command.
                    Command(t, b, in);
                }
                break;
        }
    }
}

void EncodeTelnet(const TelnetState& t, std::string_view text, std::string& out) {
    bool binary = t.ours[kOptionBinary] == OptionState::On;
    out.reserve(out.size() + text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        out += static_cast<char>(b);
        if (b == kTelnetIac)
            out += static_cast<char>(kTelnetIac);
        else if (b == kCr && !binary && (i + 1 == text.size() || text[i + 1] != '\n'))
            out += '\0';
    }
}

bool TelnetAnswersAwaited(const TelnetState& t) {
    bool typeAwaited = !t.terminalTypeKnown && t.theirs[kOptionTerminalType] != OptionState::Off;
    bool sizeAwaited = !t.windowSizeKnown && t.theirs[kOptionWindowSize] != OptionState::Off;
    return typeAwaited || sizeAwaited;
}

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }
bool Names(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// BBS terminals, with CP437 glyphs and the BBS keys: those a TERM names on a
// terminal, and the other names BBS clients report.
bool BbsTerminal(const TerminalEnvironment& env, const std::string& type) {
    if (SendsBbsKeys(env)) return true;
    for (const char* prefix : {"pc-ansi", "cterm", "ibmpc", "ibm-pc", "avatar"})
        if (StartsWith(type, prefix)) return true;
    return Names(type, "437");
}

}  // namespace

CallerTerminal CallerTerminalOf(const TelnetState& t) {
    std::string type;
    for (char c : t.terminalType) type += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (type.empty()) return {false, ColourDepth::Ansi16, true, false};
    // The type read as a terminal's TERM would be, and one naming 24-bit
    // colour as COLORTERM says it.
    TerminalEnvironment env;
    env.term = type.c_str();
    if (Names(type, "truecolor") || Names(type, "24bit") || Names(type, "direct")) env.colorterm = "truecolor";
    CallerTerminal kind;
    kind.bbsKeys = BbsTerminal(env, type);
    kind.utf8 = Names(type, "utf-8") || Names(type, "utf8") || !kind.bbsKeys;
    kind.depth = ColourDepthOf(env);
    kind.linuxCursorShape = IsLinuxConsole(env);
    return kind;
}
