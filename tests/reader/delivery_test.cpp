// sbl-read --exec on real files and real processes: each record handed to a
// shell command once, in file order, through runs of the built sbl, commands
// that fail or hang, sbl-read killed and started again, the file rotated or
// cut, and a state file on a full file system.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "record/record_format.h"
#include "reader_run.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/headless_run.h"
#include "support/temp_dir.h"

namespace {

// The command the records are handed to. It fails (exit 1) while a file
// `hold` stands, fails one time in $FAIL_ONE_IN at random, takes 30 s while
// a file `slow` stands, and otherwise appends "ID JSON" to delivered.log;
// each try goes to tries.log first. Nothing on its standard input (its
// sbl-read killed before the object was written) is a failure.
constexpr const char* kDeliverScript = R"(json=$(cat) || exit 1
[ -n "$json" ] || exit 1
printf '%s\n' "$SBL_RECORD_ID" >> tries.log
[ -e hold ] && exit 1
[ -e slow ] && sleep 30
if [ -n "$FAIL_ONE_IN" ]; then
    r=$(od -An -N2 -tu2 /dev/urandom)
    [ $((r % FAIL_ONE_IN)) -eq 0 ] && exit 1
fi
printf '%s %s\n' "$SBL_RECORD_ID" "$json" >> delivered.log
)";

std::string Answers(const std::string& handle) { return handle + "\nname\n20\n555-0100\nstreet\n\nnone\nCODER\n"; }

// A run of the built sbl commits the answers of `handle` in `dir`.
void Commit(const std::string& dir, const std::string& handle) {
    RunOptions run;
    run.dir = dir;
    run.input = Answers(handle);
    RunResult result = RunSbl(run, kWaitMs);
    ASSERT_TRUE(result.Exited(0)) << result.Describe();
}

// sbl-read --exec started in `dir`, its standard error appended to
// reader.err there, its standard output (the command's) to /dev/null.
struct Deliverer {
    std::string dir;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    pid_t pid = -1;

    Deliverer(const std::string& d, std::vector<std::string> a, std::vector<std::string> extra = {})
        : dir(d), args(std::move(a)), environment(DefaultEnvironment()) {
        environment.insert(environment.end(), extra.begin(), extra.end());
        Start();
    }
    ~Deliverer() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            WaitChild(pid, 5000);
        }
    }
    void Start() {
        std::vector<std::string> command{SBL_READ_BINARY};
        command.insert(command.end(), args.begin(), args.end());
        ExecArgs exec(command, environment);
        std::string errPath = dir + "/reader.err";
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (null < 0 || err < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(err, 2) < 0) _exit(127);
            PrepareChild(dir);
            execve(exec.argv[0], exec.argv.data(), exec.envp.data());
            _exit(127);
        }
    }
    // Ends it with `signal`; how it ended.
    ExitStatus End(int signal) {
        kill(pid, signal);
        ExitStatus status = ExitStatus::From(WaitChild(pid, kWaitMs));
        pid = -1;
        return status;
    }
    std::string Err() const { return ReadFileBytes(dir + "/reader.err").value_or(""); }
};

const std::vector<std::string> kFollowArgs = {"--follow", "--exec", "sh ../deliver.sh", "--state", "../state/delivery",
                                              "--retry-pause", "0.01"};

// A test's folders: the record file's (files/) and the state's (state/),
// with the command beside them.
struct Place {
    TempDir root;
    std::string files = root.file("files");
    std::string state = root.file("state");
    Place() {
        mkdir(files.c_str(), 0700);
        mkdir(state.c_str(), 0700);
        WriteFileBytes(root.file("deliver.sh"), kDeliverScript);
    }
    std::string File(const std::string& name) const { return files + "/" + name; }
};

// One line of delivered.log: the id in the environment and the object.
struct Delivery {
    std::string id;      // SBL_RECORD_ID
    std::string jsonId;  // the object's "id"
    std::string handle;
    std::string file;
    long long offset = -1, number = -1, device = -1, inode = -1;
    bool kill = false;   // a line KILL: sbl-read was killed here
};

std::vector<Delivery> ReadDeliveries(const std::string& log) {
    static const std::regex line(
        R"re(([0-9]+:[0-9]+:[0-9]+) \{"file":"([^"]*)","id":"([^"]*)","device":([0-9]+),"inode":([0-9]+),"number":([0-9]+),"offset":([0-9]+),"handle":"([^"]*)",.*\})re");
    std::vector<Delivery> deliveries;
    std::string text = ReadFileBytes(log).value_or("");
    size_t from = 0;
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
        std::string one = text.substr(from, at - from);
        std::smatch m;
        Delivery d;
        if (one == "KILL") {
            d.kill = true;
        } else if (std::regex_match(one, m, line)) {
            d.id = m[1];
            d.file = m[2];
            d.jsonId = m[3];
            d.device = std::stoll(m[4]);
            d.inode = std::stoll(m[5]);
            d.number = std::stoll(m[6]);
            d.offset = std::stoll(m[7]);
            d.handle = m[8];
        } else {
            ADD_FAILURE() << "not a delivery: " << one;
            continue;
        }
        deliveries.push_back(d);
    }
    EXPECT_EQ(from, text.size()) << "a delivery not ended by a line end";
    return deliveries;
}

std::vector<std::string> DeliveredHandles(const std::string& log) {
    std::vector<std::string> handles;
    for (const Delivery& d : ReadDeliveries(log))
        if (!d.kill) handles.push_back(d.handle);
    return handles;
}

std::string IdOf(const struct stat& st, long long offset) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(offset);
}

size_t Lines(const std::string& path) {
    std::string text = ReadFileBytes(path).value_or("");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Waits for the commands a killed sbl-read left running, which have come
// to this process (a child subreaper) and are its only children then.
void ReapOrphans() {
    for (int64_t end = NowMs() + kWaitMs; NowMs() < end;) {
        pid_t got = waitpid(-1, nullptr, WNOHANG);
        if (got < 0 && errno == ECHILD) return;
        if (got <= 0) usleep(1000);
    }
    ADD_FAILURE() << "a command of the killed sbl-read did not end";
}

// Waits (at most kWaitMs) until `done` holds.
template <typename Condition>
bool WaitUntil(Condition done) {
    for (int64_t end = NowMs() + kWaitMs; NowMs() < end;) {
        if (done()) return true;
        usleep(10000);
    }
    return done();
}

// The state file says every record of the file at `path` is delivered: its
// position is where the file's text ends.
bool StateAtTheEnd(const Place& place, const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    std::string state = ReadFileBytes(place.state + "/delivery").value_or("");
    return state.ends_with("position " + std::to_string(st.st_size) + "\n");
}

// Every application once, in file order, through a command that fails one
// time in five and sbl-read killed (SIGKILL) 50 times at random moments and
// started again, sometimes only after the next run of sbl: the one repeat
// allowed is the record delivered last before a kill, right after it, with
// the same id.
TEST(DeliveryTest, EveryRecordInFileOrderThroughKillsAndFailingCommands) {
    Place place;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr int kRuns = 200, kKills = 50;
    std::vector<bool> killAfter(kRuns, false);
    for (int placed = 0; placed < kKills;) {
        int at = static_cast<int>(random() % kRuns);
        if (!killAfter[static_cast<size_t>(at)]) killAfter[static_cast<size_t>(at)] = true, ++placed;
    }
    // The commands of a killed sbl-read come to this process when their
    // parent is gone, to be waited for before the next start.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string log = place.File("delivered.log");
    Deliverer reader(place.files, kFollowArgs, {"FAIL_ONE_IN=5"});
    bool down = false;
    char handle[16];
    for (int i = 0; i < kRuns; ++i) {
        std::snprintf(handle, sizeof handle, "h%03d", i);
        Commit(place.files, handle);
        if (down) {
            reader.Start();
            down = false;
        }
        if (!killAfter[static_cast<size_t>(i)]) continue;
        usleep(static_cast<useconds_t>(random() % 30000));
        reader.End(SIGKILL);
        ReapOrphans();
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_EQ(write(fd, "KILL\n", 5), 5);
        close(fd);
        if (random() % 2 == 0) reader.Start();
        else down = true;
    }
    if (down) reader.Start();
    prctl(PR_SET_CHILD_SUBREAPER, 0);

    // The records as the file holds them.
    ReaderRun listing = RunReader(place.files, {"--json"});
    std::vector<ListedRecord> records = ReadJsonListing(listing.out);
    ASSERT_EQ(records.size(), static_cast<size_t>(kRuns));
    struct stat st;
    ASSERT_EQ(stat(place.File(kRecordFileName).c_str(), &st), 0);
    EXPECT_TRUE(WaitUntil([&] { return StateAtTheEnd(place, place.File(kRecordFileName)); })) << reader.Err();
    EXPECT_EQ(reader.End(SIGTERM), ExitedWith(0));

    size_t next = 0;
    std::string last;
    bool afterKill = false;
    int repeats = 0;
    for (const Delivery& d : ReadDeliveries(log)) {
        if (d.kill) {
            afterKill = true;
            continue;
        }
        EXPECT_EQ(d.id, d.jsonId);
        if (next < records.size() && d.id == IdOf(st, records[next].offset)) {
            EXPECT_EQ(d.handle, records[next].answers[0]);
            EXPECT_EQ(d.number, records[next].number);
            last = d.id;
            ++next;
        } else if (afterKill && d.id == last) {
            ++repeats;
        } else {
            ADD_FAILURE() << "delivered out of order or twice: " << d.id << " " << d.handle << " after " << last;
        }
        afterKill = false;
    }
    EXPECT_EQ(next, records.size()) << "not every record was delivered";
    std::printf("[ figures  ] %d runs, %d kills, %zu tries, %d repeats right after a kill\n", kRuns, kKills,
                Lines(place.File("tries.log")), repeats);
}

// A record whose command fails is tried again, told once, and the records
// after it wait: the file rotated meanwhile (renamed away, sbl making a new
// one), the old file's last record still comes before the new file's first.
// Then sbl-read killed and started again delivers only what is new; and the
// file rotated while sbl-read is not running is told, the new file
// delivered from its start.
TEST(DeliveryTest, RotationDeliversTheOldFilesLastRecordsFirst) {
    Place place;
    const std::string path = place.File(kRecordFileName);
    const std::string log = place.File("delivered.log");
    Commit(place.files, "first");
    WriteFileBytes(place.File("hold"), "");
    Deliverer reader(place.files, kFollowArgs);
    ASSERT_TRUE(WaitUntil([&] { return Lines(place.File("tries.log")) >= 3; })) << reader.Err();
    Commit(place.files, "old last");
    struct stat old;
    ASSERT_EQ(stat(path.c_str(), &old), 0);
    ASSERT_EQ(rename(path.c_str(), place.File("APP.TXT.1").c_str()), 0);
    Commit(place.files, "new first");
    Commit(place.files, "new second");
    unlink(place.File("hold").c_str());
    ASSERT_TRUE(WaitUntil([&] { return StateAtTheEnd(place, path); })) << reader.Err();
    EXPECT_EQ(DeliveredHandles(log), (std::vector<std::string>{"first", "old last", "new first", "new second"}));
    struct stat now;
    ASSERT_EQ(stat(path.c_str(), &now), 0);
    std::vector<Delivery> deliveries = ReadDeliveries(log);
    ASSERT_EQ(deliveries.size(), 4u);
    EXPECT_EQ(deliveries[0].id, IdOf(old, 0));
    EXPECT_EQ(deliveries[2].id, IdOf(now, 0));
    EXPECT_EQ(deliveries[2].number, 1);
    std::string err = reader.Err();
    EXPECT_TRUE(std::regex_match(err, std::regex("sbl-read: APP.TXT: offset 0: record 1 \\(" + IdOf(old, 0) +
                                                 "\\): the command exited with status 1; tried again after a "
                                                 "growing pause until it succeeds\n"
                                                 "sbl-read: APP.TXT: replaced: delivering the new file from its start\n")))
        << err;

    // Killed and started again: only what is new.
    reader.End(SIGKILL);
    Commit(place.files, "while down");
    reader.Start();
    ASSERT_TRUE(WaitUntil([&] { return StateAtTheEnd(place, path); })) << reader.Err();
    EXPECT_EQ(DeliveredHandles(log).back(), "while down");
    EXPECT_EQ(DeliveredHandles(log).size(), 5u);

    // Rotated while not running: told, and the new file from its start.
    EXPECT_EQ(reader.End(SIGTERM), ExitedWith(0));
    ASSERT_EQ(rename(path.c_str(), place.File("APP.TXT.2").c_str()), 0);
    Commit(place.files, "after rotation");
    reader.Start();
    ASSERT_TRUE(WaitUntil([&] { return StateAtTheEnd(place, path); })) << reader.Err();
    EXPECT_EQ(DeliveredHandles(log),
              (std::vector<std::string>{"first", "old last", "new first", "new second", "while down", "after rotation"}));
    EXPECT_NE(reader.Err().find("APP.TXT: is not the file the state file names (" + std::to_string(now.st_dev) + ":" +
                                std::to_string(now.st_ino) + ", delivered up to offset "),
              std::string::npos)
        << reader.Err();
    EXPECT_TRUE(ReadFileBytes(place.state + "/delivery.old").has_value());
}

// The file cut below the position delivered up to, while sbl-read runs or
// while it does not: told once, the records left in it not delivered again,
// the next one delivered.
class CutFileTest : public ::testing::TestWithParam<bool> {};

TEST_P(CutFileTest, RecordsLeftAreNotDeliveredAgain) {
    const bool whileDown = GetParam();
    Place place;
    const std::string path = place.File(kRecordFileName);
    const std::string log = place.File("delivered.log");
    for (const char* handle : {"one", "two", "three"}) Commit(place.files, handle);
    Deliverer reader(place.files, kFollowArgs);
    ASSERT_TRUE(WaitUntil([&] { return StateAtTheEnd(place, path); })) << reader.Err();
    if (whileDown) reader.End(SIGTERM);
    ReaderRun listing = RunReader(place.files, {"--json"});
    std::vector<ListedRecord> records = ReadJsonListing(listing.out);
    ASSERT_EQ(records.size(), 3u);
    ASSERT_EQ(truncate(path.c_str(), records[1].offset), 0);
    if (whileDown) reader.Start();
    ASSERT_TRUE(WaitUntil([&] { return reader.Err().find("shorter than the position") != std::string::npos; }));
    Commit(place.files, "four");
    ASSERT_TRUE(WaitUntil([&] { return StateAtTheEnd(place, path); })) << reader.Err();
    EXPECT_EQ(DeliveredHandles(log), (std::vector<std::string>{"one", "two", "three", "four"}));
    EXPECT_EQ(reader.End(SIGTERM), ExitedWith(0));
    std::string err = reader.Err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

INSTANTIATE_TEST_SUITE_P(WhileRunningOrNot, CutFileTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("WhileDown") : std::string("WhileRunning"); });

// The state file on a file system that fills up: the record delivered is
// not delivered again, the next waits until the state is saved, and the
// failure is told once.
TEST(DeliveryTest, FullFileSystemHoldsTheNextRecordBack) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs for the state file needs root";
    Place place;
    TempDir small("sbl-state");
    if (!small.MountTmpfs("size=64k,mode=0700")) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string path = place.File(kRecordFileName);
    const std::string log = place.File("delivered.log");
    std::vector<std::string> args = kFollowArgs;
    args[4] = small.file("delivery");
    Commit(place.files, "before");
    Deliverer reader(place.files, args);
    ASSERT_TRUE(WaitUntil([&] { return Lines(log) == 1; })) << reader.Err();
    // The rest of the file system taken.
    {
        int fd = open(small.file("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    Commit(place.files, "when full");
    Commit(place.files, "held back");
    ASSERT_TRUE(WaitUntil([&] { return reader.Err().find("cannot be saved") != std::string::npos; }));
    usleep(300000);
    EXPECT_EQ(DeliveredHandles(log), (std::vector<std::string>{"before", "when full"}));
    unlink(small.file("filler").c_str());
    ASSERT_TRUE(WaitUntil([&] { return Lines(log) == 3; })) << reader.Err();
    EXPECT_EQ(DeliveredHandles(log), (std::vector<std::string>{"before", "when full", "held back"}));
    EXPECT_EQ(reader.End(SIGTERM), ExitedWith(0));
    EXPECT_EQ(reader.Err(), "sbl-read: " + small.file("delivery") +
                                ": cannot be saved (No space left on device): nothing more is delivered until it is; "
                                "trying again after a growing pause\n"
                                "sbl-read: " + small.file("delivery") + ": saved again: delivering on\n");
    // Started again: nothing delivered twice.
    reader.Start();
    Commit(place.files, "last");
    ASSERT_TRUE(WaitUntil([&] { return Lines(log) == 4; })) << reader.Err();
    EXPECT_EQ(DeliveredHandles(log).back(), "last");
    EXPECT_FALSE(ReadFileBytes(small.file("delivery.new")).has_value());
    struct stat st;
    ASSERT_EQ(stat(small.file("delivery").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A command past its time limit is killed with its process group and tried
// again; a terminating signal during a command that hangs ends sbl-read
// promptly with the position where it was.
TEST(DeliveryTest, TimeLimitAndStopDuringACommand) {
    Place place;
    const std::string path = place.File(kRecordFileName);
    const std::string log = place.File("delivered.log");
    Commit(place.files, "slow one");
    WriteFileBytes(place.File("slow"), "");
    std::vector<std::string> args = kFollowArgs;
    args.insert(args.end(), {"--exec-timeout", "1"});
    Deliverer reader(place.files, args);
    ASSERT_TRUE(WaitUntil([&] { return reader.Err().find("took longer than 1 s") != std::string::npos; }));
    unlink(place.File("slow").c_str());
    ASSERT_TRUE(WaitUntil([&] { return StateAtTheEnd(place, path); })) << reader.Err();
    EXPECT_EQ(reader.End(SIGTERM), ExitedWith(0));
    const std::string stateBefore = ReadFileBytes(place.state + "/delivery").value_or("");

    // The time limit of 60 s, and the few seconds given to a command asked
    // to end, both longer than a command ended by the signal takes.
    Deliverer again(place.files, kFollowArgs);
    WriteFileBytes(place.File("slow"), "");
    size_t tries = Lines(place.File("tries.log"));
    Commit(place.files, "never finished");
    ASSERT_TRUE(WaitUntil([&] { return Lines(place.File("tries.log")) > tries; }));
    usleep(100000);
    int64_t start = NowMs();
    EXPECT_EQ(again.End(SIGTERM), ExitedWith(0));
    EXPECT_LT(NowMs() - start, 3000) << "the hanging command was not asked to end";
    EXPECT_EQ(ReadFileBytes(place.state + "/delivery").value_or(""), stateBefore);
    EXPECT_EQ(DeliveredHandles(log), std::vector<std::string>{"slow one"});
}

// A record is handed on only once the commit that wrote it is complete:
// not while the commit lock is held (then, cut short and put back, never),
// nor while an unfinished commit's undo record stands beside the file.
struct CommitCase {
    const char* name;
    bool lock;     // the commit lock held, as a run of sbl holds it
    bool undo;     // an undo record for the record written, as a run killed leaves it
    bool putBack;  // the commit fails and puts the file back
};

void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }

class CommitRuleTest : public ::testing::TestWithParam<CommitCase> {};

TEST_P(CommitRuleTest, NoRecordBeforeItsCommitIsComplete) {
    const CommitCase& c = GetParam();
    Place place;
    const std::string path = place.File(kRecordFileName);
    const std::string log = place.File("delivered.log");
    Commit(place.files, "first");
    Deliverer reader(place.files, kFollowArgs);
    ASSERT_TRUE(WaitUntil([&] { return StateAtTheEnd(place, path); })) << reader.Err();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    int locked = -1;
    if (c.lock) {
        locked = open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock{};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(locked, F_OFD_SETLK, &lock), 0);
    }
    AnswerSet second;
    second.handle = "second";
    const std::string record = FormatRecord(second);
    if (c.undo) {
        UndoRecord undo;
        undo.device = st.st_dev;
        undo.inode = st.st_ino;
        undo.length = undo.position = static_cast<uint64_t>(st.st_size);
        undo.recordLength = record.size();
        undo.recordChecksum = Checksum(record);
        WriteFileBytes(place.File(kUndoFileName), EncodeUndoRecord(undo));
    }
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_EQ(write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()));
    close(fd);
    usleep(300000);
    EXPECT_EQ(DeliveredHandles(log), std::vector<std::string>{"first"});
    if (c.putBack) {
        ASSERT_EQ(truncate(path.c_str(), st.st_size), 0);
    }
    unlink(place.File(kUndoFileName).c_str());
    if (locked >= 0) close(locked);
    if (c.putBack) Commit(place.files, "third");
    ASSERT_TRUE(WaitUntil([&] { return StateAtTheEnd(place, path); })) << reader.Err();
    EXPECT_EQ(DeliveredHandles(log), (std::vector<std::string>{"first", c.putBack ? "third" : "second"}));
    EXPECT_EQ(reader.End(SIGTERM), ExitedWith(0));
    // Told only of a commit left unfinished, not of one in progress.
    EXPECT_EQ(reader.Err().find("an unfinished commit") != std::string::npos, c.undo && !c.lock) << reader.Err();
}

const CommitCase kCommitCases[] = {
    {"CommitInProgress", true, false, false},
    {"CommitInProgressPutBack", true, false, true},
    {"CommitInProgressWithItsUndoRecord", true, true, false},
    {"UnfinishedCommit", false, true, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommitRuleTest, ::testing::ValuesIn(kCommitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --from-end and a file not there yet: the records it comes with are new.
TEST(DeliveryTest, FromTheEndOfAFileNotThereYet) {
    Place place;
    std::vector<std::string> args = kFollowArgs;
    args.push_back("--from-end");
    Deliverer reader(place.files, args);
    ASSERT_TRUE(WaitUntil([&] { return reader.Err().find("not there yet") != std::string::npos; }));
    // The file appears with a record in it (moved in whole).
    AnswerSet first;
    first.handle = "first";
    WriteFileBytes(place.File("APP.NEW"), FormatRecord(first));
    ASSERT_EQ(rename(place.File("APP.NEW").c_str(), place.File(kRecordFileName).c_str()), 0);
    ASSERT_TRUE(WaitUntil([&] { return StateAtTheEnd(place, place.File(kRecordFileName)); })) << reader.Err();
    EXPECT_EQ(DeliveredHandles(place.File("delivered.log")), std::vector<std::string>{"first"});
}

// Without --follow: what is new since the state, then the end, with its
// exit status; from the end when there is no state yet and --from-end is
// given; a state file that is not one left alone.
struct BatchStep {
    const char* commit;             // committed before the run, or nullptr
    std::vector<std::string> extra; // more arguments
    const char* command;            // the command
    ExitStatus status;
    std::vector<std::string> delivered;  // delivered by this run
};

struct BatchCase {
    const char* name;
    const char* state;  // the state file's bytes before the first run, or nullptr for none
    std::vector<BatchStep> steps;
    bool noStateFolder = false;  // the state file's folder is not there
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

const char* kLogIt = "printf '%s %s\\n' \"$SBL_RECORD_ID\" \"$(cat)\" >> delivered.log";

const BatchCase kBatchCases[] = {
    {"FromTheStartThenWhatIsNew", nullptr,
     {{nullptr, {}, kLogIt, ExitedWith(0), {"a", "b"}},
      {nullptr, {}, kLogIt, ExitedWith(0), {}},
      {"c", {}, kLogIt, ExitedWith(0), {"c"}}}},
    {"FromTheEnd", nullptr,
     {{nullptr, {"--from-end"}, kLogIt, ExitedWith(0), {}},
      {"c", {"--from-end"}, kLogIt, ExitedWith(0), {"c"}}}},
    {"FailedCommandLeavesTheRestForTheNextRun", nullptr,
     {{nullptr, {}, "cat > /dev/null; exit 7", ExitedWith(3), {}},
      {nullptr, {}, kLogIt, ExitedWith(0), {"a", "b"}}}},
    {"NotAStateFile", "position 0\n", {{nullptr, {}, kLogIt, ExitedWith(2), {}}}},
    {"StateFileCannotBeMade", nullptr, {{nullptr, {}, kLogIt, ExitedWith(2), {}}}, true},
};

class BatchDeliveryTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(BatchDeliveryTest, DeliversWhatIsNewAndEnds) {
    const BatchCase& c = GetParam();
    Place place;
    Commit(place.files, "a");
    Commit(place.files, "b");
    const std::string statePath = c.noStateFolder ? place.root.file("nowhere/delivery") : place.state + "/delivery";
    if (c.state != nullptr) WriteFileBytes(statePath, c.state);
    const std::string log = place.File("delivered.log");
    for (const BatchStep& step : c.steps) {
        if (step.commit != nullptr) Commit(place.files, step.commit);
        size_t before = DeliveredHandles(log).size();
        std::vector<std::string> args{"--exec", step.command, "--state", statePath};
        args.insert(args.end(), step.extra.begin(), step.extra.end());
        ReaderRun run = RunReader(place.files, args);
        EXPECT_EQ(run.status, step.status) << run.err;
        std::vector<std::string> delivered = DeliveredHandles(log);
        std::vector<std::string> now(delivered.begin() + static_cast<long>(before), delivered.end());
        EXPECT_EQ(now, step.delivered) << run.err;
    }
    if (c.state != nullptr) {
        EXPECT_EQ(ReadFileBytes(statePath).value_or(""), c.state);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchDeliveryTest, ::testing::ValuesIn(kBatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
