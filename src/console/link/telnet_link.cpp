#include "console/link/telnet_link.h"

namespace {

// A telnet caller's connection: the protocol's state, and whether the start
// (the offer and the wait for the first answers) is over.
TelnetState telnet;
bool telnetStarted = false;

}  // namespace

std::string TelnetOffer() {
    std::string offer;
    OfferTelnetOptions(telnet, offer);
    return offer;
}

bool CallerAnswersAwaited() { return TelnetAnswersAwaited(telnet); }

TelnetInput DecodeFromCaller(const unsigned char* bytes, size_t count) {
    TelnetInput in;
    DecodeTelnet(telnet, bytes, count, in);
    return in;
}

void EncodeForCaller(std::string_view text, std::string& out) { EncodeTelnet(telnet, text, out); }

CallerTerminal CallerTerminalKind() { return CallerTerminalOf(telnet); }

void CallerWindowSize(int& rows, int& columns) {
    rows = telnet.windowRows;
    columns = telnet.windowColumns;
}

void EndTelnetStart() { telnetStarted = true; }

bool TelnetStartOver() { return telnetStarted; }

void ResetTelnetLink() {
    telnet = TelnetState{};
    telnetStarted = false;
}
