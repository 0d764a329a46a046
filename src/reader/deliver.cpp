#include "reader/deliver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "reader/commit_state.h"
#include "reader/delivery_state.h"
#include "reader/follow.h"
#include "reader/listing.h"
#include "reader/read_file.h"
#include "reader/record_parser.h"
#include "reader/run_command.h"
#include "reader/stop_signal.h"

namespace {

constexpr int kLongestPauseMs = 5 * 60 * 1000;
constexpr int kCommitLookMs = 50;  // how often a commit in progress is looked at

enum class Step { Done, Stop, Failed };

struct Delivery {
    DeliveryOptions options;
    int fd = -1;                   // the file delivered from, or -1 while there is none by the name
    dev_t device = 0;
    ino_t inode = 0;
    bool hadFile = false;          // a file was delivered from before this one
    long long readOffset = 0;      // where reading goes on
    long long settledAt = -1;      // the file's length when the parse was last settled
    bool skipping = false;         // the records read are taken as delivered, not delivered
    bool ended = false;            // the old file of a name that leads elsewhere now: parse ended
    bool haveState = false;
    DeliveryPosition saved;        // as the state file says
    std::vector<ParsedEntry> pending;  // records read and not yet delivered, in file order
    size_t next = 0;
    long long damageReported = -1; // damage is told once, up to this offset
    bool holdSaid = false;         // an unfinished commit has been told
    bool failed = false;           // reading failed (reported)
    std::string json;
};

Delivery delivery;
char chunk[1 << 17];

std::string FileId(dev_t device, ino_t inode) {
    return std::to_string(static_cast<uintmax_t>(device)) + ":" + std::to_string(static_cast<uintmax_t>(inode));
}

std::string RecordId(long long offset) { return FileId(delivery.device, delivery.inode) + ":" + std::to_string(offset); }

// Waits `ms`, or until a terminating signal. False when one came.
bool Pause(int ms) {
    int64_t start = MonotonicMs();
    for (;;) {
        if (StopRequested()) return false;
        int64_t gone = MonotonicMs() - start;
        if (gone >= ms) return true;
        pollfd wake{StopWakeFd(), POLLIN, 0};
        poll(&wake, 1, static_cast<int>(ms - gone));
        DrainStopWake();
    }
}

// Saves the position, trying again after a growing pause while the state
// file cannot be written; nothing more is delivered meanwhile. False when a
// terminating signal came first (the state file then holds the old position).
bool SavePosition() {
    int pause = delivery.options.firstPauseMs;
    bool said = false;
    while (int error = SaveDeliveryState(delivery.options.statePath, delivery.saved)) {
        if (!said)
            ReportNote(delivery.options.statePath, std::string("cannot be saved (") + std::strerror(error) +
                                                       "): nothing more is delivered until it is; trying again "
                                                       "after a growing pause");
        said = true;
        if (!Pause(pause)) return false;
        pause = std::min(pause * 2, kLongestPauseMs);
    }
    if (said) ReportNote(delivery.options.statePath, "saved again: delivering on");
    delivery.haveState = true;
    return true;
}

// Reads the next piece of what the file has gained; false when there is
// nothing new. The records go to `pending` (unless skipped), the damage past
// the position to standard error.
bool ReadChunk() {
    struct stat st;
    if (fstat(delivery.fd, &st) != 0) {
        ReportFailure(delivery.options.path, errno);
        delivery.failed = true;
        return false;
    }
    if (st.st_size == delivery.settledAt || delivery.readOffset >= st.st_size) return false;
    size_t want = static_cast<size_t>(std::min<long long>(sizeof chunk, st.st_size - delivery.readOffset));
    ssize_t n = pread(delivery.fd, chunk, want, delivery.readOffset);
    if (n < 0 && errno == EINTR) return true;
    if (n < 0) {
        ReportFailure(delivery.options.path, errno);
        delivery.failed = true;
        return false;
    }
    ParseBytes(chunk, static_cast<size_t>(n));
    delivery.readOffset += n;
    if (n == 0 || delivery.readOffset >= st.st_size) {
        // At the end for now: the last bytes may be an end mark the next
        // record is written over.
        delivery.readOffset = SettleParse();
        delivery.settledAt = st.st_size;
    }
    for (ParsedEntry& entry : parsedEntries) {
        if (entry.number > 0) {
            if (!delivery.skipping) delivery.pending.push_back(std::move(entry));
        } else if (!delivery.skipping && entry.offset >= delivery.saved.position &&
                   entry.offset > delivery.damageReported) {
            ReportDamage(delivery.options.path, entry.offset, entry.damage);
            delivery.damageReported = entry.offset;
        }
    }
    ReleaseParsedEntries();
    return true;
}

// Reads the whole file as it is now, delivering none of it: the position
// becomes where the next record will be written.
void SkipToTheEnd() {
    StartParse(true);
    delivery.readOffset = 0;
    delivery.settledAt = -1;
    delivery.pending.clear();
    delivery.next = 0;
    delivery.skipping = true;
    while (ReadChunk()) {
    }
    delivery.skipping = false;
    delivery.saved.position = delivery.readOffset;
}

// The file now at the name becomes the one delivered from, and the state
// is made to name it. False when a terminating signal came first.
bool TakeFile(int fd, dev_t device, ino_t inode) {
    delivery.fd = fd;
    delivery.device = device;
    delivery.inode = inode;
    delivery.ended = false;
    StartParse(true);
    delivery.readOffset = 0;
    delivery.settledAt = -1;
    delivery.pending.clear();
    delivery.next = 0;
    delivery.damageReported = -1;
    const std::string& path = delivery.options.path;
    DeliveryPosition& saved = delivery.saved;
    bool sameFile = delivery.haveState && saved.device == device && saved.inode == inode;
    if (sameFile) return true;  // a file cut meanwhile is CheckLength's
    if (delivery.hadFile) {
        ReportNote(path, "replaced: delivering the new file from its start");
    } else if (delivery.haveState) {
        // Not guessed at: the file the state names may have been renamed,
        // copied or removed. It is kept in FILE.old for a run on that file.
        std::string old = delivery.options.statePath + ".old";
        unlink(old.c_str());
        bool kept = link(delivery.options.statePath.c_str(), old.c_str()) == 0;
        ReportNote(path, "is not the file the state file names (" + FileId(saved.device, saved.inode) +
                             ", delivered up to offset " + std::to_string(saved.position) +
                             "): its records are delivered from its start; the records of the other file past "
                             "that offset are not" +
                             (kept ? " (its state is kept in " + old + ")" : ""));
    }
    saved = DeliveryPosition{device, inode, 0};
    if (!delivery.haveState && delivery.options.fromEnd) SkipToTheEnd();
    if (!delivery.haveState) {
        // Nothing delivered yet, nothing to lose: a state file that cannot
        // be made is said, and the end.
        if (int error = SaveDeliveryState(delivery.options.statePath, saved)) {
            ReportFailure("the state file " + delivery.options.statePath, error);
            delivery.failed = true;
            return false;
        }
        delivery.haveState = true;
        return true;
    }
    return SavePosition();
}

// The file was shortened. Below the position: cut by hand, the records in it
// now taken as delivered. Below what was read: a commit put back, whose
// records are dropped and the file read again from before them.
bool CheckLength() {
    struct stat st;
    if (fstat(delivery.fd, &st) != 0) return true;
    if (st.st_size < delivery.saved.position) {
        ReportNote(delivery.options.path,
                   "cut to " + std::to_string(st.st_size) + " bytes, shorter than the position " +
                       std::to_string(delivery.saved.position) +
                       " delivered up to: the records in it now are taken as delivered; those written from now on "
                       "are delivered");
        SkipToTheEnd();
        return SavePosition();
    }
    if (st.st_size < delivery.readOffset || (delivery.settledAt >= 0 && st.st_size < delivery.settledAt)) {
        while (delivery.pending.size() > delivery.next && delivery.pending.back().end > st.st_size)
            delivery.pending.pop_back();
        delivery.readOffset = RewindParse(st.st_size);
        delivery.settledAt = -1;
    }
    return true;
}

// Records that end past the offset returned are not delivered yet: a run
// of sbl is committing there, or its commit was left unfinished (its undo
// record beside the file) and the next run settles it. `inProgress` tells
// which.
long long DeliverableUpTo(bool& inProgress) {
    inProgress = CommitInProgress(delivery.fd, delivery.options.path);
    UndoFinding undo = FindUndoRecord(delivery.fd, delivery.options.path);
    if (!inProgress && !undo.found) return LLONG_MAX;
    return undo.found ? static_cast<long long>(undo.undo.position) : -1;
}

// Runs the command for one record until it succeeds, then saves the position.
Step DeliverOne(const ParsedEntry& record) {
    const std::string id = RecordId(record.offset);
    const std::string members = "\"id\":\"" + id + "\",\"device\":" +
                                std::to_string(static_cast<uintmax_t>(delivery.device)) + ",\"inode\":" +
                                std::to_string(static_cast<uintmax_t>(delivery.inode)) + ",";
    RecordJson(record, delivery.options.path, members, delivery.json);
    const int timeoutMs = delivery.options.timeoutSeconds * 1000;
    int pause = delivery.options.firstPauseMs;
    bool said = false;
    for (;;) {
        CommandEnd end = RunCommand(delivery.options.command, delivery.json, {"SBL_RECORD_ID=" + id}, timeoutMs);
        if (end.Succeeded()) break;
        if (end.kind == CommandEnd::Stopped || StopRequested()) return Step::Stop;
        if (!said)
            ReportDamage(delivery.options.path, record.offset,
                         "record " + std::to_string(record.number) + " (" + id + "): the command " +
                             DescribeCommandEnd(end, timeoutMs) +
                             (delivery.options.following
                                  ? "; tried again after a growing pause until it succeeds"
                                  : "; left for the next run"));
        said = true;
        if (!delivery.options.following) return Step::Failed;
        if (!Pause(pause)) return Step::Stop;
        pause = std::min(pause * 2, kLongestPauseMs);
    }
    delivery.saved.position = record.end;
    return SavePosition() ? Step::Done : Step::Stop;
}

// Opens the file at the name; false while there is none.
bool OpenTheName() {
    dev_t device;
    ino_t inode;
    int fd = OpenByName(device, inode);
    if (fd < 0) {
        if (errno != ENOENT) {
            ReportFailure(delivery.options.path, errno);
            delivery.failed = true;
        }
        return false;
    }
    if (!TakeFile(fd, device, inode)) return false;
    delivery.hadFile = true;
    return true;
}

// One step of the delivery loop: false when the loop ends, with `status`.
bool DeliveryStep(int& status) {
    const bool following = delivery.options.following;
    if (delivery.fd < 0) {
        if (OpenTheName()) return true;
        if (delivery.failed || StopRequested()) return false;
        if (!following) return false;
        WaitForChange(1000);
        return true;
    }
    if (!CheckLength()) return false;
    if (delivery.next < delivery.pending.size()) {
        const ParsedEntry& record = delivery.pending[delivery.next];
        if (record.offset < delivery.saved.position) {  // delivered before
            ++delivery.next;
            return true;
        }
        bool inProgress = false;
        if (record.end > DeliverableUpTo(inProgress)) {
            if (!inProgress && !delivery.holdSaid)
                ReportNote(delivery.options.path,
                           "an unfinished commit (its undo record beside the file): the records from offset " +
                               std::to_string(record.offset) + " on are delivered once the next run of sbl has settled it");
            delivery.holdSaid = !inProgress;
            if (!following && !inProgress) return false;
            WaitForChange(inProgress ? kCommitLookMs : 1000);
            return true;
        }
        delivery.holdSaid = false;
        switch (DeliverOne(record)) {
            case Step::Done: ++delivery.next; return true;
            case Step::Stop: status = following ? kFileClean : kDeliveryLeftOver; return false;
            case Step::Failed: status = kDeliveryLeftOver; return false;
        }
    }
    delivery.pending.clear();
    delivery.next = 0;
    if (delivery.ended) {
        // The old file's last records are delivered: on to the new one.
        close(delivery.fd);
        delivery.fd = -1;
        return true;
    }
    if (ReadChunk()) return true;
    if (delivery.failed) return false;
    if (NameLeadsElsewhere(delivery.device, delivery.inode)) {
        // A commit may still be writing to the old file.
        if (CommitInProgress(delivery.fd, delivery.options.path)) {
            WaitForChange(kCommitLookMs);
            return true;
        }
        if (ReadChunk()) return true;
        EndParse();
        for (ParsedEntry& entry : parsedEntries)
            if (entry.number > 0) delivery.pending.push_back(std::move(entry));
            else if (entry.offset >= delivery.saved.position) ReportDamage(delivery.options.path, entry.offset, entry.damage);
        ReleaseParsedEntries();
        delivery.ended = true;
        return true;
    }
    if (!following) return false;
    WaitForChange(1000);
    return true;
}

}  // namespace

int DeliverRecords(const DeliveryOptions& options) {
    delivery = Delivery{};
    delivery.options = options;
    // A command that does not read its input must not end sbl-read.
    signal(SIGPIPE, SIG_IGN);
    StartListing(ListingForm::Json, false);
    if (!StartWatching(options.path)) return kFileUnreadable;
    int status = kFileClean;
    switch (LoadDeliveryState(options.statePath, delivery.saved)) {
        case StateFound::Read: delivery.haveState = true; break;
        case StateFound::Missing: break;
        case StateFound::Unusable: status = kFileUnreadable; break;
    }
    if (status == kFileClean) {
        if (!OpenTheName() && !delivery.failed && !StopRequested()) {
            ReportNote(options.path, options.following ? "not there yet; waiting for it" : "not there: nothing to deliver");
            delivery.options.fromEnd = false;  // nothing was in it at the start
        }
        while (!delivery.failed && !StopRequested() && DeliveryStep(status)) {
        }
        if (StopRequested() && !options.following && status == kFileClean &&
            (delivery.next < delivery.pending.size() || delivery.fd >= 0))
            status = kDeliveryLeftOver;
    }
    if (delivery.failed) status = kFileUnreadable;
    if (delivery.fd >= 0) close(delivery.fd);
    delivery.fd = -1;
    EndWatching();
    EndListing();
    return status;
}
