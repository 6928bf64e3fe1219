// Pace of the download tool at real speed: a 20,000-byte image into the enclosure
// simulator. Prints the mean pace of the image bytes over the 1000 bytes/s that the 1 ms
// gap allows, and the tool's CPU time as a share of the transfer's wall time. First it
// measures how late this machine's timer wakes a sleeper with the tool's 1 us timer slack:
// what a gap loses unless it is made up for on the clock, so the pace figure can be read
// against what the machine allows, and what 1000 bare wake-ups a second cost here, the
// least CPU any pacing by sleeps can take.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

static pid_t start(const std::vector<std::string>& argv, const std::string& dir, int* outFd,
                   const char* env) {
    int out[2];
    if (pipe(out)) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (env) putenv(const_cast<char*>(env));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    *outFd = out[0];
    return pid;
}

static std::string drain(int fd) {
    std::string text;
    char buffer[65536];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(got));
    close(fd);
    return text;
}

static long long nanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

static double cpuSeconds(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Lateness of 2000 absolute 1 ms sleeps, in microseconds: median and 90th percentile; and
// the CPU they took as a share of their wall time.
static void timerLateness(double* median, double* p90, double* cpuShare) {
#if defined(__linux__)
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    std::vector<long long> late;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    long long start = nanos();
    for (int i = 0; i < 2000; ++i) {
        long long deadline = nanos() + 1000000;
        timespec until{time_t(deadline / 1000000000LL), long(deadline % 1000000000LL)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
        late.push_back(nanos() - deadline);
    }
    getrusage(RUSAGE_SELF, &after);
    *cpuShare = (cpuSeconds(after) - cpuSeconds(before)) / (double(nanos() - start) / 1e9);
    std::sort(late.begin(), late.end());
    *median = double(late[late.size() / 2]) / 1000.0;
    *p90 = double(late[late.size() * 9 / 10]) / 1000.0;
}

int main() {
    double lateMedian = 0, late90 = 0, sleeperShare = 0;
    timerLateness(&lateMedian, &late90, &sleeperShare);

    char pattern[] = "/tmp/qpace.XXXXXX";
    if (!mkdtemp(pattern)) return perror("mkdtemp"), 1;
    std::string dir = pattern, link = dir + "/tty", image = dir + "/image";
    FILE* file = fopen(image.c_str(), "wb");
    if (!file) return perror("image"), 1;
    for (int i = 0; i < 20000; ++i)
        fputc((i * 13) & 0xFF, file);
    fclose(file);

    int simOut = -1;
    pid_t sim =
        start({SIM_PATH, "--link", link, "--expect", image, "--timing"}, dir, &simOut, nullptr);
    struct stat info {};
    for (int i = 0; i < 500 && lstat(link.c_str(), &info) != 0; ++i)
        usleep(10000);

    std::string devices = "QUILLON_SERIAL_DEVICES=" + link;
    int toolOut = -1;
    pid_t tool = start({TOOL_PATH, "image"}, dir, &toolOut, devices.c_str());
    std::string report = drain(toolOut);
    int status = 0;
    rusage usage{};
    wait4(tool, &status, 0, &usage);
    std::string verdict = drain(simOut);
    waitpid(sim, &status, 0);
    bool simOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;

    std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());

    printf("timer wake-up late: median %.1f us, 90th percentile %.1f us\n", lateMedian, late90);
    printf("cpu share of 1000 bare wake-ups/s %.2f%%\n", 100.0 * sleeperShare);
    printf("%s", verdict.c_str());
    double rate = 0;
    size_t at = verdict.rfind(" bytes/s");
    size_t from = verdict.rfind(", ", at);
    if (at == std::string::npos || from == std::string::npos || !simOk) {
        fprintf(stderr, "the transfer did not succeed\n");
        return 1;
    }
    rate = atof(verdict.c_str() + from + 2);
    double cpu = cpuSeconds(usage);
    // The image bytes span (count - 1) / rate seconds of wall time.
    double wall = rate > 0 ? 19999.0 / rate : 0;
    printf("pace ratio %.3f\n", rate / 1000.0);
    printf("cpu share %.2f%%\n", wall > 0 ? 100.0 * cpu / wall : 0.0);
    return 0;
}
