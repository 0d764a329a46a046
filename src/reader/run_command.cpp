/*
 * Starts a shell command as the leader of its own process group and stays with it in one loop that
 * feeds its input, watches the clock and notices its end. Each round first asks whether the child
 * has ended, then whether a stop was requested or the limit reached, and only then sleeps in poll.
 * With the pipe of StartStopSignals open, a child's end or a terminating signal cuts that sleep
 * short.
 */
#include "reader/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/clock.h"
#include "reader/stop_signal.h"

extern char** environ;

namespace {

std::vector<std::string> CommandEnvironment(const std::vector<std::string>& added) {
    std::vector<std::string> all;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view variable = *entry;
        bool replaced = std::any_of(added.begin(), added.end(), [&](const std::string& add) {
            size_t equals = add.find('=');
            // The '=' is part of the comparison, so an added "PATH=/x" replaces "PATH=/bin" but
            // leaves "PATHS=/y" alone.
            return variable.substr(0, equals + 1) == std::string_view(add).substr(0, equals + 1);
        });
        if (!replaced) all.emplace_back(variable);
    }
    all.insert(all.end(), added.begin(), added.end());
    return all;
}

// Waits for the child's end, without a limit: it has been killed.
int Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

CommandEnd FromStatus(int status) {
    CommandEnd end;
    if (WIFEXITED(status)) {
        end.kind = CommandEnd::Exited;
        end.code = WEXITSTATUS(status);
    } else {
        end.kind = CommandEnd::Signalled;
        end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return end;
}

}  // namespace

CommandEnd RunCommand(const std::string& command, std::string_view input, const std::vector<std::string>& environment,
                      int timeoutMs) {
    CommandEnd end;
    // Everything the child needs is made before the fork.
    std::vector<std::string> env = CommandEnvironment(environment);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char shell[] = "/bin/sh", dashC[] = "-c";
    std::string commandText = command;
    char* argv[] = {shell, dashC, commandText.data(), nullptr};
    int feed[2];
    if (pipe2(feed, O_CLOEXEC) != 0) {
        end.error = errno;
        return end;
    }
    sigset_t none;
    sigemptyset(&none);
    pid_t pid = fork();
    if (pid < 0) {
        end.error = errno;
        close(feed[0]);
        close(feed[1]);
        return end;
    }
    if (pid == 0) {
        setpgid(0, 0);
        // Handled signals go back to their defaults at exec, but ignored ones and the signal mask
        // pass on to the shell, so both are reset here.
        signal(SIGPIPE, SIG_DFL);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dup2(feed[0], STDIN_FILENO) < 0) _exit(126);
        execve(argv[0], argv, envp.data());
        // A failed exec reaches the caller as Exited with 127, not as NotStarted, which stands for
        // a failed pipe or fork.
        _exit(127);
    }
    // Done on both sides of the fork so that the group exists before any kill(-pid) below.
    setpgid(pid, pid);  // as the child does, whichever comes first
    close(feed[0]);
    int writer = feed[1];
    // A full pipe must not block the write, or the time limit would go unwatched.
    fcntl(writer, F_SETFL, O_NONBLOCK);
    size_t written = 0;
    if (input.empty()) {
        close(writer);
        writer = -1;
    }

    const long long deadline = MonotonicMs() + timeoutMs;
    long long stopDeadline = -1;  // once asked to end: when it is killed
    for (;;) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            if (writer >= 0) close(writer);
            CommandEnd ended = FromStatus(status);
            // A command that answers the SIGTERM by finishing with status 0 still counts as
            // succeeded.
            if (stopDeadline >= 0 && !ended.Succeeded()) ended.kind = CommandEnd::Stopped;
            return ended;
        }
        long long now = MonotonicMs();
        if (StopRequested() && stopDeadline < 0) {
            kill(-pid, SIGTERM);
            // With the limit at 60000, a stop at 10000 sets the kill at 15000; one at 58000 sets
            // it at 60000, and that kill is reported as TimedOut.
            stopDeadline = std::min(deadline, now + kStopGraceMs);
        }
        long long limit = stopDeadline >= 0 ? stopDeadline : deadline;
        if (now >= limit) {
            kill(-pid, SIGKILL);
            if (writer >= 0) close(writer);
            Reap(pid);
            end.kind = stopDeadline >= 0 && now < deadline ? CommandEnd::Stopped : CommandEnd::TimedOut;
            return end;
        }
        pollfd waits[2] = {{StopWakeFd(), POLLIN, 0}, {writer, POLLOUT, 0}};
        poll(waits, writer >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(limit - now, 1000)));
        // Drained before the checks at the loop's top: a signal that comes after the drain leaves
        // a new byte, and the next poll returns at once.
        DrainStopWake();
        if (writer >= 0 && (waits[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            ssize_t n = write(writer, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A command that does not read all of its input is not waited
            // for to read the rest (EPIPE, with SIGPIPE ignored).
            if (written == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                close(writer);
                writer = -1;
            }
        }
    }
}

// timeoutMs has to be the limit given to RunCommand, since the CommandEnd does not hold it.
std::string DescribeCommandEnd(const CommandEnd& end, int timeoutMs) {
    switch (end.kind) {
        case CommandEnd::Exited: return "exited with status " + std::to_string(end.code);
        case CommandEnd::Signalled:
            return "was ended by signal " + std::to_string(end.signal) + " (" + strsignal(end.signal) + ")";
        case CommandEnd::TimedOut:
            return "took longer than " + std::to_string(timeoutMs / 1000) + " s and was killed";
        case CommandEnd::Stopped: return "was stopped with sbl-read";
        case CommandEnd::NotStarted: return std::string("could not be started: ") + std::strerror(end.error);
    }
    return "ended";
}
