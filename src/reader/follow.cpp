#include "reader/follow.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "reader/commit_state.h"
#include "reader/listing.h"
#include "reader/output.h"
#include "reader/read_file.h"
#include "reader/record_parser.h"
#include "reader/stop_signal.h"

namespace {

// The name watched, and what inotify tells of it.
struct Watch {
    std::string path;
    int inotify = -1;
    int fileWatch = -1;
};

// The file listed.
struct Follow {
    int fd = -1;              // the file read, or -1 while there is none by the name
    dev_t device = 0;
    ino_t inode = 0;
    long long offset = 0;     // where reading goes on
    bool damaged = false;
    bool failed = false;      // reading or standard output failed
};

Watch watch;
Follow follow;

std::string Folder(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Opens the file by its name for the listing, when there is one.
bool OpenListedByName() {
    int fd = OpenByName(follow.device, follow.inode);
    if (fd < 0) return false;
    follow.fd = fd;
    follow.offset = 0;
    ListEveryEntry();
    StartParse(true);
    return true;
}

// The bytes the file has gained since it was last read, up to where the
// next record may be written over an end mark.
void ReadWhatCame() {
    struct stat st;
    if (fstat(follow.fd, &st) == 0 && st.st_size < follow.offset) {
        // Shortened: a commit cut short was put back.
        follow.offset = RewindParse(st.st_size);
        if (follow.offset == 0) {
            ListOnlyNewEntries(st.st_size);
            ReportNote(watch.path, "shortened to " + std::to_string(st.st_size) +
                                       " bytes; read again from its start, listing only what is new");
        }
    }
    long long reached = ParseFileBytes(follow.fd, watch.path, follow.offset, -1, follow.damaged);
    if (reached < 0) {
        follow.failed = true;
        return;
    }
    follow.offset = SettleParse();
    follow.damaged = ListParsedEntries(watch.path) || follow.damaged;
    FlushListing();
    if (ListingFailed()) follow.failed = true;
}

// The name now leads to another file (replaced, or renamed over): what the
// old one gained is read and settled, and the new one followed from its start.
void CheckTheName() {
    if (follow.fd >= 0 && !NameLeadsElsewhere(follow.device, follow.inode)) return;
    if (follow.fd >= 0) {
        ReadWhatCame();
        EndParse();
        follow.damaged = ListParsedEntries(watch.path) || follow.damaged;
        close(follow.fd);
        follow.fd = -1;
        ReportNote(watch.path, "replaced: following the new file from its start");
    }
    OpenListedByName();
}

}  // namespace

bool StartWatching(const std::string& path) {
    EndWatching();
    watch.path = path;
    if (!StartStopSignals()) return false;
    watch.inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.inotify < 0) {
        ReportNote(path, std::string("changes are not told here (inotify: ") + std::strerror(errno) +
                             "); looking for them once a second");
    } else {
        // The folder's watch sees the name given to another file.
        inotify_add_watch(watch.inotify, Folder(path).c_str(), IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);
    }
    return true;
}

int OpenByName(dev_t& device, ino_t& inode) {
    int fd = open(watch.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    device = st.st_dev;
    inode = st.st_ino;
    if (watch.inotify >= 0) {
        if (watch.fileWatch >= 0) inotify_rm_watch(watch.inotify, watch.fileWatch);
        watch.fileWatch = inotify_add_watch(watch.inotify, watch.path.c_str(),
                                            IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF);
    }
    return fd;
}

bool NameLeadsElsewhere(dev_t device, ino_t inode) {
    struct stat st;
    if (stat(watch.path.c_str(), &st) != 0) return false;  // gone for now: the old file is read on
    return st.st_dev != device || st.st_ino != inode;
}

void WaitForChange(int timeoutMs) {
    // Woken by a change, by a signal, or after the time given to look again
    // where changes are not told (a file on a network file system).
    pollfd waits[2] = {{watch.inotify, POLLIN, 0}, {StopWakeFd(), POLLIN, 0}};
    int first = watch.inotify < 0 ? 1 : 0;
    if (!StopRequested()) poll(waits + first, 2 - first, timeoutMs);
    char events[4096];
    while (watch.inotify >= 0 && read(watch.inotify, events, sizeof events) > 0) {
    }
    DrainStopWake();
}

void EndWatching() {
    if (watch.inotify >= 0) close(watch.inotify);
    watch = Watch{};
    EndStopSignals();
}

int FollowRecordFile(const std::string& path) {
    follow = Follow{};
    if (!StartWatching(path)) return kFileUnreadable;
    OutputFileStart(path);
    if (!OpenListedByName()) {
        if (errno != ENOENT) {
            ReportFailure(path, errno);
            EndWatching();
            return kFileUnreadable;
        }
        ReportNote(path, "not there yet; waiting for it");
    } else if (!WaitForCommit(follow.fd, path)) {
        // A commit still in progress is listed when it is done; an
        // unfinished one is reported.
        const UndoRecord* before = nullptr;
        follow.damaged = ReportCommitState(follow.fd, path, path, &before);
    }

    while (!StopRequested() && !follow.failed) {
        CheckTheName();
        if (follow.fd >= 0) ReadWhatCame();
        if (follow.failed) break;
        WaitForChange(1000);
    }
    if (follow.fd >= 0) close(follow.fd);
    EndWatching();
    return follow.failed ? kFileUnreadable : kFileClean;
}
