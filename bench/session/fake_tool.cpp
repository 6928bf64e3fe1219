// Stands in for the download tool in the session benchmark. FAKE_TOOL_MODE=transfer:SIZE
// writes the exact output of a transfer of SIZE bytes at full speed; FAKE_TOOL_MODE=stream
// writes progress lines without end (until the reader goes away); FAKE_TOOL_MODE=relay:STAMPS
// runs the real tool (FAKE_TOOL_REAL, with this program's arguments) and passes its output on
// as it comes, writing to the file STAMPS the monotonic time at which its empty line and its
// success line passed, so the benchmark can tell how long the updater took to show them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double monotonicSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

int relay(const char* stampPath, char** argv) {
    const char* real = std::getenv("FAKE_TOOL_REAL");
    int out[2];
    if (!real || pipe(out) != 0)
        return 1;
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        argv[0] = const_cast<char*>(real);
        execv(real, argv);
        _exit(127);
    }
    close(out[1]);
    FILE* stamps = std::fopen(stampPath, "w");
    std::string seen;  // the output so far, for the lines that are looked for
    char buffer[4096];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) {
        double at = monotonicSeconds();
        std::size_t before = seen.size();
        seen.append(buffer, std::size_t(got));
        // The empty line follows the last progress line ("\r\n") or the caution line ("\n\n").
        for (const char* mark : {"%\r\n", ".\n\n", "Upgraded Firmware Successfully\n"}) {
            std::size_t found = seen.find(mark, before >= 40 ? before - 40 : 0);
            if (found != std::string::npos && found + std::strlen(mark) > before && stamps)
                std::fprintf(stamps, "%s %.6f\n", mark[0] == 'U' ? "success" : "empty", at);
        }
        if (write(1, buffer, std::size_t(got)) != got)
            break;
        if (seen.size() > 4096)
            seen.erase(0, seen.size() - 64);
    }
    if (stamps)
        std::fclose(stamps);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int, char** argv) {
    const char* mode = std::getenv("FAKE_TOOL_MODE");
    if (!mode)
        return 1;
    if (std::strncmp(mode, "relay:", 6) == 0)
        return relay(mode + 6, argv);
    std::printf("Please wait a moment\nStart upgrading...\n"
                "CAUTION ! DO NOT TURN OFF THE SYSTEM OR INTERRUPT PROGRAM.\n");
    if (std::strncmp(mode, "transfer:", 9) == 0) {
        long size = std::atol(mode + 9);
        int blocks = 0;
        for (long sent = 1; sent <= size; ++sent) {
            if (sent % 10240 == 0)
                ++blocks;
            if (blocks > 2)
                std::printf("Transfer %ld Bytes  %d%%\r", sent, blocks - 2);
        }
        std::printf("\n");
        std::printf("Upgraded Firmware Successfully\n");
        return 0;
    }
    for (long sent = 30720;; sent = sent >= 1048576 ? 30720 : sent + 1)
        if (std::printf("Transfer %ld Bytes  %ld%%\r", sent, sent / 10240 - 2) < 0)
            return 0;
}
