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

namespace {

struct Follow {
    std::string path;
    int fd = -1;              // the file read, or -1 while there is none by the name
    dev_t device = 0;
    ino_t inode = 0;
    long long offset = 0;     // where reading goes on
    int inotify = -1;
    int fileWatch = -1;
    int wake[2] = {-1, -1};   // the signal handler's byte wakes the poll
    bool damaged = false;
    bool failed = false;      // reading or standard output failed
};

Follow follow;
volatile sig_atomic_t stopRequested = 0;

void OnTerminatingSignal(int) {
    stopRequested = 1;
    int saved = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(follow.wake[1], &byte, 1);
    errno = saved;
}

std::string Folder(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Opens the file by its name, when there is one, and watches it.
bool OpenByName() {
    int fd = open(follow.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    follow.fd = fd;
    follow.device = st.st_dev;
    follow.inode = st.st_ino;
    follow.offset = 0;
    ListEveryEntry();
    if (follow.inotify >= 0) {
        if (follow.fileWatch >= 0) inotify_rm_watch(follow.inotify, follow.fileWatch);
        follow.fileWatch = inotify_add_watch(follow.inotify, follow.path.c_str(),
                                             IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF);
    }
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
            ReportNote(follow.path, "shortened to " + std::to_string(st.st_size) +
                                        " bytes; read again from its start, listing only what is new");
        }
    }
    long long reached = ParseFileBytes(follow.fd, follow.path, follow.offset, -1, follow.damaged);
    if (reached < 0) {
        follow.failed = true;
        return;
    }
    follow.offset = SettleParse();
    follow.damaged = ListParsedEntries(follow.path) || follow.damaged;
    FlushListing();
    if (ListingFailed()) follow.failed = true;
}

// The name now leads to another file (replaced, or renamed over): what the
// old one gained is read and settled, and the new one followed from its start.
void CheckTheName() {
    struct stat st;
    if (stat(follow.path.c_str(), &st) != 0) return;  // gone for now: the old file is read on
    if (follow.fd >= 0 && st.st_dev == follow.device && st.st_ino == follow.inode) return;
    if (follow.fd >= 0) {
        ReadWhatCame();
        EndParse();
        follow.damaged = ListParsedEntries(follow.path) || follow.damaged;
        close(follow.fd);
        follow.fd = -1;
        ReportNote(follow.path, "replaced: following the new file from its start");
    }
    OpenByName();
}

}  // namespace

int FollowRecordFile(const std::string& path) {
    follow = Follow{};
    follow.path = path;
    stopRequested = 0;
    if (pipe2(follow.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ReportFailure("a pipe", errno);
        return kFileUnreadable;
    }
    struct sigaction action{};
    action.sa_handler = OnTerminatingSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);

    follow.inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (follow.inotify < 0) {
        ReportNote(path, std::string("changes are not told here (inotify: ") + std::strerror(errno) +
                             "); looking for them once a second");
    } else {
        // The folder's watch sees the name given to another file.
        inotify_add_watch(follow.inotify, Folder(path).c_str(), IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);
    }
    OutputFileStart(path);
    if (!OpenByName()) {
        if (errno != ENOENT) {
            ReportFailure(path, errno);
            return kFileUnreadable;
        }
        ReportNote(path, "not there yet; waiting for it");
    } else if (!WaitForCommit(follow.fd, path)) {
        // A commit still in progress is listed when it is done; an
        // unfinished one is reported.
        const UndoRecord* before = nullptr;
        follow.damaged = ReportCommitState(follow.fd, path, path, &before);
    }

    while (!stopRequested && !follow.failed) {
        CheckTheName();
        if (follow.fd >= 0) ReadWhatCame();
        if (follow.failed) break;
        // Woken by a change, by a signal, or once a second to look again
        // where changes are not told (a file on a network file system).
        pollfd waits[2] = {{follow.inotify, POLLIN, 0}, {follow.wake[0], POLLIN, 0}};
        int first = follow.inotify < 0 ? 1 : 0;
        if (poll(waits + first, 2 - first, 1000) < 0 && errno != EINTR) break;
        char events[4096];
        while (follow.inotify >= 0 && read(follow.inotify, events, sizeof events) > 0) {
        }
    }
    if (follow.fd >= 0) close(follow.fd);
    if (follow.inotify >= 0) close(follow.inotify);
    close(follow.wake[0]);
    close(follow.wake[1]);
    return follow.failed ? kFileUnreadable : kFileClean;
}
