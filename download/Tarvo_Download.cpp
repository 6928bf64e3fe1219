// Tarvo_Download: loads a firmware image into the enclosure's controller over the
// USB-serial line, reporting on standard output for the updater that runs it. The output
// lines are the updater's interface: their texts are fixed. Exit status is 0 on every path.
// Each fixed line and each failure line is flushed as it is printed, since the reader acts
// on it (the empty line after the last byte is what tells it the image went out whole);
// the progress lines, one per image byte, stay in the buffer and go out in blocks.
#include "bytePace.h"
#include "rs232.h"
#include "SerialDevices.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

static const unsigned char kWakeByte = 0x1B;
static const char kDownloadCommand[] = "download";
static const char kReadyPrompt[] = "Enter";
static const unsigned char kStartByte = '1';
static const int kBlockSize = 10240;
static const int kBlocksBeforeProgress = 2;

static timespec monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

static timespec later(timespec t, long milliseconds) {
    t.tv_sec += milliseconds / 1000;
    t.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// An absolute deadline, so a signal that interrupts the sleep cannot make the wait short.
static void sleepUntil(const timespec& deadline) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

static void pauseFor(long milliseconds) {
    sleepUntil(later(monotonicNow(), milliseconds));
}

// A closed standard descriptor would be handed to the port by open, and the report lines
// would then go down the serial line to the controller.
static void holdStandardDescriptors() {
    for (int standard = 0; standard <= 2; ++standard) {
        if (fcntl(standard, F_GETFD) == -1 && errno == EBADF) {
            int null = open("/dev/null", O_RDWR);
            if (null != -1 && null != standard) close(null);
        }
    }
}

// The listing goes to usbserial.cfg for whoever looks at it later; when the working folder
// is read-only the tool goes on with the listing it already holds.
static void writeDeviceList(const std::vector<std::string>& devices) {
    FILE* list = fopen("usbserial.cfg", "w");
    if (!list) return;
    for (const std::string& device : devices)
        fprintf(list, "%s\n", device.c_str());
    fclose(list);
}

static std::string firstWord(const std::vector<std::string>& devices) {
    std::string text;
    for (const std::string& device : devices)
        text += device + "\n";
    size_t start = text.find_first_not_of(" \t\r\n\v\f");
    if (start == std::string::npos) return {};
    size_t end = text.find_first_of(" \t\r\n\v\f", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// "the FTDI adapter FT232R USB UART (serial A10K1ZQB, USB 1-2)", as the user can match it
// with the label and the plug; several are joined with "and".
static std::string describeAdapters(const std::vector<UnservedAdapter>& adapters) {
    std::string text = adapters.size() == 1 ? "the FTDI adapter" : "the FTDI adapters";
    for (size_t i = 0; i < adapters.size(); ++i) {
        const UnservedAdapter& adapter = adapters[i];
        text += i == 0 ? " " : i + 1 == adapters.size() ? " and " : ", ";
        if (!adapter.product.empty()) text += adapter.product + " ";
        text += "(";
        if (!adapter.serial.empty()) text += "serial " + adapter.serial + ", ";
        text += "USB " + adapter.usbName + ")";
    }
    return text;
}

// "minicom (process 4242)", or "process 4242" for a program whose name could not be read.
static std::string describeHolders(const std::vector<PortHolder>& holders) {
    std::string text;
    for (size_t i = 0; i < holders.size(); ++i) {
        const PortHolder& holder = holders[i];
        if (i > 0) text += i + 1 == holders.size() ? " and " : ", ";
        if (!holder.program.empty()) text += holder.program + " (";
        text += "process " + std::to_string(holder.pid);
        if (!holder.program.empty()) text += ")";
    }
    return text;
}

static void explainOpenFailure(const std::string& device, int error,
                               const std::vector<PortHolder>& holders) {
    std::vector<UnservedAdapter> unserved;
    if (device.empty()) unserved = serialAdaptersWithoutPort();
    if (!unserved.empty()) {
        // The adapter is there but has no port: telling the user to connect the cable that
        // is connected would send them the wrong way.
        bool one = unserved.size() == 1;
        fprintf(stderr,
                "Tarvo_Download: no USB-serial device found: %s %s plugged in, but no serial "
                "driver serves %s, so %s no port; ",
                describeAdapters(unserved).c_str(), one ? "is" : "are", one ? "it" : "them",
                one ? "it has" : "they have");
        if (unserved.front().brltty) {
            fprintf(stderr,
                    "the braille service brltty has probably taken %s: if no braille display "
                    "is used, remove brltty (sudo apt remove brltty), then unplug the %s, plug "
                    "%s in again and try again\n",
                    one ? "it" : "them", one ? "adapter" : "adapters", one ? "it" : "them");
        } else {
            fprintf(stderr,
                    "the serial driver ftdi_sio is probably not loaded: load it (sudo modprobe "
                    "ftdi_sio), then unplug the %s, plug %s in again and try again\n",
                    one ? "adapter" : "adapters", one ? "it" : "them");
        }
    } else if (device.empty()) {
        fprintf(stderr, "Tarvo_Download: no USB-serial device found; connect the enclosure's "
                        "USB cable, switch the enclosure on and try again\n");
    } else if (!holders.empty()) {
        fprintf(stderr, "Tarvo_Download: %s is open in %s; close %s and try again\n",
                device.c_str(), describeHolders(holders).c_str(),
                holders.size() == 1 ? "that program" : "those programs");
    } else if (error == ENAMETOOLONG) {
        fprintf(stderr,
                "Tarvo_Download: device path %s is longer than %zu characters; give the "
                "device a shorter path (a symbolic link) and try again\n",
                device.c_str(), sizeof(RS232Settings::device) - 1);
    } else if (error == ENOTTY) {
        fprintf(stderr,
                "Tarvo_Download: %s is not a serial device; check that it is the "
                "enclosure's USB-serial adapter\n",
                device.c_str());
    } else if (error == EBUSY) {
        fprintf(stderr,
                "Tarvo_Download: %s is in use by another program; close that program (a "
                "terminal program or another updater) and try again\n",
                device.c_str());
    } else if (error == EACCES || error == EPERM) {
        std::string group;
        if (serialDeviceGroup(device, &group) > 0) {
            fprintf(stderr,
                    "Tarvo_Download: no permission to open %s; join the group %s "
                    "(sudo usermod -aG %s $USER) and log in again\n",
                    device.c_str(), group.c_str(), group.c_str());
        } else {
            // Joining root's group is no advice to give; serial ports belong to dialout.
            fprintf(stderr,
                    "Tarvo_Download: no permission to open %s, which only root may use; "
                    "give it to the group dialout and join that group\n",
                    device.c_str());
        }
    } else {
        fprintf(stderr, "Tarvo_Download: cannot open %s: %s\n", device.c_str(), strerror(error));
    }
}

// Says why a write to the port failed. An unplugged adapter or a line that went away
// fails the write with EIO; a configuration the port refused has already closed it (EBADF).
static void explainWriteFailure(const char* device, ssize_t ret, int error) {
    if (ret == 0) {
        fprintf(stderr, "Tarvo_Download: %s took no byte; check the cable and try again\n",
                device);
    } else if (error == EIO || error == ENXIO || error == ENODEV) {
        fprintf(stderr,
                "Tarvo_Download: the line to %s went away (%s); check that the adapter is "
                "plugged in and the enclosure is switched on, then try again\n",
                device, strerror(error));
    } else {
        fprintf(stderr, "Tarvo_Download: cannot write to %s: %s\n", device, strerror(error));
    }
}

// Ends the run on a line that failed: the failure line goes to the reader at once, and what
// is still queued for the port is dropped, so that closing it does not wait for output that
// can never leave (the driver of an unplugged adapter waits up to 30 s in close for its
// queue to drain, and the updater waits for the tool).
static int failOnLine(int port, const char* what, ssize_t ret) {
    printf("%s Fail, ret = %d\n", what, static_cast<int>(ret));
    fflush(stdout);
    tcflush(port, TCIOFLUSH);
    return 0;
}

// Reads the port byte by byte until "Enter" has come in one run. A byte that breaks a
// partial match is consumed by it, so "EnEnter" is not taken for the prompt. While the line
// is silent the tool sleeps in poll, for as long as it stays silent. A line that hangs up
// (an unplugged adapter: poll reports POLLHUP or POLLERR, reads give 0 or fail with EIO)
// will never bring the prompt, so the wait ends there with false.
static bool waitForReadyPrompt(int port) {
    const int length = static_cast<int>(strlen(kReadyPrompt));
    int position = 0;
    while (position < length) {
        pollfd line{port, POLLIN, 0};
        if (poll(&line, 1, -1) == -1) {
            if (errno == EINTR) continue;
            return false;
        }
        // Read even when the line reports a hang-up: bytes that came before it still count.
        unsigned char byte = 0;
        ssize_t got = read(port, &byte, 1);
        if (got == 1) {
            position =
                byte == static_cast<unsigned char>(kReadyPrompt[position]) ? position + 1 : 0;
            continue;
        }
        if (got == -1 && errno != EINTR && errno != EAGAIN) return false;
        if (line.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
        // Reported readable, yet nothing came: never seen on a live line, but it must not
        // turn the wait into a spin.
        if (got == 0) pauseFor(20);
    }
    return true;
}

int main(int argc, char** argv) {
    holdStandardDescriptors();
    // The tool ends as usual when its reader goes away, even if its parent ignored or
    // blocked these: a tool nobody reads must not go on sending the image.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGPIPE);
    sigaddset(&ending, SIGHUP);
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
#if defined(__linux__)
    // The 1 ms gap after each byte sets the pace; the default 50 us timer slack would
    // stretch every gap.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif

    if (argc < 2 || argv[1][0] == '\0') {
        printf("usage: ./Download <filename>, eg: ./Download _TarvoAllV130.txt\n");
        fflush(stdout);
        return 0;
    }

    std::vector<std::string> devices = serialDeviceListing();
    writeDeviceList(devices);
    std::string device = firstWord(devices);

    // Checked before the port is touched, so the controller is never put into download
    // mode for an image that cannot be sent.
    FILE* firmware = fopen(argv[1], "rb");
    struct stat image {};
    if (firmware && fstat(fileno(firmware), &image) == 0 && S_ISDIR(image.st_mode)) {
        // A folder opens for reading here but yields no bytes: that is no image to send.
        fclose(firmware);
        firmware = nullptr;
        errno = EISDIR;
    }
    if (!firmware) {
        fprintf(stderr, "Tarvo_Download: cannot open %s: %s\n", argv[1], strerror(errno));
        printf("Open Firmware File Fail\n");
        fflush(stdout);
        return 0;
    }

    RS232Settings settings{};
    ModemLines modemLines{};
    int verbose = 0;
    if (device.size() < sizeof settings.device) {
        memcpy(settings.device, device.c_str(), device.size() + 1);
    } else {
        // A longer path must not be cut short: the shorter name could be another device.
        memset(settings.device, 'x', sizeof settings.device);
    }
    settings.baudRate = 19200;
    settings.dataBits = 8;
    settings.parity = 'N';
    settings.stopBits = 1;
    InitialRS232Settings(&settings, &modemLines, &verbose);

    // A terminal program takes neither the lock nor the exclusive mode that rs232_open sets,
    // so the port would be shared with it: the controller's answer could go to it, and our
    // bytes would be mixed with its. Looked for before the open, so nothing is sent at all.
    std::vector<PortHolder> holders;
    if (!device.empty() && device.size() < sizeof settings.device)
        holders = serialPortHolders(device);
    errno = 0;
    fd = device.empty() || !holders.empty() ? -1 : rs232_open(&settings);
    if (fd <= 0) {
        explainOpenFailure(device, errno, holders);
        printf("Open USBSerial Device Fail\n");
        fflush(stdout);
        return 0;
    }
    rs232_init(fd, &settings, verbose);
    printf("Please wait a moment\n");
    fflush(stdout);

    ssize_t ret = write(fd, &kWakeByte, 1);
    if (ret != 1) {
        explainWriteFailure(settings.device, ret, errno);
        return failOnLine(fd, "Send ESC", ret);
    }
    pauseFor(3000);

    for (const char* c = kDownloadCommand; *c; ++c) {
        ret = write(fd, c, 1);
        if (ret != 1) {
            explainWriteFailure(settings.device, ret, errno);
            return failOnLine(fd, "Send Download Command", ret);
        }
        pauseFor(5);
    }
    pauseFor(3000);

    if (!waitForReadyPrompt(fd)) {
        fprintf(stderr,
                "Tarvo_Download: the line to %s hung up while waiting for the enclosure to "
                "answer; check that the adapter is plugged in and the enclosure is switched "
                "on, then try again\n",
                settings.device);
        // The start byte could not go out on this line; the failure is reported at once.
        return failOnLine(fd, "Enter Download mode", -1);
    }

    pauseFor(1000);
    ret = write(fd, &kStartByte, 1);
    if (ret != 1) {
        explainWriteFailure(settings.device, ret, errno);
        return failOnLine(fd, "Enter Download mode", ret);
    }
    pauseFor(1000);

    printf("Start upgrading...\n");
    printf("CAUTION ! DO NOT TURN OFF THE SYSTEM OR INTERRUPT PROGRAM.\n");
    fflush(stdout);
    long long bytesSent = 0;
    long long blocksDone = 0;
    // The next byte is read and its progress line printed before the gap is waited out,
    // so that time counts towards the gap instead of adding to it.
    bytePaceBegin();
    for (int c = getc(firmware); c != EOF; c = getc(firmware)) {
        ++bytesSent;
        if (bytesSent % kBlockSize == 0) ++blocksDone;
        if (blocksDone > kBlocksBeforeProgress)
            printf("Transfer %lld Bytes  %lld%%\r", bytesSent, blocksDone - kBlocksBeforeProgress);
        bytePaceWait();
        unsigned char byte = static_cast<unsigned char>(c);
        ret = write(fd, &byte, 1);
        if (ret != 1) {
            explainWriteFailure(settings.device, ret, errno);
            return failOnLine(fd, "Download Firmware", ret);
        }
        bytePaceSent();
    }
    // getc gives EOF for a read error too; the image was then not sent whole, and that must
    // never end in the success line.
    if (ferror(firmware)) {
        fprintf(stderr, "Tarvo_Download: cannot read %s: %s\n", argv[1], strerror(errno));
        return failOnLine(fd, "Download Firmware", -1);
    }
    // The last byte gets its gap too before the line is let go.
    bytePaceWait();

    rs232_close(fd);
    fclose(firmware);
    printf("\n");
    fflush(stdout);
    pauseFor(3000);
    pauseFor(10000);
    printf("Upgraded Firmware Successfully\n");
    fflush(stdout);
    return 0;
}
