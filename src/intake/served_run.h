// What a run served to strangers is admitted under, settled before the
// console starts: an SSH session without a terminal is refused, a caller
// beyond the operator's number of lines is told they are busy, and the idle
// limit is set.
//
//   SBL_IDLE_LIMIT  seconds without a key at a question before a run ends
//                   (0: no limit); the closing screen waits at most 5
//                   minutes. Unset: 15 minutes for a served run (standard
//                   input a socket, or SSH_CONNECTION set), none on a local
//                   terminal.
//   SBL_LINES       how many runs at once: one lock for each line, in the
//                   folder APP.LIN beside APP.TXT.
#pragma once

// The defaults of a served run.
constexpr int kServedIdleLimitS = 15 * 60;

// The folder of the line locks, and the files in it ("1" to "N").
constexpr const char* kLinesFolder = "APP.LIN";

// Settles the run as above on standard input inFd and output outFd, with the
// environment's values; returns to start the run, or ends the process with
// kExitLimit after the one line that says why.
void AdmitCaller(int inFd, int outFd);

// The idle limit in seconds a run on inFd gets: value (SBL_IDLE_LIMIT, null
// when unset) when it is a number, else the served default or none.
int IdleLimitOf(const char* value, bool served);

// Takes a free line of `lines` in the folder at path (made when missing, the
// program's own and nobody else's): true with the lock held until the
// process ends, false when every line is busy. A folder or file that is not
// the program's own counts as no line free.
bool TakeLine(const char* path, int lines);
