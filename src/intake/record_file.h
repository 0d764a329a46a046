// APP.TXT for the intake: the record file opened at start-up, one record
// appended per completed run, closed at every end. The store does the work;
// here a failure becomes the fatal stop, and a terminating signal that cut a
// step short ends the run as that signal.
#pragma once
#include "record/answer_set.h"

// Opens APP.TXT in the current directory for appending, creating it when
// absent. Returns only on success.
void OpenRecordFile();

// Writes the record and commits it: when this returns, the record is on the
// medium. A failure leaves the file as it was and ends via the fatal stop.
void AppendRecord(const AnswerSet& answers);

// Closes the file at the end of the program; a failing close ends the run
// via the fatal stop.
void CloseRecordFile();

// Closes the file without reporting anything (a run ending on a signal).
void CloseRecordFileQuietly();
