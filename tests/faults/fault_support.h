// Helpers of the fault tests: temporary directories (some of them small
// tmpfs mounts), whole files, answer files, and the report of the fatal stop.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "intake/answer_set.h"
#include "support/file_bytes.h"

namespace faults {

constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

// A fresh directory under /tmp, removed with everything in it (and anything
// mounted on it) when the object goes.
class TempDir {
public:
    explicit TempDir(const char* tag = "sbl-faults");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Mounts a tmpfs of the given options on this directory. False when the
    // machine does not allow it (the caller skips).
    bool MountTmpfs(const std::string& options);
    // Mounts it again read-only (the medium write-protected).
    bool RemountReadOnly();

private:
    std::string path_;
    bool mounted_ = false;
};

// A whole file written with the given rights, whatever the umask (read back
// with ReadFileBytes).
void WriteWholeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);

// Fills the file system holding `dir` until it has no room left.
void FillFileSystem(const std::string& dir);

// The eight answers as the lines of a redirected input, in the order of the
// questions (handle, name, age, phone, address, address2, groups, position).
std::string AnswerLines(const AnswerSet& a);
// The first `count` of those lines only.
std::string FirstAnswerLines(const AnswerSet& a, int count);

// A set of answers that tells runs apart.
AnswerSet NumberedAnswers(int run);

// What the fatal stop leaves on a redirected standard output.
std::string Report(const std::string& message, const std::string& location);

// How a child ended, for messages: "exit 255", "signal 9".
std::string DescribeStatus(int status);

// Waits for a child, killing it after `limitMs`. Returns its wait status.
int WaitChild(pid_t pid, int limitMs);

// The bytes of APP.TXT after a run: the records that stand in it.
// Splits after every marker line; a trailing part with no marker is kept as
// the last piece.
std::vector<std::string> SplitRecords(const std::string& bytes);

}  // namespace faults
