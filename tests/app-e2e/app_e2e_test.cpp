// The real application bundle end to end: the real download tool against the enclosure
// simulator (or a fake tool script where a case needs an exact timing), a scripted user
// preloaded into the application that presses its buttons and logs what the windows show,
// and the clocks of the application and the tool sped up with libfaketime.
#include "app_e2e_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace appe2e;

namespace {

// Also: the tool's empty line after the last byte reaches the updater at once, so the
// finished state comes within a second of the last byte, not with the tool's exit.
TEST_F(AppE2E, SuccessfulUpdate) {
    Options o;
    o.image = 64 * 1024;
    o.sim = {"--prompt", "noise\\r\\nEnter"};
    o.script = std::string(kStart) + ";Quit";
    double lastByteToFinished = -1;
    o.meanwhile = [&](const Paths& p) {
        while (sizeOf(p.received) < o.image + 10 && !gAppEnded)
            std::this_thread::sleep_for(5ms);
        auto lastByte = std::chrono::steady_clock::now();
        if (waitForLog(p.log, "'Uploading finished'"))
            lastByteToFinished =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - lastByte).count();
    };
    Result r = run(o);
    EXPECT_TRUE(finishedWithTheWholeImage(r));
    EXPECT_TRUE(has(r.log, "Uploading firmware...")) << r.log;
    EXPECT_TRUE(has(r.log, "press 'Quit'"));
    EXPECT_FALSE(has(r.log, "bar=0/1000 ||")) << "the bar moved";
    EXPECT_TRUE(has(r.log, "bar=1000/1000") || has(r.log, "bar=99")) << r.log;
    EXPECT_EQ(r.leftBehind, 0);
    // In the application's time (sped up o.speed times): within a second of the last byte.
    ASSERT_GE(lastByteToFinished, 0);
    EXPECT_LT(lastByteToFinished * o.speed, 1.0);
}

// Stopped mid-transfer: about a second's worth of image bytes at most follows the press,
// not what the stream's buffer could hold of progress lines.
TEST_F(AppE2E, StopPressedMidTransfer) {
    Options o;
    o.image = 100 * 1024;
    o.sim = {"--prompt", "Enter"};
    o.script = std::string(kStart) + ";" + kStop + "@320;" + kOK;
    std::uintmax_t atPress = 0;
    o.meanwhile = [&](const Paths& p) {
        if (waitForLog(p.log, "press '" + std::string(kStop) + "'"))
            atPress = sizeOf(p.received);
    };
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(has(r.log, "'Aborted by user...'")) << r.log;
    EXPECT_TRUE(has(r.log, "press '" + std::string(kOK) + "'")) << "the aborted sheet";
    EXPECT_EQ(r.leftBehind, 0) << "the tool was reaped";
    EXPECT_LT(fs::file_size(r.received), o.image + 10) << "the transfer was cut short";
    ASSERT_GT(atPress, 10u) << r.log;
    // The tool's pace in the application's time is 1000 bytes a second.
    EXPECT_LT(fs::file_size(r.received) - atPress, 1500u) << "bytes after the press";
    // The sheet still comes 2 s after the stop, as before.
    long stopped = timeOf(r.log, "'Aborted by user...'");
    long sheet = timeOf(r.log, "press '" + std::string(kOK) + "'");
    EXPECT_GE(sheet - stopped, 2000) << r.log;
}

// The tool ends without its last line after the transfer began (killed, crashed): the update
// did not complete, and the user is told so at once, never that it finished.
TEST_F(AppE2E, ToolKilledMidTransferIsNeverFinished) {
    Options o;
    o.image = 64 * 1024;
    o.sim = {"--prompt", "Enter"};
    o.script = std::string(kStart) + ";Quit";
    double killToShown = -1;
    o.meanwhile = [&](const Paths& p) {
        if (!waitForLog(p.log, "'Uploading firmware...'"))
            return;
        std::this_thread::sleep_for(500ms);
        killProcessesIn(fs::canonical(p.resources));
        auto killed = std::chrono::steady_clock::now();
        if (waitForLog(p.log, "The update did not complete"))
            killToShown =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    };
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(has(r.log, "The update did not complete")) << r.log;
    EXPECT_TRUE(has(r.log, "its last report: Transfer ")) << "the tool's last line: " << r.log;
    EXPECT_FALSE(has(r.log, "Uploading finished")) << r.log;
    EXPECT_TRUE(has(r.log, "press 'Quit'")) << r.log;
    EXPECT_TRUE(has(r.log, " exit\n")) << r.log;
    EXPECT_EQ(r.leftBehind, 0);
    ASSERT_GE(killToShown, 0) << r.log;
    EXPECT_LT(killToShown * o.speed, 1.5) << "told within about a second";
}

TEST_F(AppE2E, ToolFailsWhenTheDeviceHangsUp) {
    Options o;
    o.image = 64 * 1024;
    o.sim = {"--hangup-after", "40000"};
    o.script = std::string(kStart) + ";Quit";
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(has(r.log, "'Download Firmware Fail, ret = ")) << r.log;
    EXPECT_EQ(r.leftBehind, 0);
}

TEST_F(AppE2E, SilentDeviceGivesTheNoticeAt60sAndTheEndAt90s) {
    Options o;
    o.sim = {"--silent"};
    o.speed = 10;
    o.script = kStart;
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    long shown = timeOf(r.log, "[" + std::string(kStop) + "]-");
    long closed = -1;
    {
        std::istringstream in(r.log);
        std::string line;
        while (std::getline(in, line))
            if (closed < 0 && shown >= 0 && std::stol(line) > shown &&
                line.find(kStop) == std::string::npos && line.find("press") == std::string::npos)
                closed = std::stol(line);
    }
    ASSERT_GE(shown, 0) << r.log;
    ASSERT_GE(closed, 0) << r.log;
    EXPECT_NEAR(double(closed - shown) / 1000, 60, 4) << r.log;
    EXPECT_FALSE(has(r.log, " exit\n")) << "ended at once, by the watchdog";
    // 90 s after the watchdog was armed, give or take the application's own start-up.
    EXPECT_GE(r.realSeconds * o.speed, 88);
    EXPECT_LE(r.realSeconds * o.speed, 90 + double(shown) / 1000 + 25);
    EXPECT_EQ(r.leftBehind, 0) << "no tool left polling the port";
}

// The tool fails before the transfer and ends: its failure line and its reason are shown
// when it ends, with Quit, instead of a minute of "Connecting" and the watchdog's notice.
TEST_F(AppE2E, ToolFailureBeforeTheTransferIsShownWhenTheToolEnds) {
    struct Case {
        const char* name;
        std::string line;       // the tool's failure line
        std::string reason;     // part of what it said on its standard error
        long withinMs;          // from the progress window to the failure, application time
        std::function<void(Options&, const fs::path& work)> setUp;
    };
    const std::string longName = "a-device-name-longer-than-31-chars";
    int held = -1;  // the port, held by "another program"
    const Case cases[] = {
        {"not a serial device", "Open USBSerial Device Fail", "is not a serial device", 2000,
         [](Options& o, const fs::path&) { o.fakeDevice = true; }},
        // The tool names the program that holds the port: this test.
        {"port in use", "Open USBSerial Device Fail",
         "is open in app_e2e_test (process " + std::to_string(getpid()) + ")", 2000,
         [&](Options& o, const fs::path&) {
             o.sim = {"--prompt", "Enter", "--timeout", "5"};
             o.prepare = [&](const Paths& p) {
                 held = open(p.link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                 ASSERT_GE(held, 0);
                 ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
             };
         }},
        {"device path too long", "Open USBSerial Device Fail", "is longer than 31", 2000,
         [&](Options& o, const fs::path& work) {
             o.sim = {"--prompt", "Enter", "--timeout", "5"};
             fs::create_symlink(work / "tty", work / longName);
             o.device = (work / longName).string();
         }},
        // An adapter pulled out while the tool waits for the ready prompt: the tool ends at
        // once (after its 6 s of handshake pauses), and so does the wait.
        {"hang-up while waiting for the prompt", "Enter Download mode Fail, ret = -1", "", 9000,
         [](Options& o, const fs::path&) {
             o.sim = {"--hangup-before-prompt", "--prompt-delay", "500", "--timeout", "5"};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.folder = c.name;
        o.script = std::string(kStart) + ";Quit";
        c.setUp(o, work);
        Result r = run(o);
        if (held >= 0) {
            close(held);
            held = -1;
        }
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_TRUE(has(r.log, "'" + c.line)) << r.log;
        EXPECT_TRUE(has(r.log, c.reason)) << "the tool's reason is shown: " << r.log;
        EXPECT_TRUE(has(r.log, "press 'Quit'")) << r.log;
        EXPECT_FALSE(has(r.log, "does not answer")) << r.log;
        long window = timeOf(r.log, "[" + std::string(kStop) + "]-");
        long failed = timeOf(r.log, "'" + c.line);
        ASSERT_GE(window, 0) << r.log;
        EXPECT_LT(failed - window, c.withinMs) << r.log;
        EXPECT_EQ(r.leftBehind, 0);
        fs::remove(work / "tty");
        fs::remove(work / longName);
    }
}

// A controller that answers only after the no-response notice: the transfer goes on, the
// notice goes and the progress window comes back with its bar; nothing ends the application
// while the firmware is going out, and it ends normally afterwards.
TEST_F(AppE2E, SlowControllerBringsTheProgressWindowBack) {
    Options o;
    o.speed = 4;
    o.image = 40960;
    // The start byte goes at about 70 s of the application's time: after the notice at 60 s,
    // and the transfer runs past the 90 s at which the watchdog would end the application.
    o.sim = {"--prompt", "Enter", "--prompt-delay", std::to_string(64000 / o.speed)};
    o.script = std::string(kStart) + ";Quit";
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    long notice = timeOf(r.log, "does not answer");
    ASSERT_GT(notice, 0) << r.log;
    // After the notice: the progress window alone, with the bar moving.
    bool back = false;
    std::istringstream in(r.log);
    std::string line;
    while (std::getline(in, line))
        if (std::stol(line) > notice && has(line, "'Uploading firmware...'") &&
            !has(line, "does not answer") && !has(line, "bar=1/1000"))
            back = true;
    EXPECT_TRUE(back) << r.log;
    long finished = timeOf(r.log, "'Uploading finished'");
    EXPECT_GT(finished, 90000) << "the application outlived the watchdog's end: " << r.log;
    EXPECT_TRUE(has(r.log, "press 'Quit'")) << r.log;
    EXPECT_TRUE(has(r.log, " exit\n")) << r.log;
    EXPECT_TRUE(delivered(r));
    EXPECT_EQ(r.leftBehind, 0);
}

// The notice says the updater closes; its OK does so at once, ending the tool with it.
TEST_F(AppE2E, OkOnTheNoResponseNoticeEndsAtOnce) {
    Options o;
    o.sim = {"--silent"};
    o.speed = 10;
    o.script = std::string(kStart) + ";OK";
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(has(r.log, "press 'OK'")) << r.log;
    EXPECT_FALSE(has(r.log, " exit\n")) << "ended at once, not by the event loop";
    // The notice comes 60 s after the watchdog was armed; the 30 s after it are not waited.
    EXPECT_LT(r.realSeconds * o.speed, 82) << r.log;
    EXPECT_EQ(r.leftBehind, 0) << "no tool left polling the port";
}

const std::string kWait = "printf 'Please wait a moment\\n'\n";
const std::string kStartLines = "printf 'Start upgrading...\\n"
                                "CAUTION ! DO NOT TURN OFF THE SYSTEM OR INTERRUPT PROGRAM.\\n'\n";
const std::string kRest = "printf 'Transfer 30720 Bytes  1%%\\rTransfer 35000 Bytes  1%%\\r"
                          "Transfer 40960 Bytes  2%%\\r\\n'\nsleep 13\n"
                          "printf 'Upgraded Firmware Successfully\\n'\n";

TEST_F(AppE2E, TransferStartAt59sRemovesTheWatchdog) {
    Options o;
    o.fakeTool = "#!/bin/sh\n" + kWait + "sleep 59\n" + kStartLines + kRest;
    o.speed = 10;
    o.script = std::string(kStart) + ";Quit+35000";
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(has(r.log, "'Uploading finished'")) << r.log;
    long finished = timeOf(r.log, "'Uploading finished'");
    long quit = timeOf(r.log, "press 'Quit'");
    ASSERT_GT(quit, 0);
    // Quit is pressed past the 90 s mark: the application was still there, with no notice.
    EXPECT_GT(quit - finished, 30000) << r.log;
    EXPECT_FALSE(has(r.log, "does not answer")) << r.log;
}

// The transfer starts after the notice and the tool's output ends with five lines (a small
// image): the window comes back, the update finishes, and the application ends normally.
TEST_F(AppE2E, LateStartAfterTheNoticeNeitherCrashesNorHangs) {
    Options o;
    o.fakeTool = "#!/bin/sh\n" + kWait + "sleep 66\n" + kStartLines +
                 "printf '\\n'\nsleep 13\nprintf 'Upgraded Firmware Successfully\\n'\n";
    o.speed = 10;
    o.script = std::string(kStart) + ";Quit";
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    long notice = timeOf(r.log, "does not answer");
    ASSERT_GT(notice, 0) << r.log;
    long back = -1;
    {
        std::istringstream in(r.log);
        std::string line;
        while (std::getline(in, line))
            if (back < 0 && std::stol(line) > notice && has(line, "[" + std::string(kStop)) &&
                !has(line, "does not answer"))
                back = std::stol(line);
    }
    EXPECT_NEAR(double(back - notice) / 1000, 6, 3) << "back with the start line: " << r.log;
    EXPECT_TRUE(has(r.log, "'Uploading finished'")) << r.log;
    EXPECT_TRUE(has(r.log, "press 'Quit'")) << r.log;
    EXPECT_TRUE(has(r.log, " exit\n")) << r.log;
    EXPECT_EQ(r.leftBehind, 0);
}

// Before the progress window: a device this user may not open is named with the group to
// join, without the port being opened. The application runs as the user nobody; the
// simulator's device belongs to root and the group dialout, which nobody is not in.
TEST_F(AppE2E, NoDeviceAccessIsToldBeforeTheUpdate) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the application as another user";
    for (bool retry : {false, true}) {
        SCOPED_TRACE(retry ? "Try Again after the device was opened to all" : "Quit");
        Options o;
        o.folder = retry ? "retry" : "quit";
        o.asNobody = true;
        o.image = 20000;
        o.sim = {"--prompt", "Enter", "--timeout", retry ? "60" : "5"};
        o.script = std::string(kStart) + ";" + (retry ? kRetry : kGiveUp) + ";Quit";
        o.prepare = [](const Paths& p) {
            fs::path device = fs::canonical(p.link);
            ASSERT_EQ(chown(device.c_str(), 0, 20), 0);  // root:dialout
            ASSERT_EQ(chmod(device.c_str(), 0660), 0);
        };
        if (retry)
            o.meanwhile = [](const Paths& p) {
                if (waitForLog(p.log, "You may not use the USB serial device."))
                    chmod(fs::canonical(p.link).c_str(), 0666);
            };
        Result r = run(o);
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_TRUE(has(r.log, "You may not use the USB serial device.")) << r.log;
        EXPECT_TRUE(has(r.log, "belongs to the group dialout")) << r.log;
        EXPECT_TRUE(has(r.log, "sudo usermod -aG dialout $USER")) << r.log;
        EXPECT_TRUE(has(r.log, "new login")) << r.log;
        if (retry) {
            EXPECT_TRUE(finishedWithTheWholeImage(r));
        } else {
            EXPECT_FALSE(has(r.log, "[" + std::string(kStop))) << "no progress window";
            EXPECT_EQ(sizeOf(r.received), 0u) << "the port was never opened";
        }
        EXPECT_EQ(r.leftBehind, 0);
    }
}

TEST_F(AppE2E, DriverMissingGoOnThenDeviceMissingQuit) {
    Options o;
    o.driver = false;
    o.script = std::string(kStart) + ";" + kGoOn + ";" + kGiveUp;
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(has(r.log, "press '" + std::string(kGiveUp) + "'")) << r.log;
    EXPECT_FALSE(has(r.log, "[" + std::string(kStop))) << "no progress window";
}

TEST_F(AppE2E, DriverMissingQuit) {
    Options o;
    o.driver = false;
    o.script = std::string(kStart) + ";" + kGiveUp;
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), '\n') > 0, true);
    EXPECT_FALSE(has(r.log, "[" + std::string(kStop))) << r.log;
}

TEST_F(AppE2E, DeviceMissingUntilItAppears) {
    Options o;
    o.sim = {"--prompt", "Enter"};
    o.startSimOnDeviceMessage = true;
    o.pace = 1500;
    o.script = std::string(kStart) + ";" + kRetry + ";Quit";
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(has(r.log, "'Uploading finished'")) << r.log;
    EXPECT_EQ(r.simStatus, 0) << r.verdict;
}

// An image too small for progress lines: the tool's empty line and success line end it as
// finished, as for a large image.
TEST_F(AppE2E, ImageBelow30720BytesFinishes) {
    Options o;
    o.image = 20000;
    o.sim = {"--prompt", "Enter"};
    o.script = std::string(kStart) + ";Quit";
    Result r = run(o);
    EXPECT_TRUE(finishedWithTheWholeImage(r));
    EXPECT_TRUE(has(r.log, "press 'Quit'")) << r.log;
    EXPECT_FALSE(has(r.log, "Aborted")) << r.log;
    EXPECT_EQ(r.leftBehind, 0);
}

TEST_F(AppE2E, BundleUnderAHostileFolderName) {
    Options o;
    o.folder = "a b\"c'd$HOME`id`\\e";
    o.image = 40960;
    o.sim = {"--prompt", "Enter"};
    o.script = std::string(kStart) + ";Quit";
    Result r = run(o);
    EXPECT_TRUE(finishedWithTheWholeImage(r));
}

// Without an image the tool would report success for nothing sent: the user is told, and no
// tool runs.
TEST_F(AppE2E, MissingOrEmptyImageStartsNoTool) {
    for (bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "empty");
        Options o;
        o.noImage = missing;
        o.image = 0;
        o.folder = missing ? "missing" : "empty";
        o.fakeDevice = true;
        o.script = std::string(kStart) + ";Quit";
        Result r = run(o);
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_TRUE(has(r.log, "The firmware image is missing.")) << r.log;
        EXPECT_FALSE(has(r.log, "[" + std::string(kStop))) << "no progress window";
        EXPECT_EQ(fs::file_size(work / "tty"), 0u) << "nothing was sent to the device";
    }
}

TEST_F(AppE2E, PromptSecondButtonLeavesWithoutAnUpdate) {
    Options o;
    o.script = kLeave;
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_FALSE(has(r.log, "[" + std::string(kStop))) << r.log;
}

TEST_F(AppE2E, PreferencesDoesNothingAndQuitFromTheMenuEnds) {
    Options o;
    o.script = "menu:Preferences…;menu:Quit";
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    long prefs = timeOf(r.log, "choose 'Preferences…'");
    long quit = timeOf(r.log, "choose 'Quit'");
    ASSERT_GT(prefs, 0) << r.log;
    ASSERT_GT(quit, prefs) << "still running after Preferences: " << r.log;
    EXPECT_TRUE(has(r.log, " exit\n")) << r.log;
    EXPECT_FALSE(has(r.log, "[" + std::string(kStop))) << "no update";
}

TEST_F(AppE2E, EachOpenedDocumentShowsOneMorePrompt) {
    Options o;
    o.args = {"/tmp/first document.txt", "second.txt"};
    o.pace = 1500;
    o.script = kLeave;
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    std::istringstream in(r.log);
    std::string line;
    std::size_t most = 0;
    while (std::getline(in, line)) {
        std::size_t n = 0;
        for (std::size_t at = line.find("Update the firmware"); at != std::string::npos;
             at = line.find("Update the firmware", at + 1))
            ++n;
        most = std::max(most, n);
    }
    EXPECT_EQ(most, 3u) << "the start-up prompt and one per document: " << r.log;
}

// A desktop of the test's own: a system and a session message bus, the login manager and the
// notification service mocked on them (each logs the calls it gets), and a monitor of the
// session bus for the task-bar signals.
class MockDesktop {
public:
    MockDesktop(const fs::path& dir, bool services) : dir_(dir) {
        fs::create_directories(dir);
        system_ = "unix:path=" + (dir / "system-bus").string();
        session_ = "unix:path=" + (dir / "session-bus").string();
        start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + system_}, "system");
        start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + session_},
              "session");
        for (const auto& address : {system_, session_})
            waitUntil([&] { return fs::exists(address.substr(10)); });
        if (!services)
            return;
        start({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind", "-l",
               (dir / "logind-calls").string()},
              "logind");
        start({"/usr/bin/python3", "-m", "dbusmock", "--session", "--template",
               "notification_daemon", "-l", (dir / "notify-calls").string()},
              "notifyd");
        start({"/usr/bin/dbus-monitor", "--address", session_,
               "interface='com.canonical.Unity.LauncherEntry'"},
              "monitor");
        waitUntil([&] { return inhibitors() >= 0; });
        waitUntil([&] {
            return query(session_, "org.freedesktop.Notifications /org/freedesktop/Notifications "
                                   "org.freedesktop.Notifications.GetServerInformation")
                       .find("mock-notify") != std::string::npos;
        });
        waitUntil([&] {
            std::error_code ec;
            return fs::file_size(dir / "monitor", ec) > 0 && !ec;
        });
    }
    ~MockDesktop() {
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
            kill(*it, SIGTERM);
            waitFor(*it, 5s);
        }
    }

    std::vector<std::string> env() const {
        return {"DBUS_SYSTEM_BUS_ADDRESS=" + system_, "DBUS_SESSION_BUS_ADDRESS=" + session_};
    }
    // Locks the login manager holds now; -1 when it does not answer.
    int inhibitors() const {
        std::string out = query(system_, "org.freedesktop.login1 /org/freedesktop/login1 "
                                         "org.freedesktop.login1.Manager.ListInhibitors");
        if (out.find("array [") == std::string::npos)
            return -1;
        int n = 0;
        for (std::size_t at = out.find("struct {"); at != std::string::npos;
             at = out.find("struct {", at + 1))
            ++n;
        return n;
    }
    std::string logindCalls() const { return readFile(dir_ / "logind-calls"); }
    std::string notifyCalls() const { return readFile(dir_ / "notify-calls"); }
    std::string taskbarSignals() const { return readFile(dir_ / "monitor"); }

private:
    void start(const std::vector<std::string>& argv, const std::string& out) {
        std::vector<std::string> env = {"DBUS_SYSTEM_BUS_ADDRESS=" + system_,
                                        "DBUS_SESSION_BUS_ADDRESS=" + session_};
        pids_.push_back(spawn(argv, env, dir_ / out));
    }
    static std::string query(const std::string& bus, const std::string& call) {
        std::string cmd = "/usr/bin/dbus-send --bus=" + bus + " --print-reply --reply-timeout=2000 "
                          "--dest=" + call + " 2>/dev/null";
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
                out.append(buf, n);
            pclose(p);
        }
        return out;
    }
    template <class F>
    static void waitUntil(F ready) {
        for (int i = 0; i < 500 && !ready(); ++i)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(ready()) << "the mocked desktop did not come up";
    }

    fs::path dir_;
    std::string system_, session_;
    std::vector<pid_t> pids_;
};

// What the login manager held while the application ran: samples of the number of locks,
// each with how much of the application's log was written just before and just after it.
struct HoldSample {
    std::size_t logBefore;
    int held;
    std::size_t logAfter;
};

struct DesktopCase {
    const char* name;
    std::size_t image;
    std::vector<std::string> sim;
    std::string fakeTool;
    std::string script;
    int speed;
    const char* ending;       // the log's mark of the session's end
    const char* summary;      // the notification's line (null: none is sent)
    const char* detail;       // text of its body
    bool releasedBeforeQuit;  // the tool ends by itself while the application still runs
};

TEST_F(AppE2E, DesktopHoldsSleepForTheToolAndTellsTheOutcome) {
    const std::string away = std::string(kStart) + ";away;Quit+4000";
    const DesktopCase cases[] = {
        // The tool holds the port for 13 s after its last byte while the enclosure stores the
        // image: the lock is held until then, and Quit is pressed after it.
        {"finished", 40960, {"--prompt", "Enter"}, "", std::string(kStart) + ";away;Quit+16000",
         2, "'Uploading finished'",
         "The enclosure firmware update has finished.", "Uploading finished", true},
        {"failed", 64 * 1024, {"--hangup-after", "40000"}, "", away, 2, "'Download Firmware Fail",
         "The enclosure firmware update failed.", "Download Firmware Fail", true},
        // The tool's words reach a service that reads markup as plain text.
        {"failed-markup", 40960, {},
         "#!/bin/sh\n" + kWait + kStartLines +
             "printf 'Transfer 30720 Bytes  1%%\\rTransfer 35000 Bytes  1%%\\r'\nsleep 2\n"
             "printf 'Download Firmware Fail <ret> & more\\n'\n",
         away, 2, "'Download Firmware Fail", "The enclosure firmware update failed.",
         "Download Firmware Fail &lt;ret&gt; &amp; more", true},
        // The user who presses Stop looks at the window: nothing to tell.
        {"stopped", 100 * 1024, {"--prompt", "Enter"}, "",
         std::string(kStart) + ";" + kStop + "@320;" + kOK, 2, "'Aborted by user...'", nullptr,
         nullptr, false},
        {"no-response", 40960, {"--silent"}, "", std::string(kStart) + ";away", 10,
         "does not answer", "The enclosure does not answer; the firmware update has not started.",
         "", false},
    };
    for (const DesktopCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = work / (std::string("desktop-") + c.name);
        fs::remove(work / "tty"); // a fake tool's plain file would stand in the simulator's way
        MockDesktop desktop(dir, true);
        Options o;
        o.image = c.image;
        o.sim = c.sim;
        o.fakeTool = c.fakeTool;
        o.script = c.script;
        o.speed = c.speed;
        o.env = desktop.env();
        o.folder = std::string("bundle-") + c.name;

        // Sampled once the application runs: the queries fork, and a fork while the bundle is
        // copied would hold its files open for writing and make their exec fail (ETXTBSY).
        std::vector<HoldSample> samples;
        o.meanwhile = [&](const Paths& p) {
            while (!gAppEnded) {
                std::size_t before = sizeOf(p.log);
                int held = desktop.inhibitors();
                samples.push_back({before, held, sizeOf(p.log)});
                std::this_thread::sleep_for(100ms);
            }
        };
        Result r = run(o);
        std::error_code kept;
        fs::rename(work / "log", dir / "app-log", kept);

        ASSERT_EQ(r.status, 0) << r.log;
        ASSERT_TRUE(has(r.log, c.ending)) << r.log;
        bool heldWhileToolRan = false, releasedInTime = false;
        const std::string window = "[" + std::string(kStop);
        for (const HoldSample& s : samples) {
            std::string before = r.log.substr(0, s.logBefore), after = r.log.substr(0, s.logAfter);
            if (!has(after, window)) {
                EXPECT_EQ(s.held, 0) << "held before the transfer began: " << after;
            }
            if (s.held == 1 && has(before, window) && !has(after, c.ending))
                heldWhileToolRan = true;
            if (s.held == 0 && has(before, c.ending) && !has(after, "press 'Quit'"))
                releasedInTime = true;
            EXPECT_LE(s.held, 1) << "one lock at most";
        }
        EXPECT_TRUE(heldWhileToolRan) << r.log;
        if (c.releasedBeforeQuit) {
            EXPECT_TRUE(releasedInTime) << "the lock outlived the tool: " << r.log;
        }
        EXPECT_EQ(desktop.inhibitors(), 0) << "no lock is left once the application has ended";

        std::string inhibit = desktop.logindCalls();
        EXPECT_TRUE(has(inhibit, "Inhibit \"sleep:shutdown:idle:handle-lid-switch\" "
                                 "\"Quillon Updater\" \"An enclosure firmware update is running."))
            << inhibit;
        EXPECT_TRUE(has(inhibit, "\"block\"")) << inhibit;

        std::string notes = desktop.notifyCalls();
        if (c.summary) {
            std::string note = std::string("Notify \"Quillon Updater\" 0 \"org.quillon.updater\" \"") +
                               c.summary + "\" \"" + c.detail;
            EXPECT_TRUE(has(notes, note)) << notes;
        } else {
            EXPECT_FALSE(has(notes, "Notify")) << notes;
        }
        // The application's calls, for the record (the test's own polling left out).
        std::printf("calls from the application (%s):\n", c.name);
        std::istringstream calls(inhibit + notes);
        for (std::string line; std::getline(calls, line);)
            if (!has(line, "ListInhibitors") && !has(line, "GetServerInformation"))
                std::printf("  %s\n", line.c_str());
        std::string bar = desktop.taskbarSignals();
        EXPECT_TRUE(has(bar, "string \"application://org.quillon.updater.desktop\"")) << bar;
        std::size_t last = bar.rfind("member=Update");
        ASSERT_NE(last, std::string::npos) << bar;
        std::string end = bar.substr(last);
        std::size_t visible = end.find("\"progress-visible\"");
        EXPECT_TRUE(visible != std::string::npos &&
                    end.find("boolean", visible) == end.find("boolean false", visible))
            << "the progress is taken off the entry at the end: " << end;
        EXPECT_TRUE(has(bar, "boolean true")) << "the progress was shown: " << bar;
    }
}

// A bus without the services, and no bus at all (as in every other case here): the update
// goes on as it always did.
TEST_F(AppE2E, UpdateWithoutTheDesktopServices) {
    MockDesktop bare(work / "bare", false);
    Options o;
    o.sim = {"--prompt", "Enter"};
    o.script = std::string(kStart) + ";Quit";
    o.env = bare.env();
    Result r = run(o);
    EXPECT_TRUE(finishedWithTheWholeImage(r));
}

TEST_F(AppE2E, RealSpeed) {
    Options o;
    o.image = 32 * 1024;
    o.speed = 0;
    o.sim = {"--prompt", "Enter"};
    o.script = std::string(kStart) + ";Quit";
    o.limit = std::chrono::seconds(200);
    Result r = run(o);
    EXPECT_TRUE(finishedWithTheWholeImage(r));
}

}  // namespace
