#include "intake/program_end.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "base/clock.h"
#include "console/link/idle_limit.h"
#include "console/keys/keyboard.h"
#include "console/link/output.h"
#include "console/screen/screen.h"
#include "base/signals.h"
#include "console/link/terminal.h"
#include "intake/driver.h"
#include "intake/record_file.h"
#include "intake/served_run.h"

namespace {

constexpr int kKeyWaitPauseMs = 100;
// The idle notice's colour: light cyan.
constexpr int kIdleNoticeColour = 11;
// How long the report waits for a standard output that takes it slowly.
constexpr int kReportWriteMs = 1000;

void WriteToStdout(const std::string& text) {
    size_t done = 0;
    WriteAll(STDOUT_FILENO, false, text, done, MonotonicMs() + kReportWriteMs);  // a failure: nowhere left to report to
}

// "Press any key to return to system", a short pause, and one key, which is
// not echoed; keys typed before the prompt do not count.
void WaitForReturnKey() {
    WriteText("Press any key to return to system");
    Pause(kKeyWaitPauseMs);
    DiscardKeys();
    WaitKey();
    DiscardKeys();
    WriteLine("");
}

[[noreturn]] void Exit(int code) {
    MarkLastFrame();
    PresentScreen();
    CloseRecordFile();
    RestoreConsole();
    std::_Exit(code);
}

// Ctrl-C or Ctrl-Break in a line input: the line editor has put the cursor
// at the end of the typed text. No record is written.
[[noreturn]] void EndOnBreak() {
    DiscardKeys();
    WriteText("*Break*");
    WriteLine("");
    bool redirected = !KeyboardIsTerminal() || !StdoutIsScreen();
    if (!redirected) WaitForReturnKey();
    Exit(0);
}

// The program's one failure behaviour: a line end and the report line on
// standard output, the files closed, a key wait when standard input and
// output are the console, exit code 255.
[[noreturn]] void EndOnFatalError(const char* message, const char* location) {
    std::string report = "\r\n";
    report += message;
    report += " in module SBL      at address ";
    report += location;
    if (StdoutIsScreen()) {
        // Through the screen, so that the screen stays true.
        for (char ch : report) {
            if (ch == '\n') WriteLine("");
            else if (ch != '\r') WriteText(std::string_view(&ch, 1));
        }
        WriteLine("");
        PresentScreen();
    } else {
        WriteToStdout(report + "\r\n");
    }
    CloseRecordFileQuietly();
    if (KeyboardIsTerminal() && StdoutIsScreen()) {
        WriteLine("");
        WaitForReturnKey();
    }
    Exit(255);
}

// How long a wait was, in the notice's words.
std::string Duration(int ms) {
    int seconds = ms / 1000;
    if (seconds % 60 == 0) return std::to_string(seconds / 60) + " min";
    return std::to_string(seconds) + " s";
}

// No key within the idle limit of a served run: one line that says why, on
// the line below the cursor (the closing screen is cleared first, as at its
// own end), then the end as at every end. A question's answers are not kept:
// the record is written only with the last one.
[[noreturn]] void EndOnIdle(bool closingScreen) {
    DiscardKeys();
    std::string notice = "No key for " +
        Duration(IdleLimitMs(closingScreen ? IdlePlace::ClosingScreen : IdlePlace::Question));
    if (closingScreen) {
        ClearScreen();
        notice += ": your application is kept. Bye!";
    } else {
        WriteLine("");
        notice += ": the application is closed, nothing was kept.";
    }
    SetForeground(kIdleNoticeColour);
    WriteText(notice);
    WriteLine("");
    Exit(kExitLimit);
}

// A hang-up or a terminating signal: the terminal put back, the file closed
// without a word, then the end the signal itself gives.
[[noreturn]] void EndOnSignal(int signalNumber) {
    RestoreConsole();
    CloseRecordFileQuietly();
    SetSignalAction(signalNumber, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signalNumber);
    std::_Exit(128 + signalNumber);  // a signal whose default is to be ignored
}

}  // namespace

void EndRun(RunEnd end) {
    bool stopping = false;  // a failure while stopping does not stop again
    for (;;) {
        try {
            switch (end.kind) {
                case EndKind::Exit: Exit(end.code);
                case EndKind::Break: EndOnBreak();
                case EndKind::Signal: EndOnSignal(end.signal);
                case EndKind::Idle: EndOnIdle(end.closingScreen);
                case EndKind::Fatal:
                    if (stopping) Exit(255);
                    stopping = true;
                    EndOnFatalError(end.message, end.location);
            }
        } catch (const RunEnd& next) {
            // Carrying one end out met another: a hang-up during a key wait,
            // a close that failed after the closing screen.
            end = next;
        } catch (const std::bad_alloc&) {
            end = RunEnd{EndKind::Fatal, 255, "Out of memory", kLocationNoMemory};
        }
    }
}

void RunProgram() {
    RunEnd end{EndKind::Exit, 0};
    try {
        AdmitCaller(STDIN_FILENO, STDOUT_FILENO);
        StartConsole();
        RunIntake();
    } catch (const RunEnd& found) {
        end = found;  // carried out once the exception is gone
    } catch (const std::bad_alloc&) {
        end = RunEnd{EndKind::Fatal, 255, "Out of memory", kLocationNoMemory};
    }
    EndRun(end);
}
