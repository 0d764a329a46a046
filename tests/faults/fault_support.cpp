/*
 * Builds what the fault tests start from and compare against: exact files, a file system without
 * room, numbered answers, expected report and lock file text. The only state kept between calls is
 * the shim's copy, made once and removed at exit. WriteWholeFile throws on failure, while
 * FillFileSystem takes a failed write as its goal. LiveSblProcess ties a child process to an
 * object's lifetime.
 */
#include "fault_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "record/record_format.h"

namespace faults {

namespace {

// The first copy made serves later calls, whatever path they pass. If no folder can be made, the
// original path is returned and the next call tries again.
std::string CopyForEveryone(const std::string& library) {
    static std::string copy;  // one shim for the whole test program
    if (!copy.empty()) return copy;
    char folder[] = "/tmp/sbl-shim.XXXXXX";
    if (mkdtemp(folder) == nullptr) return library;
    // mkdtemp creates the folder with mode 0700, which would keep other accounts out.
    chmod(folder, 0755);
    copy = std::string(folder) + "/" + std::filesystem::path(library).filename().string();
    std::filesystem::copy_file(library, copy);
    chmod(copy.c_str(), 0755);
    // Registered after the static string is constructed, so it runs before that string is
    // destroyed.
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(copy).parent_path()); });
    return copy;
}

}  // namespace

std::vector<std::string> WithoutRecordLocks(const std::string& shim) {
    std::vector<std::string> env = DefaultEnvironment();
    env.push_back("LD_PRELOAD=" + CopyForEveryone(shim));
    // A sanitized program still starts with the library preloaded before its runtime.
    bool asan = false;
    for (std::string& v : env)
        if (v.rfind("ASAN_OPTIONS=", 0) == 0) {
            // Appended, so options already set in the variable stay in force.
            v += ":verify_asan_link_order=0";
            asan = true;
        }
    if (!asan) env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return env;
}

void WriteWholeFile(const std::string& path, const std::string& bytes, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A short write just advances `done`; a result of zero counts as failure, or the loop
        // could spin forever.
        if (n <= 0) {
            close(fd);
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    // The mode given to open is cut by the umask and ignored for a file that already exists.
    fchmodat(AT_FDCWD, path.c_str(), mode, 0);  // regardless of the umask
}

// The filler file is left in place, since removing it would give the room back.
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
    std::string lines;
    // The order of kAnswerFields sets the order of the lines; a count above 8 is capped.
    for (int i = 0; i < count && i < 8; ++i) lines += a.*kAnswerFields[i].answer + "\n";
    return lines;
}

std::string AnswerLines(const AnswerSet& a) { return FirstAnswerLines(a, 8); }

// Run 16 gives age 30, phone 555-666 and groups ggg16. The run must not be negative: a negative
// remainder would become a huge string length.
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

std::string WithLastLineEnded(const std::string& text) {
    // Only a full CR LF counts as an end, so "abc\n" still gets both bytes.
    bool ended = text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
    return ended ? text : text + "\r\n";
}

std::vector<std::string> SplitRecords(const std::string& bytes) {
    std::vector<std::string> records;
    size_t start = 0;
    const std::string markerLine = std::string(kRecordMarker) + std::string(kLineEnd);
    const size_t markerLength = markerLine.size();
    while (start < bytes.size()) {
        size_t marker = bytes.find(markerLine, start);
        if (marker == std::string::npos) {
            records.push_back(bytes.substr(start));
            break;
        }
        // With M as the marker line, "aMbMc" gives "aM", "bM" and "c"; joined, the pieces equal
        // the input. Empty input gives no pieces.
        records.push_back(bytes.substr(start, marker + markerLength - start));
        start = marker + markerLength;
    }
    return records;
}

}  // namespace faults

namespace faults {

LiveSblProcess::LiveSblProcess() {
    std::string copy = dir_.file("sbl");
    std::filesystem::copy_file("/bin/sleep", copy);
    chmod(dir_.path().c_str(), 0755);
    chmod(copy.c_str(), 0755);
    pid_ = fork();
    if (pid_ == 0) {
        // The setting survives the exec below.
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with the test program, however it ends
        // Holding none of the test's pipes open.
        int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
        // Also closes the /dev/null descriptor, already duplicated onto 0 to 2.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        execl(copy.c_str(), "sbl", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Named sbl once it has started the copy.
    for (int i = 0; i < 2000; ++i) {
        // Until the exec, the child still carries the test program's name. The wait ends after
        // 2000 tries, about two seconds, without reporting an error.
        std::optional<std::string> comm = ReadFileBytes("/proc/" + std::to_string(pid_) + "/comm");
        if (comm && *comm == "sbl\n") break;
        usleep(1000);
    }
}

LiveSblProcess::~LiveSblProcess() {
    // After a failed fork pid_ is -1, and kill(-1) would signal every process this user may
    // signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Reaps the child, so its pid does not linger as a zombie; dir_ is destroyed only
        // afterwards.
        waitpid(pid_, nullptr, 0);
    }
}

std::string LockFileText(long pid) {
    std::string boot = ReadFileBytes("/proc/sys/kernel/random/boot_id").value_or("");
    while (!boot.empty() && boot.back() == '\n') boot.pop_back();
    char host[256] = {};
    // The last byte stays zero, so even a truncated name is terminated.
    gethostname(host, sizeof host - 1);
    return std::to_string(pid) + " " + boot + " " + host + "\n";
}

}  // namespace faults
