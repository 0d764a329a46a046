// Telnet callers for the end-to-end tests: the tests' own listener serving
// the built program over the loopback (telnet_listener.cpp), and a scripted
// telnet client that negotiates as a chosen kind of terminal, or not at all,
// and reads what the program draws into a VtScreen.
#pragma once
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/pty_session.h"

// How a caller's client answers the program.
struct CallerKind {
    const char* name;
    bool negotiates;           // false: a raw client that answers nothing (nc)
    bool agrees;               // agrees to the options offered; false: refuses them all
    std::string terminalType;  // told when asked; empty: TERMINAL-TYPE refused
    bool cp437;                // the client's terminal shows raw code page 437, else UTF-8
    int rows = kScreenRows;    // the window size told by NAWS
    int columns = kScreenColumns;
    int receiveBuffer = 0;     // the client's receive buffer in bytes, 0: the system's
};

// What the listener reports (telnet_listener.cpp), read from the file its
// standard output goes to.
class ListenerLog {
public:
    explicit ListenerLog(std::string path) : path_(std::move(path)) {}
    // The port it listens on, 0 when it does not say so by the deadline.
    int WaitPort(int timeoutMs = kWaitMs);
    // The end of the program it started, nothing when it still runs at the deadline.
    std::optional<ExitStatus> WaitEnded(int timeoutMs = kWaitMs);
    // The programs started and not yet seen to end.
    std::vector<pid_t> Running();

private:
    std::vector<std::string> Lines() const;
    std::string path_;
};

// The listener, serving the built program in a directory; killed at the end
// together with any program of it still running.
class TelnetListener {
public:
    // options: the listener's own, e.g. {"--send-buffer", "4096"}.
    // environment: variables given to the listener and the runs it serves,
    // on top of the tests' own.
    explicit TelnetListener(const std::string& directory, const std::vector<std::string>& options = {},
                            const std::vector<std::string>& environment = {});
    ~TelnetListener();
    TelnetListener(const TelnetListener&) = delete;
    TelnetListener& operator=(const TelnetListener&) = delete;
    int Port() const { return port_; }
    ListenerLog& Log() { return log_; }

private:
    TempDir logDir_;
    ListenerLog log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

class TelnetCaller {
public:
    TelnetCaller(int port, const CallerKind& kind);
    ~TelnetCaller();
    TelnetCaller(const TelnetCaller&) = delete;
    TelnetCaller& operator=(const TelnetCaller&) = delete;

    // Types keys: data, every 0xFF doubled.
    void Send(std::string_view keys);
    // The same, one byte a write, a few milliseconds apart.
    void SendSlowly(std::string_view keys);
    // Sends bytes as they stand (commands).
    void SendRaw(std::string_view bytes);
    // Tells a new window size with NAWS; the screen takes the size too.
    void TellWindowSize(int rows, int columns);
    // Hangs up.
    void Close();
    // Sends nothing more (shuts its sending side down) but goes on reading.
    void HalfClose();

    // Reads what the program sent, waiting up to timeoutMs for it.
    void Pump(int timeoutMs = 0);
    // Reads until pred holds (true), or the connection is closed or the
    // deadline passed without it (false).
    bool WaitFor(const std::function<bool(const VtScreen&)>& pred, int timeoutMs = kWaitMs);
    // Reads until the program closes the connection; false at the deadline.
    bool WaitClosed(int timeoutMs = kWaitMs);
    // Without reading: waits until what the program sent stops arriving for
    // quietMs, so that it is held up by a full link. False at the deadline.
    bool WaitLinkFull(int quietMs = 1000, int timeoutMs = kWaitMs);

    VtScreen& Screen() { return screen_; }
    const std::string& Data() const { return data_; }          // every data byte received
    const std::string& Commands() const { return commands_; }  // every command received, as sent
    int64_t FirstDataMs() const { return firstDataMs_; }       // when the first data byte came, -1 before
    int64_t ConnectedMs() const { return connectedMs_; }
    // Data CRs followed by neither NUL nor LF: none outside BINARY (RFC 854).
    int BareCrs() const { return bareCrs_; }

private:
    void Take(unsigned char b);
    void Answer(unsigned char verb, unsigned char option);
    void Subnegotiation();

    CallerKind kind_;
    VtScreen screen_;
    int fd_ = -1;
    bool closed_ = false;
    enum class Phase { Data, Command, Option, Sub, SubCommand } phase_ = Phase::Data;
    unsigned char verb_ = 0;
    std::string sub_;
    bool afterCr_ = false;
    bool answered_[2][256] = {};  // [0]: WILL or WONT sent for the option, [1]: DO or DONT
    std::string data_, commands_;
    int64_t connectedMs_ = 0;
    int64_t firstDataMs_ = -1;
    int bareCrs_ = 0;
};
