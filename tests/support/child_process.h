// What the tests need to start the built program as a child and see how it
// ended: the environment it gets, a clean start after the fork, and waiting
// for the end with a deadline.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

constexpr int kWaitMs = 30000;  // generous: the machine running the tests may be busy

// Milliseconds from an arbitrary start.
int64_t NowMs();

// TERM=xterm and a UTF-8 locale, plus the sanitizers' options when set here.
std::vector<std::string> DefaultEnvironment();

// How a child ended.
struct ExitStatus {
    bool exited = false;  // by exit(): code holds its code
    int code = -1;
    int signal = 0;       // killed by this signal
    static ExitStatus From(int waitStatus);
    std::string Describe() const;
    bool operator==(const ExitStatus&) const = default;
};
ExitStatus ExitedWith(int code);
ExitStatus KilledBy(int signal);
void PrintTo(const ExitStatus& status, std::ostream* os);

// The argument and environment arrays for execve, built before the fork:
// the command (the program's path first) and all of its environment.
struct ExecArgs {
    std::vector<std::string> command;
    std::vector<std::string> env;
    std::vector<char*> argv, envp;
    ExecArgs(const std::vector<std::string>& command, const std::vector<std::string>& environment);
};

// In the child, after the fork: a clean start for the program under test,
// whatever the test runner left behind (ignored or blocked signals, open
// descriptors from 3 up, core dumps), in `directory`.
void PrepareChild(const std::string& directory);

// Waits for a child, killing it (and its process group) after limitMs.
// Returns its wait status.
int WaitChild(pid_t pid, int limitMs);
