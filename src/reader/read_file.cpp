#include "reader/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "reader/commit_state.h"
#include "record/record_format.h"
#include "reader/listing.h"
#include "reader/output.h"
#include "reader/record_parser.h"

namespace {

char chunk[1 << 17];

// The undo record of a commit in progress, while its file is read.
UndoRecord inProgress;

// What a followed file read again from its start listed already.
long long quietRecordsBelow = 0;
long long quietDamageBelow = 0;
long long lastRecordListed = -1;  // its offset

}  // namespace

bool ListParsedEntries(const std::string& name) {
    bool damaged = false;
    for (const ParsedEntry& entry : parsedEntries) {
        if (entry.number > 0) {
            if (entry.offset < quietRecordsBelow) continue;
            OutputRecord(entry);
            lastRecordListed = entry.offset;
        } else if (entry.offset < quietDamageBelow) {
            continue;
        } else {
            ReportDamage(name, entry.offset, entry.damage);
            damaged = true;
        }
    }
    ReleaseParsedEntries();
    return damaged;
}

void ListOnlyNewEntries(long long length) {
    quietRecordsBelow = length;
    quietDamageBelow = std::max(lastRecordListed, 0LL);
}

void ListEveryEntry() {
    quietRecordsBelow = quietDamageBelow = 0;
    lastRecordListed = -1;
}

long long ParseFileBytes(int fd, const std::string& name, long long from, long long limit, bool& damaged) {
    // With `from` -1 the count starts at 0 and read() moves the descriptor's own position;
    // otherwise pread() leaves that position alone.
    long long at = std::max(from, 0LL);
    while (limit < 0 || at < limit) {
        // For a limit of 200000, full reads ask for 131072 bytes and then 68928, so no byte past
        // the limit reaches the parser.
        size_t want = limit < 0 ? sizeof chunk : static_cast<size_t>(std::min<long long>(sizeof chunk, limit - at));
        ssize_t n = from < 0 ? read(fd, chunk, want) : pread(fd, chunk, want, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because listing the entries may write and change errno.
            int error = errno;
            damaged = ListParsedEntries(name) || damaged;
            ReportFailure(name, error);
            return -1;
        }
        if (n == 0) break;
        at += n;
        ParseBytes(chunk, static_cast<size_t>(n));
        damaged = ListParsedEntries(name) || damaged;
        if (ListingFailed()) return -1;  // nobody takes the listing: stop at once
    }
    return at;
}

bool ReportCommitState(int fd, const std::string& path, const std::string& name, const UndoRecord** before) {
    *before = nullptr;
    bool inProgressNow = WaitForCommit(fd, path);
    UndoFinding finding = FindUndoRecord(fd, path);
    // What sbl would not apply is told, and changes nothing in the listing.
    if (!finding.ignored.empty()) ReportNote(name, finding.ignored);
    if (inProgressNow) {
        if (finding.found) {
            inProgress = finding.undo;
            *before = &inProgress;
            ReportNote(name, "a commit in progress: a run of sbl is writing a record at offset " +
                                 std::to_string(inProgress.position) + "; the file is listed as it was before it");
        } else {
            ReportNote(name, "a commit in progress: a run of sbl is writing a record, which may be listed cut short");
        }
        return false;
    }
    if (!finding.found) return false;
    ReportDamage(name, static_cast<long long>(finding.undo.position),
                 "an unfinished commit: " + finding.where +
                     " says a record was being written here; the next run of sbl will put the file back");
    return true;
}

int ReadRecordFile(const std::string& path) {
    bool standardInput = path == "-";
    std::string name = standardInput ? "standard input" : path;
    int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ReportFailure(name, errno);
        return kFileUnreadable;
    }
    // Read from start to end once: the kernel may read ahead further.
    if (!standardInput) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Comes before the commit check, so that a text heading goes out ahead of that check's
    // reports.
    OutputFileStart(name);
    const UndoRecord* before = nullptr;
    bool damaged = !standardInput && ReportCommitState(fd, path, name, &before);
    StartParse();
    // Read as it comes, not by offset: a file named may be a pipe.
    long long limit = before != nullptr ? static_cast<long long>(before->position) : -1;
    long long reached = ParseFileBytes(fd, name, -1, limit, damaged);
    if (!standardInput) close(fd);
    // EndParse is skipped here; the next file's StartParse clears the half-done parse.
    if (reached < 0) return kFileUnreadable;
    if (before != nullptr) {
        // The file as it was before the commit: the bytes the record is
        // being written over, as the undo record keeps them.
        ParseBytes(before->saved.data(), before->saved.size());
    }
    // The parser holds back the last bytes until now, so the final record or damage can appear
    // only here and needs one more listing.
    EndParse();
    damaged = ListParsedEntries(name) || damaged;
    return damaged ? kFileDamaged : kFileClean;
}
