/*
 * Runs SBL_BINARY in a child process under chosen conditions and collects its exit status, output
 * and input use. The constructor puts the input in a scratch file, forks, and lets the child set
 * up its limits, identity and descriptors before execv. Finish waits for the child and then reads
 * the output files, while the destructor kills and reaps a child that was not finished. Parent and
 * child share the scratch files' open descriptions, which is how the parent can tell how far the
 * input was read.
 */
#include "sbl_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "fault_support.h"

namespace faults {

namespace {

// An unnamed file under /tmp: a real regular file for the run's standard
// input or output.
int ScratchFile() {
    int fd = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(std::string("O_TMPFILE: ") + std::strerror(errno));
    return fd;
}

std::string ReadAll(int fd) {
    std::string bytes;
    char buf[4096];
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return bytes;
}

// Ends the child with _exit, so the exit handlers and stdio buffers copied from the test process
// are not run or flushed a second time.
[[noreturn]] void Die(const char* what) {
    dprintf(STDERR_FILENO, "run setup: %s: %s\n", what, std::strerror(errno));
    _exit(127);
}

}  // namespace

bool RunResult::Exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

std::string RunResult::Describe() const {
    return DescribeStatus(status) + ", stdout \"" + out + "\", stderr \"" + err + "\", input read " +
           std::to_string(inputRead);
}

SblRun::SblRun(const RunOptions& options) {
    inFd_ = ScratchFile();
    outFd_ = ScratchFile();
    errFd_ = ScratchFile();
    if (pwrite(inFd_, options.input.data(), options.input.size(), 0) != static_cast<ssize_t>(options.input.size()))
        throw std::runtime_error("cannot write the input");
    lseek(inFd_, 0, SEEK_SET);
    std::vector<std::string> command = options.under;
    command.push_back(SBL_BINARY);
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // No controlling terminal: the screen is drawn nowhere.
        if (setsid() < 0) Die("setsid");
        if (dup2(inFd_, STDIN_FILENO) < 0 || dup2(outFd_, STDOUT_FILENO) < 0 || dup2(errFd_, STDERR_FILENO) < 0)
            Die("dup2");
        // Waits for a byte or end of file, so the caller decides when the run goes on. This has to
        // come before close_range, which closes the gate too.
        if (options.startGate >= 0) {
            char byte;
            while (read(options.startGate, &byte, 1) < 0 && errno == EINTR) {
            }
        }
        close_range(3, ~0U, 0);
        // A signal mask survives fork and execv, so signals blocked in the test would stay blocked
        // in the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(options.dir.c_str()) != 0) Die("chdir");
        // Comes after chdir, so the program starts in a directory that no longer has a name; rmdir
        // needs it to be empty.
        if (options.removeDirFirst && rmdir(options.dir.c_str()) != 0) Die("rmdir");
        if (options.fileLimit > 0) {
            rlimit limit{static_cast<rlim_t>(options.fileLimit), static_cast<rlim_t>(options.fileLimit)};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) Die("setrlimit");
        }
        // Writing past this many bytes raises SIGXFSZ, or fails with EFBIG if that signal is
        // ignored. Zero keeps the inherited limit.
        if (options.sizeLimit > 0) {
            rlimit limit{static_cast<rlim_t>(options.sizeLimit), static_cast<rlim_t>(options.sizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) Die("setrlimit");
        }
        if (options.asNobody) {
            // setuid comes last because it gives up the privilege that the other two calls need.
            if (setgroups(0, nullptr) != 0 || setgid(kNobodyGid) != 0 || setuid(kNobodyUid) != 0) Die("setuid");
        }
        // Bit n closes descriptor n: 5 closes 0 and 2 and keeps 1.
        for (int fd = 0; fd <= 2; ++fd)
            if (options.closed & (1u << fd)) close(fd);
        execv(argv[0], argv.data());
        Die("execv");
    }
}

SblRun::~SblRun() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {inFd_, outFd_, errFd_})
        if (fd >= 0) close(fd);
}

// The child's reads move this same offset, so it counts bytes read, including any the program only
// buffered.
off_t SblRun::InputRead() const { return lseek(inFd_, 0, SEEK_CUR); }

RunResult SblRun::Finish(int limitMs) {
    RunResult result;
    result.status = WaitChild(pid_, limitMs);
    // Keeps the destructor from signalling a pid that has already been waited for.
    pid_ = -1;
    result.out = ReadAll(outFd_);
    result.err = ReadAll(errFd_);
    result.inputRead = InputRead();
    return result;
}

RunResult RunSbl(const RunOptions& options, int limitMs) {
    SblRun run(options);
    return run.Finish(limitMs);
}

}  // namespace faults
