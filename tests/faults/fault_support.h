// Helpers of the fault tests: whole files, a full file system, answer
// files, the report of the fatal stop, and the records in a file.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "record/answer_set.h"
#include "support/file_bytes.h"
#include "support/headless_run.h"
#include "support/temp_dir.h"

namespace faults {

// A whole file written with the given rights, whatever the umask (read back
// with ReadFileBytes).
void WriteWholeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);

// The environment of a run on a file system whose record locks fail with
// ENOLCK (the no-locks shim at `shim` preloaded): the runs lock each other
// out with APP.LCK instead. The shim is loaded from a copy in a folder of its
// own that every account can read, since LD_PRELOAD splits its list at
// blanks and colons and a second account's runs load it too; the copy is
// removed when the tests end.
std::vector<std::string> WithoutRecordLocks(const std::string& shim);

// Fills the file system holding `dir` until it has no room left.
void FillFileSystem(const std::string& dir);

// The eight answers as the lines of a redirected input, in the order of the
// questions.
std::string AnswerLines(const AnswerSet& a);
// The first `count` of those lines only.
std::string FirstAnswerLines(const AnswerSet& a, int count);

// A set of answers that tells runs apart.
AnswerSet NumberedAnswers(int run);

// What the fatal stop leaves on a redirected standard output.
std::string Report(const std::string& message, const std::string& location);

// Text as the next record finds it: a last line that lost its line end
// gets one first, so that the record is not glued onto it.
std::string WithLastLineEnded(const std::string& text);

// The bytes of APP.TXT after a run: the records that stand in it.
// Splits after every marker line; a trailing part with no marker is kept as
// the last piece.
std::vector<std::string> SplitRecords(const std::string& bytes);

}  // namespace faults

namespace faults {

// A live process that the lock files' rule takes for a run of sbl: a program
// named sbl (a copy of sleep) that waits until the object goes.
class LiveSblProcess {
public:
    LiveSblProcess();
    ~LiveSblProcess();
    LiveSblProcess(const LiveSblProcess&) = delete;
    LiveSblProcess& operator=(const LiveSblProcess&) = delete;
    pid_t pid() const { return pid_; }

private:
    TempDir dir_{"sbl-live"};
    pid_t pid_ = -1;
};

// What a run on this host and boot writes in its lock file for `pid`.
std::string LockFileText(long pid);

}  // namespace faults
