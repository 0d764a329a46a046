// Runs the program on a fresh pseudo-terminal, as a caller's terminal or a
// door's would be: the child gets a new session with the terminal as its
// controlling terminal. The test side types into the master, reads what the
// program draws into a VtScreen, and keeps its own descriptor on the slave so
// that it can read the terminal's settings before the run and after the end.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "support/vt_screen.h"

struct SessionOptions {
    std::string program = SBL_BINARY;
    std::string directory = ".";                       // the child's working directory
    std::vector<std::string> environment = DefaultEnvironment();  // all of it
    int rows = kScreenRows;                            // window size
    int columns = kScreenColumns;
    bool utf8 = true;                                  // how the VtScreen reads the output
    // When set, standard input comes from this file; the pseudo-terminal stays
    // the controlling terminal and takes standard output and error.
    std::string stdinFile;
};

class PtySession {
public:
    explicit PtySession(const SessionOptions& options);
    ~PtySession();  // kills whatever of the session is still running
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Types bytes into the terminal.
    void Send(std::string_view bytes);
    // Reads what the program sent into the screen, waiting up to timeoutMs for it.
    void Pump(int timeoutMs = 0);
    // Reads output until pred holds (true) or the program has ended or the
    // deadline passed without it (false).
    bool WaitFor(const std::function<bool(const VtScreen&)>& pred, int timeoutMs = kWaitMs);
    bool WaitForText(int row, int column, std::string_view text, int timeoutMs = kWaitMs);
    // Waits for the program to end; nothing when it still runs at the deadline.
    std::optional<ExitStatus> WaitExit(int timeoutMs = kWaitMs);
    bool Ended();  // without waiting

    void Signal(int sig);  // to the program
    void CloseMaster();    // the terminal goes away: a hang-up

    // The slave's settings when the session started.
    const termios& SettingsBefore() const { return before_; }
    // The slave's settings when the program had ended; false when they could
    // not be read (a hung-up terminal has none).
    bool SettingsAfter(termios& settings) const;

    // Processes still in the child's session (after it ended: none should be).
    std::vector<pid_t> SessionProcesses() const;

    // The test's own descriptor on the terminal (to change its settings as a
    // shell would while the program is stopped).
    int Slave() const { return slave_; }
    // The terminal's other side, where the program's output waits to be read.
    int Master() const { return master_; }
    VtScreen& Screen() { return screen_; }
    const std::string& Output() const { return output_; }  // every byte read
    pid_t Pid() const { return pid_; }

private:
    void Reap(int waitStatus);
    void SendReplies();
    void Drain();

    VtScreen screen_;
    std::string output_;
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    ExitStatus status_;
    termios before_{};
    termios after_{};
    bool afterValid_ = false;
};

// Empty when the two settings are the same, else what differs.
std::string SettingsDifference(const termios& before, const termios& after);
