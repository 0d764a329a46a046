/*
 * Repeats pread and pwrite until the whole count is moved, at explicit offsets that leave the
 * descriptor's own position alone. ReadAt ends the step itself on an error, while WriteAt returns
 * it, so that a commit can put the file back first.
 */
#include "store/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "store/file_errors.h"

size_t ReadAt(int fd, unsigned char* bytes, size_t count, long long offset, const char* location) {
    size_t got = 0;
    while (got < count) {
        ssize_t n = pread(fd, bytes + got, count - got, offset + static_cast<long long>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) FailFile(errno, FileStep::Read, location);
        // End of file: the caller learns of it only from a count smaller than it asked for.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

int WriteAt(int fd, const void* data, size_t count, long long offset) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < count) {
        ssize_t n = pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + static_cast<long long>(done)));
        if (n < 0 && errno == EINTR) continue;
        // A zero return sets no errno, and trying again could loop forever.
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

bool Refused(int error) { return error == EACCES || error == EPERM || error == EROFS || error == EISDIR; }

int OpenStanding(const char* name) { return open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }

int SyncDirectory(int directory) {
    if (directory < 0) return 0;
    if (fsync(directory) != 0 && errno != EINVAL) return errno;
    return 0;
}
