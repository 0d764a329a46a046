/*
 * Reports a failure through the screen or straight to standard output, closes the record file,
 * waits for a key where a person can press one, and ends with code 255. A second call during this
 * skips all of it and ends at once.
 */
#include "intake/fatal_stop.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "console/keyboard.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "intake/program_end.h"
#include "intake/record_file.h"

namespace {

constexpr int kKeyWaitPauseMs = 100;

bool stopping = false;  // a failure while stopping must not stop again

void WriteToStdout(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so done marks where the next one resumes.
        ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere left to report to
        done += static_cast<size_t>(n);
    }
}

}  // namespace

void FatalStop(const char* message, const char* location) {
    if (stopping) EndProgram(255);
    stopping = true;
    std::string report = "\r\n";
    report += message;
    report += " in module SBL      at address ";
    report += location;
    if (console.stdoutIsScreen) {
        // Through the screen, so that the screen stays true.
        for (char ch : report) {
            // WriteLine makes the line end, so the report's CR is dropped.
            if (ch == '\n') WriteLine("");
            else if (ch != '\r') WriteText(std::string_view(&ch, 1));
        }
        WriteLine("");
        PresentScreen();
    } else {
        WriteToStdout(report + "\r\n");
    }
    // Closing comes before the key wait, so a held lock is released however long the key takes.
    CloseRecordFileQuietly();
    if (console.keyboardIsTerminal && console.stdoutIsScreen) {
        WriteLine("");
        WriteText("Press any key to return to system");
        Pause(kKeyWaitPauseMs);
        DiscardKeys();
        WaitKey();
        DiscardKeys();
        WriteLine("");
    }
    EndProgram(255);
}
