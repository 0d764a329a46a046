// The telnet protocol (RFC 854 and 855) as the program speaks it to a caller
// whose connection is its console: the options it offers and takes (BINARY,
// ECHO, SUPPRESS-GO-AHEAD, TERMINAL-TYPE, NAWS), a pure decoder of the
// caller's bytes and an encoder of the bytes sent back. No input or output
// happens here: the console feeds bytes in and sends what comes out.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "console/screen/render.h"

// Commands (RFC 854).
constexpr unsigned char kTelnetSe = 240;    // end of a subnegotiation
constexpr unsigned char kTelnetNop = 241;
constexpr unsigned char kTelnetIp = 244;    // interrupt process
constexpr unsigned char kTelnetSb = 250;    // start of a subnegotiation
constexpr unsigned char kTelnetWill = 251;
constexpr unsigned char kTelnetWont = 252;
constexpr unsigned char kTelnetDo = 253;
constexpr unsigned char kTelnetDont = 254;
constexpr unsigned char kTelnetIac = 255;   // interpret as command

// Options.
constexpr unsigned char kOptionBinary = 0;           // RFC 856
constexpr unsigned char kOptionEcho = 1;             // RFC 857
constexpr unsigned char kOptionSuppressGoAhead = 3;  // RFC 858
constexpr unsigned char kOptionTerminalType = 24;    // RFC 1091
constexpr unsigned char kOptionWindowSize = 31;      // NAWS, RFC 1073

// TERMINAL-TYPE subnegotiation codes.
constexpr unsigned char kTerminalTypeIs = 0;
constexpr unsigned char kTerminalTypeSend = 1;

constexpr size_t kTerminalTypeLimit = 40;  // RFC 1091's longest name

// One side of an option: off, on, or asked for and not yet answered.
enum class OptionState : unsigned char { Off, On, Asked };

struct TelnetState {
    OptionState ours[256] = {};    // options the program performs (WILL / WONT)
    OptionState theirs[256] = {};  // options the caller performs (DO / DONT)
    enum class Phase : unsigned char { Data, Command, Option, Sub, SubCommand } phase = Phase::Data;
    unsigned char verb = 0;          // WILL, WONT, DO or DONT waiting for its option
    unsigned char sub[64] = {};      // the subnegotiation being read, IAC IAC undone
    size_t subLength = 0;
    bool subTooLong = false;         // longer than any the program reads: ignored
    bool afterCr = false;            // a NUL or LF right after a CR belongs to it
    // What the caller has told.
    bool windowSizeKnown = false;
    int windowRows = 0;              // 0: the caller does not know
    int windowColumns = 0;
    bool terminalTypeKnown = false;
    std::string terminalType;
};

// What a run of the caller's bytes came to.
struct TelnetInput {
    std::string data;              // the caller's keys, every command taken out
    std::string replies;           // to be sent back to the caller as they stand
    bool windowSizeTold = false;   // NAWS told a size: windowRows, windowColumns
    bool terminalTypeTold = false; // the terminal type arrived: terminalType
};

// The program's offer at the start of a connection: WILL ECHO, WILL
// SUPPRESS-GO-AHEAD, WILL and DO BINARY, DO NAWS, DO TERMINAL-TYPE.
void OfferTelnetOptions(TelnetState& t, std::string& out);

// Feeds bytes the caller sent; split anywhere, they decode the same.
void DecodeTelnet(TelnetState& t, const unsigned char* bytes, size_t count, TelnetInput& in);

// Appends text as data for the caller: every IAC doubled and, unless the
// program sends in BINARY, a CR that does not start CR LF sent as CR NUL.
void EncodeTelnet(const TelnetState& t, std::string_view text, std::string& out);

// True while an answer the first screen waits for may still come: the
// terminal type or the window size, neither told nor refused yet.
bool TelnetAnswersAwaited(const TelnetState& t);

// How to draw for the caller's terminal.
struct CallerTerminal {
    bool utf8;               // glyphs as UTF-8, else raw code page 437
    ColourDepth depth;
    bool bbsKeys;            // 0x7F is Del, 0x08 Backspace
    bool linuxCursorShape;
};

// From the terminal type the caller reported: BBS terminals (ANSI, ANSI-BBS,
// PC-ANSI, SyncTERM, CTerm and the like, or a name with 437 in it) get raw
// code page 437, any other type, and any naming UTF-8, gets UTF-8. A caller
// that reported none gets code page 437, what the field expects.
CallerTerminal CallerTerminalOf(const TelnetState& t);
