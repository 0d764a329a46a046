// A telnet caller's connection as the console speaks over it: the protocol's
// state for the run, the offer, the caller's bytes taken apart into keys,
// replies and a window size, and text encoded as the caller's data. No input
// or output happens here: the terminal sends and reads, and does what the
// caller's bytes came to.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "console/link/telnet.h"

// The program's offer at the start of the connection.
std::string TelnetOffer();

// True while an answer the first screen waits for may still come.
bool CallerAnswersAwaited();

// The caller's bytes through the telnet decoder: its keys, the replies to
// send back, and whether it told a window size.
TelnetInput DecodeFromCaller(const unsigned char* bytes, size_t count);

// Appends text as telnet data for the caller.
void EncodeForCaller(std::string_view text, std::string& out);

// How to draw for the caller's terminal, from what it told.
CallerTerminal CallerTerminalKind();

// The size the caller last told, 0 and 0 when not told.
void CallerWindowSize(int& rows, int& columns);

// The start (the offer and the wait for the first answers) is over: from now
// on a window size the caller tells is a resize.
void EndTelnetStart();
bool TelnetStartOver();

// A connection not yet begun.
void ResetTelnetLink();
