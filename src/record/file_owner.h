// Whose a file beside APP.TXT is: the folder may be one that other accounts
// can write, so a file found there is taken for this program's own only when
// it belongs to an account that could have written APP.TXT itself. One rule
// for the runs that commit and for the reader.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

// The rights a file this program creates beside APP.TXT is given: none for
// others, and the group's too when the folder is set-group-ID (a folder a
// group of accounts shares). `folderMode` is the folder's st_mode.
mode_t PrivateFileMode(mode_t folderMode);

// Whether the account `uid` can write the file `file` describes: its owner
// with the owner's right, a member of its group with the group's, anyone
// with the others', and the superuser.
bool AccountCanWrite(uid_t uid, const struct stat& file);

// Whether the undo record file `undo` can be the own of the record file
// `file` for a run of the user `self`: a regular file, owned by `self` or by
// the record file's owner, and writable by nobody but its owner (or its
// group, when that is the record file's group and may write it too).
bool UndoFileCanBeOwn(const struct stat& undo, const struct stat& file, uid_t self);

// Whether a folder of st_mode `folderMode` lets others than its owner put
// files in it (written by its group or by everyone).
bool FolderSharedForWriting(mode_t folderMode);
