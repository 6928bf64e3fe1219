// The update session's reading of the tool's output. First each line on its own: what it is
// known as, by its content. Then the session against a fake tool (a script in the resources
// folder that prints a fixed output and, where a case gives one, a reason on its standard
// error): what the window shows at the end tells how the stream was cut into lines, counted
// and judged, whatever position a line had.
#include "PlatformApp.h"
#include "PlatformBundle.h"
#include "PlatformCarbonEvents.h"
#include "PlatformControls.h"
#include "PlatformDigest.h"
#include "PlatformMainThread.h"
#include "document.h"
#include "showMessage.h"
#include "toolLines.h"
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

TEST(ToolLines, EachLineIsKnownByWhatItSays) {
    struct Case {
        const char* line;
        ToolLine kind;
        long long count = -1;
    };
    const Case cases[] = {
        {"Please wait a moment", ToolLine::kWait},
        {"Start upgrading...", ToolLine::kStart},
        {"CAUTION ! DO NOT TURN OFF THE SYSTEM OR INTERRUPT PROGRAM.", ToolLine::kCaution},
        {"", ToolLine::kEmpty},
        {"Upgraded Firmware Successfully", ToolLine::kSuccess},
        {"Transfer 30720 Bytes  1%", ToolLine::kProgress, 30720},
        {"Transfer 2100000 Bytes  203%", ToolLine::kProgress, 2100000},
        {"Open USBSerial Device Fail", ToolLine::kFailure},
        {"Open Firmware File Fail", ToolLine::kFailure},
        {"Send ESC Fail, ret = -1", ToolLine::kFailure},
        {"Send Download Command Fail, ret = 0", ToolLine::kFailure},
        {"Enter Download mode Fail, ret = -1", ToolLine::kFailure},
        {"Download Firmware Fail, ret = -1", ToolLine::kFailure},
        {"usage: ./Download <filename>, eg: ./Download _TarvoAllV130.txt", ToolLine::kFailure},
        // Near misses are nothing the protocol has: neither a count nor a success.
        {"Transfer 40 Bytes", ToolLine::kOther},
        {"Transfer x Bytes  1%", ToolLine::kOther},
        {"Transfer 30720 Bytes  1%  ", ToolLine::kOther},
        {"Transfer 1234567890123456789 Bytes  1%", ToolLine::kOther},
        {"Upgraded Firmware Successfully!", ToolLine::kOther},
        {"please wait a moment", ToolLine::kOther},
        {"Fail %s %n", ToolLine::kOther},
        {" ", ToolLine::kOther},
    };
    for (const Case& c : cases) {
        long long count = -1;
        EXPECT_EQ(classifyToolLine(c.line, &count), c.kind) << "'" << c.line << "'";
        EXPECT_EQ(count, c.count) << "'" << c.line << "'";
    }
}

const std::string kHead =
    "Please wait a moment\nStart upgrading...\n"
    "CAUTION ! DO NOT TURN OFF THE SYSTEM OR INTERRUPT PROGRAM.\n";
const std::string kTail = "\nUpgraded Firmware Successfully\n";

std::string progress(long n, long k) {
    return "Transfer " + std::to_string(n) + " Bytes  " + std::to_string(k) + "%";
}

constexpr OSType kPrMs = fourCC("PrMs");

// What the window showed: while the enclosure stored the image, and at the end.
struct Finish {
    bool seen = false;
    long bar = -1;      // the bar's value at the end (per mille, or bytes once finished)
    std::string hint;
    bool tryAgain = false;  // Try Again stood beside Quit
    bool storing = false;   // the storing state was seen
    bool storingStoppable = false;  // ... with a button that could be pressed
};
Finish gFinish;
std::atomic<bool> gDone{false};
std::string gStoringHint;

std::string text(WindowRef w, SInt32 id) {
    CFStringRef s = id <= 2 ? CopyControlTitleAsCFString(getControlByID(w, kPrMs, id))
                            : getControlText(w, kPrMs, id, nullptr);
    std::string out = platformStringUTF8(s);
    if (s)
        CFRelease(s);
    return out;
}

bool usable(WindowRef w, SInt32 id) {
    ControlRef c = getControlByID(w, kPrMs, id);
    return c && IsControlVisible(c) && IsControlActive(c);
}

// On the main thread, between the session's own calls: note the storing state (and try to
// stop it, as an impatient user would); once the button reads "Quit", note what the window
// shows and press it.
void observe(void*) {
    ProgParms* parms = progParmsFor(nullptr);
    if (!parms || !parms->wind || gFinish.seen)
        return;
    WindowRef w = parms->wind;
    if (text(w, 12) == gStoringHint) {
        gFinish.storing = true;
        gFinish.storingStoppable = gFinish.storingStoppable || usable(w, 1) || usable(w, 2);
        ControlPartCode part = 0;
        HIViewSimulateClick(getControlByID(w, kPrMs, 1), 1, 0, &part);
        return;
    }
    if (text(w, 1) != "Quit")
        return;
    gFinish.seen = true;
    gFinish.bar = parms->curVal;
    gFinish.hint = text(w, 12);
    gFinish.tryAgain = getControlByID(w, kPrMs, 2) && IsControlVisible(getControlByID(w, kPrMs, 2));
    ControlPartCode part = 0;
    HIViewSimulateClick(getControlByID(w, kPrMs, 1), 1, 0, &part);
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
        // A case's own program (fake-run) when it has one, else its fixed output.
        std::ofstream(resources / "Tarvo_Download.dat")
            << "#!/bin/sh\ncat fake-error >&2\n[ -x fake-run ] && exec ./fake-run\n"
               "cat fake-output\n";
        fs::permissions(resources / "Tarvo_Download.dat", fs::perms::owner_all);
        setMainExecutablePathForTesting((root / "Q.app/Contents/MacOS/Q").string());
        platformSetResourcesFolderForTesting(resources.c_str());
        fs::create_directories(root / "driver");
        std::ofstream(root / "driver/ftdi_sio");
        std::ofstream(root / "ttyUSB-fake0");
        setenv("QUILLON_SERIAL_DRIVER", (root / "driver").c_str(), 1);
        setenv("QUILLON_SERIAL_DEVICES", (root / "ttyUSB-fake*").c_str(), 1);
        setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
        CFStringRef storing = platformCopyLocalizedString(CFSTR("msgStoring"), nullptr, nullptr);
        gStoringHint = platformStringUTF8(storing);
        CFRelease(storing);
    }
    static void TearDownTestSuite() {
        setMainExecutablePathForTesting("");
        fs::remove_all(root);
    }

    Finish run(const std::string& output, std::uintmax_t imageSize, const std::string& error,
               const std::string& program) {
        fs::path resources = root / "Q.app/Contents/Resources";
        std::ofstream(resources / "fake-output", std::ios::binary) << output;
        std::ofstream(resources / "fake-error", std::ios::binary) << error;
        fs::remove(resources / "fake-run");
        if (!program.empty()) {
            std::ofstream(resources / "fake-run") << program;
            fs::permissions(resources / "fake-run", fs::perms::owner_all);
        }
        { std::ofstream(resources / "Tarvo_Firmware.txt"); }
        fs::resize_file(resources / "Tarvo_Firmware.txt", imageSize);
        // Its recorded sum, as the build writes it: no update starts for an image without one.
        std::string zeros(imageSize, '\0');
        std::ofstream(resources / "Tarvo_Firmware.sha256")
            << sha256Hex(zeros.data(), zeros.size()) << "  Tarvo_Firmware.txt\n";
        gFinish = Finish{};
        gDone = false;
        std::thread poster([] {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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
    // The closing hint: exactly, or "start*part" (begins with start and holds part).
    std::string hint;
    const char* outcome;       // the update's end in its record
    std::string error = "";    // what the tool says on its standard error
    std::string program = "";  // a program in place of the fixed output
};

// The outcome in the last record of the update history.
std::string lastOutcome(const fs::path& root) {
    std::ifstream in(root / "state/quillon-updater/history.jsonl");
    std::string line, last;
    while (std::getline(in, line))
        last = line;
    std::size_t at = last.find("\"outcome\":\"");
    return at == std::string::npos ? "(no end record)"
                                   : last.substr(at + 11, last.find('"', at + 11) - at - 11);
}

const std::string kIncomplete = "The update did not complete";
const std::string kEndedEarly = "The download tool ended before the transfer began";
const std::string kCutShort = "Every byte of the firmware was sent, but the download tool ended";

TEST_F(SessionLines, WhatTheToolSaidDecidesTheEnding) {
    const LineCase cases[] = {
        // A finished update shows the bytes sent on a full bar.
        {"progress lines end in CR",
         kHead + progress(30720, 1) + "\r" + progress(35000, 1) + "\r" + progress(40960, 2) +
             "\r" + kTail,
         40960, 40960, "Uploading finished", "finished"},
        {"LF ends a line as CR does",
         kHead + progress(30720, 1) + "\n" + progress(35000, 1) + "\n" + progress(40960, 2) +
             "\n" + kTail,
         40960, 40960, "Uploading finished", "finished"},
        {"an image of exactly one progress line", kHead + progress(30720, 1) + "\r" + kTail,
         30720, 30720, "Uploading finished", "finished"},
        {"an image too small for progress lines", kHead + kTail, 20000, 20000,
         "Uploading finished", "finished"},
        // An empty line amid the progress lines is no end: the count still decides.
        {"CR LF line ends",
         kHead + progress(30720, 1) + "\r\n" + progress(35000, 1) + "\r\n" +
             progress(40960, 2) + "\r\n" + "Upgraded Firmware Successfully\n",
         40960, 40960, "Uploading finished", "finished"},
        // 256 characters make a line, the 257th is dropped, the rest starts the next line:
        // here the last progress line, which a wrong cut would spoil.
        {"a 300-character line is cut at 256",
         kHead + progress(30720, 1) + "\r" + std::string(256, 'A') + "B" + progress(40960, 2) +
             "\r" + kTail,
         40960, 40960, "Uploading finished", "finished"},
        // The success line counts only after the empty line that ends the transfer.
        {"a success line during the transfer is no success",
         kHead + progress(30720, 1) + "\rUpgraded Firmware Successfully\n", 40960, 755,
         kIncomplete + "*(its last report: Upgraded Firmware Successfully)", "cut off"},
        // Killed or crashed mid-transfer: never finished; the last whole line is named and
        // the bar stays where the last count put it.
        {"a line cut off by the end of the stream",
         kHead + progress(30720, 1) + "\r" + progress(35000, 1) + "\r" + progress(36000, 1) +
             "\rTransfer 40",
         40960, 883, kIncomplete + "*(its last report: Transfer 36000 Bytes  1%)", "cut off"},
        {"the stream ends after progress lines without the empty line",
         kHead + progress(30720, 1) + "\r" + progress(35000, 1) + "\r" + progress(36000, 1) +
             "\r",
         40960, 883, kIncomplete + "*(its last report: Transfer 36000 Bytes  1%)", "cut off"},
        {"the tool's reason follows an incomplete update", kHead + progress(30720, 1) + "\r",
         40960, 755, kIncomplete + "*\nSegmentation fault", "cut off", "Segmentation fault\n"},
        // Ended before the start line: nothing was sent.
        {"the stream ends in the first line", "Please wa", 40960, 1,
         kEndedEarly + "*(its last report: Please wa)", "failed"},
        {"the stream ends after the first line", "Please wait a moment\n", 40960, 1,
         kEndedEarly + "*(its last report: Please wait a moment)", "failed"},
        // Ended in the closing wait: every byte is out, the enclosure may still store them.
        {"the tool ends during the closing wait", kHead + "\n", 20000, 1000, kCutShort + "*",
         "wait cut short"},
        // The enclosure stored other than the image: a failure that names both counts.
        {"a last count other than the image's size",
         kHead + progress(30720, 1) + "\r" + progress(35000, 1) + "\r" + kTail, 40960, 1000,
         "The download tool reported 35000 bytes sent, but the firmware image has 40960 bytes."
         "*",
         "failed"},
        // A failure line ends the session at once, with the tool's reason under it.
        {"a failure before the transfer, with the tool's reason",
         "Please wait a moment\nSend ESC Fail, ret = -1\n", 40960, 1,
         "Send ESC Fail, ret = -1\nTarvo_Download: /dev/x is in use by another program*",
         "failed", "Tarvo_Download: /dev/x is in use by another program\n"},
        {"a failure at once", "Open USBSerial Device Fail\n", 40960, 1,
         "Open USBSerial Device Fail*", "failed"},
        {"a failure before the first progress line", kHead + "Download Firmware Fail, ret = 0\n",
         40960, 1, "Download Firmware Fail, ret = 0*", "failed"},
        {"a failure line's directives are shown as written",
         kHead + progress(30720, 1) + "\rDownload Firmware Fail %s %n %@ %p %ld ^4\n", 40960,
         755, "Download Firmware Fail %s %n %@ %p %ld ^4*", "failed"},
        // A tool that prints without end is ended; what it said before decides.
        {"a tool that prints without end", "", 40960, 1, kEndedEarly + "*(its last report: x)",
         "failed", "", "#!/bin/sh\nexec yes x\n"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto t0 = std::chrono::steady_clock::now();
        Finish f = run(c.output, c.image, c.error, c.program);
        ASSERT_TRUE(f.seen) << "the session never offered Quit";
        // The tool's end decides at once, never the watchdog's 60 s.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
        EXPECT_EQ(f.bar, c.bar);
        EXPECT_EQ(lastOutcome(root), c.outcome);
        bool finished = c.hint == "Uploading finished";
        EXPECT_EQ(f.tryAgain, !finished) << "Try Again beside Quit unless it finished";
        std::size_t star = c.hint.find('*');
        if (star == std::string::npos) {
            EXPECT_EQ(f.hint, c.hint);
        } else {
            EXPECT_EQ(f.hint.rfind(c.hint.substr(0, star), 0), 0u) << f.hint;
            EXPECT_NE(f.hint.find(c.hint.substr(star + 1)), std::string::npos) << f.hint;
        }
    }
}

// Once the last byte is out nothing stops the update: the enclosure stores the image while
// the window says so, with no button to press, and the update finishes with the tool.
TEST_F(SessionLines, NothingStopsTheClosingWait) {
    Finish f = run("", 20000, "",
                   "#!/bin/sh\nprintf 'Please wait a moment\\nStart upgrading...\\n\\n'\n"
                   "sleep 2\nprintf 'Upgraded Firmware Successfully\\n'\n");
    ASSERT_TRUE(f.seen);
    EXPECT_TRUE(f.storing) << "the storing state was never shown";
    EXPECT_FALSE(f.storingStoppable) << "a button could be pressed while the enclosure stored";
    EXPECT_EQ(f.hint, "Uploading finished");
    EXPECT_FALSE(f.tryAgain);
}

}  // namespace
