/*
 * Judges from stat results who could have written a file, and turns to the user and group
 * databases only where membership matters. AccountCanWrite calls InGroup only when the group's
 * write bit is set, and a failed lookup there counts as no membership.
 */
#include "record/file_owner.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {

// Whether the account `uid` is a member of the group `gid`: its primary
// group, or one the group database lists it in.
bool InGroup(uid_t uid, gid_t gid) {
    if (uid == getuid() && gid == getgid()) return true;
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    if (entry.pw_gid == gid) return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the list is too short, count comes back as the number needed, which gives the second
    // call its room.
    if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<size_t>(i)] == gid) return true;
    return false;
}

}  // namespace

mode_t PrivateFileMode(mode_t folderMode) { return (folderMode & S_ISGID) ? 0660 : 0600; }

bool AccountCanWrite(uid_t uid, const struct stat& file) {
    if (uid == 0) return true;
    // The owner's bit decides alone: with mode 0060 the owner gets false even as a member of the
    // group.
    if (uid == file.st_uid) return (file.st_mode & S_IWUSR) != 0;
    if ((file.st_mode & S_IWGRP) && InGroup(uid, file.st_gid)) return true;
    return (file.st_mode & S_IWOTH) != 0;
}

bool UndoFileCanBeOwn(const struct stat& undo, const struct stat& file, uid_t self) {
    if (!S_ISREG(undo.st_mode)) return false;
    if (undo.st_uid != self && undo.st_uid != file.st_uid) return false;
    if (undo.st_mode & S_IWOTH) return false;
    // Within the same group, an undo file of mode 0660 passes beside a record file of 0660 but not
    // beside one of 0640.
    if ((undo.st_mode & S_IWGRP) && !(undo.st_gid == file.st_gid && (file.st_mode & S_IWGRP))) return false;
    return true;
}

bool FolderSharedForWriting(mode_t folderMode) { return (folderMode & (S_IWGRP | S_IWOTH)) != 0; }
