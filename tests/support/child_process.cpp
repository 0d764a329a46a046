/*
 * Covers a test child's life on both sides of the fork. The parent builds ExecArgs beforehand, the
 * child calls PrepareChild just before execve, and WaitChild then polls until the end or the
 * deadline. The raw wait status becomes an ExitStatus, which tests can compare with ExitedWith or
 * KilledBy and print through Describe.
 */
#include "support/child_process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::vector<std::string> DefaultEnvironment() {
    std::vector<std::string> env = {"TERM=xterm", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    return env;
}

ExitStatus ExitStatus::From(int w) {
    ExitStatus s;
    if (WIFEXITED(w)) {
        s.exited = true;
        s.code = WEXITSTATUS(w);
    } else if (WIFSIGNALED(w)) {
        s.signal = WTERMSIG(w);
    }
    return s;
}

std::string ExitStatus::Describe() const {
    if (exited) return "exit code " + std::to_string(code);
    if (signal != 0) return std::string("killed by ") + strsignal(signal);
    return "still running";
}

ExitStatus ExitedWith(int code) {
    ExitStatus s;
    s.exited = true;
    s.code = code;
    return s;
}

ExitStatus KilledBy(int sig) {
    ExitStatus s;
    s.signal = sig;
    return s;
}

void PrintTo(const ExitStatus& status, std::ostream* os) { *os << status.Describe(); }

// The pointers lead into this object's own strings, so it must stay alive and unchanged until
// execve. A null pointer closes each array, as execve requires.
ExecArgs::ExecArgs(const std::vector<std::string>& c, const std::vector<std::string>& e) : command(c), env(e) {
    for (std::string& s : command) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
}

void PrepareChild(const std::string& directory) {
    // Ignored signals and the signal mask survive execve, so both are reset here. The calls for
    // SIGKILL and SIGSTOP fail harmlessly.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    close_range(3, ~0U, 0);
    if (chdir(directory.c_str()) != 0) _exit(126);
}

int WaitChild(pid_t pid, int limitMs) {
    int64_t deadline = NowMs() + limitMs;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return -1;
        if (NowMs() >= deadline) {
            kill(-pid, SIGKILL);  // a child that leads its own session, and all it started
            kill(pid, SIGKILL);
            // This wait blocks, but not for long after SIGKILL. A child that ended by itself just
            // before the kill still yields its own status.
            waitpid(pid, &status, 0);
            return status;
        }
        usleep(2000);
    }
}
