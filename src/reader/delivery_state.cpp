/*
 * Keeps a delivery position as a short text file naming a device, an inode and an offset. A save
 * writes and flushes a temporary file beside the state file, renames it over the old one, then
 * flushes the folder, so a run cut short leaves either the old state or the new one whole. A load
 * refuses whatever does not have that form to its last byte. Loading reports its own failures;
 * saving returns the errno value for the caller to report or try again.
 */
#include "reader/delivery_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "reader/listing.h"

namespace {

constexpr const char* kFirstLine = "sbl-read delivery state\n";
constexpr size_t kMostStateBytes = 4096;

// "a/b" gives "a", "/b" gives "/" and "b" gives ".", so the result can always be opened as a
// folder.
std::string Folder(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

int WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Without this a write that takes nothing would loop forever.
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// The temporary file written and flushed; 0 or the error.
int WriteTemporary(const std::string& temporary, const std::string& bytes) {
    if (unlink(temporary.c_str()) != 0 && errno != ENOENT) return errno;  // left by a run cut short
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int error = WriteAll(fd, bytes);
    if (error == 0 && fsync(fd) != 0) error = errno;
    // The first error is the one kept; an interrupted close is no failure, as fsync has already
    // succeeded.
    if (close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

}  // namespace

StateFound LoadDeliveryState(const std::string& path, DeliveryPosition& position) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Only ENOENT counts as missing: the caller then starts a new state, which would overwrite one
    // that merely could not be opened.
    if (fd < 0 && errno == ENOENT) return StateFound::Missing;
    if (fd < 0) {
        ReportFailure("the state file " + path, errno);
        return StateFound::Unusable;
    }
    // The extra byte tells a file of exactly 4096 bytes from a longer one.
    std::string bytes(kMostStateBytes + 1, '\0');
    size_t got = 0;
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (regular && got < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            close(fd);
            ReportFailure("the state file " + path, error);
            return StateFound::Unusable;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(got);
    uintmax_t device = 0, inode = 0;
    long long offset = -1;
    int length = 0;
    // %n stores how many characters were matched and is not counted in sscanf's result, hence 3
    // below. With one stray character after the last newline, length is one less than the size and
    // the file is refused.
    const std::string format = std::string(kFirstLine) + "file %ju %ju\nposition %lld\n%n";
    if (!regular || got > kMostStateBytes ||
        std::sscanf(bytes.c_str(), format.c_str(), &device, &inode, &offset, &length) != 3 ||
        static_cast<size_t>(length) != bytes.size() || offset < 0 || bytes.find('\0') != std::string::npos) {
        ReportNote(path, "not a state file of sbl-read --exec: left as it is, and nothing delivered");
        return StateFound::Unusable;
    }
    position.device = static_cast<dev_t>(device);
    position.inode = static_cast<ino_t>(inode);
    position.position = offset;
    return StateFound::Read;
}

int SaveDeliveryState(const std::string& path, const DeliveryPosition& position) {
    std::string bytes = std::string(kFirstLine) + "file " + std::to_string(static_cast<uintmax_t>(position.device)) +
                        " " + std::to_string(static_cast<uintmax_t>(position.inode)) + "\nposition " +
                        std::to_string(position.position) + "\n";
    const std::string temporary = path + ".new";
    int error = WriteTemporary(temporary, bytes);
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    int folder = open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno;
    // EINVAL comes from file systems that cannot flush a folder. Any other error is returned
    // although the new state already has the name; saving the same position again does no harm.
    if (fsync(folder) != 0 && errno != EINVAL) error = errno;
    close(folder);
    return error;
}
