// sbl-read while things happen around it: --follow seeing runs of the built
// sbl commit records, a commit put back, and the file replaced under its
// name; and standard output closed under it with SIGPIPE ignored.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "record/record_format.h"
#include "reader_run.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/headless_run.h"
#include "support/temp_dir.h"

namespace {

// sbl-read started with pipes for its standard input, output and error.
struct LiveReader {
    pid_t pid = -1;
    int in = -1;   // its standard input (-1: /dev/null)
    int out = -1;  // its standard output (-1: a pipe nobody reads)
    int err = -1;
    std::string outText, errText;

    LiveReader(const std::string& dir, const std::vector<std::string>& args, bool feedInput, bool closedOutput) {
        std::vector<std::string> command{SBL_READ_BINARY};
        command.insert(command.end(), args.begin(), args.end());
        ExecArgs exec(command, DefaultEnvironment());
        int inPipe[2] = {-1, -1}, outPipe[2], errPipe[2];
        if (feedInput && pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            int input = feedInput ? inPipe[0] : open("/dev/null", O_RDONLY);
            if (dup2(input, 0) < 0 || dup2(outPipe[1], 1) < 0 || dup2(errPipe[1], 2) < 0) _exit(127);
            PrepareChild(dir);
            if (closedOutput) signal(SIGPIPE, SIG_IGN);  // a write to the closed pipe fails with EPIPE
            execve(exec.argv[0], exec.argv.data(), exec.envp.data());
            _exit(127);
        }
        if (feedInput) {
            close(inPipe[0]);
            in = inPipe[1];
        }
        close(outPipe[1]);
        close(errPipe[1]);
        if (closedOutput) close(outPipe[0]);
        else out = outPipe[0];
        err = errPipe[0];
        if (out >= 0) fcntl(out, F_SETFL, O_NONBLOCK);
        fcntl(err, F_SETFL, O_NONBLOCK);
    }
    ~LiveReader() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            WaitChild(pid, 5000);
        }
        for (int fd : {in, out, err})
            if (fd >= 0) close(fd);
    }

    // Takes what it has written, waiting at most `ms` for more.
    void Take(int ms) {
        std::vector<pollfd> waits;
        for (int fd : {out, err})
            if (fd >= 0) waits.push_back({fd, POLLIN, 0});
        poll(waits.data(), waits.size(), ms);
        char buffer[65536];
        for (auto [fd, text] : {std::pair{out, &outText}, std::pair{err, &errText}}) {
            if (fd < 0) continue;
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text->append(buffer, static_cast<size_t>(n));
        }
    }

    // Waits until its standard output holds `count` whole lines (at most
    // kWaitMs); the records listed.
    std::vector<ListedRecord> WaitForLines(size_t count) {
        for (int64_t end = NowMs() + kWaitMs; NowMs() < end;) {
            size_t lines = static_cast<size_t>(std::count(outText.begin(), outText.end(), '\n'));
            if (lines >= count) break;
            Take(100);
        }
        return ReadJsonListing(outText);
    }
};

std::string Answers(const std::string& handle) { return handle + "\nname\n20\n555-0100\nstreet\n\nnone\nCODER\n"; }

AnswerSet Named(const std::string& handle) {
    AnswerSet answers;
    answers.handle = handle;
    return answers;
}

TEST(FollowTest, ListsEachRecordAsItIsCommittedAndFollowsTheName) {
    TempDir dir;
    WriteFileBytes(dir.file(kRecordFileName), FormatRecord(Named("before")));
    LiveReader reader(dir.path(), {"--follow", "--json"}, false, false);
    EXPECT_EQ(Handles(reader.WaitForLines(1)), std::vector<std::string>{"before"});

    // A run of sbl, started after the reader.
    RunOptions run;
    run.dir = dir.path();
    run.input = Answers("during");
    ASSERT_TRUE(RunSbl(run, kWaitMs).Exited(0));
    std::vector<ListedRecord> listed = reader.WaitForLines(2);
    EXPECT_EQ(Handles(listed), (std::vector<std::string>{"before", "during"}));

    // A commit cut short and put back: the file grows by part of a record,
    // then goes back to its length, and the next record follows.
    const std::string path = dir.file(kRecordFileName);
    const off_t length = static_cast<off_t>(ReadFileBytes(path).value_or("").size());
    const std::string part = FormatRecord(Named("cut short")).substr(0, 80);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_EQ(write(fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
    close(fd);
    reader.Take(300);
    ASSERT_EQ(truncate(path.c_str(), length), 0);
    reader.Take(300);
    run.input = Answers("after it");
    ASSERT_TRUE(RunSbl(run, kWaitMs).Exited(0));
    listed = reader.WaitForLines(3);
    EXPECT_EQ(Handles(listed), (std::vector<std::string>{"before", "during", "after it"}));

    // Another file renamed to the name: read from its start.
    ASSERT_EQ(rename(path.c_str(), dir.file("APP.OLD").c_str()), 0);
    WriteFileBytes(dir.file("APP.NEW"), FormatRecord(Named("rotated")));
    ASSERT_EQ(rename(dir.file("APP.NEW").c_str(), path.c_str()), 0);
    listed = reader.WaitForLines(4);
    EXPECT_EQ(Handles(listed), (std::vector<std::string>{"before", "during", "after it", "rotated"}));
    if (listed.size() == 4) {
        EXPECT_EQ(listed[1].number, 2);
        EXPECT_EQ(listed[3].number, 1);
        EXPECT_EQ(listed[3].offset, 0);
    }

    kill(reader.pid, SIGTERM);
    ExitStatus status = ExitStatus::From(WaitChild(reader.pid, kWaitMs));
    reader.pid = -1;
    reader.Take(0);
    EXPECT_EQ(status, ExitedWith(0)) << reader.errText;
    EXPECT_EQ(reader.errText, "sbl-read: APP.TXT: replaced: following the new file from its start\n");
}

// A followed file cut below its last record listed (by hand, or a copy put
// back) is read again from its start, but what was listed is not listed
// again: only the record cut, now torn, and what comes after.
TEST(FollowTest, FileCutBelowItsLastRecordListedListsOnlyWhatIsNew) {
    TempDir dir;
    const std::string path = dir.file(kRecordFileName);
    const std::string first = FormatRecord(Named("first")), second = FormatRecord(Named("second"));
    WriteFileBytes(path, first + second);
    LiveReader reader(dir.path(), {"--follow", "--json"}, false, false);
    EXPECT_EQ(Handles(reader.WaitForLines(2)), (std::vector<std::string>{"first", "second"}));
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(first.size() + 50)), 0);
    reader.Take(500);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string third = FormatRecord(Named("third"));
    ASSERT_EQ(write(fd, third.data(), third.size()), static_cast<ssize_t>(third.size()));
    close(fd);
    std::vector<ListedRecord> listed = reader.WaitForLines(3);
    reader.Take(300);
    listed = ReadJsonListing(reader.outText);
    EXPECT_EQ(Handles(listed), (std::vector<std::string>{"first", "second", "third"}));

    kill(reader.pid, SIGTERM);
    ExitStatus status = ExitStatus::From(WaitChild(reader.pid, kWaitMs));
    reader.pid = -1;
    reader.Take(0);
    EXPECT_EQ(status, ExitedWith(0)) << reader.errText;
    SplitReports reports = SplitNotes(reader.errText);
    EXPECT_EQ(reports.notes, std::vector<std::string>{"sbl-read: APP.TXT: shortened to " +
                                                      std::to_string(first.size() + 50) +
                                                      " bytes; read again from its start, listing only what is new"});
    ExpectDamage(reports.damage, kRecordFileName, {{static_cast<long long>(first.size()), "torn record"}});
}

// With SIGPIPE ignored a write to a closed pipe fails with EPIPE: the reader
// stops there instead of reading on. Its input never ends here, so only
// stopping at the failed write ends it.
TEST(BrokenPipeTest, StopsAtTheFirstFailedWrite) {
    TempDir dir;
    struct sigaction ignore{}, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    LiveReader reader(dir.path(), {"--csv", "-"}, true, true);
    const std::string record = FormatRecord(Named("many"));
    std::string block;
    while (block.size() < 65536) block += record;
    bool stopped = false;
    for (int64_t end = NowMs() + kWaitMs; NowMs() < end && !stopped;) {
        if (write(reader.in, block.data(), block.size()) < 0) stopped = errno == EPIPE;
    }
    sigaction(SIGPIPE, &before, nullptr);
    EXPECT_TRUE(stopped) << "the reader went on reading";
    ExitStatus status = ExitStatus::From(WaitChild(reader.pid, kWaitMs));
    reader.pid = -1;
    reader.Take(0);
    EXPECT_EQ(status, ExitedWith(2));
    EXPECT_EQ(reader.errText, "sbl-read: standard output: Broken pipe\n");
}

}  // namespace
