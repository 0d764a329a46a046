// The terminal behind the screen model and the keyboard, as one console:
// started on the descriptors and environment it is given, waited on, shown
// the model, and put back at the end. The pieces it is made of each do one
// job: signals, tty, output, telnet_link, render.
#pragma once
#include <cstddef>
#include <string>

#include "console/screen/render.h"
#include "console/screen/terminal_kind.h"

// What a console is started on.
struct ConsoleSetup {
    int keyFd = -1;                   // where keys or redirected lines are read
    bool keyboardIsTerminal = false;  // keys come from keyFd (else redirected input does)
    int screenFd = -1;                // where the screen is drawn, -1 for none
    bool stdoutIsScreen = false;      // standard output is that terminal
    bool telnet = false;              // keyFd and screenFd are one stream socket, spoken to in telnet
    bool bbsKeys = false;             // the terminal sends BBS-style keys (0x7F is Del)
    RenderOptions render;
};

// Finds the terminal behind standard input and output, enters raw mode and
// catches the signals that end or affect the run. Called once, first thing.
void StartConsole();

// The same on the given descriptors and environment: a connection on them is
// a telnet caller, else the terminal is the one behind them (or the
// process's own, /dev/tty, for redirected input).
void StartConsoleOn(int inFd, int outFd, const TerminalEnvironment& env);

// The console on what setup says, as it is: nothing looked for, no raw mode,
// no telnet start, no signals caught (CatchSignals does that).
void UseConsole(const ConsoleSetup& setup);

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

// What a wait came to, beside the descriptor: keys the console has for the
// keyboard, in this order.
struct ConsoleWait {
    bool readable = false;   // the descriptor waited on is readable
    int breaks = 0;          // Ctrl-Break from outside (SIGINT), as often as it came
    std::string typedAhead;  // bytes typed while a telnet start waited for the caller's answers
};

// Waits until fd is readable (-1: none), a signal arrives or timeoutMs pass
// (-1: no limit); does what the signals ask for (a resize, a stop) and hands
// up the keys they gave. A terminating signal ends the run. After a telnet
// start that kept typed keys the first call does not wait: it hands up the
// breaks and keys of the start, in the order they came.
ConsoleWait WaitForInput(int fd, int timeoutMs);

// Ends the run when a terminating signal has come: for waits of the program's
// own outside the console (they act on nothing else).
void EndIfTerminated();

// Puts the terminal back as it was found: settings, colours, cursor, and the
// cursor below what the screen shows. Safe to call more than once.
void RestoreConsole();

// What the console was started on, for the keyboard and the end of the run.
bool KeyboardIsTerminal();
bool KeyboardIsConnection();  // a telnet caller's: read without waiting, a read that comes short is all there is
int KeyboardFd();
bool ScreenAttached();   // there is a terminal to draw on
bool StdoutIsScreen();
bool TerminalTakesUtf8();
bool TerminalSendsBbsKeys();
bool TerminalTakesPlainLines();  // a dumb terminal: plain lines, no escape sequence
bool KeysEnded();                // a telnet caller has sent its last byte

// The next frame is the run's last: its clear is made in the terminal's own
// colours, so that the shell goes on on the terminal's own background.
void MarkLastFrame();

// The terminal, the signals, the tty's saved settings, the output and the
// telnet link as before the start, without touching any descriptor but the
// signal pipe (which is closed).
void ResetTerminal();
