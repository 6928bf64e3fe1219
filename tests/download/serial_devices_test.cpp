// Device and driver discovery through the environment overrides.
#include "SerialDevices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <fcntl.h>
#include <grp.h>
#include <string>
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
