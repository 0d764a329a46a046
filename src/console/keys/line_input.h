// The line input of every question: a PC-style line editor on the screen
// model, or a line of redirected standard input.
#pragma once
#include <string>
#include <string_view>

#include "console/keys/key_decoder.h"

constexpr size_t kLineLimit = 255;

// Writes the prompt at the cursor, reads one line right after it and, on
// Enter, moves the cursor to column 1 of the next row. Ctrl-C or Ctrl-Break
// ends the run with "*Break*".
void ReadLine(std::string_view prompt, std::string& answer);

// The editor behind ReadLine, one key at a time: starts an empty line at the
// cursor; EditLineKey returns true when the key (Enter) ends the line.
// Ctrl-C and Ctrl-Break end the run.
void StartLineEdit();
bool EditLineKey(Key key);
const std::string& EditedLine();
size_t EditCursor();
bool EditInsertMode();

// No line being edited.
void ResetLineInput();
