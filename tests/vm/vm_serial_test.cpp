// The serial layer and device discovery against the kernel's real FTDI driver. Runs inside
// the test guest only, where the host wires an emulated FTDI adapter to nothing:
//   QUILLON_VM_PORT      that adapter's tty, free for settings and modem lines
//   QUILLON_VM_ADAPTERS  every FTDI tty with its USB serial number (path=serial), numbers
//                        compared by value (ttyUSB2 before ttyUSB10), separated by spaces
//   QUILLON_VM_PRODUCT   the USB product name of every FTDI adapter
//   QUILLON_VM_UNSERVED  the FTDI adapter that has no port (usb-name=serial)
//   QUILLON_VM_OTHER     a USB-serial tty that another driver serves
#include "SerialDevices.h"
#include "rs232.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

std::string env(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

bool isOpen(int descriptor) {
    return fcntl(descriptor, F_GETFD) != -1;
}

std::string baseName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// "a=b" split at its first "=".
std::pair<std::string, std::string> pairOf(const std::string& word) {
    size_t at = word.find('=');
    return {word.substr(0, at), at == std::string::npos ? "" : word.substr(at + 1)};
}

TEST(Discovery, FindsTheFtdiTtysAndLeavesOthersAlone) {
    std::vector<std::string> ftdi, serials;
    std::istringstream words(env("QUILLON_VM_ADAPTERS"));
    for (std::string word; words >> word;) {
        ftdi.push_back(pairOf(word).first);
        serials.push_back(pairOf(word).second);
    }
    std::string other = env("QUILLON_VM_OTHER");
    ASSERT_FALSE(ftdi.empty());
    ASSERT_FALSE(other.empty());
    ASSERT_EQ(access(other.c_str(), F_OK), 0) << "the other driver's tty exists";

    EXPECT_EQ(serialDeviceListing(), ftdi);
    std::vector<SerialAdapter> adapters = serialAdapterListing();
    ASSERT_EQ(adapters.size(), ftdi.size());
    for (size_t i = 0; i < ftdi.size(); ++i) {
        EXPECT_EQ(adapters[i].path, ftdi[i]);
        EXPECT_EQ(adapters[i].product, env("QUILLON_VM_PRODUCT")) << ftdi[i];
        EXPECT_EQ(adapters[i].serial, serials[i]) << ftdi[i];
    }

    std::vector<std::string> driver = serialDriverListing();
    for (const std::string& tty : ftdi)
        EXPECT_NE(std::find(driver.begin(), driver.end(), baseName(tty)), driver.end()) << tty;
    EXPECT_EQ(std::find(driver.begin(), driver.end(), baseName(other)), driver.end());
}

// An FTDI adapter that ftdi_sio has let go of, as brltty makes it do: plugged in, no port.
TEST(Discovery, NamesTheFtdiAdapterThatHasNoPort) {
    auto [usbName, serial] = pairOf(env("QUILLON_VM_UNSERVED"));
    std::vector<UnservedAdapter> unserved = serialAdaptersWithoutPort();
    ASSERT_EQ(unserved.size(), 1u);
    EXPECT_EQ(unserved[0].usbName, usbName);
    EXPECT_EQ(unserved[0].serial, serial);
    EXPECT_EQ(unserved[0].product, env("QUILLON_VM_PRODUCT"));
    EXPECT_FALSE(unserved[0].brltty) << "the guest has no brltty";
}

class RealPort : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string device = env("QUILLON_VM_PORT");
        ASSERT_FALSE(device.empty());
        ASSERT_LT(device.size(), sizeof settings.device);
        strcpy(settings.device, device.c_str());
        settings.baudRate = 19200;
        settings.dataBits = 8;
        settings.parity = 'N';
        settings.stopBits = 1;
        int verbose = 0;
        InitialRS232Settings(&settings, &modemLines, &verbose);
        open();
    }
    void TearDown() override {
        if (port > 0 && isOpen(port)) close(port);
    }
    void open() {
        port = rs232_open(&settings);
        ASSERT_GT(port, 0) << strerror(errno);
        fd = port;
    }
    int port = -1;
    RS232Settings settings{};
    ModemLines modemLines{};
};

const tcflag_t kLineBits = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CREAD | CLOCAL;

TEST_F(RealPort, TheToolsSettingsReachTheDriver) {
    EXPECT_EQ(rs232_init(port, &settings, 0), 1);
    ASSERT_TRUE(isOpen(port));
    termios applied{};
    ASSERT_EQ(tcgetattr(port, &applied), 0);
    EXPECT_EQ(applied.c_iflag, tcflag_t(IGNPAR));
    EXPECT_EQ(applied.c_oflag, 0u);
    EXPECT_EQ(applied.c_lflag, 0u);
    EXPECT_EQ(applied.c_cflag & kLineBits, tcflag_t(CS8 | CREAD | CLOCAL));
    EXPECT_EQ(cfgetispeed(&applied), speed_t(B19200));
    EXPECT_EQ(cfgetospeed(&applied), speed_t(B19200));
    EXPECT_EQ(applied.c_cc[VMIN], 0);
    EXPECT_EQ(applied.c_cc[VTIME], 0);

    // Nothing is waiting on the line: the read comes back empty at once.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    rs232_read(port, buffer, 2, 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_TRUE(isOpen(port));
}

// What a pseudo-terminal refuses: parity, fewer than 8 data bits, and flow control, each
// read back from the driver as it was asked for.
TEST_F(RealPort, SettingsAPtyRefusesAreKept) {
    struct Case {
        int baud, bits;
        char parity;
        int stop, xonXoff, rtsCts;
        speed_t speed;
        tcflag_t cflag;
    } cases[] = {
        {19200, 7, 'E', 1, 0, 0, B19200, CS7 | PARENB},
        {19200, 7, 'o', 2, 0, 0, B19200, CS7 | PARENB | PARODD | CSTOPB},
        {9600, 8, 'e', 2, 1, 0, B9600, CS8 | PARENB | CSTOPB},
        {115200, 8, 'O', 1, 0, 1, B115200, CS8 | PARENB | PARODD | CRTSCTS},
        {38400, 8, 'N', 1, 1, 1, B38400, CS8 | CRTSCTS},
        {230400, 8, 'n', 1, 0, 0, B230400, CS8},
        // The chip has no 5-bit mode, but the driver keeps CS5 for readers that use it
        // as a mode switch.
        {19200, 5, 'N', 1, 0, 0, B19200, CS5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << " " << c.bits << c.parity << c.stop
                                        << " xon " << c.xonXoff << " rts " << c.rtsCts);
        if (!isOpen(port)) open();
        settings.baudRate = c.baud;
        settings.dataBits = c.bits;
        settings.parity = c.parity;
        settings.stopBits = c.stop;
        settings.xonXoff = c.xonXoff;
        settings.rtsCts = c.rtsCts;
        EXPECT_EQ(rs232_init(port, &settings, 0), 1);
        ASSERT_TRUE(isOpen(port));
        termios applied{};
        ASSERT_EQ(tcgetattr(port, &applied), 0);
        EXPECT_EQ(applied.c_cflag & kLineBits, c.cflag | CREAD | CLOCAL);
        EXPECT_EQ(applied.c_iflag, IGNPAR | (c.xonXoff ? tcflag_t(IXON | IXOFF) : 0u));
        EXPECT_EQ(cfgetispeed(&applied), c.speed);
        EXPECT_EQ(cfgetospeed(&applied), c.speed);
    }
}

TEST_F(RealPort, ModemLinesAreDrivenAndReadBack) {
    // QEMU's adapter without a host line behind it reports CTS and DSR up.
    struct Case {
        int dtr, rts;
        const char* echo;
    } cases[] = {
        {1, 0, "+dtr -rts +cts +dsr \n"},
        {0, 1, "-dtr +rts +cts +dsr \n"},
        {1, 1, "+dtr +rts +cts +dsr \n"},
        {0, 0, "-dtr -rts +cts +dsr \n"},
    };
    rs232_init(port, &settings, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.echo);
        ModemLines lines{c.dtr, c.rts};
        testing::internal::CaptureStdout();
        EXPECT_EQ(rs232_mdlns(port, &lines, 1), 1);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.echo);
        ASSERT_TRUE(isOpen(port)) << "the real driver has modem lines";
        int word = 0;
        ASSERT_EQ(ioctl(port, TIOCMGET, &word), 0);
        EXPECT_EQ(word & (TIOCM_DTR | TIOCM_RTS),
                  (c.dtr ? TIOCM_DTR : 0) | (c.rts ? TIOCM_RTS : 0));
    }
}

// The chip has no 6-bit mode. The layer must not leave the port open at another size than
// it was asked for: either the size holds, or the port is closed and the caller's next
// write fails, as for any setting the layer refuses.
TEST_F(RealPort, ASizeTheChipCannotTakeIsNeverTakenForSet) {
    settings.dataBits = 7;
    rs232_init(port, &settings, 0);
    ASSERT_TRUE(isOpen(port));
    settings.dataBits = 6;
    EXPECT_EQ(rs232_init(port, &settings, 0), 1);
    if (isOpen(port)) {
        termios applied{};
        ASSERT_EQ(tcgetattr(port, &applied), 0);
        EXPECT_EQ(applied.c_cflag & CSIZE, tcflag_t(CS6)) << "the line runs at another size";
    } else {
        EXPECT_EQ(write(port, "x", 1), -1);
    }
}

} // namespace
