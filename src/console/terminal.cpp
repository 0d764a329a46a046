#include "console/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/keyboard.h"
#include "console/plain_lines.h"
#include "console/run_end.h"
#include "console/socket_options.h"
#include "console/telnet.h"
#include "console/terminal_kind.h"
#include "console/utf8_probe.h"

ConsoleState console;

namespace {

termios savedSettings;

constexpr int kLastWriteMs = 200;  // how long the end waits for a terminal to take its last bytes

// A telnet caller's connection: the protocol's state, and whether the start
// (the offer and the wait for the first answers) is over.
constexpr int kTelnetAnswerWaitMs = 1000;
TelnetState telnet;
bool telnetStarted = false;

void OnSignal(int sig) {
    int savedErrno = errno;
    if (sig == SIGINT)
        console.breakSignal = 1;
    else if (sig == SIGWINCH)
        console.resizeSignal = 1;
    else if (sig == SIGTSTP)
        console.stopSignal = 1;
    else if (sig == SIGCONT)
        console.continueSignal = 1;
    else if (sig != SIGALRM)
        console.terminateSignal = sig;
    if (console.signalPipe[1] >= 0) {
        char byte = 0;
        ssize_t ignored = write(console.signalPipe[1], &byte, 1);
        (void)ignored;
    }
    errno = savedErrno;
}

void SuspendConsole();
void ResumeConsole();

void CatchSignal(int sig) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns EINTR
    sigaction(sig, &sa, nullptr);
}

bool SameTerminal(int a, int b) {
    struct stat sa, sb;
    if (fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) && sa.st_rdev == sb.st_rdev) return true;
    // A descriptor opened on /dev/tty keeps that device's own number: it is
    // the same terminal as the other when both are this session's
    // controlling terminal.
    pid_t session = tcgetsid(a);
    return session != -1 && session == tcgetsid(b);
}

void DetectTerminalKind() {
    TerminalEnvironment env = ReadTerminalEnvironment();
    // Only the character type is taken from the locale. A machine that lacks
    // the caller's locale (one an SSH client sent) fails to load it; its name
    // still tells.
    const char* loaded = std::setlocale(LC_CTYPE, "");
    console.render.utf8 = TakesUtf8(env, loaded != nullptr ? nl_langinfo(CODESET) : nullptr);
    std::setlocale(LC_CTYPE, "C");  // nothing else in the program depends on the locale
    console.render.depth = ColourDepthOf(env);
    console.render.linuxCursorShape = IsLinuxConsole(env);
    console.bbsKeys = SendsBbsKeys(env);
    console.render.backgroundErase = ErasesInBackground(env);
    console.render.plainLines = TakesPlainLines(env);
}

void ReadWindowSize() {
    if (console.telnet) {  // the size the caller last told, 0 when not told
        console.render.windowRows = telnet.windowRows;
        console.render.windowColumns = telnet.windowColumns;
        return;
    }
    winsize ws;
    std::memset(&ws, 0, sizeof ws);
    if (console.screenFd >= 0 && ioctl(console.screenFd, TIOCGWINSZ, &ws) == 0) {
        console.render.windowRows = ws.ws_row;
        console.render.windowColumns = ws.ws_col;
    } else {
        console.render.windowRows = 0;
        console.render.windowColumns = 0;
    }
}

void EnterRawMode() {
    if (console.telnet) return;  // a connection has no terminal settings
    // The settings found at start are the ones put back, however often raw
    // mode is entered again.
    static bool saved = false;
    if (!saved && tcgetattr(console.keyFd, &savedSettings) != 0) return;
    saved = true;
    termios raw = savedSettings;
    raw.c_iflag &= ~(BRKINT    // a break condition is no signal
                     | ICRNL   // CR arrives as CR, not LF
                     | INLCR   // LF arrives as LF
                     | IGNCR   // CR is not dropped
                     | INPCK   // no parity checking
                     | ISTRIP  // all eight bits of every byte
                     | IXON);  // Ctrl-S and Ctrl-Q are keys, not flow control
    raw.c_oflag &= ~OPOST;     // bytes go out as sent: LF does not add a CR
    raw.c_cflag |= CS8;        // eight-bit characters
    raw.c_lflag &= ~(ECHO      // keys are not echoed: the program draws them
                     | ICANON  // bytes arrive at once, not a line at a time
                     | IEXTEN  // Ctrl-V is a key
                     | ISIG);  // Ctrl-C, Ctrl-Z and Ctrl-\ are keys, not signals
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(console.keyFd, TCSANOW, &raw) == 0) {
        console.rawMode = true;
        console.render.lineFeedMovesDown = console.screenFd >= 0 && SameTerminal(console.screenFd, console.keyFd);
    }
}

void DrainSignalPipe() {
    char drain[64];
    while (console.signalPipe[0] >= 0 && read(console.signalPipe[0], drain, sizeof drain) > 0) {
    }
}

// Waits until the screen terminal takes more bytes or a signal arrives.
void WaitToWrite() {
    if (console.telnet) {
        if (!WaitToSend(console.screenFd, console.signalPipe[0])) EndOfCallerKeys();
        return DrainSignalPipe();
    }
    pollfd fds[2] = {{console.screenFd, POLLOUT, 0}, {console.signalPipe[0], POLLIN, 0}};
    int n = poll(fds, console.signalPipe[0] >= 0 ? 2 : 1, -1);
    if (n > 0 && (fds[1].revents & POLLIN)) DrainSignalPipe();
}

// The bytes that complete the escape sequence or UTF-8 character that
// text[0, done) ends inside of, so that a frame abandoned there can be closed
// off and the terminal reads what follows as it should. To a telnet caller,
// text is as sent, and a doubled IAC or a CR NUL cut in two is completed.
std::string RestOfUnit(std::string_view text, size_t done) {
    if (console.telnet) {
        size_t iacs = 0;  // every IAC of the data is doubled: an odd run ends inside a pair
        while (iacs < done && static_cast<unsigned char>(text[done - 1 - iacs]) == kTelnetIac) ++iacs;
        if (iacs % 2 == 1) return std::string(1, static_cast<char>(kTelnetIac));
        if (text[done - 1] == '\r' && done < text.size() && text[done] == '\0') return std::string(1, '\0');
    }
    size_t end = done;
    size_t esc = text.rfind('\x1b', done - 1);
    bool inSequence = esc != std::string_view::npos;
    for (size_t i = esc + 2; inSequence && i < done; ++i)
        if (text[i] >= 0x40 && text[i] <= 0x7E) inSequence = false;  // it has ended already
    if (inSequence) {
        end = std::max(done, esc + 2);
        while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
        if (end < text.size()) ++end;
    } else if (console.render.utf8) {
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(done, end - done));
}

// One write to the screen. A connection's descriptor is shared with whoever
// handed it over, so its flags stay untouched: each send is non-blocking by
// itself, and a caller gone away is an error (EPIPE), not SIGPIPE.
ssize_t WriteSome(const char* data, size_t size) {
    if (console.telnet) return send(console.screenFd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    return write(console.screenFd, data, size);
}

// Writes all of text to the screen as it stands. Nothing a signal asks for
// is done here, so a frame is never mixed with another: only a terminating
// signal ends the run from here, checked after every return of write
// (partial ones included), and the rest of the frame is then abandoned. A
// terminal or caller that has gone away ends the run as a hang-up does.
void SendToScreen(std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        if (console.terminateSignal != 0) {
            if (done > 0) console.cutShort = RestOfUnit(text, done);
            EndBySignal(console.terminateSignal);
        }
        ssize_t n = WriteSome(text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            WaitToWrite();
        } else {
            console.screenAttached = false;
            EndBySignal(SIGHUP);
        }
    }
}

// Writes all of text to the screen: to a telnet caller as telnet data.
void WriteToScreen(std::string_view text) {
    if (!console.telnet) return SendToScreen(text);
    std::string encoded;
    EncodeTelnet(telnet, text, encoded);
    SendToScreen(encoded);
}

// Standard input a stream socket and standard output the same one: a
// caller's connection, handed over by inetd, a socket unit, socat or a BBS.
bool StandardIoIsConnection() {
    struct stat in, out;
    int type = 0;
    socklen_t length = sizeof type;
    return fstat(STDIN_FILENO, &in) == 0 && S_ISSOCK(in.st_mode) && fstat(STDOUT_FILENO, &out) == 0 &&
           in.st_dev == out.st_dev && in.st_ino == out.st_ino &&
           getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

// The caller's bytes through the telnet decoder, in place: its requests
// answered, a window size it tells acted on as a resize where the program
// next waits. Returns how many key bytes are left.
size_t TakeFromCaller(unsigned char* bytes, size_t count) {
    TelnetInput in;
    DecodeTelnet(telnet, bytes, count, in);
    if (!in.replies.empty() && console.screenAttached) SendToScreen(in.replies);
    if (in.windowSizeTold && telnetStarted) console.resizeSignal = 1;
    std::memcpy(bytes, in.data.data(), in.data.size());
    return in.data.size();
}

// A telnet caller: the program's offer, then up to a second for the terminal
// type and the window size, so that the first frame is drawn in the right
// character set and size. Keys typed meanwhile wait in the type-ahead.
void StartTelnetConsole() {
    std::string offer;
    OfferTelnetOptions(telnet, offer);
    SendToScreen(offer);
    std::string typed;
    int64_t deadline = MonotonicMs() + kTelnetAnswerWaitMs;
    for (int64_t now = MonotonicMs(); TelnetAnswersAwaited(telnet) && now < deadline; now = MonotonicMs()) {
        if (console.keysEnded) break;
        if (!WaitForInput(console.keyFd, static_cast<int>(deadline - now))) continue;
        unsigned char bytes[512];
        bool more;
        size_t n = ReadKeyboard(bytes, sizeof bytes, more);
        typed.append(reinterpret_cast<const char*>(bytes), n);
    }
    CallerTerminal kind = CallerTerminalOf(telnet);
    console.render.utf8 = kind.utf8;
    console.render.depth = kind.depth;
    console.render.linuxCursorShape = kind.linuxCursorShape;
    console.bbsKeys = kind.bbsKeys;
    console.render.backgroundErase = true;  // what the environment said was of the server's terminal
    console.render.plainLines = false;
    telnetStarted = true;
    QueueKeyBytes(reinterpret_cast<const unsigned char*>(typed.data()), typed.size());
}

// A descriptor of the program's own on the terminal behind fd, for writing
// and non-blocking, so that a terminal that stops reading never holds a
// signal up; the file status of the descriptors shared with the shell stays
// untouched. Falls back to fd itself when the terminal cannot be opened again.
int OpenOwnWriter(int fd) {
    const char* name = ttyname(fd);
    int own = name != nullptr ? open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (own < 0) {
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        own = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    return own >= 0 ? own : fd;
}

}  // namespace

int64_t MonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void CatchSignals() {
    if (pipe2(console.signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) console.signalPipe[0] = console.signalPipe[1] = -1;
    for (int sig : {SIGHUP, SIGTERM, SIGQUIT, SIGINT, SIGWINCH, SIGALRM, SIGTSTP, SIGCONT}) CatchSignal(sig);
    signal(SIGPIPE, SIG_IGN);
}

void StartConsole() {
    // A standard descriptor that is closed is opened on /dev/null first, so
    // that nothing else the program opens takes its number: a closed standard
    // input is an input that has ended.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    ResetScreenModel();
    console.pendingBells.clear();
    ForgetShownScreen(console.shown);
    console.keyFd = STDIN_FILENO;
    console.screenFd = -1;
    console.signalPipe[0] = console.signalPipe[1] = -1;
    DetectTerminalKind();

    console.telnet = StandardIoIsConnection();
    console.keysEnded = false;
    if (console.telnet) TuneCallerConnection(STDIN_FILENO);
    console.keyboardIsTerminal = console.telnet || isatty(STDIN_FILENO) == 1;
    if (console.telnet) {
        console.screenFd = STDOUT_FILENO;
    } else if (console.keyboardIsTerminal) {
        bool stdoutIsKeyboard = isatty(STDOUT_FILENO) == 1 && SameTerminal(STDOUT_FILENO, STDIN_FILENO);
        console.screenFd = OpenOwnWriter(stdoutIsKeyboard ? STDOUT_FILENO : STDIN_FILENO);
    } else {
        console.screenFd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    console.screenAttached = console.screenFd >= 0;
    console.stdoutIsScreen = console.telnet || (console.screenAttached && isatty(STDOUT_FILENO) == 1 &&
                                                SameTerminal(STDOUT_FILENO, console.screenFd));

    CatchSignals();

    if (console.telnet)
        StartTelnetConsole();  // a connection has no terminal settings
    else if (console.keyboardIsTerminal)
        EnterRawMode();
    ReadWindowSize();
    ProbeTerminalCharset();  // a locale that does not tell: the terminal is asked
}

size_t ReadKeyboard(unsigned char* bytes, size_t size, bool& more) {
    more = false;
    for (;;) {
        ssize_t n = console.telnet ? recv(console.keyFd, bytes, size, MSG_DONTWAIT) : read(console.keyFd, bytes, size);
        if (n > 0) {
            more = static_cast<size_t>(n) == size;
            return console.telnet ? TakeFromCaller(bytes, static_cast<size_t>(n)) : static_cast<size_t>(n);
        }
        if (n < 0 && errno == EINTR) continue;  // what the signal asks for is done where the program waits
        if (n < 0 && errno == EAGAIN) return 0;
        // A caller that has stopped sending may have typed ahead: the end
        // comes once the keys already received are taken.
        if (n == 0 && console.telnet) {
            console.keysEnded = true;
            return 0;
        }
        // End of file or an error: the caller is gone. Nothing more is sent
        // into a connection closed.
        if (console.telnet) console.screenAttached = false;
        EndBySignal(SIGHUP);
    }
}

void EndOfCallerKeys() {
    console.screenAttached = false;
    EndBySignal(SIGHUP);
}

namespace {

// Brings the terminal up to date with the screen model in one write, the
// bells waiting first; before a pause, with the terminal's own colours put
// back after it, so that a key's echo and the reset leave as one packet.
void SendFrame(bool pausing) {
    std::string frame;
    frame.swap(console.pendingBells);
    if (console.render.plainLines) {
        RenderPlainLines(screen, plainShown, console.render.utf8, frame);
    } else {
        RenderFrame(screen, console.shown, console.render, frame);
        if (pausing) RenderRest(console.shown, console.render, frame);
    }
    if (console.shown.insertCursor >= 0) console.cursorShapeUsed = true;
    if (!frame.empty()) WriteToScreen(frame);
}

}  // namespace

void PresentScreen(bool pausing) {
    if (console.screenAttached) SendFrame(pausing);
}

void Beep() {
    // The bell goes out with the next write, so that a run of keys that
    // each beep (a flood into a full line) costs a write per batch.
    if (console.screenAttached) console.pendingBells += '\a';
    if (console.pendingBells.size() >= kBellBatch) PresentScreen();
}

bool WaitForInput(int fd, int timeoutMs) {
    pollfd fds[2];
    int count = 0;
    if (console.signalPipe[0] >= 0) fds[count++] = {console.signalPipe[0], POLLIN, 0};
    int fdIndex = -1;
    if (fd >= 0) {
        fdIndex = count;
        fds[count++] = {fd, POLLIN, 0};
    }
    HandlePendingSignals();
    // A wait without end is a wait for a key: the terminal waits in its own
    // colours, at the price of a few bytes a key.
    if (timeoutMs < 0 && console.screenAttached) SendFrame(true);
    int n = poll(fds, static_cast<nfds_t>(count), timeoutMs);
    if (n > 0 && console.signalPipe[0] >= 0 && (fds[0].revents & POLLIN)) DrainSignalPipe();
    HandlePendingSignals();
    return n > 0 && fdIndex >= 0 && (fds[fdIndex].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void EndIfTerminated() {
    if (console.terminateSignal != 0) EndBySignal(console.terminateSignal);
}

void HandlePendingSignals() {
    EndIfTerminated();
    if (console.breakSignal != 0) {
        console.breakSignal = 0;
        QueueKey({0, 0});  // Ctrl-Break
    }
    if (console.stopSignal != 0) {
        console.stopSignal = 0;
        console.continueSignal = 0;
        SuspendConsole();
    }
    if (console.continueSignal != 0) {
        // Stopped by a signal that cannot be caught: the shell may have
        // changed the terminal's settings and screen meanwhile.
        console.continueSignal = 0;
        ResumeConsole();
    }
    if (console.resizeSignal != 0) {
        console.resizeSignal = 0;
        ReadWindowSize();
        // What a terminal keeps over a resize differs: draw everything again.
        ForgetShownScreen(console.shown);
        PresentScreen(true);
    }
}

namespace {

// A cell that shows no character.
bool EmptyCell(const Cell& c) { return c.ch == ' ' || c.ch == 0; }

// Puts the terminal back as it was found, for the end of the run (ending) or
// a stop.
void LeaveTerminal(bool ending) {
    if (console.screenAttached) {
        std::string out;
        out.swap(console.pendingBells);
        if (console.render.depth != ColourDepth::None) out += "\x1b[0m";
        if (console.cursorShapeUsed) out += console.render.linuxCursorShape ? "\x1b[?0c" : "\x1b[0 q";
        // Autowrap is on between frames, but a frame cut short by a signal
        // may have ended in a bottom-right cell written without it.
        out += "\x1b[?25h\x1b[?7h";
        // The shell's cursor goes below whatever the screen shows.
        int below = screen.column > 1 && screen.column < kPastEndColumn ? screen.row + 1 : CursorRow();
        for (int r = kScreenRows; r >= below; --r) {
            bool blank = true;
            for (const Cell& c : screen.cells[r - 1]) blank = blank && EmptyCell(c);
            if (!blank) {
                below = r + 1;
                break;
            }
        }
        int windowRows = console.render.windowRows > 0 ? console.render.windowRows : kScreenRows;
        if (console.shown.notice && ending) {
            // The window was too small for the screen, so the shell gets what
            // it last held as plain lines: a report or a break is not lost
            // behind the notice.
            out += "\x1b[H\x1b[2J";
            for (int r = 1; r < below; ++r) {
                const auto& cells = screen.cells[r - 1];
                int width = kScreenColumns;
                while (width > 0 && EmptyCell(cells[width - 1])) --width;
                for (int c = 0; c < width; ++c) AppendGlyph(out, EmptyCell(cells[c]) ? ' ' : cells[c].ch, console.render.utf8);
                out += "\r\n";
            }
        } else if (console.shown.notice) {
            out += "\x1b[" + std::to_string(windowRows) + "H\r\n";
        } else if (below <= windowRows) {
            out += "\x1b[" + std::to_string(below) + "H";
        } else {
            out += "\x1b[" + std::to_string(windowRows) + "H\r\n";
        }
        if (console.render.plainLines) {  // no sequences: the rows not yet out, and a line end
            out.clear();
            EndPlainLines(screen, plainShown, console.render.utf8, ending, out);
        }
        if (console.telnet) {
            std::string encoded;
            EncodeTelnet(telnet, out, encoded);
            out.swap(encoded);
        }
        // The rest of a frame abandoned inside a sequence goes first, as it
        // was to be sent.
        out.insert(0, console.cutShort);
        console.cutShort.clear();
        // A terminal that no longer reads must not hold the end up: the last
        // bytes get a fifth of a second.
        int64_t deadline = MonotonicMs() + kLastWriteMs;
        ualarm(kLastWriteMs * 1000, 0);  // for a terminal that could only be written to blocking
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = WriteSome(out.data() + done, out.size() - done);
            int error = errno;
            int64_t left = deadline - MonotonicMs();
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && (error == EINTR || error == EAGAIN) && left > 0) {
                pollfd fd = {console.screenFd, POLLOUT, 0};
                if (error == EAGAIN) poll(&fd, 1, static_cast<int>(left));
            } else {
                break;
            }
        }
        ualarm(0, 0);
    }
    if (console.rawMode) {
        console.rawMode = false;
        tcsetattr(console.keyFd, TCSANOW, &savedSettings);
    }
}

// Stopped from outside (SIGTSTP): the terminal goes back to the shell while
// the run is stopped, and the screen is drawn again when it goes on.
void SuspendConsole() {
    LeaveTerminal(false);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, nullptr);
    raise(SIGTSTP);
    CatchSignal(SIGTSTP);
    ResumeConsole();
}

// Takes the terminal again after the run was stopped and continued: raw
// mode, and the whole screen drawn again.
void ResumeConsole() {
    if (console.keyboardIsTerminal && !console.telnet) EnterRawMode();
    if (!console.screenAttached) return;
    ReadWindowSize();
    ForgetShownScreen(console.shown);
    PresentScreen(true);
}

}  // namespace

void RestoreConsole() {
    LeaveTerminal(true);
    console.screenAttached = false;
}
