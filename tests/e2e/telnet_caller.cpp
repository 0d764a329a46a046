/*
 * Starts the listener as a child process and plays a telnet client against it over the loopback.
 * The listener's output goes to a log file that is read anew at each look, so its port and the
 * starts and ends of its programs are found by polling. On the client's side whatever is received
 * goes through Pump to Take, which parts commands from data, answers the commands and feeds the
 * data to the screen. Nothing reads in the background: the screen and the closed state move on
 * only while a method that pumps is running.
 */
#include "telnet_caller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "console/link/telnet.h"

namespace {

// Must be called straight after the failing call, while errno is still its own.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

std::string Command(unsigned char verb, unsigned char option) {
    return {static_cast<char>(kTelnetIac), static_cast<char>(verb), static_cast<char>(option)};
}

// An 0xFF in the body is doubled, or it would read as the start of a command. A window of 255
// columns and 24 rows has the body 00 FF 00 18 and goes out as 00 FF FF 00 18.
std::string SubnegotiationBytes(unsigned char option, std::string_view body) {
    std::string out = {static_cast<char>(kTelnetIac), static_cast<char>(kTelnetSb), static_cast<char>(option)};
    for (char c : body) {
        out += c;
        if (static_cast<unsigned char>(c) == kTelnetIac) out += c;
    }
    return out + std::string{static_cast<char>(kTelnetIac), static_cast<char>(kTelnetSe)};
}

}  // namespace

std::vector<std::string> ListenerLog::Lines() const {
    std::vector<std::string> lines;
    // A file that cannot be read counts as empty, so polling may begin before the listener has
    // created it.
    std::optional<std::string> text = ReadFileBytes(path_);
    std::istringstream in(text.value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Looks at least once, even with a timeout of 0. The line "port 4023" gives 4023.
int ListenerLog::WaitPort(int timeoutMs) {
    int64_t deadline = NowMs() + timeoutMs;
    do {
        for (const std::string& line : Lines())
            if (line.rfind("port ", 0) == 0) return std::stoi(line.substr(5));
        usleep(10000);
    } while (NowMs() < deadline);
    return 0;
}

// The first "ended" line decides, whichever program it names: "ended 812 exit 0" gives
// ExitedWith(0), and a word other than "exit" makes the value a signal number. Shorter lines fail
// the extraction and are passed over.
std::optional<ExitStatus> ListenerLog::WaitEnded(int timeoutMs) {
    int64_t deadline = NowMs() + timeoutMs;
    do {
        for (const std::string& line : Lines()) {
            std::istringstream words(line);
            std::string word, how;
            int pid, value;
            if (words >> word >> pid >> how >> value && word == "ended")
                return how == "exit" ? ExitedWith(value) : KilledBy(value);
        }
        usleep(5000);
    } while (NowMs() < deadline);
    return std::nullopt;
}

// Replays the log in order, so a pid that is started, ended and started again counts as running.
// The port line parses too but matches neither word.
std::vector<pid_t> ListenerLog::Running() {
    std::vector<pid_t> running;
    for (const std::string& line : Lines()) {
        std::istringstream words(line);
        std::string word;
        int pid;
        if (!(words >> word >> pid)) continue;
        if (word == "started") running.push_back(pid);
        if (word == "ended") std::erase(running, pid);
    }
    return running;
}

TelnetListener::TelnetListener(const std::string& directory, const std::vector<std::string>& options,
                               const std::vector<std::string>& environment)
    : log_(logDir_.file("listener.log")) {
    std::string logPath = logDir_.file("listener.log");
    std::vector<std::string> args = {TELNET_LISTENER};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(directory);
    args.push_back(SBL_BINARY);
    // The pointers lead into the strings of args, which must not change from here to the execve.
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = DefaultEnvironment();
    for (const std::string& var : environment) {  // in place of the tests' own of the same name
        // The name keeps its '=', so that "TERM=" replaces TERM and leaves TERMINFO alone. Each
        // variable given must therefore contain one.
        std::string name = var.substr(0, var.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
        env.push_back(var);
    }
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) Fail("fork");
    if (pid_ == 0) {
        int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        // A descriptor left open here would live on in the listener and could keep a pipe or
        // terminal open after the test closed its own copy.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    port_ = log_.WaitPort();
    if (port_ == 0) throw std::runtime_error("the listener did not say its port");
}

TelnetListener::~TelnetListener() {
    for (pid_t pid : log_.Running()) {
        // The group takes along whatever the program started; the second kill reaches a program
        // that does not lead a group yet.
        kill(-pid, SIGKILL);  // the program leads a session of its own
        kill(pid, SIGKILL);
    }
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
}

TelnetCaller::TelnetCaller(int port, const CallerKind& kind)
    : kind_(kind), screen_(kind.rows, kind.columns, !kind.cp437) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) Fail("socket");
    // Before connecting, so that the window offered is that small too.
    if (kind.receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kind.receiveBuffer, sizeof kind.receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("connect");
    connectedMs_ = NowMs();
    int on = 1;
    // Small writes go out at once instead of being gathered, which keeps the keys of SendSlowly
    // apart.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Set only after the blocking connect. Pump relies on it to stop when nothing is left to read,
    // and SendRaw to notice a full link instead of hanging in it.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

TelnetCaller::~TelnetCaller() { Close(); }

void TelnetCaller::SendRaw(std::string_view bytes) {
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection that has gone would kill the test with
        // SIGPIPE.
        ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && (errno == EAGAIN || errno == EINTR))
            Pump(10);  // the program is not reading: keep its output flowing meanwhile
        else
            return;  // the connection has gone
    }
}

void TelnetCaller::Send(std::string_view keys) {
    std::string data;
    for (char c : keys) {
        data += c;
        if (static_cast<unsigned char>(c) == kTelnetIac) data += c;
    }
    SendRaw(data);
}

void TelnetCaller::SendSlowly(std::string_view keys) {
    for (char c : keys) {
        Send(std::string_view(&c, 1));
        // This is also the gap between keys: 3 ms at most, less when output arrives sooner.
        Pump(3);
    }
}

void TelnetCaller::TellWindowSize(int rows, int columns) {
    // Columns come first, each number high byte first: 80 by 25 is 00 50 00 19.
    const char size[] = {static_cast<char>(columns >> 8), static_cast<char>(columns & 0xFF),
                         static_cast<char>(rows >> 8), static_cast<char>(rows & 0xFF)};
    screen_.Resize(rows, columns);
    SendRaw(SubnegotiationBytes(kOptionWindowSize, std::string_view(size, sizeof size)));
}

void TelnetCaller::Close() {
    if (fd_ >= 0) close(fd_);
    // Makes a second Close harmless, as the destructor calls it again. closed_ is left alone,
    // since it records only an end seen while reading.
    fd_ = -1;
}

void TelnetCaller::HalfClose() {
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

// The client's answers: an option is answered once, as the kind says.
void TelnetCaller::Answer(unsigned char verb, unsigned char option) {
    // WONT and DONT get no reply, so the two sides cannot go on answering each other.
    if (!kind_.negotiates || verb == kTelnetWont || verb == kTelnetDont) return;
    bool theirs = verb == kTelnetWill;  // the program offers to perform the option
    bool& answered = answered_[theirs][option];
    if (answered) return;
    // Marked before the reply is sent, because SendRaw may pump on a full link and meet the same
    // option again.
    answered = true;
    bool agree;
    if (theirs)
        agree = option == kOptionEcho || option == kOptionSuppressGoAhead || option == kOptionBinary;
    else
        agree = option == kOptionBinary || option == kOptionWindowSize ||
                (option == kOptionTerminalType && !kind_.terminalType.empty());
    // A kind that refuses still answers, with DONT or WONT; only one that does not negotiate stays
    // silent.
    agree = agree && kind_.agrees;
    if (theirs) {
        SendRaw(Command(agree ? kTelnetDo : kTelnetDont, option));
        return;
    }
    SendRaw(Command(agree ? kTelnetWill : kTelnetWont, option));
    if (agree && option == kOptionWindowSize) TellWindowSize(kind_.rows, kind_.columns);
}

void TelnetCaller::Subnegotiation() {
    // sub_ starts with the option byte, so a request for the terminal type is exactly two bytes.
    // Other subnegotiations get no answer.
    if (sub_.size() == 2 && static_cast<unsigned char>(sub_[0]) == kOptionTerminalType &&
        static_cast<unsigned char>(sub_[1]) == kTerminalTypeSend && kind_.agrees)
        SendRaw(SubnegotiationBytes(kOptionTerminalType, std::string(1, static_cast<char>(kTerminalTypeIs)) +
                                                          kind_.terminalType));
}

// Takes one byte at a time and keeps its phase between calls, so a command split over two reads is
// still put together. Command bytes return from the switch; only data bytes break out of it to the
// part below.
void TelnetCaller::Take(unsigned char b) {
    switch (phase_) {
        case Phase::Data:
            if (b == kTelnetIac) {
                phase_ = Phase::Command;
                commands_ += static_cast<char>(b);
                return;
            }
            break;
        case Phase::Command:
            commands_ += static_cast<char>(b);
            if (b == kTelnetIac) {
                // A doubled 0xFF was no command after all: both bytes are taken back out of
                // commands_ and one goes on as data.
                commands_.pop_back();
                commands_.pop_back();
                phase_ = Phase::Data;
                break;  // the data byte 0xFF
            }
            // WILL, WONT, DO and DONT are the highest codes below IAC, which is dealt with above,
            // and an option byte follows them. Other commands except SB end here.
            if (b >= kTelnetWill) {
                verb_ = b;
                phase_ = Phase::Option;
            } else if (b == kTelnetSb) {
                sub_.clear();
                phase_ = Phase::Sub;
            } else {
                phase_ = Phase::Data;
            }
            return;
        case Phase::Option:
            commands_ += static_cast<char>(b);
            phase_ = Phase::Data;
            Answer(verb_, b);
            return;
        case Phase::Sub:
            commands_ += static_cast<char>(b);
            if (b == kTelnetIac)
                phase_ = Phase::SubCommand;
            else
                sub_ += static_cast<char>(b);
            return;
        case Phase::SubCommand:
            commands_ += static_cast<char>(b);
            // A doubled IAC is one byte of the body; any other byte ends the subnegotiation, and
            // only SE gets it looked at.
            phase_ = b == kTelnetIac ? Phase::Sub : Phase::Data;
            if (b == kTelnetIac) sub_ += static_cast<char>(b);
            if (b == kTelnetSe) Subnegotiation();
            return;
    }
    // A data byte; CR NUL is a CR alone.
    bool nulAfterCr = afterCr_ && b == 0;
    // Judged at the byte after the CR: CR LF and CR NUL do not count, CR CR counts once. Commands
    // in between return earlier and leave afterCr_ as it was.
    if (afterCr_ && b != 0 && b != '\n') ++bareCrs_;
    afterCr_ = b == '\r';
    if (nulAfterCr) return;
    if (firstDataMs_ < 0) firstDataMs_ = NowMs();
    data_ += static_cast<char>(b);
    screen_.Feed(std::string_view(reinterpret_cast<const char*>(&b), 1));
}

// Waits only for the first bytes, then reads until none are ready. An end or error sets closed_
// after the bytes before it were taken.
void TelnetCaller::Pump(int timeoutMs) {
    if (fd_ < 0 || closed_) return;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return;
    unsigned char buf[8192];
    for (;;) {
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i) Take(buf[i]);
        } else {
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) closed_ = true;
            return;
        }
    }
}

bool TelnetCaller::WaitFor(const std::function<bool(const VtScreen&)>& pred, int timeoutMs) {
    int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        Pump(0);
        // Tested before closed_, so a screen completed by the program's last bytes still counts.
        if (pred(screen_)) return true;
        if (closed_ || fd_ < 0 || NowMs() >= deadline) return false;
        Pump(20);
    }
}

bool TelnetCaller::WaitLinkFull(int quietMs, int timeoutMs) {
    int64_t deadline = NowMs() + timeoutMs;
    // No real count is -1, so the first look starts the quiet time.
    int unread = -1;
    int64_t since = NowMs();
    while (fd_ >= 0 && NowMs() < deadline) {
        int now = 0;
        if (ioctl(fd_, FIONREAD, &now) != 0) return false;
        if (now != unread) {
            unread = now;
            since = NowMs();
        } else if (NowMs() - since >= quietMs) {
            return true;
        }
        usleep(20000);
    }
    return false;
}

// Has to keep reading, as the end shows only once the bytes before it are taken. After Close it
// returns at once, true only if the end was seen earlier.
bool TelnetCaller::WaitClosed(int timeoutMs) {
    int64_t deadline = NowMs() + timeoutMs;
    while (!closed_ && fd_ >= 0 && NowMs() < deadline) Pump(20);
    return closed_;
}
