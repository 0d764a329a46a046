// The terminal device: which descriptors are one terminal, a writer of the
// program's own on it, raw mode and the window's size. Each takes the
// descriptor it works on.
#pragma once

// True when a and b are the same terminal.
bool SameTerminal(int a, int b);

// A descriptor of the program's own on the terminal behind fd, for writing
// and non-blocking, so that a terminal that stops reading never holds a
// signal up; the file status of the descriptors shared with the shell stays
// untouched. Falls back to fd itself when the terminal cannot be opened again.
int OpenOwnWriter(int fd);

// in a stream socket and out the same one: a caller's connection, handed
// over by inetd, a socket unit, socat or a BBS.
bool IsConnection(int in, int out);

// Puts the terminal behind fd in raw mode; false when it cannot be. The
// settings found the first time are the ones put back, however often raw
// mode is entered again.
bool EnterRawModeOn(int fd);

// Puts back the settings found when raw mode was first entered.
void RestoreTerminalSettings(int fd);

// The window's size as the terminal behind fd reports it; 0 and 0 when it
// does not.
void TerminalWindowSize(int fd, int& rows, int& columns);

// Forgets the settings found: the next raw mode saves them again.
void ResetTty();
