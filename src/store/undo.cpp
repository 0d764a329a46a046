#include "store/undo.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "record/file_owner.h"

#include "store/file_errors.h"
#include "store/file_io.h"

namespace {

// True when APP.TXT ends with the whole record the undo record describes:
// that commit finished, and only its undo record was left.
bool CommitFinished(int fd, const UndoRecord& undo, long long length) {
    if (length != static_cast<long long>(undo.position + undo.recordLength)) return false;
    std::string record(undo.recordLength, '\0');
    ssize_t n = pread(fd, record.data(), record.size(), static_cast<off_t>(undo.position));
    return n == static_cast<ssize_t>(record.size()) && Checksum(record) == undo.recordChecksum;
}

// What an undo record found says about the file.
enum class Found {
    NotThisFiles,  // not this file's, or not an undo record at all: not applied
    Finished,      // this file's, and its commit finished: the file stays
    PutBack,       // this file's, cut short: the file was put back
};

// Puts the file back when the undo record is this file's and its commit did
// not finish.
Found ApplyIfThisFiles(int fd, const std::optional<UndoRecord>& undo, const struct stat& file) {
    if (!undo || !UndoRecordFits(*undo, file.st_dev, file.st_ino, static_cast<uint64_t>(file.st_size)))
        return Found::NotThisFiles;
    if (CommitFinished(fd, *undo, file.st_size)) return Found::Finished;
    if (int error = PutBack(fd, *undo)) FailFile(error, FileStep::Write, kLocationRecover);
    return Found::PutBack;
}

// The number after the highest of the set-aside names APP.UND.<n> in the
// folder, so that however many there are, a free one is found at once.
unsigned long long NextSetAsideNumber() {
    unsigned long long highest = 0;
    DIR* folder = opendir(".");
    if (folder == nullptr) return 1;
    const std::string prefix = kStaleUndoPrefix;
    while (dirent* entry = readdir(folder)) {
        std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 18) continue;
        unsigned long long n = 0;
        bool number = true;
        for (char ch : name.substr(prefix.size())) {
            if (ch < '0' || ch > '9') number = false;
            n = n * 10 + static_cast<unsigned long long>(ch - '0');
        }
        if (number && n > highest) highest = n;
    }
    closedir(folder);
    return highest + 1;
}

// Moves what stands at APP.UND to a free APP.UND.<n>: kept for a person to
// look at, and never applied. Returns the error that kept it there (another
// account's file in a sticky folder), or 0.
int SetAsideUndoFile() {
    unsigned long long n = NextSetAsideNumber();
    for (int attempt = 0; attempt < 100; ++attempt, ++n) {
        std::string name = kStaleUndoPrefix + std::to_string(n);
        if (renameat2(AT_FDCWD, kUndoFileName, AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno == EINVAL) {
            // No such rename on this file system: a second name, then the first one removed.
            if (link(kUndoFileName, name.c_str()) == 0) {
                if (unlink(kUndoFileName) == 0) return 0;
                int error = errno;
                unlink(name.c_str());
                return error;
            }
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// An APP.UND that is neither applied nor removed is set aside; where even
// that cannot be done it stays, the run goes on (its own undo record then
// goes to the file's attribute) and standard error says so.
void SetAsideOrReport() {
    int error = SetAsideUndoFile();
    if (error == 0 || error == ENOENT) return;
    WarnOperator(std::string(kUndoFileName) + " beside " + kRecordFileName +
                 " is not this file's undo record and cannot be set aside (" + std::strerror(error) +
                 "): it was left as it is, and not applied");
}

}  // namespace

int PutBack(int fd, const UndoRecord& undo) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    if (st.st_size > static_cast<long long>(undo.length) && ftruncate(fd, static_cast<off_t>(undo.length)) != 0)
        return errno;
    // Only bytes that differ are written, so that whatever the commit could
    // write (under a file-size limit, say) this can write too.
    const std::string& saved = undo.saved;
    size_t first = 0, last = saved.size();
    if (!saved.empty()) {
        std::string now(saved.size(), '\0');
        ssize_t n = pread(fd, now.data(), now.size(), static_cast<off_t>(undo.position));
        if (n == static_cast<ssize_t>(now.size())) {
            while (first < last && now[first] == saved[first]) ++first;
            while (last > first && now[last - 1] == saved[last - 1]) --last;
        }
    }
    if (int error = WriteAt(fd, saved.data() + first, last - first, static_cast<long long>(undo.position + first)))
        return error;
    if (fdatasync(fd) != 0 && errno != EINVAL) return errno;
    return 0;
}

// Only a regular file at APP.UND is read (a link is not followed, a named
// pipe not waited on), and only one that can be this file's own is applied:
// the folder may be one that other accounts write. One cut short while it
// was written is removed: its commit had not begun to write.
bool RecoverFromUndoFile(int fd, const struct stat& file) {
    int undoFd = OpenStanding(kUndoFileName);
    if (undoFd < 0 && errno == ENOENT) return false;
    if (undoFd < 0 && errno != ELOOP && errno != EACCES) FailFile(errno, FileStep::Read, kLocationRecover);
    std::optional<UndoRecord> undo;
    bool own = false;
    if (undoFd >= 0) {
        struct stat st;
        if (fstat(undoFd, &st) == 0 && UndoFileCanBeOwn(st, file, geteuid())) {
            unsigned char bytes[kUndoRecordMaxSize + 1];
            size_t got = ReadAt(undoFd, bytes, sizeof bytes, 0, kLocationRecover);
            std::string_view text(reinterpret_cast<const char*>(bytes), got);
            undo = DecodeUndoRecord(text);
            own = true;
            if (!undo && UndoRecordUnfinished(text)) {
                close(undoFd);
                if (unlink(kUndoFileName) != 0 && errno != ENOENT) FailFile(errno, FileStep::Write, kLocationRecover);
                return false;
            }
        }
        close(undoFd);
    }
    Found found = own ? ApplyIfThisFiles(fd, undo, file) : Found::NotThisFiles;
    if (found == Found::NotThisFiles) {
        SetAsideOrReport();
        return false;
    }
    if (unlink(kUndoFileName) != 0 && errno != ENOENT) FailFile(errno, FileStep::Write, kLocationRecover);
    return found == Found::PutBack;
}

// One that is not this file's (it came with a copy of another file, which
// keeps its own) or that the file's length does not fit is removed with the
// attribute, unused, so that it cannot come to fit later.
bool RecoverFromAttribute(int fd, const struct stat& file) {
    char bytes[kUndoRecordMaxSize + 1];
    ssize_t n = fgetxattr(fd, kUndoAttributeName, bytes, sizeof bytes);
    if (n < 0 && errno != ERANGE) {
        if (errno == ENODATA || errno == ENOTSUP || errno == EPERM || errno == EACCES) return false;
        FailFile(errno, FileStep::Read, kLocationRecover);
    }
    Found found = Found::NotThisFiles;
    if (n >= 0) found = ApplyIfThisFiles(fd, DecodeUndoRecord(std::string_view(bytes, static_cast<size_t>(n))), file);
    if (fremovexattr(fd, kUndoAttributeName) != 0 && errno != ENODATA) FailFile(errno, FileStep::Write, kLocationRecover);
    return found == Found::PutBack;
}

UndoPlace WriteUndoRecord(int fd, int directory, const UndoRecord& undo) {
    std::string bytes = EncodeUndoRecord(undo);
    struct stat folder;
    if (directory >= 0 && fstat(directory, &folder) == 0) {
        int undoFd = open(kUndoFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          PrivateFileMode(folder.st_mode));
        if (undoFd >= 0) {
            int error = WriteAt(undoFd, bytes.data(), bytes.size(), 0);
            if (error == 0 && fdatasync(undoFd) != 0 && errno != EINVAL) error = errno;
            close(undoFd);
            // Without its name on the disk the undo record may be gone after a crash.
            if (error == 0) error = SyncDirectory(directory);
            if (error != 0) {
                unlink(kUndoFileName);
                FailFile(error, FileStep::Write, kLocationWrite);
            }
            return UndoPlace::Folder;
        }
        // EEXIST: what another account left there, which this run could not set aside.
        if (errno != EACCES && errno != EPERM && errno != EEXIST) FailFile(errno, FileStep::Write, kLocationWrite);
    }
    if (fsetxattr(fd, kUndoAttributeName, bytes.data(), bytes.size(), 0) == 0) {
        if (fsync(fd) != 0 && errno != EINVAL) {
            int error = errno;
            fremovexattr(fd, kUndoAttributeName);
            FailFile(error, FileStep::Write, kLocationWrite);
        }
        return UndoPlace::Attribute;
    }
    if (errno != ENOTSUP && errno != EPERM && errno != EACCES) FailFile(errno, FileStep::Write, kLocationWrite);
    WarnOperator("no undo record can be kept beside APP.TXT or in it: a run cut short while it writes its record "
                 "may leave that record torn");
    return UndoPlace::None;
}

void RemoveUndoRecord(int fd, UndoPlace place) {
    if (place == UndoPlace::Folder) unlink(kUndoFileName);
    if (place == UndoPlace::Attribute) fremovexattr(fd, kUndoAttributeName);
}
