#include "store/undo.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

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

// Moves what stands at APP.UND to the first free APP.UND.<n>: kept for a
// person to look at, and never applied.
void SetAsideUndoFile() {
    for (int n = 1; n <= kStaleUndoNames; ++n) {
        std::string name = kStaleUndoPrefix + std::to_string(n);
        if (renameat2(AT_FDCWD, kUndoFileName, AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return;
        if (errno == EINVAL) {
            // No such rename on this file system: a second name, then the first one removed.
            if (link(kUndoFileName, name.c_str()) == 0) {
                if (unlink(kUndoFileName) != 0) FailFile(errno, FileStep::Write, kLocationRecover);
                return;
            }
        }
        if (errno != EEXIST) FailFile(errno, FileStep::Write, kLocationRecover);
    }
    FailFile(EEXIST, FileStep::Write, kLocationRecover);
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
// pipe not waited on).
bool RecoverFromUndoFile(int fd, const struct stat& file) {
    int undoFd = OpenStanding(kUndoFileName);
    if (undoFd < 0 && errno == ENOENT) return false;
    if (undoFd < 0 && errno != ELOOP) FailFile(errno, FileStep::Read, kLocationRecover);
    std::optional<UndoRecord> undo;
    if (undoFd >= 0) {
        struct stat st;
        if (fstat(undoFd, &st) == 0 && S_ISREG(st.st_mode)) {
            unsigned char bytes[kUndoRecordMaxSize + 1];
            size_t got = ReadAt(undoFd, bytes, sizeof bytes, 0, kLocationRecover);
            undo = DecodeUndoRecord(std::string_view(reinterpret_cast<const char*>(bytes), got));
        }
        close(undoFd);
    }
    Found found = ApplyIfThisFiles(fd, undo, file);
    if (found == Found::NotThisFiles) {
        SetAsideUndoFile();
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
    if (directory >= 0) {
        int undoFd = open(kUndoFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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
        if (errno != EACCES && errno != EPERM) FailFile(errno, FileStep::Write, kLocationWrite);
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
    static const char kWarning[] =
        "sbl: no undo record can be kept beside APP.TXT or in it: a run cut short while it writes its record "
        "may leave that record torn\n";
    if (!isatty(STDERR_FILENO)) {
        ssize_t ignored = write(STDERR_FILENO, kWarning, sizeof kWarning - 1);
        (void)ignored;
    }
    return UndoPlace::None;
}

void RemoveUndoRecord(int fd, UndoPlace place) {
    if (place == UndoPlace::Folder) unlink(kUndoFileName);
    if (place == UndoPlace::Attribute) fremovexattr(fd, kUndoAttributeName);
}
