// The checks before an update, end to end in the real application: which adapter receives the
// image when several are plugged in, the adapter that is named in the progress window, the
// image checked against its recorded sum before any tool starts, and a device that only root
// may use.
#include "app_e2e_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace appe2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char kChooser[] = "Which adapter is the enclosure connected to?";
const char kDamaged[] = "The updater's installation is damaged.";

// A tool that notes it was started in `marks` (open to every user), then runs the real tool
// copied beside it, so a case can tell that no tool started although the real one would run.
void wrapTheTool(const Paths& p, const fs::path& marks) {
    fs::create_directories(marks);
    fs::permissions(marks, fs::perms::all);
    fs::copy_file(fs::path(BUNDLE_DIR) / "Contents/Resources/Tarvo_Download.dat",
                  p.resources / "Tarvo_Download.real", fs::copy_options::overwrite_existing);
    for (const char* tool : {"Tarvo_Download.dat", "Tarvo_Download.real"})
        fs::permissions(p.resources / tool, fs::perms::owner_all | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec);
}

std::string wrapperScript(const fs::path& marks) {
    return "#!/bin/sh\n: > '" + (marks / "tool-started").string() +
           "'\nexec ./Tarvo_Download.real \"$@\"\n";
}

// A sum as the message shows it: in groups of eight digits.
std::string grouped(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 8)
        out += (i ? " " : "") + hex.substr(i, 8);
    return out;
}

// Gives the simulator's device to `uid`:`gid` with `mode`.
void giveDevice(const Paths& p, uid_t uid, gid_t gid, mode_t mode) {
    fs::path device = fs::canonical(p.link);
    ASSERT_EQ(chown(device.c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(device.c_str(), mode), 0);
}

// What sysfs tells of the adapter whose device is named `tty`, in a prepared tree under
// `root`: its port below a USB interface, below the USB device with its product and serial.
void describeAdapter(const fs::path& root, const std::string& tty, const std::string& usb,
                     const std::string& product, const std::string& serial) {
    fs::path device = root / "sys/devices/usb1" / usb;
    fs::create_directories(device / (usb + ":1.0") / tty);
    writeFile(device / "product", product + "\n");
    writeFile(device / "serial", serial + "\n");
    fs::create_directories(root / "sys/class/tty" / tty);
    fs::create_directory_symlink(device / (usb + ":1.0") / tty,
                                 root / "sys/class/tty" / tty / "device");
}

// Two adapters, encl2 and encl10: the question comes before anything is sent, lists them in
// natural order with the first one on, and the user takes the second with the keyboard. The
// image arrives whole there, and not one byte (no wake-up byte either) reaches the first.
TEST_F(AppE2E, TwoAdaptersTheOneChosenWithTheKeyboardGetsTheImage) {
    Options o;
    o.image = 20000;
    o.link = "encl10";
    o.sim = {"--prompt", "Enter"};
    o.device = (work / "encl*").string();  // in the glob's order encl10 comes first
    o.script = std::string(kStart) + ";key:Down;key:Tab;key:Return;Quit";
    describeAdapter(work / "sysfs", "encl2", "1-2", "FT232R USB UART", "A10K2J3B");
    describeAdapter(work / "sysfs", "encl10", "1-3", "Dual RS232-HS", "FT4XZ9QA");
    o.env = {"QUILLON_SYSFS_ROOT=" + (work / "sysfs").string()};
    pid_t other = -1;
    o.prepare = [&](const Paths& p) {
        other = spawn({SIM_PATH, "--link", (work / "encl2").string(), "--expect",
                       (p.resources / "Tarvo_Firmware.txt").string(), "--record",
                       (work / "received2").string(), "--timeout", "60"},
                      {}, work / "verdict2");
        for (int i = 0; i < 500 && !fs::is_symlink(work / "encl2"); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::is_symlink(work / "encl2"));
    };
    Result r = run(o);
    kill(other, SIGTERM);
    waitFor(other, 10s);
    fs::remove(work / "encl2");

    // Each choice: the product and serial number, and the path on a line of its own.
    std::string first = "FT232R USB UART, serial number A10K2J3B " + (work / "encl2").string();
    std::string second = "Dual RS232-HS, serial number FT4XZ9QA " + (work / "encl10").string();
    EXPECT_TRUE(has(r.log, std::string(kChooser) + "' | 'More than one")) << r.log;
    EXPECT_TRUE(has(r.log, "(*) " + first + " | ( ) " + second)) << "natural order, first on";
    EXPECT_TRUE(has(r.log, "( ) " + first + " | (*) " + second)) << "Down took the second";
    EXPECT_GT(timeOf(r.log, "'Updating the enclosure firmware"), timeOf(r.log, "type 'Return'"))
        << "the update began before the choice";
    EXPECT_FALSE(has(r.log, "press '" + std::string(kGoOn) + "'")) << "answered from the keyboard";
    EXPECT_TRUE(has(r.log, "'Updating the enclosure firmware Dual RS232-HS, serial number "
                           "FT4XZ9QA (" + (work / "encl10").string() + ")'"))
        << r.log;
    EXPECT_TRUE(finishedWithTheWholeImage(r));
    EXPECT_EQ(readFile(work / "received2"), "") << "the adapter not chosen received bytes";
    EXPECT_EQ(r.leftBehind, 0);
}

// The adapter chosen is pulled out before the user goes on: the tool's own failure and reason,
// and still nothing at the other adapter.
TEST_F(AppE2E, AnAdapterPulledOutAfterTheChoiceFailsWithTheToolsReason) {
    Options o;
    o.image = 20000;
    o.link = "encl2";
    o.sim = {"--prompt", "Enter"};
    o.endSimWithApp = true;
    o.device = (work / "encl*").string();
    fs::path pulled = work / "pulled";
    o.script = std::string(kStart) + ";key:Down;file:" + pulled.string() + ";" + kGoOn + ";Quit";
    pid_t chosen = -1;
    o.prepare = [&](const Paths& p) {
        chosen = spawn({SIM_PATH, "--link", (work / "encl10").string(), "--expect",
                        (p.resources / "Tarvo_Firmware.txt").string(), "--timeout", "60"},
                       {}, work / "verdict10");
        for (int i = 0; i < 500 && !fs::is_symlink(work / "encl10"); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::is_symlink(work / "encl10"));
    };
    o.meanwhile = [&](const Paths& p) {
        // Pulled out once the second is chosen; Continue waits for it.
        if (waitForLog(p.log, "(*) " + (work / "encl10").string())) {
            kill(chosen, SIGKILL);
            waitFor(chosen, 10s);
            fs::remove(work / "encl10");
            writeFile(pulled, "");
        }
    };
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(has(r.log, "'Open USBSerial Device Fail")) << r.log;
    EXPECT_TRUE(has(r.log, "Tarvo_Download: ")) << "the tool's reason: " << r.log;
    EXPECT_EQ(readFile(r.received), "") << "the adapter not chosen received bytes";
    EXPECT_EQ(r.leftBehind, 0);
}

// One adapter: no question; the progress window names it, and the tool is given exactly that
// device, not the glob the updater searched with.
TEST_F(AppE2E, OneAdapterIsTakenWithoutAQuestionAndNamedInTheProgressWindow) {
    Options o;
    o.device = (work / "tt?").string();
    o.fakeTool = "#!/bin/sh\nprintf '%s\\n' \"$QUILLON_SERIAL_DEVICES\" > '" +
                 (work / "tool-devices").string() +
                 "'\necho 'Please wait a moment'\necho 'Open USBSerial Device Fail'\nexit 4\n";
    o.script = std::string(kStart) + ";Quit";
    Result r = run(o);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_FALSE(has(r.log, kChooser)) << r.log;
    EXPECT_TRUE(has(r.log, "'Updating the enclosure firmware " + (work / "tty").string() + "'"))
        << r.log;
    EXPECT_EQ(readFile(work / "tool-devices"), (work / "tty").string() + "\n");
}

// Whether a process of that name runs on this machine.
bool running(const std::string& program) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::string comm = readFile(e.path() / "comm");
        if (comm == program + "\n")
            return true;
    }
    return false;
}

// No port, but an FTDI adapter is plugged in that no serial driver serves (a prepared sysfs
// tree): the message names it with the likely cause and its remedy, instead of asking for a
// cable that is connected.
TEST_F(AppE2E, AnAdapterWithoutAPortIsNamedWithItsCause) {
    struct Case {
        bool brltty;
        const char* remedy;
    };
    bool brlttyHere = running("brltty");
    for (Case c : {Case{true, "sudo apt remove brltty"}, Case{false, "sudo modprobe ftdi_sio"}}) {
        SCOPED_TRACE(c.remedy);
        if (!c.brltty && brlttyHere)
            continue;
        fs::path root = work / (c.brltty ? "sys-brltty" : "sys-module");
        fs::path device = root / "sys/bus/usb/devices/1-2";
        writeFile(device / "idVendor", "0403\n");
        writeFile(device / "product", "FT232R USB UART\n");
        writeFile(device / "serial", "A10K2J3B\n");
        fs::create_directories(device / "1-2:1.0");  // its interface, with no tty below it
        if (c.brltty)
            writeFile(root / "usr/bin/brltty", "#!/bin/sh\n");
        Options o;
        o.folder = c.brltty ? "brltty" : "module";
        o.device = (work / "no-such-device*").string();
        o.env = {"QUILLON_SYSFS_ROOT=" + root.string()};
        o.script = std::string(kStart) + ";" + kGiveUp;
        Result r = run(o);
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_TRUE(has(r.log, "'The USB serial adapter has no serial port.'")) << r.log;
        EXPECT_TRUE(has(r.log, "The adapter FT232R USB UART, serial number A10K2J3B is plugged "
                               "in, but no serial driver serves it"))
            << r.log;
        EXPECT_TRUE(has(r.log, c.remedy)) << r.log;
        EXPECT_EQ(has(r.log, "brltty"), c.brltty) << r.log;
        EXPECT_TRUE(has(r.log, "[" + std::string(kRetry) + "]")) << r.log;
        EXPECT_FALSE(has(r.log, "No USB serial device was found")) << r.log;
    }
    if (brlttyHere)
        GTEST_SKIP() << "the case without brltty cannot run here: brltty runs on this machine, "
                        "so every adapter without a port is laid to it";
}

// A damaged installation: the message says so with what was found, and the update stops
// there. No tool starts and the line stays untouched, although the real tool is in place and
// the simulator listens.
TEST_F(AppE2E, ADamagedImageOrRecordStartsNoTool) {
    struct Case {
        const char* what;
        std::function<void(const Paths&)> damage;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"one byte of the image changed",
         [](const Paths& p) {
             std::string image = readFile(p.resources / "Tarvo_Firmware.txt");
             image[image.size() / 2] ^= 1;
             writeFile(p.resources / "Tarvo_Firmware.txt", image);
         },
         {"does not match the checksum recorded", "Recorded SHA-256: ",
          "SHA-256 of the image: "}},
        {"the record missing",
         [](const Paths& p) { fs::remove(p.resources / "Tarvo_Firmware.sha256"); },
         {"(the file Tarvo_Firmware.sha256) is missing."}},
        {"the image unreadable",
         [](const Paths& p) {
             fs::permissions(p.resources / "Tarvo_Firmware.txt", fs::perms::none);
         },
         {"(the file Tarvo_Firmware.txt) cannot be read: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        o.folder = c.what;
        o.image = 20000;
        o.sim = {"--prompt", "Enter"};
        o.endSimWithApp = true;
        // Root reads any file: the unreadable image is unreadable to the user nobody.
        o.asNobody = geteuid() == 0;
        fs::path marks = work / (std::string(c.what) + " marks");
        o.fakeTool = wrapperScript(marks);
        std::string image;
        o.prepare = [&](const Paths& p) {
            wrapTheTool(p, marks);
            if (o.asNobody)
                giveDevice(p, 0, 0, 0666);
            image = readFile(p.resources / "Tarvo_Firmware.txt");
            c.damage(p);
        };
        o.script = std::string(kStart) + ";" + kGiveUp;
        Result r = run(o);
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_TRUE(has(r.log, kDamaged)) << r.log;
        EXPECT_TRUE(has(r.log, "Reinstall the updater")) << r.log;
        for (const std::string& s : c.shown)
            EXPECT_TRUE(has(r.log, s)) << s << "\n" << r.log;
        if (std::string(c.what) == "one byte of the image changed") {
            std::string changed = image;
            changed[changed.size() / 2] ^= 1;
            EXPECT_TRUE(has(r.log, "Recorded SHA-256: " +
                                       grouped(sha256Hex(image.data(), image.size()))));
            EXPECT_TRUE(has(r.log, "SHA-256 of the image: " +
                                       grouped(sha256Hex(changed.data(), changed.size()))));
        }
        EXPECT_FALSE(has(r.log, "[" + std::string(kStop))) << "no progress window";
        EXPECT_FALSE(fs::exists(marks / "tool-started")) << "a tool was started";
        EXPECT_EQ(readFile(r.received), "") << "bytes reached the line";
        EXPECT_EQ(r.leftBehind, 0);
    }
}

// A device of the group root: joining root's group is no advice; the user is told of the
// package's rule, and else of the group dialout, before the port is ever opened.
TEST_F(AppE2E, ADeviceOfTheGroupRootGetsTheRuleOrDialout) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the application as another user";
    Options o;
    o.asNobody = true;
    o.sim = {"--prompt", "Enter"};
    o.endSimWithApp = true;
    o.prepare = [](const Paths& p) { giveDevice(p, 0, 0, 0660); };
    o.script = std::string(kStart) + ";" + kGiveUp;
    Result r = run(o);
    std::string device = (work / "tty").string();  // as the user's device list names it
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(has(r.log, "belongs to the group root")) << r.log;
    EXPECT_TRUE(has(r.log, "install the updater from its package")) << r.log;
    EXPECT_TRUE(has(r.log, "sudo chgrp dialout " + device)) << r.log;
    EXPECT_TRUE(has(r.log, "sudo usermod -aG dialout $USER")) << r.log;
    EXPECT_FALSE(has(r.log, "-aG root")) << r.log;
    EXPECT_FALSE(has(r.log, "[" + std::string(kStop))) << "no progress window";
    EXPECT_EQ(readFile(r.received), "") << "the port was opened";
}

}  // namespace
