#include "reader/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "record/record_format.h"
#include "reader/listing.h"
#include "reader/record_parser.h"

namespace {

char chunk[1 << 16];

// Lists what the parser has found so far; true when any of it is damage.
bool ListEntries(const std::string& name) {
    bool damaged = false;
    for (const ParsedEntry& entry : parsedEntries) {
        if (entry.number > 0) {
            ListRecord(entry);
        } else {
            ReportDamage(name, entry.offset, entry.damage);
            damaged = true;
        }
    }
    parsedEntries.clear();
    return damaged;
}

// Reads at most `limit` bytes of a file; nothing when it cannot be opened or
// read, with the reason in errno.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        ssize_t n = read(fd, bytes.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            close(fd);
            errno = error;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(got);
    return bytes;
}

// A commit that was cut short leaves its undo record beside the file; the
// next run of sbl puts the file back from it. True when there is one.
bool ReportUnfinishedCommit(const std::string& path, const std::string& name) {
    size_t slash = path.rfind('/');
    std::string undoPath = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kUndoFileName;
    std::optional<std::string> bytes = ReadSmallFile(undoPath, kUndoRecordMaxSize + 1);
    if (!bytes && errno == ENOENT) return false;
    std::optional<UndoRecord> undo = bytes ? DecodeUndoRecord(*bytes) : std::nullopt;
    if (undo) {
        ReportDamage(name, static_cast<long long>(undo->position),
                     std::string("an unfinished commit: ") + kUndoFileName +
                         " says a record was being written here; the next run of sbl will put the file back");
    } else {
        ReportDamage(name, 0,
                     std::string("an unfinished commit: an unreadable undo record in ") + kUndoFileName +
                         "; the next run of sbl will put the file back");
    }
    return true;
}

}  // namespace

int ReadRecordFile(const std::string& path) {
    bool standardInput = path == "-";
    std::string name = standardInput ? "standard input" : path;
    int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ReportFailure(name, errno);
        return kFileUnreadable;
    }
    ListFileStart(name);
    bool damaged = !standardInput && ReportUnfinishedCommit(path, name);
    StartParse();
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            damaged = ListEntries(name) || damaged;
            if (!standardInput) close(fd);
            ReportFailure(name, error);
            return kFileUnreadable;
        }
        if (n == 0) break;
        ParseBytes(chunk, static_cast<size_t>(n));
        damaged = ListEntries(name) || damaged;
    }
    if (!standardInput) close(fd);
    EndParse();
    damaged = ListEntries(name) || damaged;
    return damaged ? kFileDamaged : kFileClean;
}
