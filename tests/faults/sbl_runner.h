// Runs the built program headless: standard input from a file, standard
// output to a file, in a new session without a controlling terminal.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace faults {

struct RunOptions {
    std::string dir;              // the current directory of the run
    std::string input;            // what standard input holds
    bool asNobody = false;        // the run drops to the unprivileged user
    bool removeDirFirst = false;  // the current directory is removed before the program starts
    long fileLimit = 0;           // RLIMIT_NOFILE of the run, 0 to leave it
    long sizeLimit = 0;           // RLIMIT_FSIZE of the run in bytes, 0 to leave it
    unsigned closed = 0;          // bit n set: descriptor n (0-2) is closed when the program starts
    std::vector<std::string> under;  // a command the program runs under (its path first), e.g. a tracer
    int startGate = -1;           // a pipe the run takes one byte from before it starts
};

struct RunResult {
    int status = -1;           // the wait status
    std::string out;           // all the run wrote to standard output
    std::string err;           // and to standard error
    off_t inputRead = 0;       // how far it read its standard input
    bool Exited(int code) const;
    std::string Describe() const;  // for failure messages
};

class SblRun {
public:
    explicit SblRun(const RunOptions& options);
    ~SblRun();
    SblRun(const SblRun&) = delete;
    SblRun& operator=(const SblRun&) = delete;

    pid_t pid() const { return pid_; }
    // How far the run has read its input so far.
    off_t InputRead() const;
    // Waits for the end of the run (killing it after limitMs).
    RunResult Finish(int limitMs = 60000);

private:
    pid_t pid_ = -1;
    int inFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
};

// Starts a run and waits for its end.
RunResult RunSbl(const RunOptions& options, int limitMs = 60000);

}  // namespace faults
