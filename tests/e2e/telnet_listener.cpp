// The tests' own listener, serving a program to telnet callers as inetd, a
// socket unit or socat does: it listens on the loopback and, for every
// connection, starts the program with the connection as its standard input
// and output.
//
// usage: telnet_listener [--once] [--keep-terminal] [--send-buffer BYTES] DIRECTORY PROGRAM
//
// Prints "port N" once it listens, "started PID" for every connection and
// "ended PID exit N" or "ended PID signal N" when that program ends, one line
// each, at once. The program runs in DIRECTORY, in a session of its own (no
// controlling terminal, as under inetd) unless --keep-terminal keeps the
// listener's, as socat does. With --once the listener serves one connection
// and ends after it. --send-buffer makes each connection's send buffer that
// small, as on a slow link. Standard error is the listener's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void Fail(const char* what) {
    std::perror(what);
    std::exit(2);
}

void ReportEnded(pid_t pid, int status) {
    if (WIFEXITED(status))
        std::printf("ended %d exit %d\n", pid, WEXITSTATUS(status));
    else
        std::printf("ended %d signal %d\n", pid, WTERMSIG(status));
    std::fflush(stdout);
}

// Reaps every program that has ended; returns how many did.
int ReapEnded() {
    int reaped = 0;
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        ReportEnded(pid, status);
        ++reaped;
    }
    return reaped;
}

}  // namespace

int main(int argc, char** argv) {
    bool once = false, keepTerminal = false;
    int sendBuffer = 0;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (std::strcmp(argv[arg], "--once") == 0)
            once = true;
        else if (std::strcmp(argv[arg], "--keep-terminal") == 0)
            keepTerminal = true;
        else if (std::strcmp(argv[arg], "--send-buffer") == 0 && arg + 1 < argc)
            sendBuffer = std::atoi(argv[++arg]);
        else
            break;
    }
    if (argc - arg != 2) {
        std::fprintf(stderr, "usage: %s [--once] [--keep-terminal] [--send-buffer BYTES] DIRECTORY PROGRAM\n",
                     argv[0]);
        return 2;
    }
    const char* directory = argv[arg];
    const char* program = argv[arg + 1];
    signal(SIGPIPE, SIG_IGN);

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) Fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
    if (listen(listener, 16) != 0) Fail("listen");
    socklen_t length = sizeof address;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) Fail("getsockname");
    std::printf("port %d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    int running = 0;
    bool served = false;
    while (!(once && served && running == 0)) {
        running -= ReapEnded();
        pollfd p{listener, POLLIN, 0};
        if (once && served) p.fd = -1;  // no more callers
        if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
        int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        int on = 1;
        setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (sendBuffer > 0) setsockopt(connection, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        pid_t pid = fork();
        if (pid < 0) Fail("fork");
        if (pid == 0) {
            if (!keepTerminal) setsid();
            signal(SIGPIPE, SIG_DFL);
            dup2(connection, STDIN_FILENO);
            dup2(connection, STDOUT_FILENO);
            if (chdir(directory) != 0) _exit(126);
            execl(program, program, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(connection);
        std::printf("started %d\n", pid);
        std::fflush(stdout);
        ++running;
        served = true;
    }
    return 0;
}
