// Tarvo_Download: loads a firmware image into the enclosure's controller over the
// USB-serial line, reporting on standard output for the updater that runs it. The output
// lines are the updater's interface: their texts are fixed. Why a run failed goes to standard
// error, for people; how it ended is also its exit status (see Ending), for the updater and
// for scripts that run several tools side by side.
// Each fixed line and each failure line is flushed as it is printed, since the reader acts
// on it (the empty line after the last byte is what tells it the image went out whole);
// the progress lines, one per image byte, stay in the buffer and go out in blocks.
#include "bytePace.h"
#include "monotonicClock.h"
#include "PlatformDigest.h"
#include "rs232.h"
#include "SerialDevices.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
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

// How a run ends. Each ending has an exit status of its own, and only main turns the one a run
// ended with into it: 0 never stands for anything but the success line.
enum class Ending {
    upgraded,     // "Upgraded Firmware Successfully": every byte sent, the closing wait over
    usage,        // the usage line: no firmware file named
    firmwareFile, // "Open Firmware File Fail": missing, unreadable, or not matching its sum
    serialDevice, // "Open USBSerial Device Fail": no device, or it cannot be opened or is held
    handshake,    // "Send ESC Fail", "Send Download Command Fail", "Enter Download mode Fail"
    transfer,     // "Download Firmware Fail": the line failed while the image went out
};

static int exitStatus(Ending ending) {
    switch (ending) {
    case Ending::upgraded:
        return 0;
    case Ending::usage:
        return 2;
    case Ending::firmwareFile:
        return 3;
    case Ending::serialDevice:
        return 4;
    case Ending::handshake:
        return 5;
    case Ending::transfer:
        return 6;
    }
    return 1; // not reached: every ending is listed above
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

// Writes all of `text` to `file`; 0, or the errno of the write that failed.
static int writeAll(int file, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t wrote = write(file, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return wrote < 0 ? errno : EIO;
        done += static_cast<size_t>(wrote);
    }
    return 0;
}

// The listing goes to usbserial.cfg for whoever looks at it later. Tools may run side by side
// from one folder, each on its own port: each writes its listing aside under a name of its
// own and renames that over usbserial.cfg, so a reader finds one tool's whole listing, never
// a half-written one, and each tool goes on with the listing it holds instead of reading the
// file back. A folder the tool may not write in (a system-wide install) is no failure: the
// tool goes on with its listing all the same. Anything else that goes wrong is said on
// standard error, and the run goes on too.
static void writeDeviceList(const std::vector<std::string>& devices) {
    static const char kListName[] = "usbserial.cfg";
    char aside[] = "usbserial.cfg.XXXXXX";
    int file = mkostemp(aside, O_CLOEXEC);
    if (file == -1) {
        if (errno != EACCES && errno != EPERM && errno != EROFS)
            fprintf(stderr, "Tarvo_Download: cannot write %s: %s\n", kListName, strerror(errno));
        return;
    }
    std::string text;
    for (const std::string& device : devices)
        text += device + "\n";
    // mkostemp makes the file for its owner alone; the listing is for anyone, as a file
    // created the usual way would be.
    mode_t mask = umask(0);
    umask(mask);
    int error = fchmod(file, 0666 & ~mask) == 0 ? 0 : errno;
    if (!error) error = writeAll(file, text);
    // On disk before it takes the name, so that a power cut cannot leave an empty list there.
    if (!error && fsync(file) != 0) error = errno;
    if (close(file) != 0 && !error) error = errno;
    if (!error && rename(aside, kListName) != 0) error = errno;
    if (error) {
        unlink(aside);
        fprintf(stderr, "Tarvo_Download: cannot write %s: %s\n", kListName, strerror(error));
    }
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
// with the label and the plug; several are joined with "and". What sysfs does not tell is
// left out, never made up.
static std::string describeAdapters(const std::vector<UnservedAdapter>& adapters) {
    std::string text = adapters.size() == 1 ? "the FTDI adapter" : "the FTDI adapters";
    for (size_t i = 0; i < adapters.size(); ++i) {
        const UnservedAdapter& adapter = adapters[i];
        text += i == 0 ? " " : i + 1 == adapters.size() ? " and " : ", ";
        if (!adapter.product.empty())
            text += adapter.product + " ";
        else if (i > 0)
            text += "an unnamed one ";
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
static Ending failOnLine(int port, Ending ending, const char* what, ssize_t ret) {
    printf("%s Fail, ret = %d\n", what, static_cast<int>(ret));
    fflush(stdout);
    tcflush(port, TCIOFLUSH);
    return ending;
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

// An image this large would take days at one byte per millisecond; no firmware is near it. The
// bound keeps a path such as /dev/zero from filling the memory before anything is checked.
static const size_t kMaxImageBytes = 256u << 20;

// Reads the whole file at `path` into `image`. Returns 0, or the errno value that says why it
// could not be read (EISDIR for a folder, EFBIG beyond kMaxImageBytes).
static int readImage(const char* path, std::vector<unsigned char>* image) {
    int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file == -1) return errno;
    struct stat info {};
    int error = fstat(file, &info) == 0 ? 0 : errno;
    // A folder opens for reading here but yields no bytes: that is no image to send.
    if (!error && S_ISDIR(info.st_mode)) error = EISDIR;
    if (!error && S_ISREG(info.st_mode)) {
        if (static_cast<unsigned long long>(info.st_size) > kMaxImageBytes)
            error = EFBIG;
        else
            image->reserve(static_cast<size_t>(info.st_size));
    }
    unsigned char buffer[65536];
    while (!error) {
        ssize_t got = read(file, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno != EINTR) error = errno;
            continue;
        }
        if (image->size() + static_cast<size_t>(got) > kMaxImageBytes) {
            error = EFBIG;
            break;
        }
        image->insert(image->end(), buffer, buffer + got);
    }
    close(file);
    return error;
}

// Checks the image read from `path` against the sum file beside it (sumFileFor), as
// `sha256sum -c` would. Without a sum file there is nothing to check against, and the image
// passes. A sum file that is there but cannot be read, is not a sum line, or records another
// file fails the check as a mismatch does: each is said on standard error.
static bool imageMatchesItsSum(const std::string& path, const std::vector<unsigned char>& image) {
    std::string sumPath = sumFileFor(path);
    struct stat info {};
    if (lstat(sumPath.c_str(), &info) == -1 && errno == ENOENT) return true;
    std::string recorded, name;
    int error = readSumFile(sumPath, &recorded, &name);
    if (error == EINVAL) {
        fprintf(stderr,
                "Tarvo_Download: %s is not a SHA-256 sum as sha256sum writes it (64 hex digits, "
                "two spaces, the image's name); the image cannot be checked, so it is not "
                "sent: reinstall the updater\n",
                sumPath.c_str());
        return false;
    }
    if (error) {
        fprintf(stderr,
                "Tarvo_Download: cannot read %s, the image's recorded SHA-256: %s; the image "
                "cannot be checked, so it is not sent\n",
                sumPath.c_str(), strerror(error));
        return false;
    }
    if (!sumNamesImage(name, path)) {
        fprintf(stderr,
                "Tarvo_Download: %s records the SHA-256 of %s, not of %s; the image cannot be "
                "checked, so it is not sent\n",
                sumPath.c_str(), name.c_str(), path.c_str());
        return false;
    }
    std::string actual = sha256Hex(image.data(), image.size());
    if (actual != recorded) {
        fprintf(stderr,
                "Tarvo_Download: %s does not match its recorded SHA-256 in %s: expected %s, "
                "read %s; the image is damaged and is not sent: reinstall the updater\n",
                path.c_str(), sumPath.c_str(), recorded.c_str(),
                actual.empty() ? "nothing (the digest failed)" : actual.c_str());
        return false;
    }
    return true;
}

// One run, from the argument check to the success line; what it printed last is how it ended.
static Ending download(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '\0') {
        printf("usage: ./Download <filename>, eg: ./Download _TarvoAllV130.txt\n");
        fflush(stdout);
        return Ending::usage;
    }

    std::vector<std::string> devices = serialDeviceListing();
    writeDeviceList(devices);
    std::string device = firstWord(devices);

    // Read whole and checked before the port is touched, so the controller is never put into
    // download mode for an image that cannot be sent; and what goes out is exactly what was
    // checked, whatever happens to the file meanwhile.
    std::vector<unsigned char> image;
    int readError = readImage(argv[1], &image);
    if (readError == EFBIG) {
        fprintf(stderr,
                "Tarvo_Download: %s is larger than %zu MiB, more than any firmware image; "
                "check that it is the image to send\n",
                argv[1], kMaxImageBytes >> 20);
    } else if (readError) {
        fprintf(stderr, "Tarvo_Download: cannot open %s: %s\n", argv[1], strerror(readError));
    }
    if (readError) {
        printf("Open Firmware File Fail\n");
        fflush(stdout);
        return Ending::firmwareFile;
    }
    if (!imageMatchesItsSum(argv[1], image)) {
        printf("Open Firmware File Fail\n");
        fflush(stdout);
        return Ending::firmwareFile;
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
        return Ending::serialDevice;
    }
    rs232_init(fd, &settings, verbose);
    printf("Please wait a moment\n");
    fflush(stdout);

    ssize_t ret = write(fd, &kWakeByte, 1);
    if (ret != 1) {
        explainWriteFailure(settings.device, ret, errno);
        return failOnLine(fd, Ending::handshake, "Send ESC", ret);
    }
    pauseFor(3000);

    for (const char* c = kDownloadCommand; *c; ++c) {
        ret = write(fd, c, 1);
        if (ret != 1) {
            explainWriteFailure(settings.device, ret, errno);
            return failOnLine(fd, Ending::handshake, "Send Download Command", ret);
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
        return failOnLine(fd, Ending::handshake, "Enter Download mode", -1);
    }

    pauseFor(1000);
    ret = write(fd, &kStartByte, 1);
    if (ret != 1) {
        explainWriteFailure(settings.device, ret, errno);
        return failOnLine(fd, Ending::handshake, "Enter Download mode", ret);
    }
    pauseFor(1000);

    printf("Start upgrading...\n");
    printf("CAUTION ! DO NOT TURN OFF THE SYSTEM OR INTERRUPT PROGRAM.\n");
    fflush(stdout);
    long long bytesSent = 0;
    long long blocksDone = 0;
    // A byte's progress line is printed once its write has returned, so no line ever counts
    // a byte that did not go out; it is printed within the gap that follows, so that time
    // counts towards the gap instead of adding to it.
    bytePaceBegin(&kSystemClock);
    for (unsigned char byte : image) {
        bytePaceWait();
        ret = write(fd, &byte, 1);
        if (ret != 1) {
            explainWriteFailure(settings.device, ret, errno);
            return failOnLine(fd, Ending::transfer, "Download Firmware", ret);
        }
        bytePaceSent();
        ++bytesSent;
        if (bytesSent % kBlockSize == 0) ++blocksDone;
        if (blocksDone > kBlocksBeforeProgress)
            printf("Transfer %lld Bytes  %lld%%\r", bytesSent, blocksDone - kBlocksBeforeProgress);
    }
    // The last byte gets its gap too before the line is let go.
    bytePaceWait();

    rs232_close(fd);
    printf("\n");
    fflush(stdout);
    pauseFor(3000);
    pauseFor(10000);
    printf("Upgraded Firmware Successfully\n");
    fflush(stdout);
    return Ending::upgraded;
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
    return exitStatus(download(argc, argv));
}
