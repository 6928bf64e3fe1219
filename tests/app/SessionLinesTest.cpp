// The update session's read loop against a fake tool: a script in the resources folder that
// prints a fixed output (and, where a case gives one, a reason on its standard error). Each
// case checks what the finished window shows: the bar's last value and the closing hint,
// which tell how the stream was cut into lines and counted, and how its end was judged.
#include "PlatformApp.h"
#include "PlatformBundle.h"
#include "PlatformCarbonEvents.h"
#include "PlatformControls.h"
#include "PlatformDigest.h"
#include "PlatformMainThread.h"
#include "document.h"
#include "showMessage.h"
#include "windSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string kHead =
    "Please wait a moment\nStart upgrading...\n"
    "CAUTION ! DO NOT TURN OFF THE SYSTEM OR INTERRUPT PROGRAM.\n";

std::string progress(long n, long k) {
    return "Transfer " + std::to_string(n) + " Bytes  " + std::to_string(k) + "%";
}

struct Finish {
    bool seen = false;
    long bar = -1;
    std::string hint;
};
Finish gFinish;
std::atomic<bool> gDone{false};

std::string text(WindowRef w, SInt32 id) {
    CFStringRef s = id == 1 ? CopyControlTitleAsCFString(getControlByID(w, fourCC("PrMs"), 1))
                            : getControlText(w, fourCC("PrMs"), id, nullptr);
    std::string out = platformStringUTF8(s);
    if (s)
        CFRelease(s);
    return out;
}

// On the main thread, between the session's own calls: once the button reads "Quit",
// note what the window shows and press it.
void observe(void*) {
    ProgParms* parms = progParmsFor(nullptr);
    if (!parms || !parms->wind || gFinish.seen)
        return;
    if (text(parms->wind, 1) != "Quit")
        return;
    gFinish.seen = true;
    gFinish.bar = parms->curVal;  // the per-mille sent, also above the bar's maximum
    gFinish.hint = text(parms->wind, 12);
    ControlRef button = getControlByID(parms->wind, fourCC("PrMs"), 1);
    EventRef hit = nullptr;
    CreateEvent(nullptr, kEventClassControl, kEventControlHit, 0, 0, &hit);
    SetEventParameter(hit, kEventParamDirectObject, typeControlRef, sizeof button, &button);
    SendEventToEventTarget(hit, GetControlEventTarget(button));
    ReleaseEvent(hit);
}

class SessionLines : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        platformInitApplicationForTesting();
        root = fs::temp_directory_path() / ("quillon-lines-" + std::to_string(getpid()));
        fs::path resources = root / "Q.app/Contents/Resources";
        fs::create_directories(root / "Q.app/Contents/MacOS");
        fs::create_directories(resources);
        fs::copy(BUNDLE_RESOURCES_DIR, resources, fs::copy_options::recursive);
        std::ofstream(resources / "Tarvo_Download.dat")
            << "#!/bin/sh\ncat fake-error >&2\ncat fake-output\n";
        fs::permissions(resources / "Tarvo_Download.dat", fs::perms::owner_all);
        setMainExecutablePathForTesting((root / "Q.app/Contents/MacOS/Q").string());
        platformSetResourcesFolderForTesting(resources.c_str());
        fs::create_directories(root / "driver");
        std::ofstream(root / "driver/ftdi_sio");
        std::ofstream(root / "ttyUSB-fake0");
        setenv("QUILLON_SERIAL_DRIVER", (root / "driver").c_str(), 1);
        setenv("QUILLON_SERIAL_DEVICES", (root / "ttyUSB-fake*").c_str(), 1);
    }
    static void TearDownTestSuite() {
        setMainExecutablePathForTesting("");
        fs::remove_all(root);
    }

    Finish run(const std::string& output, std::uintmax_t imageSize,
               const std::string& error = "") {
        fs::path resources = root / "Q.app/Contents/Resources";
        std::ofstream(resources / "fake-output", std::ios::binary) << output;
        std::ofstream(resources / "fake-error", std::ios::binary) << error;
        { std::ofstream(resources / "Tarvo_Firmware.txt"); }
        fs::resize_file(resources / "Tarvo_Firmware.txt", imageSize);
        // Its recorded sum, as the build writes it: no update starts for an image without one.
        std::string zeros(imageSize, '\0');
        std::ofstream(resources / "Tarvo_Firmware.sha256")
            << sha256Hex(zeros.data(), zeros.size()) << "  Tarvo_Firmware.txt\n";
        gFinish = Finish{};
        gDone = false;
        std::thread poster([] {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!gDone && std::chrono::steady_clock::now() < until) {
                postToMainThread(observe, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        doWork();
        gDone = true;
        poster.join();
        return gFinish;
    }
    static fs::path root;
};
fs::path SessionLines::root;

struct LineCase {
    const char* name;
    std::string output;
    std::uintmax_t image;
    long bar;
    std::string hint;
    std::string error = "";  // what the tool says on its standard error
};

// The start of the text for an update the tool left without its last line.
const std::string kIncomplete = "The update did not complete";

TEST_F(SessionLines, LineRules) {
    const std::string a = std::string(257, 'A');
    const LineCase cases[] = {
        {"progress lines end in CR", kHead + progress(30720, 1) + "\r" + progress(35000, 1) +
                                         "\r" + progress(40960, 2) + "\r\n",
         40960, 1005, "Uploading finished"},
        {"LF ends a line as CR does", kHead + progress(30720, 1) + "\n" + progress(35000, 1) +
                                          "\n" + progress(40960, 2) + "\n\n",
         40960, 1005, "Uploading finished"},
        // CR LF gives an empty line between: the sixth line is the second progress line's
        // empty follower, so the bar stops at the count before it.
        {"CR LF makes an empty line", kHead + progress(30720, 1) + "\r\n" + progress(35000, 1) +
                                          "\r\n" + progress(40960, 2) + "\r\n",
         40960, 859, "Uploading finished"},
        {"count 30720 of 1 MiB is 34 per mille",
         kHead + progress(30000, 0) + "\r" + progress(30100, 0) + "\r" + progress(30720, 1) +
             "\r\n",
         1048576, 34, "Uploading finished"},
        {"a line without a count ends the loop and is shown",
         kHead + progress(30720, 1) + "\r" + progress(35000, 1) + "\r" + progress(36000, 1) +
             "\rDownload Firmware Fail, ret = -1\n",
         40960, 883, "Download Firmware Fail, ret = -1"},
        // 256 characters make a line, the 257th is dropped, the rest starts the next line.
        {"a 300-character line is cut at 256",
         kHead + progress(30720, 1) + "\r" + a + progress(40960, 2) + std::string(19, ' ') +
             "\r\n",
         40960, 1005, "Uploading finished"},
        // The tool was killed mid-line: never finished, and its last whole line is named. The
        // bar stays where the last count put it, not full.
        {"a line cut off by the end of the stream",
         kHead + progress(30720, 1) + "\r" + progress(35000, 1) + "\r" + progress(36000, 1) +
             "\rTransfer 40",
         40960, 883, kIncomplete + "*(its last report: Transfer 36000 Bytes  1%)"},
        {"the stream ends after progress lines without the empty line",
         kHead + progress(30720, 1) + "\r" + progress(35000, 1) + "\r" + progress(36000, 1) + "\r",
         40960, 883, kIncomplete + "*(its last report: Transfer 36000 Bytes  1%)"},
        {"the stream ends in the first line", "Please wa", 40960, 1,
         kIncomplete + "*(its last report: Please wa)"},
        {"the stream ends without the last line before the transfer",
         "Please wait a moment\n", 40960, 1, kIncomplete + "*(its last report: Please wait"},
        {"the tool's reason follows an incomplete update",
         kHead + progress(30720, 1) + "\r", 40960, 1, kIncomplete + "*\nSegmentation fault",
         "Segmentation fault\n"},
        // An image below 30720 bytes: no progress lines, the empty line and the success line.
        {"a small image sent completely", kHead + "\nUpgraded Firmware Successfully\n", 20000,
         1, "Uploading finished"},
        {"a small image without its success line", kHead + "\n", 20000, 1,
         kIncomplete + "*(its last report: )"},
        // A failure before any progress line ends the session when the tool ends, with the
        // reason the tool gave on its standard error under the failure line.
        {"a failure before the transfer, with the tool's reason",
         "Please wait a moment\nSend ESC Fail, ret = -1\n", 40960, 1,
         "Send ESC Fail, ret = -1\nTarvo_Download: /dev/x is in use by another program",
         "Tarvo_Download: /dev/x is in use by another program\n"},
        {"a failure at once", "Open USBSerial Device Fail\n", 40960, 1,
         "Open USBSerial Device Fail"},
        {"a failure before the first progress line", kHead + "Download Firmware Fail, ret = 0\n",
         40960, 1, "Download Firmware Fail, ret = 0"},
        {"directives in the last line are harmless",
         kHead + progress(30720, 1) + "\r" + progress(35000, 1) + "\r" + progress(36000, 1) +
             "\rFail %s %s %n %@ %p %ld ^4\n",
         40960, 883, "Fail"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto t0 = std::chrono::steady_clock::now();
        Finish f = run(c.output, c.image, c.error);
        ASSERT_TRUE(f.seen) << "the session never offered Quit";
        // The tool's end decides at once, never the watchdog's 60 s.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
        EXPECT_EQ(f.bar, c.bar);
        std::size_t star = c.hint.find('*');
        if (std::string(c.name).rfind("directives", 0) == 0)
            EXPECT_EQ(f.hint.rfind("Fail", 0), 0u) << f.hint;
        else if (star != std::string::npos) {
            // "start*part": the hint begins with start and holds part further on.
            EXPECT_EQ(f.hint.rfind(c.hint.substr(0, star), 0), 0u) << f.hint;
            EXPECT_NE(f.hint.find(c.hint.substr(star + 1)), std::string::npos) << f.hint;
        } else
            EXPECT_EQ(f.hint, c.hint);
    }
}

}  // namespace
