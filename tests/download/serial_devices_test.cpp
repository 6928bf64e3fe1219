// Device and driver discovery through the environment overrides, prepared sysfs trees, and
// other processes that hold a pseudo-terminal.
#include "SerialDevices.h"
#include "../common/TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class Listing : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/serialdev.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        for (const char* name : {"ttyB", "ttyA10", "ttyA2", "other"})
            touch(name);
        mkdir((dir + "/sub").c_str(), 0755);
    }
    void TearDown() override {
        unsetenv("QUILLON_SERIAL_DEVICES");
        unsetenv("QUILLON_SERIAL_DRIVER");
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    void touch(const std::string& name) {
        int file = open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(file, 0);
        close(file);
    }
    std::string dir;
};

// Natural order: a second adapter (ttyUSB10) never comes before the first (ttyUSB2).
TEST_F(Listing, DevicesComeFromTheGlobInNaturalOrder) {
    setenv("QUILLON_SERIAL_DEVICES", (dir + "/tty*").c_str(), 1);
    EXPECT_EQ(serialDeviceListing(),
              (std::vector<std::string>{dir + "/ttyA2", dir + "/ttyA10", dir + "/ttyB"}));
    std::vector<SerialAdapter> adapters = serialAdapterListing();
    ASSERT_EQ(adapters.size(), 3u);
    EXPECT_EQ(adapters[1].path, dir + "/ttyA10");
    EXPECT_EQ(adapters[1].product, "") << "a device given by the override has no USB facts";
    // No shell: a name with spaces or $ is only a name.
    setenv("QUILLON_SERIAL_DEVICES", (dir + "/$(touch x) *").c_str(), 1);
    EXPECT_TRUE(serialDeviceListing().empty());
    setenv("QUILLON_SERIAL_DEVICES", (dir + "/ttyB").c_str(), 1);
    EXPECT_EQ(serialDeviceListing(), (std::vector<std::string>{dir + "/ttyB"}));
    setenv("QUILLON_SERIAL_DEVICES", (dir + "/none*").c_str(), 1);
    EXPECT_TRUE(serialDeviceListing().empty());
}

TEST(NaturalOrder, NumbersCompareByValue) {
    struct Case {
        const char *a, *b;
        bool less;
    };
    const Case cases[] = {
        {"ttyUSB2", "ttyUSB10", true},   {"ttyUSB10", "ttyUSB2", false},
        {"ttyUSB2", "ttyUSB2", false},   {"ttyUSB", "ttyUSB0", true},
        {"ttyUSB02", "ttyUSB2", false},  {"ttyUSB2", "ttyUSB02", true},
        {"a9b", "a10a", true},           {"ttyUSB9", "ttyUSBa", true},
        {"/dev/ttyUSB1", "/dev/ttyUSB1x", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(naturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// A path handed on as a glob matches that path alone, whatever characters it holds.
TEST_F(Listing, AnExactGlobMatchesOnlyItsPath) {
    for (const char* name : {"tty[A]*", "tty?", "tty\\x"}) {
        std::string path = dir + "/" + name;
        { std::ofstream touch(path); }
        setenv("QUILLON_SERIAL_DEVICES", exactGlob(path).c_str(), 1);
        EXPECT_EQ(serialDeviceListing(), std::vector<std::string>{path}) << name;
    }
}

TEST_F(Listing, DriverFolderIsListedByName) {
    setenv("QUILLON_SERIAL_DRIVER", dir.c_str(), 1);
    EXPECT_EQ(serialDriverListing(),
              (std::vector<std::string>{"other", "sub", "ttyA10", "ttyA2", "ttyB"}));
    setenv("QUILLON_SERIAL_DRIVER", (dir + "/missing").c_str(), 1);
    EXPECT_TRUE(serialDriverListing().empty());
    setenv("QUILLON_SERIAL_DRIVER", (dir + "/sub").c_str(), 1);
    EXPECT_TRUE(serialDriverListing().empty()) << "an empty folder shows no driver";
}

// A child process that holds `path` open under the program name `name` until it is
// released. It inherits every descriptor this process has open when it starts.
class Holder {
  public:
    Holder(const char* name, const std::string& path) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            prctl(PR_SET_NAME, name);
            char opened = open(path.c_str(), O_RDWR | O_NOCTTY) >= 0 ? '1' : '0';
            if (write(ready[1], &opened, 1) == 1) pause();
            _exit(0);
        }
        close(ready[1]);
        char opened = '0';
        if (pid <= 0 || read(ready[0], &opened, 1) != 1) opened = '0';
        close(ready[0]);
        holding = opened == '1';
    }
    ~Holder() { release(); }
    // Ends the child: its descriptors are closed when this returns.
    void release() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    pid_t pid = -1;
    bool holding = false;
};

// "name pid" for each holder, in the order given.
std::vector<std::string> named(const std::vector<PortHolder>& holders) {
    std::vector<std::string> names;
    for (const PortHolder& holder : holders)
        names.push_back(holder.program + " " + std::to_string(holder.pid));
    return names;
}

std::string named(const char* program, pid_t pid) {
    return std::string(program) + " " + std::to_string(pid);
}

// A pseudo-terminal whose master this process holds, as the enclosure simulator does.
struct Pty {
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slave = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
    int master = -1;
    std::string slave;
};

TEST_F(Listing, PortHoldersAreTheOtherProcessesWithTheDeviceOpen) {
    Pty line, other;
    ASSERT_FALSE(line.slave.empty());
    ASSERT_FALSE(other.slave.empty());
    std::string link = dir + "/encl";
    ASSERT_EQ(symlink(line.slave.c_str(), link.c_str()), 0);
    writeFile(dir + "/image", "abc");

    // Each child holds a master too, inherited from here: the other side of a line is not
    // a holder of it.
    Holder minicom("minicom", link);
    Holder elsewhere("other line", other.slave);
    Holder reader("image reader", dir + "/image");
    ASSERT_TRUE(minicom.holding && elsewhere.holding && reader.holding);
    int own = open(line.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(own, 0);

    // The same device whatever path names it; this process left out.
    for (const std::string& path : {link, line.slave}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(named(serialPortHolders(path)),
                  std::vector<std::string>{named("minicom", minicom.pid)});
    }
    EXPECT_EQ(named(serialPortHolders(other.slave)),
              std::vector<std::string>{named("other line", elsewhere.pid)});
    // A second holder, started after this process opened the line, inherits that opening.
    Holder second("second", "/dev/null");
    EXPECT_EQ(named(serialPortHolders(link)),
              (std::vector<std::string>{named("minicom", minicom.pid), named("second",
                                                                             second.pid)}));
    EXPECT_TRUE(serialPortHolders(dir + "/image").empty()) << "not a device";
    EXPECT_TRUE(serialPortHolders(dir + "/missing").empty());

    close(own);
    minicom.release();
    second.release();
    EXPECT_TRUE(serialPortHolders(link).empty()) << "let go of";
    EXPECT_EQ(serialPortHolders(other.slave).size(), 1u);
}

// Whether a brltty really runs on this machine: then every tree shows it running.
bool brlttyRunsHere() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string comm = readFile(entry.path() / "comm");
        if (comm == "brltty\n") return true;
    }
    return false;
}

// A prepared tree of USB devices as sysfs shows them, handed to the layer through
// QUILLON_SYSFS_ROOT.
class SysfsTree : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/sysfs.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        setenv("QUILLON_SYSFS_ROOT", root.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("QUILLON_SYSFS_ROOT");
        unsetenv("QUILLON_SERIAL_DEVICES");
        std::filesystem::remove_all(root);
    }
    // A USB device `name` whose interfaces are given by their ports: "" for an interface
    // without one, else its tty's name. Listed in bus/usb/devices through links, as the
    // kernel does; each tty in class/tty.
    void usbDevice(const std::string& name, const std::string& vendor, const char* product,
                   const char* serial, const std::vector<std::string>& ports) {
        namespace fs = std::filesystem;
        std::string device = root + "/sys/devices/pci0000:00/usb1/" + name;
        writeFile(device + "/idVendor", vendor + "\n");
        if (product) writeFile(device + "/product", std::string(product) + "\n");
        if (serial) writeFile(device + "/serial", std::string(serial) + "\n");
        fs::create_directories(root + "/sys/bus/usb/devices");
        fs::create_directory_symlink("../../../devices/pci0000:00/usb1/" + name,
                                     root + "/sys/bus/usb/devices/" + name);
        for (size_t i = 0; i < ports.size(); ++i) {
            std::string interface = name + ":1." + std::to_string(i);
            fs::create_directories(device + "/" + interface);
            if (ports[i].empty()) continue;
            fs::create_directories(device + "/" + interface + "/" + ports[i] + "/tty");
            fs::create_directories(root + "/sys/class/tty/" + ports[i]);
            fs::create_directory_symlink("../../../devices/pci0000:00/usb1/" + name + "/" +
                                             interface + "/" + ports[i],
                                         root + "/sys/class/tty/" + ports[i] + "/device");
        }
    }
    std::string root;
};

TEST_F(SysfsTree, AdaptersWithoutPortAreTheFtdiDevicesNoSerialDriverServes) {
    usbDevice("usb1", "1d6b", "xHCI Host Controller", "0000:00:14.0", {""});
    usbDevice("1-10", "0403", "FT232R USB UART", "A10K1ZQB", {""});
    usbDevice("1-9", "0403", nullptr, nullptr, {""});
    usbDevice("1-2.4", "0403", "FT230X Basic UART", "DK0AB1CD", {""});
    usbDevice("1-3", "0403", "FT232R USB UART", "SERVED", {"ttyUSB0"});
    usbDevice("1-4", "0403", "Dual RS232-HS", "DUAL", {"", "ttyUSB1"}); // one port in use
    usbDevice("1-5", "1a86", "USB Serial", nullptr, {""}); // another maker's chip

    std::vector<UnservedAdapter> adapters = serialAdaptersWithoutPort();
    ASSERT_EQ(adapters.size(), 3u);
    // Natural order: 1-9 before 1-10.
    EXPECT_EQ(adapters[0].usbName, "1-2.4");
    EXPECT_EQ(adapters[0].product, "FT230X Basic UART");
    EXPECT_EQ(adapters[0].serial, "DK0AB1CD");
    EXPECT_EQ(adapters[1].usbName, "1-9");
    EXPECT_EQ(adapters[1].product + adapters[1].serial, "") << "unknown, not made up";
    EXPECT_EQ(adapters[2].usbName, "1-10");
    EXPECT_EQ(adapters[2].product, "FT232R USB UART");
    EXPECT_EQ(adapters[2].serial, "A10K1ZQB");

    setenv("QUILLON_SYSFS_ROOT", (root + "/missing").c_str(), 1);
    EXPECT_TRUE(serialAdaptersWithoutPort().empty()) << "no sysfs to read";
}

TEST_F(SysfsTree, BrlttyIsNamedWhenInstalledOrRunning) {
    usbDevice("1-1", "0403", "FT232R USB UART", "A10K1ZQB", {""});
    const bool runsHere = brlttyRunsHere();
    struct Case {
        const char* name;
        const char* file;    // made below the root, with something in it unless `masked`
        bool masked;         // an empty file: how a rule is switched off
        bool brltty;
    } const cases[] = {
        {"nothing of it", nullptr, false, false},
        {"a rule switched off", "etc/udev/rules.d/85-brltty.rules", true, false},
        {"its program", "usr/bin/brltty", false, true},
        {"its udev rules", "lib/udev/rules.d/85-brltty.rules", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root + "/usr");
        std::filesystem::remove_all(root + "/lib");
        std::filesystem::remove_all(root + "/etc");
        if (c.file) writeFile(root + "/" + c.file, c.masked ? "" : "x");
        std::vector<UnservedAdapter> adapters = serialAdaptersWithoutPort();
        ASSERT_EQ(adapters.size(), 1u);
        EXPECT_EQ(adapters[0].brltty, c.brltty || runsHere);
    }
    // Running, though its files are not where this tree looks.
    std::filesystem::remove_all(root + "/lib");
    Holder running("brltty", "/dev/null");
    ASSERT_TRUE(running.holding);
    std::vector<UnservedAdapter> adapters = serialAdaptersWithoutPort();
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_TRUE(adapters[0].brltty);
}

// Each adapter of the listing with the USB product and serial number of the device its
// tty belongs to.
TEST_F(SysfsTree, AdaptersAreListedWithWhatTheirUsbDeviceTells) {
    usbDevice("1-5", "0403", "FT232R USB UART", "ENCL2", {"ttyUSB2"});
    usbDevice("1-6", "0403", "FT230X Basic UART", "ENCL10", {"ttyUSB10"});
    std::string dev = root + "/dev";
    writeFile(dev + "/ttyUSB10", "");
    writeFile(dev + "/ttyUSB2", "");
    writeFile(dev + "/ttyUSB7", "");  // no sysfs entry: nothing known of it
    setenv("QUILLON_SERIAL_DEVICES", (dev + "/ttyUSB*").c_str(), 1);
    std::vector<SerialAdapter> adapters = serialAdapterListing();
    ASSERT_EQ(adapters.size(), 3u);
    const SerialAdapter expected[] = {{dev + "/ttyUSB2", "FT232R USB UART", "ENCL2"},
                                      {dev + "/ttyUSB7", "", ""},
                                      {dev + "/ttyUSB10", "FT230X Basic UART", "ENCL10"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(adapters[i].path, expected[i].path);
        EXPECT_EQ(adapters[i].product, expected[i].product);
        EXPECT_EQ(adapters[i].serial, expected[i].serial);
    }
    EXPECT_TRUE(serialAdaptersWithoutPort().empty()) << "both have their port";
}

} // namespace

// The access check as an unprivileged user sees it: judged by the kernel from owner, group
// and mode, without opening the device. The check runs in a child that has become nobody.
TEST_F(Listing, AccessIsJudgedForThisUserWithoutOpening) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    chmod(dir.c_str(), 0755);
    struct Case {
        const char* name;
        mode_t mode;
        gid_t group;
        int expected;
        const char* owner;  // the group named when access falls short
    } const cases[] = {
        {"group only", 0660, 20, EACCES, "dialout"},
        {"read only for others", 0664, 20, EACCES, "dialout"},
        {"open to all", 0666, 20, 0, ""},
        {"group without a name", 0600, 54321, EACCES, "54321"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/ttyA2";
        ASSERT_EQ(chown(path.c_str(), 0, c.group), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            std::string group;
            int result = serialDeviceAccess(path, &group);
            std::string text = std::to_string(result) + " " + group;
            _exit(write(report[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 3);
        }
        close(report[1]);
        char text[64] = {};
        ssize_t got = read(report[0], text, sizeof text - 1);
        close(report[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_GT(got, 0);
        EXPECT_EQ(std::string(text), std::to_string(c.expected) + " " + c.owner);
    }
    std::string group = "untouched";
    EXPECT_EQ(serialDeviceAccess(dir + "/no-such-device", &group), 0)
        << "left to the opener to report";
    EXPECT_EQ(group, "untouched");
}
