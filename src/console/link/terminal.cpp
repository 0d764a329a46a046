#include "console/link/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>
#include <utility>

#include "base/clock.h"
#include "console/link/idle_limit.h"
#include "console/link/output.h"
#include "console/screen/plain_lines.h"
#include "console/run_end.h"
#include "base/signals.h"
#include "console/link/socket_options.h"
#include "console/link/telnet_link.h"
#include "console/link/tty.h"
#include "console/screen/utf8_probe.h"

namespace {

// The console as started: what it draws on and reads from, how, and what
// the terminal is known to show.
struct TerminalState {
    bool keyboardIsTerminal = false;  // standard input is a terminal or a telnet caller's: keys come from it
    bool telnet = false;              // standard input and output are one stream socket, spoken to in telnet
    bool screenAttached = false;      // there is a terminal to draw on
    bool stdoutIsScreen = false;      // standard output is that terminal
    int keyFd = -1;                   // where keys or redirected lines are read (standard input)
    int screenFd = -1;                // where the screen is drawn, -1 for none
    bool rawMode = false;             // the keyboard terminal's settings were changed
    bool bbsKeys = false;             // the terminal sends BBS-style keys (0x7F is Del)
    bool cursorShapeUsed = false;     // a cursor shape was set and is reset at the end
    bool keysEnded = false;           // a telnet caller has sent its last byte: no more keys come
    RenderOptions render;
    ShownScreen shown;
    PlainShown plainShown;            // what a terminal of plain lines has been sent
    std::string pendingBells;         // bells not yet sent: they go with the next write
    // Handed up with the next wait.
    bool sizeTold = false;            // the telnet caller told a window size: a resize
    int breaks = 0;                   // Ctrl-Break from outside, not yet handed up
    std::string typedAhead;           // keys typed during the telnet start
};

TerminalState term;

constexpr int kLastWriteMs = 200;  // how long the end waits for a terminal to take its last bytes

// The caller has this long to answer the offer.
constexpr int kTelnetAnswerWaitMs = 1000;

void SuspendConsole();
void ResumeConsole();
bool Wait(int fd, int timeoutMs);

void DetectTerminalKind(const TerminalEnvironment& env) {
    // Only the character type is taken from the locale. A machine that lacks
    // the caller's locale (one an SSH client sent) fails to load it; its name
    // still tells.
    const char* loaded = std::setlocale(LC_CTYPE, "");
    term.render.utf8 = TakesUtf8(env, loaded != nullptr ? nl_langinfo(CODESET) : nullptr);
    std::setlocale(LC_CTYPE, "C");  // nothing else in the program depends on the locale
    term.render.depth = ColourDepthOf(env);
    term.render.linuxCursorShape = IsLinuxConsole(env);
    term.bbsKeys = SendsBbsKeys(env);
    term.render.backgroundErase = ErasesInBackground(env);
    term.render.plainLines = TakesPlainLines(env);
}

void ReadWindowSize() {
    if (term.telnet)  // the size the caller last told, 0 when not told
        CallerWindowSize(term.render.windowRows, term.render.windowColumns);
    else
        TerminalWindowSize(term.screenFd, term.render.windowRows, term.render.windowColumns);
}

void EnterRawMode() {
    if (term.telnet) return;  // a connection has no terminal settings
    if (EnterRawModeOn(term.keyFd)) {
        term.rawMode = true;
        term.render.lineFeedMovesDown = term.screenFd >= 0 && SameTerminal(term.screenFd, term.keyFd);
    }
}

// Writes all of text to the screen as it stands: only a terminating signal
// ends the run from here, and the rest of the frame is then abandoned, the
// rest of the unit it was cut in kept for the end. A terminal or caller that
// has gone away ends the run as a hang-up does.
void SendToScreen(std::string_view text) {
    size_t done = 0;
    // A served run's caller who stops reading holds the run no longer than
    // the idle limit of the closing screen, whose steady frames would
    // otherwise wait for ever.
    switch (WriteAll(term.screenFd, term.telnet, text, done, kNoDeadline, IdleLimitMs(IdlePlace::ClosingScreen))) {
        case WriteEnd::Done: return;
        case WriteEnd::Terminated:
            if (done > 0) KeepCutShort(RestOfUnit(text, done, term.telnet, term.render.utf8));
            EndBySignal(TerminatingSignal());
        case WriteEnd::Failed: break;
    }
    term.screenAttached = false;
    EndAsHangUp();
}

// Writes all of text to the screen: to a telnet caller as telnet data.
void WriteToScreen(std::string_view text) {
    if (!term.telnet) return SendToScreen(text);
    std::string encoded;
    EncodeForCaller(text, encoded);
    SendToScreen(encoded);
}

// The caller's bytes through the telnet decoder, in place: its requests
// answered, a window size it tells acted on as a resize where the program
// next waits. Returns how many key bytes are left.
size_t TakeFromCaller(unsigned char* bytes, size_t count) {
    TelnetInput in = DecodeFromCaller(bytes, count);
    if (!in.replies.empty() && term.screenAttached) SendToScreen(in.replies);
    if (in.windowSizeTold && TelnetStartOver()) term.sizeTold = true;
    std::memcpy(bytes, in.data.data(), in.data.size());
    return in.data.size();
}

// A telnet caller: the program's offer, then up to a second for the terminal
// type and the window size, so that the first frame is drawn in the right
// character set and size. Keys typed meanwhile are handed up with the first
// wait after the start.
void StartTelnetConsole() {
    SendToScreen(TelnetOffer());
    std::string typed;
    int64_t deadline = MonotonicMs() + kTelnetAnswerWaitMs;
    for (int64_t now = MonotonicMs(); CallerAnswersAwaited() && now < deadline; now = MonotonicMs()) {
        if (term.keysEnded) break;
        if (!Wait(term.keyFd, static_cast<int>(deadline - now))) continue;
        unsigned char bytes[512];
        bool more;
        size_t n = ReadKeyboard(bytes, sizeof bytes, more);
        typed.append(reinterpret_cast<const char*>(bytes), n);
    }
    CallerTerminal kind = CallerTerminalKind();
    term.render.utf8 = kind.utf8;
    term.render.depth = kind.depth;
    term.render.linuxCursorShape = kind.linuxCursorShape;
    term.bbsKeys = kind.bbsKeys;
    term.render.backgroundErase = true;  // what the environment said was of the server's terminal
    term.render.plainLines = false;
    EndTelnetStart();
    term.typedAhead = std::move(typed);
}

// Asks the terminal for its character set where the locale leaves it open,
// when keys and screen are one terminal in raw mode (so that the answer comes
// back on the keyboard unechoed): sets the character set from the answer.
// Keys typed meanwhile are handed up with the next wait.
void ProbeTerminalCharset(const TerminalEnvironment& env) {
    if (term.telnet || term.render.plainLines || !term.rawMode || !term.screenAttached || !term.render.lineFeedMovesDown)
        return;
    if (!LocaleLeavesCharsetOpen(env)) return;
    size_t done = 0;
    int64_t sendBy = MonotonicMs() + kUtf8ProbeWaitMs;
    if (WriteAll(term.screenFd, false, kUtf8ProbeText, done, sendBy) != WriteEnd::Done) return;

    std::string bytes, typed;
    ProbeAnswer answer = ProbeAnswer::Pending;
    int64_t deadline = MonotonicMs() + kUtf8ProbeWaitMs;
    for (int64_t now = MonotonicMs(); answer == ProbeAnswer::Pending && now < deadline; now = MonotonicMs()) {
        if (!Wait(term.keyFd, static_cast<int>(deadline - now))) continue;
        unsigned char buffer[512];
        bool more;
        size_t got = ReadKeyboard(buffer, sizeof buffer, more);
        bytes.append(reinterpret_cast<const char*>(buffer), got);
        answer = ReadProbeAnswer(bytes, typed);
    }
    if (answer == ProbeAnswer::Utf8) term.render.utf8 = true;
    if (answer == ProbeAnswer::EightBit) term.render.utf8 = false;
    // What came of an answer cut short by the deadline is typed too.
    term.typedAhead += typed + bytes;
}

// Brings the terminal up to date with the screen model in one write, the
// bells waiting first; before a pause, with the terminal's own colours put
// back after it, so that a key's echo and the reset leave as one packet.
void SendFrame(bool pausing) {
    std::string frame;
    frame.swap(term.pendingBells);
    if (term.render.plainLines) {
        RenderPlainLines(screen, term.plainShown, term.render.utf8, frame);
    } else {
        RenderFrame(screen, term.shown, term.render, frame);
        if (pausing) RenderRest(term.shown, term.render, frame);
    }
    if (term.shown.insertCursor >= 0) term.cursorShapeUsed = true;
    if (!frame.empty()) WriteToScreen(frame);
}

// Acts on signals caught since the last call: ends the run on a
// terminating one, redraws after a resize, keeps Ctrl-Break for SIGINT to
// hand up.
void HandlePendingSignals() {
    EndIfTerminated();
    if (TakeSignal(SignalFlag::Break)) ++term.breaks;  // Ctrl-Break
    if (TakeSignal(SignalFlag::Stop)) {
        TakeSignal(SignalFlag::Continue);
        SuspendConsole();
    }
    if (TakeSignal(SignalFlag::Continue)) {
        // Stopped by a signal that cannot be caught: the shell may have
        // changed the terminal's settings and screen meanwhile.
        ResumeConsole();
    }
    bool resized = TakeSignal(SignalFlag::Resize);
    if (std::exchange(term.sizeTold, false) || resized) {
        ReadWindowSize();
        // What a terminal keeps over a resize differs: draw everything again.
        ForgetShownScreen(term.shown);
        PresentScreen(true);
    }
}

// The wait itself; what the signals give is kept to hand up.
bool Wait(int fd, int timeoutMs) {
    pollfd fds[2];
    int count = 0;
    int wake = SignalWakeFd();
    if (wake >= 0) fds[count++] = {wake, POLLIN, 0};
    int fdIndex = -1;
    if (fd >= 0) {
        fdIndex = count;
        fds[count++] = {fd, POLLIN, 0};
    }
    HandlePendingSignals();
    // A wait without end is a wait for a key: the terminal waits in its own
    // colours, at the price of a few bytes a key.
    if (timeoutMs < 0 && term.screenAttached) SendFrame(true);
    int n = poll(fds, static_cast<nfds_t>(count), timeoutMs);
    if (n > 0 && wake >= 0 && (fds[0].revents & POLLIN)) DrainSignalWake();
    HandlePendingSignals();
    return n > 0 && fdIndex >= 0 && (fds[fdIndex].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Puts the terminal back as it was found, for the end of the run (ending) or
// a stop.
void LeaveTerminal(bool ending) {
    if (term.screenAttached) {
        std::string out;
        out.swap(term.pendingBells);
        if (term.render.plainLines)  // no sequences: the rows not yet out, and a line end
            EndPlainLines(screen, term.plainShown, term.render.utf8, ending, out);
        else
            RenderLeave(screen, term.shown, term.render, term.cursorShapeUsed, ending, out);
        if (term.telnet) {
            std::string encoded;
            EncodeForCaller(out, encoded);
            out.swap(encoded);
        }
        // The rest of a frame abandoned inside a sequence goes first, as it
        // was to be sent.
        out.insert(0, TakeCutShort());
        // A terminal that no longer reads must not hold the end up: the last
        // bytes get a fifth of a second.
        int64_t deadline = MonotonicMs() + kLastWriteMs;
        ualarm(kLastWriteMs * 1000, 0);  // for a terminal that could only be written to blocking
        size_t done = 0;
        WriteAll(term.screenFd, term.telnet, out, done, deadline);
        ualarm(0, 0);
    }
    if (term.rawMode) {
        term.rawMode = false;
        RestoreTerminalSettings(term.keyFd);
    }
}

// Stopped from outside (SIGTSTP): the terminal goes back to the shell while
// the run is stopped, and the screen is drawn again when it goes on.
void SuspendConsole() {
    LeaveTerminal(false);
    StopProcess();
    ResumeConsole();
}

// Takes the terminal again after the run was stopped and continued: raw
// mode, and the whole screen drawn again.
void ResumeConsole() {
    if (term.keyboardIsTerminal && !term.telnet) EnterRawMode();
    if (!term.screenAttached) return;
    ReadWindowSize();
    ForgetShownScreen(term.shown);
    PresentScreen(true);
}

}  // namespace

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
    StartConsoleOn(STDIN_FILENO, STDOUT_FILENO, ReadTerminalEnvironment());
}

void StartConsoleOn(int inFd, int outFd, const TerminalEnvironment& env) {
    ResetScreenModel();
    ForgetShownScreen(term.shown);
    ForgetPlainLines(term.plainShown);
    term.pendingBells.clear();
    term.keysEnded = false;
    term.keyFd = inFd;
    term.screenFd = -1;
    DetectTerminalKind(env);

    term.telnet = IsConnection(inFd, outFd);
    if (term.telnet) TuneCallerConnection(inFd);
    term.keyboardIsTerminal = term.telnet || isatty(inFd) == 1;
    if (term.telnet) {
        term.screenFd = outFd;
    } else if (term.keyboardIsTerminal) {
        bool stdoutIsKeyboard = isatty(outFd) == 1 && SameTerminal(outFd, inFd);
        term.screenFd = OpenOwnWriter(stdoutIsKeyboard ? outFd : inFd);
    } else {
        term.screenFd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    term.screenAttached = term.screenFd >= 0;
    term.stdoutIsScreen = term.telnet || (term.screenAttached && isatty(outFd) == 1 &&
                                          SameTerminal(outFd, term.screenFd));

    CatchSignals();

    if (term.telnet)
        StartTelnetConsole();  // a connection has no terminal settings
    else if (term.keyboardIsTerminal)
        EnterRawMode();
    ReadWindowSize();
    ProbeTerminalCharset(env);  // a locale that does not tell: the terminal is asked
}

void UseConsole(const ConsoleSetup& setup) {
    term.keyFd = setup.keyFd;
    term.keyboardIsTerminal = setup.keyboardIsTerminal;
    term.screenFd = setup.screenFd;
    term.screenAttached = setup.screenFd >= 0;
    term.stdoutIsScreen = setup.stdoutIsScreen;
    term.telnet = setup.telnet;
    term.bbsKeys = setup.bbsKeys;
    term.render = setup.render;
    ForgetShownScreen(term.shown);
    ForgetPlainLines(term.plainShown);
}

size_t ReadKeyboard(unsigned char* bytes, size_t size, bool& more) {
    more = false;
    for (;;) {
        ssize_t n = term.telnet ? recv(term.keyFd, bytes, size, MSG_DONTWAIT) : read(term.keyFd, bytes, size);
        if (n > 0) {
            more = static_cast<size_t>(n) == size;
            return term.telnet ? TakeFromCaller(bytes, static_cast<size_t>(n)) : static_cast<size_t>(n);
        }
        if (n < 0 && errno == EINTR) continue;  // what the signal asks for is done where the program waits
        if (n < 0 && errno == EAGAIN) return 0;
        // A caller that has stopped sending may have typed ahead: the end
        // comes once the keys already received are taken.
        if (n == 0 && term.telnet) {
            term.keysEnded = true;
            return 0;
        }
        // End of file or an error: the caller is gone. Nothing more is sent
        // into a connection closed.
        if (term.telnet) term.screenAttached = false;
        EndAsHangUp();
    }
}

void EndOfCallerKeys() {
    term.screenAttached = false;
    EndAsHangUp();
}

void PresentScreen(bool pausing) {
    if (term.screenAttached) SendFrame(pausing);
}

void Beep() {
    // The bell goes out with the next write, so that a run of keys that
    // each beep (a flood into a full line) costs a write per batch.
    if (term.screenAttached) term.pendingBells += '\a';
    if (term.pendingBells.size() >= kBellBatch) PresentScreen();
}

ConsoleWait WaitForInput(int fd, int timeoutMs) {
    ConsoleWait result;
    // Keys typed during the start go up before anything a wait finds: the
    // first wait after the start only hands them up.
    if (term.typedAhead.empty()) result.readable = Wait(fd, timeoutMs);
    result.breaks = std::exchange(term.breaks, 0);
    result.typedAhead.swap(term.typedAhead);
    return result;
}

void EndIfTerminated() {
    if (TerminatingSignal() != 0) EndBySignal(TerminatingSignal());
}

void RestoreConsole() {
    LeaveTerminal(true);
    term.screenAttached = false;
}

bool KeyboardIsTerminal() { return term.keyboardIsTerminal; }
bool KeyboardIsConnection() { return term.telnet; }
int KeyboardFd() { return term.keyFd; }
bool ScreenAttached() { return term.screenAttached; }
bool StdoutIsScreen() { return term.stdoutIsScreen; }
bool TerminalTakesUtf8() { return term.render.utf8; }
bool TerminalSendsBbsKeys() { return term.bbsKeys; }
bool TerminalTakesPlainLines() { return term.render.plainLines; }
bool KeysEnded() { return term.keysEnded; }

void MarkLastFrame() { term.render.lastFrame = true; }

void ResetTerminal() {
    term = TerminalState{};
    ForgetShownScreen(term.shown);
    ResetSignals();
    ResetTty();
    ResetOutput();
    ResetTelnetLink();
}
