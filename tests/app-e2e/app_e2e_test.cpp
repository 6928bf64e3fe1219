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

// What the window says once every byte is out, while the enclosure stores them.
const std::string kStoring = "The enclosure is storing the new firmware.";
const std::string kTryAgain = "Try Again";

// The first line of the log that holds `s` ("" when none).
std::string lineWith(const std::string& log, const std::string& s) {
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (has(line, s))
            return line;
    return {};
}

// The first logged state that shows `text` with the ending's buttons: the closing text comes
// a moment before the button is relabelled Quit.
std::string endingWith(const std::string& log, const std::string& text) {
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (has(line, text) && has(line, "[Quit]"))
            return line;
    return {};
}

// Whether a logged state shows a button that can be pressed ("[Title]" rather than
// "[Title]-").
bool anyEnabledButton(const std::string& state) {
    for (std::size_t at = state.find("]"); at != std::string::npos; at = state.find("]", at + 1))
        if (at + 1 >= state.size() || state[at + 1] != '-')
            return true;
    return false;
}

// Every update that sends the whole image ends the same way, whatever its size (below one
// progress line, exactly one, many): once the last byte is out the window says that the
// enclosure stores the firmware, with a full bar and nothing to press, and "Uploading
// finished" comes only with the tool's success line after its closing wait.
TEST_F(AppE2E, FinishesOnlyOnceTheEnclosureHasStoredTheFirmware) {
    for (std::size_t image : {std::size_t(20000), std::size_t(30720), std::size_t(64 * 1024)}) {
        SCOPED_TRACE(image);
        Options o;
        o.folder = "image-" + std::to_string(image);
        o.image = image;
        o.speed = 4;
        o.sim = {"--prompt", "noise\\r\\nEnter"};
        o.script = std::string(kStart) + ";Quit";
        Result r = run(o);
        EXPECT_TRUE(finishedWithTheWholeImage(r));
        EXPECT_TRUE(has(r.log, "Uploading firmware...")) << r.log;
        std::string storing = lineWith(r.log, kStoring);
        ASSERT_FALSE(storing.empty()) << "the storing state was never shown: " << r.log;
        EXPECT_TRUE(has(storing, "bar=1000/1000")) << storing;
        EXPECT_FALSE(anyEnabledButton(storing)) << storing;
        // The tool waits 13 s after its last byte before its success line: "finished" comes
        // after that wait, not with the last byte.
        long stored = timeOf(r.log, kStoring);
        long finished = timeOf(r.log, "'Uploading finished'");
        EXPECT_GE(finished - stored, 12000) << r.log;
        std::string end = endingWith(r.log, "'Uploading finished'");
        EXPECT_FALSE(end.empty()) << r.log;
        EXPECT_FALSE(has(end, kTryAgain)) << end;
        EXPECT_FALSE(has(r.log, "incomplete")) << r.log;
        EXPECT_TRUE(has(r.log, "press 'Quit'"));
        EXPECT_EQ(r.leftBehind, 0);
    }
}

// Stopped mid-transfer: the tool is ended at once, so hardly a byte follows the press; the
// aborted sheet comes 2 s after, as before, and then Try Again stands beside Quit.
TEST_F(AppE2E, StopPressedMidTransfer) {
    Options o;
    o.image = 100 * 1024;
    o.sim = {"--prompt", "Enter"};
    o.script = std::string(kStart) + ";" + kStop + "@320;" + kOK + ";Quit";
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
    std::string after = lineWith(r.log.substr(r.log.find("press '" + std::string(kOK))),
                                 "'Aborted by user...'");
    EXPECT_TRUE(has(after, "[Quit]") && has(after, "[" + kTryAgain + "]")) << after;
}

// The tool ends without its last line after the transfer began (killed, crashed): the update
// did not complete, and the user is told so when the tool ends, never that it finished.
TEST_F(AppE2E, ToolKilledMidTransferIsNeverFinished) {
    Options o;
    o.image = 64 * 1024;
    o.sim = {"--prompt", "Enter"};
    o.script = std::string(kStart) + ";Quit";
    double killToShown = -1;
    o.meanwhile = [&](const Paths& p) {
        // Past the first progress line, so that the tool has a count to report.
        while (sizeOf(p.received) < 32000 && !gAppEnded)
            std::this_thread::sleep_for(5ms);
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
    EXPECT_FALSE(has(r.log, kStoring)) << r.log;
    EXPECT_TRUE(has(endingWith(r.log, "The update did not complete"), "[" + kTryAgain + "]"));
    EXPECT_TRUE(has(r.log, "press 'Quit'")) << r.log;
    EXPECT_TRUE(has(r.log, " exit\n")) << r.log;
    EXPECT_EQ(r.leftBehind, 0);
    ASSERT_GE(killToShown, 0) << r.log;
    // Told when the tool ends, not after a wait of the session's own.
    EXPECT_LT(killToShown * o.speed, 10) << "application seconds from the kill";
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
    // The tool ends by itself right after its failure line, well within its grace, so the
    // record keeps its own status.
    std::vector<HistoryRecord> records = historyRecords(work);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()["exit_status"], "6") << records.back()["exit_signal"];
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
    std::string notice = lineWith(r.log, "does not answer");
    EXPECT_TRUE(has(notice, "[" + kTryAgain + "]") && has(notice, "[Quit]")) << notice;
    // The watchdog's end of the application records the update's end, from its own thread.
    std::vector<HistoryRecord> records = historyRecords(work);
    ASSERT_EQ(records.size(), 2u);
    for (const HistoryRecord& record : records)
        EXPECT_TRUE(wellFormed(record));
    EXPECT_EQ(records[1]["update"], records[0]["update"]);
    EXPECT_EQ(records[1]["outcome"], "no response");
    EXPECT_EQ(records[1]["last_line"], "Please wait a moment");
    EXPECT_EQ(records[1]["exit_signal"], "9") << "the tool is ended with the application";
}

// The tool fails before the transfer and ends: its failure line and its reason are shown
// when it ends, with Quit and Try Again, instead of a minute of "Connecting" and the
// watchdog's notice. A tool that fails at once may replace the connecting state before the
// scripted user has seen it: the times count from the progress window in any state.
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
                 // Not inherited by the application, which would hold the port as well.
                 held = open(p.link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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
        EXPECT_TRUE(has(endingWith(r.log, "'" + c.line), "[" + kTryAgain + "]")) << r.log;
        long window = timeOf(r.log, "'Updating the enclosure firmware");
        long failed = timeOf(r.log, "'" + c.line);
        ASSERT_GE(window, 0) << r.log;
        EXPECT_LT(failed - window, c.withinMs) << r.log;
        EXPECT_EQ(r.leftBehind, 0);
        std::vector<HistoryRecord> records = historyRecords(work);
        ASSERT_FALSE(records.empty());
        EXPECT_TRUE(wellFormed(records.back()));
        EXPECT_EQ(records.back()["outcome"], "failed");
        EXPECT_EQ(records.back()["last_line"], c.line);
        EXPECT_TRUE(has(records.back()["reasons"], c.reason)) << records.back()["reasons"];
        EXPECT_NE(records.back()["exit_status"], "<null>") << "the tool ended by itself";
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
    // Quit once the bar is full: the notice has a Quit of its own, which ends everything.
    o.script = std::string(kStart) + ";Quit@1000";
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

// Quit on the no-response notice ends the application at once (the 30 s it announces are
// not waited), ending the tool that still waits for an answer and recording the update.
TEST_F(AppE2E, QuitOnTheNoResponseNoticeEndsAtOnce) {
    Options o;
    o.sim = {"--silent"};
    o.speed = 10;
    o.script = std::string(kStart) + ";Quit";
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(has(r.log, "does not answer")) << r.log;
    EXPECT_TRUE(has(r.log, "press 'Quit'")) << r.log;
    // The notice comes 60 s after the watchdog was armed; the 30 s after it are not waited.
    EXPECT_LT(r.realSeconds * o.speed, 82) << r.log;
    EXPECT_EQ(r.leftBehind, 0) << "no tool left polling the port";
    std::vector<HistoryRecord> records = historyRecords(work);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(wellFormed(records[1]));
    EXPECT_EQ(records[1]["outcome"], "no response");
}

const std::string kWait = "printf 'Please wait a moment\\n'\n";
const std::string kStartLines = "printf 'Start upgrading...\\n"
                                "CAUTION ! DO NOT TURN OFF THE SYSTEM OR INTERRUPT PROGRAM.\\n'\n";
const std::string kRest = "printf 'Transfer 30720 Bytes  1%%\\rTransfer 35000 Bytes  1%%\\r"
                          "Transfer 40960 Bytes  2%%\\r\\n'\nsleep 13\n"
                          "printf 'Upgraded Firmware Successfully\\n'\n";

// The start line 59 s after the tool was started, one second before the watchdog's minute
// is up. The session reads what the tool said before it shows the notice, so the one second
// is the tool's alone: at five times the speed it is 200 ms of the machine's time, far more
// than a loaded machine takes to start a shell and its sleep.
TEST_F(AppE2E, TransferStartAt59sRemovesTheWatchdog) {
    Options o;
    o.fakeTool = "#!/bin/sh\n" + kWait + "sleep 59\n" + kStartLines + kRest;
    o.speed = 5;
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
    o.script = std::string(kStart) + ";Quit@1000";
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

// Whether a logged state shows the button `title` and it can be pressed.
bool enabledButton(const std::string& state, const std::string& title) {
    std::size_t at = state.find("[" + title + "]");
    return at != std::string::npos && state.compare(at + title.size() + 2, 1, "-") != 0;
}

// The application time of the first logged state in which `title` can be pressed.
long timeEnabled(const std::string& log, const std::string& title) {
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (!has(line, "press ") && enabledButton(line, title))
            return std::stol(line);
    return -1;
}

// The tool ends during its closing wait (killed) after every byte went out: neither finished
// nor failed. The window says that the enclosure may still be storing and to leave it on for
// a minute; Try Again is held until the closing wait would have ended, so that nothing reaches
// an enclosure that may still store the firmware.
TEST_F(AppE2E, ToolEndedDuringTheClosingWaitSaysSo) {
    Options o;
    o.image = 20000;
    o.sim = {"--prompt", "Enter"};
    o.script = std::string(kStart) + ";Quit+16000";
    o.meanwhile = [](const Paths& p) {
        if (waitForLog(p.log, kStoring))
            killProcessesIn(fs::canonical(p.resources));
    };
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(delivered(r)) << "every byte had gone out";
    std::string end = endingWith(r.log, "Every byte of the firmware was sent");
    ASSERT_FALSE(end.empty()) << r.log;
    EXPECT_TRUE(has(end, "switched on for a minute")) << end;
    EXPECT_TRUE(has(end, "[" + kTryAgain + "]-")) << "held at first: " << end;
    EXPECT_FALSE(has(r.log, "Uploading finished")) << r.log;
    EXPECT_FALSE(has(r.log, "Fail")) << r.log;
    long stored = timeOf(r.log, kStoring);
    long ready = timeEnabled(r.log, kTryAgain);
    ASSERT_GT(ready, 0) << r.log;
    EXPECT_GE(ready - stored, 12500) << "Try Again before the closing wait was over: " << r.log;
    EXPECT_EQ(r.leftBehind, 0);
    std::vector<HistoryRecord> records = historyRecords(work);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(wellFormed(records[1]));
    EXPECT_EQ(records[1]["outcome"], "wait cut short");
    EXPECT_EQ(records[1]["exit_signal"], "9");
}

// Endings of a tool that does not do what the real one does, or cannot run at all: each is
// told as it is, with Try Again beside Quit where it did not finish, and recorded.
TEST_F(AppE2E, EndingsOfAToolThatCannotRunOrMiscounts) {
    struct Case {
        const char* name;
        std::size_t image;
        std::string fakeTool;
        std::function<void(const Paths&)> prepare;
        std::string text;       // what the window says at the end
        bool storedFirst;       // the storing state came before it
        const char* outcome;    // in the update's record
        std::string reasons;    // part of the record's reasons
        int speed = 2;          // the clocks' speed-up (0: real time)
    };
    const std::string head = "#!/bin/sh\n" + kWait + kStartLines;
    const Case cases[] = {
        {"the tool is missing", 40960, "",
         [](const Paths& p) { fs::remove(p.resources / "Tarvo_Download.dat"); },
         "The download tool could not be started: No such file or directory.", false,
         "not started", "No such file or directory"},
        {"the tool may not be run", 40960, "",
         [](const Paths& p) {
             fs::permissions(p.resources / "Tarvo_Download.dat",
                             fs::perms::owner_read | fs::perms::owner_write);
         },
         "The download tool could not be started: Permission denied.", false, "not started",
         "Permission denied"},
        // The enclosure stores what it got; only then is the user told, with both counts.
        {"the last count is not the image's size", 40960,
         head + "printf 'Transfer 30720 Bytes  1%%\\rTransfer 35000 Bytes  1%%\\r\\n'\nsleep 3\n"
                "printf 'Upgraded Firmware Successfully\\n'\n",
         {},
         "The download tool reported 35000 bytes sent, but the firmware image has 40960 bytes.",
         true, "failed", ""},
        // More lines than the 2,000,000 at which the session once stopped reading.
        {"an image of more than two million bytes", 2100000,
         head + "awk 'BEGIN { for (n = 30720; n <= 2100000; n++) printf \"Transfer %d Bytes  "
                "%d%%\\r\", n, int(n / 10240) - 2 }'\nprintf '\\n'\nsleep 1\n"
                "printf 'Upgraded Firmware Successfully\\n'\n",
         // Nothing here waits: at real speed the session reads the lines as fast as it can,
         // not as fast as a sped-up clock, asked once a byte, lets it.
         {}, "Uploading finished", true, "finished", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.folder = c.name;
        o.image = c.image;
        o.fakeTool = c.fakeTool;
        o.fakeDevice = true;
        o.prepare = c.prepare;
        o.speed = c.speed;
        o.script = std::string(kStart) + ";Quit";
        o.limit = std::chrono::seconds(300);
        Result r = run(o);
        EXPECT_EQ(r.status, 0) << r.log;
        std::string end = endingWith(r.log, c.text);
        ASSERT_FALSE(end.empty()) << r.log;
        bool finished = c.text == "Uploading finished";
        EXPECT_TRUE(enabledButton(end, "Quit")) << end;
        EXPECT_EQ(enabledButton(end, kTryAgain), !finished) << end;
        if (c.storedFirst) {
            long stored = timeOf(r.log, kStoring);
            EXPECT_GE(stored, 0) << r.log;
            EXPECT_LT(stored, timeOf(r.log, c.text)) << r.log;
        } else {
            EXPECT_FALSE(has(r.log, kStoring)) << r.log;
        }
        if (finished) {
            EXPECT_TRUE(has(end, "2,100,000 bytes")) << end;
        }
        EXPECT_EQ(r.leftBehind, 0);
        std::vector<HistoryRecord> records = historyRecords(work);
        ASSERT_GE(records.size(), 2u);
        const HistoryRecord& last = records.back();
        EXPECT_TRUE(wellFormed(last));
        EXPECT_EQ(last["outcome"], c.outcome);
        EXPECT_TRUE(has(last["reasons"], c.reasons)) << last["reasons"];
        EXPECT_EQ(last["update"], records[records.size() - 2]["update"]);
    }
}

// Try Again after each ending that is not a success: the first tool has ended and let go of
// its port before the second starts, the update runs again from the device check without a
// second prompt, and the second run's outcome is as true as the first's. A simulator of its
// own takes the second run where the first one's took part of an image: its line replaces the
// first's before the first run breaks, so the device check finds it whenever Try Again is
// pressed.
TEST_F(AppE2E, TryAgainRunsTheUpdateAgain) {
    // Small images at four times the speed keep the eight updates short; the transfers'
    // progress lines are another test's matter.
    struct Case {
        const char* name;
        std::vector<std::string> sim;  // the first simulator
        std::size_t image;
        int speed;
        std::string script;
        const char* firstOutcome;
        // Breaks the first run; given the port a test program holds, if any.
        std::function<void(const Paths&, int* held)> meanwhile;
        bool secondSim;  // the first simulator took part of an image: a fresh one takes over
    };
    const std::vector<std::string> good = {"--prompt", "Enter"};
    auto takeOver = [good](const Paths& p) {
        p.startAnotherSim(p.link.parent_path() / "tty-2", good);
        fs::remove(p.link);
    };
    const std::string again = std::string(kStart) + ";" + kTryAgain + ";Quit";
    const Case cases[] = {
        // Held by another program until the failure: it lets go before the press.
        {"a port held by another program", good, 20000, 4, again, "failed",
         [](const Paths& p, int* held) {
             fs::path folder = fs::canonical(p.resources);
             while (processesIn(folder) == 0 && !gAppEnded)
                 std::this_thread::sleep_for(2ms);
             while (processesIn(folder) > 0 && !gAppEnded)
                 std::this_thread::sleep_for(2ms);
             close(*held);
             *held = -1;
         },
         false},
        {"a killed tool", good, 20000, 4, again, "cut off",
         [takeOver](const Paths& p, int*) {
             while (sizeOf(p.received) < 5000 && !gAppEnded)
                 std::this_thread::sleep_for(5ms);
             takeOver(p);
             killProcessesIn(fs::canonical(p.resources));
         },
         true},
        {"a stop", good, 20000, 4,
         std::string(kStart) + ";" + kStop + ";" + kOK + ";" + kTryAgain + ";Quit",
         "stopped",
         [takeOver](const Paths& p, int*) {
             if (waitForLog(p.log, "'Uploading firmware...'"))
                 takeOver(p);
         },
         true},
        // Try Again on the notice ends the tool that still waits for an answer.
        {"no response", {"--silent"}, 20000, 10, again, "no response",
         [takeOver](const Paths& p, int*) {
             while (sizeOf(p.received) < 9 && !gAppEnded)
                 std::this_thread::sleep_for(5ms);
             takeOver(p);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work / "state");
        int held = -1;
        Options o;
        o.folder = c.name;
        o.image = c.image;
        o.speed = c.speed;
        o.sim = c.sim;
        o.link = "tty-1";
        o.device = (work / "tty-*").string();
        o.script = c.script;
        o.pace = 1500;
        if (std::string(c.firstOutcome) == "failed")
            o.prepare = [&held](const Paths& p) {
                // Not inherited by the application: only this test holds it.
                held = open(p.link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(held, 0);
                ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
            };
        o.meanwhile = [&](const Paths& p) { c.meanwhile(p, &held); };
        Result r = run(o);
        if (held >= 0)
            close(held);
        EXPECT_TRUE(finishedWithTheWholeImage(r));
        EXPECT_EQ(r.mostTools, 1) << "one tool at a time";
        EXPECT_EQ(r.leftBehind, 0);
        EXPECT_FALSE(has(r.log.substr(r.log.find("press '" + kTryAgain + "'")),
                         "Update the firmware"))
            << "no second prompt";
        EXPECT_EQ(r.earlierVerdicts.size(), c.secondSim ? 1u : 0u);
        std::vector<HistoryRecord> records = historyRecords(work);
        ASSERT_EQ(records.size(), 4u);
        for (const HistoryRecord& record : records)
            EXPECT_TRUE(wellFormed(record));
        EXPECT_EQ(records[0]["event"], "start");
        EXPECT_EQ(records[1]["outcome"], c.firstOutcome);
        EXPECT_EQ(records[1]["update"], records[0]["update"]);
        EXPECT_EQ(records[2]["event"], "start");
        EXPECT_NE(records[2]["update"], records[0]["update"]) << "a fresh update";
        EXPECT_EQ(records[3]["outcome"], "finished");
        EXPECT_EQ(records[3]["update"], records[2]["update"]);
        EXPECT_EQ(records[3]["bytes"], "<null>") << "no progress line for a small image";
        EXPECT_EQ(records[3]["reasons"], "<null>") << "the first run's reasons stay with it";
        for (auto* n : {"tty-1", "tty-2"})
            fs::remove(work / n);
    }
}

// A terminal program holds the line (minicom takes no lock of any kind): the tool names it
// and touches nothing; once the user has quit it, Try Again finishes the update.
TEST_F(AppE2E, TryAgainOnceATerminalProgramHasLetGoOfTheLine) {
    if (access("/usr/bin/minicom", X_OK) != 0)
        GTEST_SKIP() << "minicom is not installed (scripts/install-deps installs it)";
    Options o;
    o.sim = {"--prompt", "Enter"};
    o.image = 20000;
    o.speed = 4;
    o.script = std::string(kStart) + ";" + kTryAgain + ";Quit";
    o.pace = 1500;
    int terminal = -1;
    pid_t minicom = -1;
    o.prepare = [&](const Paths& p) {
        // minicom on a terminal of its own, as a user runs it.
        terminal = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(grantpt(terminal), 0);
        ASSERT_EQ(unlockpt(terminal), 0);
        std::string slave = ptsname(terminal);
        std::string device = p.link.string();
        std::vector<std::string> env = {"TERM=vt100", "HOME=" + work.string(),
                                        "MINICOM=", "LANG=C"};
        minicom = fork();
        if (minicom == 0) {
            setsid();
            int tty = open(slave.c_str(), O_RDWR);
            dup2(tty, 0);
            dup2(tty, 1);
            dup2(tty, 2);
            std::vector<char*> envp;
            for (auto& e : env)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            execle("/usr/bin/minicom", "minicom", "-D", device.c_str(), "-o", "-b", "19200",
                   static_cast<char*>(nullptr), envp.data());
            _exit(127);
        }
        // It is up once it has the line open.
        fs::path line = fs::canonical(p.link);
        for (int i = 0; i < 500; ++i) {
            bool open = false;
            std::error_code ec;
            for (const auto& fd : fs::directory_iterator(
                     "/proc/" + std::to_string(minicom) + "/fd", ec))
                open = open || fs::read_symlink(fd.path(), ec) == line;
            if (open)
                break;
            std::this_thread::sleep_for(10ms);
        }
    };
    // Quit as a user does (Ctrl-A q, then Enter on "Leave without reset?") once the tool has
    // failed and ended, before Try Again is pressed.
    o.meanwhile = [&](const Paths& p) {
        if (!waitForLog(p.log, "Open USBSerial Device Fail"))
            return;
        const char keys[] = "\x01q\r";
        ASSERT_EQ(write(terminal, keys, 3), 3);
        waitFor(minicom, 10s);
        minicom = -1;
    };
    Result r = run(o);
    if (minicom > 0)
        waitFor(minicom, 1ms);
    if (terminal >= 0)
        close(terminal);
    std::string failure = lineWith(r.log, "Open USBSerial Device Fail");
    EXPECT_TRUE(has(failure, "minicom")) << "the tool names the program: " << r.log;
    EXPECT_TRUE(finishedWithTheWholeImage(r));
    EXPECT_EQ(readFile(r.received).compare(0, 1, "\x1b"), 0) << "the first byte was the tool's";
    EXPECT_EQ(r.mostTools, 1);
    EXPECT_EQ(r.leftBehind, 0);
}

// The record survives what the update does not: a history folder that cannot be written
// leaves the update as it was (and says so on standard error), and an application killed
// mid-transfer leaves its start line without an end, with the next update's lines after it.
TEST_F(AppE2E, TheRecordOfUpdates) {
    {
        SCOPED_TRACE("a history folder that cannot be written");
        Options o;
        o.folder = "unwritable";
        o.image = 20000;
        o.speed = 4;
        o.sim = {"--prompt", "Enter"};
        o.script = std::string(kStart) + ";Quit";
        writeFile(work / "not-a-folder", "");
        o.env = {"XDG_STATE_HOME=" + (work / "not-a-folder").string()};
        Result r = run(o);
        EXPECT_TRUE(finishedWithTheWholeImage(r));
        EXPECT_TRUE(has(r.err, "cannot write the update history")) << r.err;
        EXPECT_FALSE(has(r.log, "is recorded in")) << "no pointer to a record that is not there";
    }
    {
        SCOPED_TRACE("an application killed mid-transfer, then an update that finishes");
        Options o;
        o.folder = "killed";
        o.sim = {"--prompt", "Enter"};
        o.image = 20000;
        o.speed = 4;
        o.script = kStart;
        o.meanwhile = [](const Paths& p) {
            while (sizeOf(p.received) < 5000 && !gAppEnded)
                std::this_thread::sleep_for(5ms);
            kill(p.app, SIGKILL);
        };
        Result killed = run(o);
        EXPECT_EQ(killed.status, -SIGKILL);
        EXPECT_EQ(killed.leftBehind, 0) << "the tool ended with the application";
        o.folder = "after";
        o.meanwhile = nullptr;
        o.script = std::string(kStart) + ";Quit";
        Result r = run(o);
        EXPECT_TRUE(finishedWithTheWholeImage(r));
    }
    std::vector<HistoryRecord> records = historyRecords(work);
    ASSERT_EQ(records.size(), 3u);
    for (const HistoryRecord& record : records)
        EXPECT_TRUE(wellFormed(record));
    EXPECT_EQ(records[0]["event"], "start");
    EXPECT_EQ(records[1]["event"], "start");
    EXPECT_NE(records[1]["update"], records[0]["update"]);
    EXPECT_EQ(records[2]["event"], "end");
    EXPECT_EQ(records[2]["update"], records[1]["update"]);
    EXPECT_EQ(records[2]["outcome"], "finished");
    EXPECT_EQ(records[2]["exit_status"], "0");
    EXPECT_EQ(records[0]["image_size"], "20000");
    EXPECT_EQ(records[0]["image"], "Tarvo_Firmware.txt");
    EXPECT_EQ(records[0]["device"], (work / "tty").string());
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
    bool releasedBeforeQuit;  // the tool ends while the application still runs
    const char* notSent = nullptr;  // a notification that must not go out
    bool withdraws = false;         // the earlier notification is taken back

    std::function<void(const Paths&)> prepare = nullptr;
    std::function<void(const Paths&)> during = nullptr;  // on a thread of its own
    bool toolRuns = true;  // the tool ran: the lock was held and the task bar showed progress
};

TEST_F(AppE2E, DesktopHoldsSleepForTheToolAndTellsTheOutcome) {
    const std::string away = std::string(kStart) + ";away;Quit+4000";
    const DesktopCase cases[] = {
        // The tool holds the port for 13 s after its last byte while the enclosure stores the
        // image: the lock is held until then, and the user is told it finished only then.
        {"finished", 40960, {"--prompt", "Enter"}, "", away, 2, "'Uploading finished'",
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
        // The user who presses Stop looks at the window: nothing to tell. The tool is ended
        // at once, and the lock with it.
        {"stopped", 100 * 1024, {"--prompt", "Enter"}, "",
         std::string(kStart) + ";" + kStop + "@320;" + kOK + ";Quit+4000", 2,
         "'Aborted by user...'", nullptr, nullptr, true},
        {"no-response", 40960, {"--silent"}, "", std::string(kStart) + ";away", 10,
         "does not answer", "The enclosure does not answer; the firmware update has not started.",
         "", false},
        // Killed in its closing wait: the desktop hears that the wait was cut short.
        {"wait-cut-short", 20000, {"--prompt", "Enter"}, "", away, 2, "Every byte of the firmware",
         "The enclosure firmware was sent, but its closing wait was cut short.",
         "Every byte of the firmware was sent", true, nullptr, false, nullptr,
         [](const Paths& p) {
             if (waitForLog(p.log, kStoring))
                 killProcessesIn(fs::canonical(p.resources));
         }},
        // The enclosure answers after the notice: "has not started" is taken back, and the
        // progress window back on screen is the one asked whether the user looks at it (here
        // the user does, so the finish goes without a notification). Quit waits for the full
        // bar, so that it is not the notice's Quit.
        {"late-answer", 20000, {"--prompt", "Enter", "--prompt-delay", std::to_string(64000 / 4)},
         "", std::string(kStart) + ";away;Quit@1000", 4, "'Uploading finished'",
         "The enclosure does not answer; the firmware update has not started.", "", true,
         "The enclosure firmware update has finished.", true},
        // The ending comes the moment the progress window opens, while the user looks at it:
        // nothing to tell, and no lock was ever held.
        {"not-started", 40960, {}, "#!/bin/sh\n", std::string(kStart) + ";Quit+4000", 2,
         "could not be started", nullptr, nullptr, false,
         "The enclosure firmware update could not be started.", false,
         [](const Paths& p) { fs::remove(p.resources / "Tarvo_Download.dat"); }, nullptr, false},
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
        o.prepare = c.prepare;
        o.pace = 2000;  // each state lasts long enough for the lock's samples to see it

        // Sampled once the application runs: the queries fork, and a fork while the bundle is
        // copied would hold its files open for writing and make their exec fail (ETXTBSY).
        std::vector<HoldSample> samples;
        o.meanwhile = [&](const Paths& p) {
            std::thread during;
            if (c.during)
                during = std::thread([&] { c.during(p); });
            while (!gAppEnded) {
                std::size_t before = sizeOf(p.log);
                int held = desktop.inhibitors();
                samples.push_back({before, held, sizeOf(p.log)});
                std::this_thread::sleep_for(100ms);
            }
            if (during.joinable())
                during.join();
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
        EXPECT_TRUE(heldWhileToolRan || !c.toolRuns) << r.log;
        if (c.releasedBeforeQuit) {
            EXPECT_TRUE(releasedInTime) << "the lock outlived the tool: " << r.log;
        }
        EXPECT_EQ(desktop.inhibitors(), 0) << "no lock is left once the application has ended";

        std::string inhibit = desktop.logindCalls();
        if (c.toolRuns) {
            EXPECT_TRUE(has(inhibit, "Inhibit \"sleep:shutdown:idle:handle-lid-switch\" "
                                     "\"Quillon Updater\" "
                                     "\"An enclosure firmware update is running."))
                << inhibit;
            EXPECT_TRUE(has(inhibit, "\"block\"")) << inhibit;
        }

        std::string notes = desktop.notifyCalls();
        if (c.summary) {
            std::string note = std::string("Notify \"Quillon Updater\" 0 \"org.quillon.updater\" \"") +
                               c.summary + "\" \"" + c.detail;
            EXPECT_TRUE(has(notes, note)) << notes;
        } else {
            EXPECT_FALSE(has(notes, "Notify")) << notes;
        }
        if (c.notSent) {
            EXPECT_FALSE(has(notes, c.notSent)) << notes;
        }
        EXPECT_EQ(has(notes, "CloseNotification"), c.withdraws) << notes;
        // The application's calls, for the record (the test's own polling left out).
        std::printf("calls from the application (%s):\n", c.name);
        std::istringstream calls(inhibit + notes);
        for (std::string line; std::getline(calls, line);)
            if (!has(line, "ListInhibitors") && !has(line, "GetServerInformation"))
                std::printf("  %s\n", line.c_str());
        std::string bar = desktop.taskbarSignals();
        if (!c.toolRuns) {
            EXPECT_FALSE(has(bar, "member=Update")) << bar;
            continue;
        }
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

// The whole update at the real pace, storing state included.
TEST_F(AppE2E, RealSpeed) {
    Options o;
    o.image = 32 * 1024;
    o.speed = 0;
    o.sim = {"--prompt", "Enter"};
    o.script = std::string(kStart) + ";Quit";
    o.limit = std::chrono::seconds(200);
    Result r = run(o);
    EXPECT_TRUE(finishedWithTheWholeImage(r));
    // At the real pace as well: the enclosure stores the image for the tool's 13 s with
    // nothing to press, and only then is the update finished.
    std::string storing = lineWith(r.log, kStoring);
    ASSERT_FALSE(storing.empty()) << r.log;
    EXPECT_TRUE(has(storing, "bar=1000/1000")) << storing;
    EXPECT_FALSE(anyEnabledButton(storing)) << storing;
    EXPECT_GE(timeOf(r.log, "'Uploading finished'") - timeOf(r.log, kStoring), 12500) << r.log;
}

}  // namespace
