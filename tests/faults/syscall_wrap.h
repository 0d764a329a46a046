// The record file's system calls, wrapped at link time (-Wl,--wrap=...):
// every call on APP.TXT and on its undo record APP.UND is logged, and a
// planned fault makes a chosen call fail with an errno, write fewer bytes
// than asked, or kill the run with SIGKILL just before or after it. Calls on
// other files pass through untouched.
//
// The plan and the log live in memory shared with forked children, so a
// test arms the faults, forks a run, and reads what the run did afterwards.
#pragma once
#include <sys/types.h>

namespace faults {

enum class Call { Open, Close, Pread, Pwrite, Fdatasync, Fsync, Ftruncate, Fcntl, Fstat, Unlink, ClosingScreen, Fsetxattr, Fremovexattr };

// Which file a call is on (Directory: fsync and fdatasync of an opened folder).
enum class File { Other, Record, Undo, Directory };

// When a planned fault kills the run.
enum class Kill { No, Before, After };

const char* CallName(Call call);

struct Fault {
    Call call;
    int nth;             // the nth such call on the file (from 1); 0: every one
    int error;           // errno to fail with, 0 for none
    long shortTo = -1;   // pwrite: write at most this many bytes instead (and succeed)
    File file = File::Record;
    Kill kill = Kill::No;
};

struct LogEntry {
    Call call;
    int fd;              // the descriptor (or the result of an open)
    bool onRecordFile;   // APP.TXT, by name or by descriptor
    bool onUndoFile;     // APP.UND, likewise
    bool onDirectory;    // a descriptor of an opened directory
    long long size;      // bytes asked for (pread/pwrite), the length (ftruncate)
    long long offset;    // pread/pwrite offset; fcntl: the command
    int lockType;        // fcntl: F_RDLCK/F_WRLCK/F_UNLCK, else -1
    long long result;
    int error;           // errno after a failure
    bool injected;       // the result was made here
    int dataAt = -1;     // pwrite, fsetxattr: where the bytes written are kept in SharedState::data
};

constexpr int kMaxFaults = 4;
constexpr int kMaxLog = 512;
constexpr int kMaxData = 1 << 16;

struct SharedState {
    Fault faults[kMaxFaults];
    int faultCount;
    int seen[4][16];     // calls so far, by File and Call
    LogEntry log[kMaxLog];
    int logCount;
    char data[kMaxData];  // the bytes of the logged writes, one after another
    int dataUsed;
};

// The shared state; mapped on first use, before any fork.
SharedState& Shared();

// Forgets the plan, the counts and the log.
void ResetWraps();
void AddFault(const Fault& fault);

}  // namespace faults
