// Runs a built program (sbl unless told otherwise) headless: in a new
// session without a controlling terminal (so the screen is drawn nowhere),
// standard input from the bytes given, standard output and error each into a
// file of their own.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

struct RunOptions {
    std::string dir;              // the current directory of the run
    std::string input;            // what standard input holds
    std::vector<std::string> environment = DefaultEnvironment();  // all of it
    std::string program = SBL_BINARY;
    std::vector<std::string> arguments;  // after the program's path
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
    ExitStatus Outcome() const { return ExitStatus::From(status); }
    std::string Describe() const;  // for failure messages
};

class SblRun {
public:
    explicit SblRun(const RunOptions& options);
    ~SblRun();  // kills a run still going
    SblRun(const SblRun&) = delete;
    SblRun& operator=(const SblRun&) = delete;

    pid_t pid() const { return pid_; }
    // How far the run has read its input so far.
    off_t InputRead() const;
    // Waits for the end of the run, killing it after limitMs.
    RunResult Finish(int limitMs = 60000);

private:
    pid_t pid_ = -1;
    int inFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    // For a run as another user: a copy of the program that user can reach,
    // wherever the build is (a folder only its owner may enter, say).
    std::unique_ptr<TempDir> programCopy_;
};

// Starts a run and waits for its end.
RunResult RunSbl(const RunOptions& options, int limitMs = 60000);
