// Runs one command for a delivery: `/bin/sh -c COMMAND` in a process group
// of its own, its standard input the bytes given (then closed), standard
// output and error those of sbl-read, the environment sbl-read's with the
// variables given added; and waits for its end, at most a time limit, at
// which its process group is killed. The wait polls the signals' pipe of
// stop_signal.h: a terminating signal asks the command's group to end
// (SIGTERM), waits a few seconds more (never past the limit), then kills it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct CommandEnd {
    enum Kind { Exited, Signalled, TimedOut, Stopped, NotStarted } kind = NotStarted;
    int code = -1;    // Exited: its exit status
    int signal = 0;   // Signalled: the signal that ended it
    int error = 0;    // NotStarted: why
    bool Succeeded() const { return kind == Exited && code == 0; }
};

// `environment`: "NAME=value" entries, each replacing one of that name.
CommandEnd RunCommand(const std::string& command, std::string_view input, const std::vector<std::string>& environment,
                      int timeoutMs);

// How it ended, for a message: "exited with status 3", "was killed by
// signal 9 (Killed)", "took longer than 60 s and was killed".
std::string DescribeCommandEnd(const CommandEnd& end, int timeoutMs);

// How long a command stopped with sbl-read is given before it is killed.
constexpr int kStopGraceMs = 5000;
