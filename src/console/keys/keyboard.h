// The keyboard: one type-ahead of waiting keys, read oldest first, filled
// from the terminal whenever the program waits or pauses.
#pragma once
#include <cstddef>
#include <string>

#include "console/keys/key_decoder.h"

// The keyboard as at start: no keys waiting, nothing read of the input.
void ResetKeyboard();

// Adds a key at the end of the type-ahead.
void QueueKey(Key key);

// Decodes bytes the keyboard sent into keys at the end of the type-ahead.
void QueueKeyBytes(const unsigned char* bytes, size_t count);

// Reads what the terminal has sent so far into the type-ahead, waiting up to
// timeoutMs (0: not at all, -1: until something arrives).
void TakeTypedKeys(int timeoutMs);

// Never waits: empty text when no key waits; else the oldest key, as one
// character, or 0 and its scan code. Its form is the PC key poll's, text and
// not a Key as WaitKey gives, because the poll's callers ask only whether a
// key came (and the tests stand in for it by that signature).
std::string PollKey();

// True when a key waits in the type-ahead (after taking what was typed).
bool KeyWaiting();

// Waits for a key and takes it (the screen is brought up to date first).
// Keys waiting are taken without a system call, but for a look at the
// terminal every few thousand keys; a Ctrl-C or Ctrl-Break among them jumps
// the queue, the keys before it passed over. A served run that waits longer
// than its idle limit at a question (idle_limit.h) ends (EndWhenIdle).
Key WaitKey();

// The same, waiting at most limitMs (-1: no limit); false when no key came.
bool WaitKeyWithin(int limitMs, Key& key);

// Throws away every waiting key.
void DiscardKeys();

// Shows the screen, then waits ms milliseconds, taking typed keys meanwhile.
// Without a screen there is nothing to wait for.
void Pause(int ms);

// Shows the screen, then waits until ms have passed or a key waits.
void PauseUntilKey(int ms);

// Redirected input: the next byte of standard input; false at its end, which
// an end-of-file byte (0x1A) marks as well.
constexpr unsigned char kEndOfInputByte = 0x1A;
bool ReadInputByte(unsigned char& byte);

// Redirected input: the next line, without its end (a carriage return or a
// line feed ends a line, and CR LF counts once), its bytes as they are, at
// most `limit` of them kept. False when the input has ended before it.
bool ReadInputLine(std::string& line, size_t limit);
