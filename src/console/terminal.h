// The terminal behind the screen model and the keyboard: which one it is,
// raw mode, signals, showing the model there, and putting it all back at the end.
#pragma once
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/render.h"

struct ConsoleState {
    bool keyboardIsTerminal;  // standard input is a terminal or a telnet caller's: keys come from it
    bool telnet;              // standard input and output are one stream socket, spoken to in telnet
    bool keysEnded;           // a telnet caller has sent its last byte: no more keys come
    bool screenAttached;      // there is a terminal to draw on
    bool stdoutIsScreen;      // standard output is that terminal
    int keyFd;                // where keys or redirected lines are read (standard input)
    int screenFd;             // where the screen is drawn, -1 for none
    bool rawMode;             // the keyboard terminal's settings were changed
    bool bbsKeys;             // the terminal sends BBS-style keys (0x7F is Del)
    bool cursorShapeUsed;     // a cursor shape was set and is reset at the end
    RenderOptions render;
    ShownScreen shown;
    int signalPipe[2];        // a byte arrives here for every signal caught
    // Set by the signal handler, acted on where the program waits.
    volatile sig_atomic_t terminateSignal;  // SIGHUP, SIGTERM or SIGQUIT caught
    volatile sig_atomic_t breakSignal;      // SIGINT from outside: Ctrl-Break
    volatile sig_atomic_t resizeSignal;     // SIGWINCH
    volatile sig_atomic_t stopSignal;       // SIGTSTP from outside
    volatile sig_atomic_t continueSignal;   // SIGCONT after any stop
    std::string cutShort;     // the rest of the sequence or character a frame was abandoned in
    std::string pendingBells;  // bells not yet sent: they go with the next write
};

extern ConsoleState console;

// Finds the terminal, enters raw mode and catches the signals that end or
// affect the run. Called once, first thing.
void StartConsole();

// Catches the signals that end or affect the run: each sets a flag and
// writes a byte to the signal pipe, which every wait watches. Part of
// StartConsole.
void CatchSignals();

// Brings the terminal up to date with the screen model, in one write. Before
// the program pauses (pausing), the same write puts the terminal in its own
// colours: what a terminal shows when its connection drops is only what was
// sent, so between frames it is already as its shell wants it.
void PresentScreen(bool pausing = false);

// One read of what the keyboard has sent, once it is readable (a telnet
// caller's connection is never waited on here): the caller's commands are
// taken out and answered. Returns how many key bytes it put in bytes; more
// is set when the read filled the buffer and more may be waiting. A keyboard
// gone away ends the run as a hang-up does.
size_t ReadKeyboard(unsigned char* bytes, size_t size, bool& more);

// A telnet caller that sends nothing more and has no key left to take, or
// takes nothing more: the run ends as a hang-up, with nothing more sent.
[[noreturn]] void EndOfCallerKeys();

// Sounds the terminal's bell, with the next write to the terminal; a write
// of its own once this many wait.
constexpr size_t kBellBatch = 4096;
void Beep();

// Waits until fd is readable, a signal arrives or timeoutMs pass (-1: no
// limit); handles what the signals ask for. Returns true when fd is readable.
bool WaitForInput(int fd, int timeoutMs);

// Ends the run when a terminating signal has come: for waits of the program's
// own outside the console (they act on nothing else).
void EndIfTerminated();

// Acts on signals caught since the last call: ends the run on a
// terminating one, redraws after a resize, queues Ctrl-Break for SIGINT.
void HandlePendingSignals();

// Puts the terminal back as it was found: settings, colours, cursor, and the
// cursor below what the screen shows. Safe to call more than once.
void RestoreConsole();

// Milliseconds from an arbitrary start, never going back.
int64_t MonotonicMs();
