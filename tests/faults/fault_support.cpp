#include "fault_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace faults {

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char kMarkerLine[] = "-=\xF0NEXT APP\xF0=-\r\n";

}  // namespace

TempDir::TempDir(const char* tag) {
    std::string pattern = std::string("/tmp/") + tag + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool TempDir::MountTmpfs(const std::string& options) {
    if (mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounted_ = true;
    return true;
}

bool TempDir::RemountReadOnly() {
    return mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void WriteWholeFile(const std::string& path, const std::string& bytes, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    fchmodat(AT_FDCWD, path.c_str(), mode, 0);  // regardless of the umask
}

void FillFileSystem(const std::string& dir) {
    std::string path = dir + "/filler";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;  // no room even for the entry
    std::string block(4096, 'f');
    for (;;) {
        ssize_t n = write(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    // Any last partial page too.
    for (;;) {
        ssize_t n = write(fd, block.data(), 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    close(fd);
}

std::string FirstAnswerLines(const AnswerSet& a, int count) {
    const std::string* order[] = {&a.handle, &a.name, &a.age, &a.phone, &a.address, &a.address2, &a.groups, &a.position};
    std::string lines;
    for (int i = 0; i < count && i < 8; ++i) lines += *order[i] + "\n";
    return lines;
}

std::string AnswerLines(const AnswerSet& a) { return FirstAnswerLines(a, 8); }

AnswerSet NumberedAnswers(int run) {
    std::string n = std::to_string(run);
    AnswerSet a;
    a.handle = "Handle " + n;
    a.name = "Name, of run " + n;
    a.age = std::to_string(14 + run % 40);
    a.phone = "555-" + std::string(static_cast<size_t>(run % 7 + 1), static_cast<char>('0' + run % 10));
    a.address = "\"" + n + "\" Main St";
    a.address2 = "Town \xF0 " + n;
    a.groups = std::string(static_cast<size_t>(run % 13), 'g') + n;
    a.position = "CODER " + n;
    return a;
}

std::string Report(const std::string& message, const std::string& location) {
    return "\r\n" + message + " in module SBL      at address " + location + "\r\n";
}

std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

int WaitChild(pid_t pid, int limitMs) {
    int64_t deadline = NowMs() + limitMs;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return -1;
        if (NowMs() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return status;
        }
        usleep(2000);
    }
}

std::vector<std::string> SplitRecords(const std::string& bytes) {
    std::vector<std::string> records;
    size_t start = 0;
    const size_t markerLength = sizeof kMarkerLine - 1;
    while (start < bytes.size()) {
        size_t marker = bytes.find(kMarkerLine, start);
        if (marker == std::string::npos) {
            records.push_back(bytes.substr(start));
            break;
        }
        records.push_back(bytes.substr(start, marker + markerLength - start));
        start = marker + markerLength;
    }
    return records;
}

}  // namespace faults
