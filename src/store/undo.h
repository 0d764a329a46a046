// The undo record of a commit: written and made durable before the record's
// first byte, removed once the record is whole on the medium, and applied by
// the next commit when a run ended in the middle of its own.
#pragma once
#include <sys/stat.h>

#include "record/record_format.h"

// Where the commit in progress keeps its undo record.
enum class UndoPlace {
    None,       // nowhere: neither the folder nor the file would take it
    Folder,     // APP.UND beside APP.TXT
    Attribute,  // an extended attribute of APP.TXT
};

// Writes the undo record and makes it and its name durable before the first
// byte of the record is written: APP.UND beside the file (its entry flushed
// through the open folder `directory`), or, in a folder that takes no new
// file (or cannot be flushed, directory -1), an attribute of the open
// APP.TXT fd flushed with it. Where neither can be had the record is written
// without one, and standard error says so. A failure leaves the file as it
// was and ends the step.
UndoPlace WriteUndoRecord(int fd, int directory, const UndoRecord& undo);

void RemoveUndoRecord(int fd, UndoPlace place);

// Puts the file back as the undo record says it was before its commit
// began: cut to its old length, and the bytes the record covered written
// back. Returns the error that kept it from doing so, or 0.
int PutBack(int fd, const UndoRecord& undo);

// Under the lock: an APP.UND left by a run that ended in the middle of its
// commit on this file (file: what fstat says of fd) is applied, and anything
// else found there set aside. Returns whether the file was put back.
bool RecoverFromUndoFile(int fd, const struct stat& file);

// The same for an undo record kept in the file's attribute.
bool RecoverFromAttribute(int fd, const struct stat& file);
