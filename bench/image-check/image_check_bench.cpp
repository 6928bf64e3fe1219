// The check the updater makes before every update, on a 1 MiB image: the record read, the whole
// image read and hashed, the sums compared. Beside it, the floor measured in the same run: the
// same file read through the same buffer size without hashing. Both read from the page cache
// (the file was just written and each is run many times), so the difference is the hashing;
// a cold cache adds the disk's read time to both alike.
#include "imageCheck.h"

#include "PlatformDigest.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kImageSize = 1 << 20;
constexpr int kRuns = 50;

// Reads the whole file through a 64 KiB buffer, as the check does; the bytes read.
std::size_t readAlone(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::vector<unsigned char> buffer(65536);
    std::size_t total = 0;
    for (;;) {
        ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got <= 0)
            break;
        total += std::size_t(got);
    }
    close(fd);
    return total;
}

struct Figures {
    double median, least;
};

Figures summary(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/image-check-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("image_check_bench: mkdtemp");
        return 1;
    }
    fs::path dir = tmpl;
    std::string image(kImageSize, '\0');
    std::mt19937 gen{1};
    for (char& b : image)
        b = char(gen());
    std::string imagePath = (dir / "Tarvo_Firmware.txt").string();
    std::ofstream(imagePath, std::ios::binary) << image;
    std::ofstream(dir / "Tarvo_Firmware.sha256")
        << sha256Hex(image.data(), image.size()) << "  Tarvo_Firmware.txt\n";

    std::vector<double> check, floor;
    int status = kImageMatches;
    std::size_t read = 0;
    for (int i = 0; i < kRuns; ++i) {
        // Alternated, so a change in the machine's load falls on both alike.
        auto t0 = Clock::now();
        status |= checkImageSum(imagePath, nullptr);
        auto t1 = Clock::now();
        read = readAlone(imagePath);
        auto t2 = Clock::now();
        check.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        floor.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    fs::remove_all(dir);
    if (status != kImageMatches || read != kImageSize) {
        std::printf("image_check_bench: the check failed (%d) or the read was short (%zu)\n",
                    status, read);
        return 1;
    }
    Figures c = summary(check), f = summary(floor);
    std::printf("1 MiB image, %d runs each, from the page cache\n", kRuns);
    std::printf("check (record, read, SHA-256, compare): median %.2f ms, least %.2f ms\n",
                c.median, c.least);
    std::printf("floor (the same read without hashing):  median %.2f ms, least %.2f ms\n",
                f.median, f.least);
    double hashing = c.median - f.median;
    if (hashing > 0)
        std::printf("hashing adds %.2f ms (median), %.0f MB/s\n", hashing,
                    double(kImageSize) / 1e6 / (hashing / 1e3));
    else
        std::printf("hashing adds nothing this clock can tell apart\n");
    return 0;
}
