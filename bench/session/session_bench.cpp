// The update session's own cost: fed the exact output of a 1 MiB transfer at full speed by a
// fake tool, how much CPU time does it take until the finished state, as a share of the
// 17.5 minutes the transfer takes at best on the wire? And while lines stream, how long from
// a press of the stop button to the end of the read loop? And with the real tool sending into
// the enclosure simulator at its real pace, how many image bytes still reach the enclosure
// after the stop button was pressed? And how soon does the window tell the truth at the end:
// from the last image byte to the storing hint, and from the tool's success line to
// "Uploading finished"?
#include "PlatformApp.h"
#include "PlatformStrings.h"
#include "PlatformBundle.h"
#include "PlatformCarbonEvents.h"
#include "PlatformControls.h"
#include "PlatformDigest.h"
#include "PlatformMainThread.h"
#include "PlatformWindows.h"
#include "document.h"
#include "showMessage.h"
#include "windSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <random>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

enum class Phase { transfer, stop, realStop, storing };
Phase gPhase;
bool gQuitSeen = false;
double gCpuAtQuit = 0;
Clock::time_point gWallAtQuit;
Clock::time_point gPressed;
Clock::time_point gAborted;
bool gStopPressed = false;
bool gAbortSeen = false;
fs::path gRecord;           // what the simulator received, written as it arrives
std::uintmax_t gAtPress = 0; // its size when the stop button was pressed
std::atomic<bool> gDone{false};
std::string gStoringHint;
Clock::time_point gStoringShown;    // the storing hint first seen
Clock::time_point gFinishedShown;   // "Uploading finished" first seen
bool gStoringSeen = false;

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string text(WindowRef w, OSType sig, SInt32 id) {
    CFStringRef s = id == 1 ? CopyControlTitleAsCFString(getControlByID(w, sig, 1))
                            : getControlText(w, sig, id, nullptr);
    std::string out = platformStringUTF8(s);
    if (s)
        CFRelease(s);
    return out;
}

void press(WindowRef w, OSType sig, SInt32 id) {
    ControlRef button = getControlByID(w, sig, id);
    if (!button)
        return;
    EventRef hit = nullptr;
    CreateEvent(nullptr, kEventClassControl, kEventControlHit, 0, 0, &hit);
    SetEventParameter(hit, kEventParamDirectObject, typeControlRef, sizeof button, &button);
    SendEventToEventTarget(hit, GetControlEventTarget(button));
    ReleaseEvent(hit);
}

void observe(void*) {
    ProgParms* parms = progParmsFor(nullptr);
    WindowRef front = FrontWindow();
    if (front && getControlByID(front, fourCC("ShMs"), 1)) {
        press(front, fourCC("ShMs"), 1);  // the aborted sheet
        return;
    }
    if (!parms || !parms->wind)
        return;
    if (gPhase != Phase::transfer && text(parms->wind, fourCC("PrMs"), 1) == "Quit") {
        // Stopped, or at the end of the storing run: leave, as the finished run does.
        if (gPhase == Phase::storing && !gQuitSeen &&
            text(parms->wind, fourCC("PrMs"), 12) == "Uploading finished") {
            gFinishedShown = Clock::now();
            gQuitSeen = true;
        }
        press(parms->wind, fourCC("PrMs"), 1);
        return;
    }
    if (gPhase == Phase::storing) {
        if (!gStoringSeen && text(parms->wind, fourCC("PrMs"), 12) == gStoringHint) {
            gStoringSeen = true;
            gStoringShown = Clock::now();
        }
        return;
    }
    if (gPhase == Phase::transfer) {
        if (!gQuitSeen && text(parms->wind, fourCC("PrMs"), 1) == "Quit") {
            gQuitSeen = true;
            gCpuAtQuit = cpuSeconds();
            gWallAtQuit = Clock::now();
            press(parms->wind, fourCC("PrMs"), 1);
        }
        return;
    }
    if (gPhase == Phase::realStop) {
        ControlRef stopButton = getControlByID(parms->wind, fourCC("PrMs"), 1);
        if (!gStopPressed && stopButton && IsControlActive(stopButton)) {
            gStopPressed = true;
            std::error_code ec;
            gAtPress = fs::file_size(gRecord, ec);
            press(parms->wind, fourCC("PrMs"), 1);
        }
        return;
    }
    if (!gStopPressed && parms->curVal >= 100) {
        gStopPressed = true;
        gPressed = Clock::now();
        press(parms->wind, fourCC("PrMs"), 1);
    } else if (gStopPressed && !gAbortSeen &&
               text(parms->wind, fourCC("PrMs"), 12) == "Aborted by user...") {
        gAbortSeen = true;
        gAborted = Clock::now();
    }
}

void runSession() {
    gDone = false;
    std::thread poster([] {
        while (!gDone) {
            postToMainThread(observe, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    doWork();
    gDone = true;
    poster.join();
}

// The image's sum beside it, as the build records it: no update starts without it.
void recordSum(const fs::path& resources) {
    std::ifstream in(resources / "Tarvo_Firmware.txt", std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(resources / "Tarvo_Firmware.sha256")
        << sha256Hex(image.data(), image.size()) << "  Tarvo_Firmware.txt\n";
}

}  // namespace

int main() {
    platformInitApplicationForTesting();
    fs::path root = fs::temp_directory_path() / ("quillon-bench-" + std::to_string(getpid()));
    fs::path resources = root / "Q.app/Contents/Resources";
    fs::create_directories(root / "Q.app/Contents/MacOS");
    fs::create_directories(resources);
    fs::copy(BUNDLE_RESOURCES_DIR, resources, fs::copy_options::recursive);
    fs::copy_file(FAKE_TOOL, resources / "Tarvo_Download.dat");
    const long size = 1048576;
    { std::ofstream(resources / "Tarvo_Firmware.txt"); }
    fs::resize_file(resources / "Tarvo_Firmware.txt", size);
    recordSum(resources);
    setMainExecutablePathForTesting((root / "Q.app/Contents/MacOS/Q").string());
    platformSetResourcesFolderForTesting(resources.c_str());
    fs::create_directories(root / "driver");
    std::ofstream(root / "driver/ftdi_sio");
    std::ofstream(root / "ttyUSB-bench0");
    setenv("QUILLON_SERIAL_DRIVER", (root / "driver").c_str(), 1);
    setenv("QUILLON_SERIAL_DEVICES", (root / "ttyUSB-bench0").c_str(), 1);
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);  // the runs' records stay here

    gPhase = Phase::transfer;
    setenv("FAKE_TOOL_MODE", ("transfer:" + std::to_string(size)).c_str(), 1);
    double cpu0 = cpuSeconds();
    auto wall0 = Clock::now();
    runSession();
    if (!gQuitSeen) {
        std::printf("the session never reached its finished state\n");
        return 1;
    }
    double cpu = gCpuAtQuit - cpu0;
    double wall = std::chrono::duration<double>(gWallAtQuit - wall0).count();
    const double wire = 17.5 * 60;
    std::printf("1 MiB transfer: %.2f s CPU, %.2f s wall until finished\n", cpu, wall);
    std::printf("cpu share %.3f%%\n", cpu / wire * 100);

    gPhase = Phase::stop;
    setenv("FAKE_TOOL_MODE", "stream", 1);
    runSession();
    if (!gAbortSeen) {
        std::printf("the stop button did not end the read loop\n");
        return 1;
    }
    std::printf("stop latency %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           gAborted - gPressed)
                                           .count()));

    // The real tool into the simulator, at the real pace: Stop is pressed as soon as it can
    // be (once the start line has come and the image bytes go out).
    gPhase = Phase::realStop;
    gStopPressed = false;
    const std::size_t image = 40960;
    {
        std::string bytes(image, '\0');
        std::mt19937 gen{1};
        for (auto& b : bytes)
            b = char(gen());
        std::ofstream(resources / "Tarvo_Firmware.txt", std::ios::binary) << bytes;
    }
    recordSum(resources);
    fs::remove(resources / "Tarvo_Download.dat");
    fs::copy_file(REAL_TOOL, resources / "Tarvo_Download.dat");
    std::string link = "/tmp/qbench-" + std::to_string(getpid());
    gRecord = root / "received";
    pid_t sim = fork();
    if (sim == 0) {
        execl(SIM, SIM, "--link", link.c_str(), "--expect",
              (resources / "Tarvo_Firmware.txt").c_str(), "--record", gRecord.c_str(),
              "--timeout", "20", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 300 && !fs::is_symlink(link); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    setenv("QUILLON_SERIAL_DEVICES", link.c_str(), 1);
    runSession();
    int status = 0;
    waitpid(sim, &status, 0);
    std::error_code ec;
    std::uintmax_t received = fs::file_size(gRecord, ec);
    if (!gStopPressed || gAtPress == 0) {
        std::printf("the stop button was never pressed mid-transfer\n");
        return 1;
    }
    std::printf("bytes after stop %ju\n", received - gAtPress);

    // The real tool, relayed so that its lines' times are known, into the simulator at the
    // real pace; the times the window took to show them.
    gPhase = Phase::storing;
    gQuitSeen = false;
    CFStringRef storing = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("msgStoring"),
                                                      nullptr, nullptr);
    gStoringHint = platformStringUTF8(storing);
    CFRelease(storing);
    fs::remove(resources / "Tarvo_Download.dat");
    fs::copy_file(FAKE_TOOL, resources / "Tarvo_Download.dat");
    fs::path stamps = root / "stamps";
    setenv("FAKE_TOOL_MODE", ("relay:" + stamps.string()).c_str(), 1);
    setenv("FAKE_TOOL_REAL", REAL_TOOL, 1);
    gRecord = root / "received-storing";
    sim = fork();
    if (sim == 0) {
        execl(SIM, SIM, "--link", link.c_str(), "--expect",
              (resources / "Tarvo_Firmware.txt").c_str(), "--record", gRecord.c_str(),
              "--timeout", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 300 && !fs::is_symlink(link); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The last image byte's arrival, seen from here as the record reaches its full size.
    std::atomic<bool> watching{true};
    Clock::time_point lastByte{};
    std::thread watcher([&] {
        while (watching) {
            if (fs::file_size(gRecord, ec) >= image + 10 && !ec) {
                lastByte = Clock::now();
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    runSession();
    watching = false;
    watcher.join();
    waitpid(sim, &status, 0);
    double successAt = -1;
    {
        std::ifstream in(stamps);
        std::string what;
        double at = 0;
        while (in >> what >> at)
            if (what == "success")
                successAt = at;
    }
    if (!gStoringSeen || !gQuitSeen || successAt < 0 || lastByte == Clock::time_point{}) {
        std::printf("the storing run did not end as finished\n");
        return 1;
    }
    auto ms = [](double seconds) { return static_cast<long long>(seconds * 1000 + 0.5); };
    double finishedAt =
        std::chrono::duration<double>(gFinishedShown.time_since_epoch()).count();
    std::printf("last byte to storing hint %lld ms\n",
                ms(std::chrono::duration<double>(gStoringShown - lastByte).count()));
    std::printf("success line to finished %lld ms\n", ms(finishedAt - successAt));
    setMainExecutablePathForTesting("");
    fs::remove_all(root);
    return 0;
}
