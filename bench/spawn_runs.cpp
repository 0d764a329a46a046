// Runs the program headless (its own session, so no terminal; standard input
// a file) again and again, and prints the median wall time from start to
// exit and the peak resident memory of each kind of run.
//
//   spawn_runs RUNS WORKDIR INPUT PROGRAM SIZE...
//
// Before every run APP.TXT in WORKDIR is emptied and, for a SIZE above 0,
// made a sparse file of SIZE bytes. The kinds of run take turns, so that
// what the machine does meanwhile falls on all of them alike.
//
//   spawn_runs --together ROUNDS COUNT WORKDIR INPUT PROGRAM
//
// For each round: COUNT runs one after another into an empty APP.TXT, then
// COUNT runs started at once into another (each waits at a gate until all
// are started): the wall time of each, from the first start to the last exit.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double NowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

struct Kind {
    long long size;
    std::vector<double> wallUs;
    long maxRssKib = 0;
    int failures = 0;
};

// Starts one headless run in dir; with a gate, the run waits until a byte
// comes through it before the program starts.
pid_t StartRun(const std::string& dir, const char* input, const char* program, int gate = -1) {
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (chdir(dir.c_str()) != 0) _exit(126);
        int in = open(input, O_RDONLY);
        int null = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(null, 1);
        dup2(null, 2);
        char byte;
        if (gate >= 0 && read(gate, &byte, 1) != 1) _exit(125);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void EmptyRecordFile(const std::string& dir) {
    int fd = open((dir + "/APP.TXT").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) close(fd);
}

int Together(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: spawn_runs --together ROUNDS COUNT WORKDIR INPUT PROGRAM\n");
        return 2;
    }
    int rounds = std::atoi(argv[2]), count = std::atoi(argv[3]);
    std::string dir = argv[4];
    const char* input = argv[5];
    const char* program = argv[6];
    for (int round = 0; round < rounds; ++round) {
        EmptyRecordFile(dir);
        double start = NowUs();
        int failures = 0;
        for (int i = 0; i < count; ++i) {
            int status = 0;
            waitpid(StartRun(dir, input, program), &status, 0);
            failures += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        }
        double serial = NowUs() - start;

        EmptyRecordFile(dir);
        int gate[2];
        if (pipe(gate) != 0) return 1;
        std::vector<pid_t> pids;
        for (int i = 0; i < count; ++i) pids.push_back(StartRun(dir, input, program, gate[0]));
        usleep(200000);  // every run started and waiting at the gate
        start = NowUs();
        std::string go(static_cast<size_t>(count), 'g');
        if (write(gate[1], go.data(), go.size()) != static_cast<ssize_t>(go.size())) return 1;
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            failures += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        }
        double together = NowUs() - start;
        close(gate[0]);
        close(gate[1]);
        std::printf("serial_us=%.1f together_us=%.1f failures=%d\n", serial, together, failures);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--together") return Together(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr, "usage: spawn_runs RUNS WORKDIR INPUT PROGRAM SIZE...\n");
        return 2;
    }
    int runs = std::atoi(argv[1]);
    std::string dir = argv[2];
    const char* input = argv[3];
    const char* program = argv[4];
    std::vector<Kind> kinds;
    for (int i = 5; i < argc; ++i) kinds.push_back({std::atoll(argv[i]), {}});
    std::string record = dir + "/APP.TXT";

    for (int run = 0; run < runs; ++run) {
        for (Kind& kind : kinds) {
            int fd = open(record.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ftruncate(fd, kind.size) != 0) {
                std::perror("APP.TXT");
                return 1;
            }
            close(fd);
            double start = NowUs();
            pid_t pid = StartRun(dir, input, program);
            int status = 0;
            rusage usage{};
            wait4(pid, &status, 0, &usage);
            kind.wallUs.push_back(NowUs() - start);
            kind.maxRssKib = std::max(kind.maxRssKib, usage.ru_maxrss);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++kind.failures;
        }
    }
    for (Kind& kind : kinds) {
        std::sort(kind.wallUs.begin(), kind.wallUs.end());
        double median = kind.wallUs[kind.wallUs.size() / 2];
        if (kind.wallUs.size() % 2 == 0) median = (median + kind.wallUs[kind.wallUs.size() / 2 - 1]) / 2;
        std::printf("size=%lld runs=%zu median_us=%.1f min_us=%.1f max_us=%.1f max_rss_kib=%ld failures=%d\n",
                    kind.size, kind.wallUs.size(), median, kind.wallUs.front(), kind.wallUs.back(),
                    kind.maxRssKib, kind.failures);
    }
    return 0;
}
