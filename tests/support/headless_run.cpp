/*
 * Runs a program with unnamed files as its standard streams and collects what it did. The SblRun
 * constructor prepares the files and the command, forks, and sets up the child in a fixed order
 * before execve. Finish waits for the end and only then reads the output files into a RunResult.
 * Parent and child share the files' offsets, which is how InputRead can follow the child's
 * reading.
 */
#include "support/headless_run.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

// An unnamed file under /tmp: a real regular file for the run's standard
// input or output.
int ScratchFile() {
    int fd = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(std::string("O_TMPFILE: ") + std::strerror(errno));
    return fd;
}

// Reads by explicit position from 0, because the child's writes have moved the shared offset to
// the end of the output.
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

// For the forked child only: _exit skips the destructors and exit handlers that belong to the
// parent's copy of the program.
[[noreturn]] void Die(const char* what) {
    dprintf(STDERR_FILENO, "run setup: %s: %s\n", what, std::strerror(errno));
    _exit(127);
}

// The program copied into a folder of its own that every user may enter,
// readable and executable by all.
std::string CopyForEveryone(const std::string& program, TempDir& dir) {
    namespace fs = std::filesystem;
    constexpr fs::perms kEveryone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec;  // 0755
    fs::permissions(dir.path(), kEveryone);
    std::string copy = dir.file("sbl");
    fs::copy_file(program, copy);
    fs::permissions(copy, kEveryone);
    return copy;
}

}  // namespace

bool RunResult::Exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

std::string RunResult::Describe() const {
    return Outcome().Describe() + ", stdout \"" + out + "\", stderr \"" + err + "\", input read " +
           std::to_string(inputRead);
}

SblRun::SblRun(const RunOptions& options) {
    inFd_ = ScratchFile();
    outFd_ = ScratchFile();
    errFd_ = ScratchFile();
    if (pwrite(inFd_, options.input.data(), options.input.size(), 0) != static_cast<ssize_t>(options.input.size()))
        throw std::runtime_error("cannot write the input");
    lseek(inFd_, 0, SEEK_SET);
    std::string program = options.program;
    if (options.asNobody) {
        programCopy_ = std::make_unique<TempDir>("sbl-program");
        program = CopyForEveryone(program, *programCopy_);
    }
    // With under {"/bin/t", "-f"}, program "/p" and arguments {"x"}, the command is /bin/t -f /p
    // x, and execve starts /bin/t.
    std::vector<std::string> command = options.under;
    command.push_back(program);
    command.insert(command.end(), options.arguments.begin(), options.arguments.end());
    ExecArgs args(command, options.environment);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (setsid() < 0) Die("setsid");  // no controlling terminal: /dev/tty cannot be opened
        if (dup2(inFd_, STDIN_FILENO) < 0 || dup2(outFd_, STDOUT_FILENO) < 0 || dup2(errFd_, STDERR_FILENO) < 0)
            Die("dup2");
        // The gate must come before PrepareChild, which closes descriptors from 3 up. A closed
        // pipe also lets the run go on, since read then returns 0.
        if (options.startGate >= 0) {
            char byte;
            while (read(options.startGate, &byte, 1) < 0 && errno == EINTR) {
            }
        }
        PrepareChild(options.dir);
        // PrepareChild has already entered the directory, so a relative path would be looked up
        // inside it. The rmdir also needs the directory to be empty.
        if (options.removeDirFirst && rmdir(options.dir.c_str()) != 0) Die("rmdir");
        if (options.fileLimit > 0) {
            rlimit limit{static_cast<rlim_t>(options.fileLimit), static_cast<rlim_t>(options.fileLimit)};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) Die("setrlimit");
        }
        if (options.sizeLimit > 0) {
            rlimit limit{static_cast<rlim_t>(options.sizeLimit), static_cast<rlim_t>(options.sizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) Die("setrlimit");
        }
        if (options.asNobody) {
            // The user is changed last: after setuid the process would no longer have the
            // privilege to change its groups.
            if (setgroups(0, nullptr) != 0 || setgid(kNobodyGid) != 0 || setuid(kNobodyUid) != 0) Die("setuid");
        }
        // Done after the other steps because Die reports on descriptor 2. A mask of 5, binary 101,
        // closes 0 and 2 and leaves 1 open.
        for (int fd = 0; fd <= 2; ++fd)
            if (options.closed & (1u << fd)) close(fd);
        execve(args.argv[0], args.argv.data(), args.envp.data());
        Die("execve");
    }
}

SblRun::~SblRun() {
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {inFd_, outFd_, errFd_})
        if (fd >= 0) close(fd);
}

// The offset moves by what was read from the file, not by what the program used: a single
// 4096-byte read of a 10-byte input gives 10.
off_t SblRun::InputRead() const { return lseek(inFd_, 0, SEEK_CUR); }

RunResult SblRun::Finish(int limitMs) {
    RunResult result;
    result.status = WaitChild(pid_, limitMs);
    // The child has been reaped and its number may be reused, so the destructor must not signal
    // it.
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
