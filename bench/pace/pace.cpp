// Pace of the download tool at real speed, read against what this machine allows. A
// 20,000-byte image goes into the enclosure simulator twice: first from the floor, a plain
// loop that sends a byte and sleeps until 1 ms after it woke (no lead, no spin: the least CPU
// and the pace that pacing by sleeps alone gets here), then from the tool. For each it prints
// the mean pace of the image bytes over the 1000 bytes/s that the 1 ms gap allows and the CPU
// time as a share of the transfer's wall time, then the tool's figures over the floor's, so
// that the figures mean the same on a busy laptop, a quiet desktop and a virtual machine.
// First it measures how late this machine's timer wakes a sleeper with the tool's 1 us timer
// slack, and what 1000 bare wake-ups a second cost here.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

static pid_t start(const std::vector<std::string>& argv, const std::string& dir, int* outFd,
                   const char* env) {
    // Made before the fork, so that the child makes only async-signal-safe calls.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> environment;
    std::string name = env ? std::string(env, std::strcspn(env, "=") + 1) : std::string();
    for (char** e = environ; *e; ++e)
        if (name.empty() || std::strncmp(*e, name.c_str(), name.size()) != 0)
            environment.push_back(*e);
    if (env) environment.push_back(const_cast<char*>(env));
    environment.push_back(nullptr);
    int out[2];
    if (pipe(out)) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execve(args[0], args.data(), environment.data());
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

static void sleepUntil(long long deadline) {
    timespec until{time_t(deadline / 1000000000LL), long(deadline % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// The floor, in a child of its own so that its CPU time is its own: it opens the simulator's
// line as the tool does, goes through the handshake without the tool's pauses, then sends
// each image byte and sleeps until 1 ms after it woke.
static pid_t startFloor(const std::string& link, const std::vector<unsigned char>& image) {
    pid_t pid = fork();
    if (pid != 0) return pid;
#if defined(__linux__)
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    int port = open(link.c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    if (port < 0 || tcgetattr(port, &raw) != 0) _exit(1);
    cfmakeraw(&raw);
    if (tcsetattr(port, TCSANOW, &raw) != 0 || write(port,
                                                     "\x1b"
                                                     "download",
                                                     9) != 9)
        _exit(1);
    const char prompt[] = "Enter";
    for (int matched = 0; matched < 5;) {
        char byte;
        if (read(port, &byte, 1) != 1) _exit(1);
        matched = byte == prompt[matched] ? matched + 1 : 0;
    }
    if (write(port, "1", 1) != 1) _exit(1);
    long long woke = nanos();
    for (unsigned char byte : image) {
        if (write(port, &byte, 1) != 1) _exit(1);
        sleepUntil(woke + 1000000);
        woke = nanos();
    }
    close(port);
    _exit(0);
}

// One transfer into a fresh simulator: `send` starts the sender on the simulator's line. The
// simulator's verdict goes to standard output; the pace ratio and the sender's CPU share come
// back, or false when the image did not arrive whole.
template <typename Send>
static bool measure(const std::string& dir, const std::string& image, Send send, double* pace,
                    double* cpuShare) {
    std::string link = dir + "/tty";
    int simOut = -1;
    pid_t sim =
        start({SIM_PATH, "--link", link, "--expect", image, "--timing"}, dir, &simOut, nullptr);
    struct stat info {};
    for (int i = 0; i < 500 && lstat(link.c_str(), &info) != 0; ++i)
        usleep(10000);
    int senderOut = -1;
    pid_t sender = send(link, &senderOut);
    if (senderOut >= 0) drain(senderOut);
    int status = 0;
    rusage usage{};
    wait4(sender, &status, 0, &usage);
    bool sentOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::string verdict = drain(simOut);
    waitpid(sim, &status, 0);
    bool simOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    printf("%s", verdict.c_str());
    size_t at = verdict.find(" bytes/s");
    size_t from = verdict.rfind(", ", at);
    if (!sentOk || !simOk || at == std::string::npos || from == std::string::npos) return false;
    double rate = atof(verdict.c_str() + from + 2);
    // The image bytes span (count - 1) / rate seconds of wall time.
    double wall = rate > 0 ? 19999.0 / rate : 0;
    *pace = rate / 1000.0;
    *cpuShare = wall > 0 ? cpuSeconds(usage) / wall : 0.0;
    return true;
}

int main() {
    double lateMedian = 0, late90 = 0, sleeperShare = 0;
    timerLateness(&lateMedian, &late90, &sleeperShare);
    printf("timer wake-up late: median %.1f us, 90th percentile %.1f us\n", lateMedian, late90);
    printf("cpu share of 1000 bare wake-ups/s %.2f%%\n", 100.0 * sleeperShare);
    fflush(stdout);

    char pattern[] = "/tmp/qpace.XXXXXX";
    if (!mkdtemp(pattern)) return perror("mkdtemp"), 1;
    std::string dir = pattern, image = dir + "/image";
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 20000; ++i)
        bytes.push_back(static_cast<unsigned char>((i * 13) & 0xFF));
    FILE* file = fopen(image.c_str(), "wb");
    if (!file || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fclose(file) != 0)
        return perror("image"), 1;

    double floorPace = 0, floorCpu = 0, pace = 0, cpu = 0;
    bool floorOk = measure(
        dir, image,
        [&](const std::string& link, int* out) {
            *out = -1;
            return startFloor(link, bytes);
        },
        &floorPace, &floorCpu);
    if (floorOk) {
        printf("floor pace ratio %.3f\n", floorPace);
        printf("floor cpu share %.2f%%\n", 100.0 * floorCpu);
        fflush(stdout);
    }
    std::string devices;
    bool toolOk = measure(
        dir, image,
        [&](const std::string& link, int* out) {
            devices = "QUILLON_SERIAL_DEVICES=" + link;
            return start({TOOL_PATH, "image"}, dir, out, devices.c_str());
        },
        &pace, &cpu);

    std::error_code removeError;
    std::filesystem::remove_all(dir, removeError);
    if (removeError)
        fprintf(stderr, "could not remove %s: %s\n", dir.c_str(), removeError.message().c_str());
    if (!floorOk || !toolOk) {
        fprintf(stderr, "the %s transfer did not succeed\n", floorOk ? "tool's" : "floor's");
        return 1;
    }
    printf("pace ratio %.3f\n", pace);
    printf("cpu share %.2f%%\n", 100.0 * cpu);
    printf("pace vs floor %.3f\n", floorPace > 0 ? pace / floorPace : 0.0);
    printf("cpu vs floor %.2f\n", floorCpu > 0 ? cpu / floorCpu : 0.0);
    // What the tool is held to: near the limit, at little more CPU than sleeping alone costs.
    printf("targets: pace ratio >= 0.990 %s, cpu vs floor <= 1.25 %s\n",
           pace >= 0.99 ? "met" : "MISSED",
           floorCpu > 0 && cpu / floorCpu <= 1.25 ? "met" : "MISSED");
    return 0;
}
