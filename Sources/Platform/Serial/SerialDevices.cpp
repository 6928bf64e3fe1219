// Serial-device discovery for the updater and the download tool.
#include "SerialDevices.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <glob.h>
#include <grp.h>
#include <limits.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/statfs.h>
#endif

std::vector<std::string> globPaths(const std::string& pattern) {
    std::vector<std::string> paths;
    glob_t matches{};
    if (glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
        for (size_t i = 0; i < matches.gl_pathc; ++i)
            paths.emplace_back(matches.gl_pathv[i]);
    }
    globfree(&matches);
    return paths;
}

std::vector<std::string> folderListing(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

#if defined(__linux__)
// `path`, a path below /sys or a file that shows brltty installed, under QUILLON_SYSFS_ROOT
// when that is set.
static std::string systemPath(const std::string& path) {
    const char* root = getenv("QUILLON_SYSFS_ROOT");
    return root ? root + path : path;
}

// The name of the driver behind a tty, from the sysfs link .../device/driver.
static std::string ttyDriver(const std::string& ttyName) {
    std::string link = systemPath("/sys/class/tty/" + ttyName + "/device/driver");
    char target[PATH_MAX];
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return {};
    std::string_view path(target, static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Whether the kernel has ftdi_sio available without it being loaded yet: built in, or a
// module that udev will load when an adapter is plugged in.
static bool ftdiModuleInstalled() {
    utsname system{};
    if (uname(&system) != 0) return false;
    std::string base = std::string("/lib/modules/") + system.release + "/";
    for (const char* index : {"modules.builtin", "modules.dep"}) {
        std::ifstream in(base + index);
        std::string line;
        while (std::getline(in, line)) {
            std::string_view entry(line);
            entry = entry.substr(0, entry.find(':'));
            size_t slash = entry.rfind('/');
            std::string_view file =
                slash == std::string_view::npos ? entry : entry.substr(slash + 1);
            if (file.substr(0, file.find('.')) == "ftdi_sio") return true;
        }
    }
    return false;
}
#endif

bool naturalLess(const std::string& a, const std::string& b) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t si = i, sj = j;
            while (si < a.size() && a[si] == '0') ++si;
            while (sj < b.size() && b[sj] == '0') ++sj;
            size_t ei = si, ej = sj;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            // Without leading zeros, the longer run is the larger number.
            if (ei - si != ej - sj) return ei - si < ej - sj;
            int order = a.compare(si, ei - si, b, sj, ej - sj);
            if (order != 0) return order < 0;
            // Equal values: fewer leading zeros first, so the order stays total.
            if (si - i != sj - j) return si - i < sj - j;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

std::string exactGlob(const std::string& path) {
    std::string escaped;
    for (char c : path) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

static std::vector<std::string> naturalOrder(std::vector<std::string> paths) {
    std::stable_sort(paths.begin(), paths.end(), naturalLess);
    return paths;
}

std::vector<std::string> serialDeviceListing() {
    if (const char* pattern = getenv("QUILLON_SERIAL_DEVICES"))
        return naturalOrder(globPaths(pattern));
#if defined(__APPLE__)
    return naturalOrder(globPaths("/dev/cu.usbserial*"));
#elif defined(__linux__)
    std::vector<std::string> devices;
    for (const std::string& path : globPaths("/dev/ttyUSB*")) {
        if (ttyDriver(path.substr(path.rfind('/') + 1)) == "ftdi_sio") devices.push_back(path);
    }
    return naturalOrder(devices);
#else
    return {};
#endif
}

#if defined(__linux__)
// One line of a sysfs attribute file, without its line end; empty when it cannot be read.
static std::string sysfsText(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}
#endif

std::vector<SerialAdapter> serialAdapterListing() {
    std::vector<SerialAdapter> adapters;
    for (const std::string& path : serialDeviceListing()) {
        SerialAdapter adapter{path, {}, {}};
#if defined(__linux__)
        // /sys/class/tty/ttyUSBn/device is the port; its parent the USB interface, and the
        // interface's parent the USB device, which carries the product and serial number.
        char real[PATH_MAX];
        std::string name = path.substr(path.rfind('/') + 1);
        std::string port = systemPath("/sys/class/tty/" + name + "/device");
        if (realpath(port.c_str(), real)) {
            std::string usb = std::string(real) + "/../..";
            adapter.product = sysfsText(usb + "/product");
            adapter.serial = sysfsText(usb + "/serial");
        }
#endif
        adapters.push_back(adapter);
    }
    return adapters;
}

#if defined(__linux__)
// The process id a /proc entry stands for; 0 for the entries that are not processes.
static long processId(std::string_view name) {
    if (name.empty() || name.size() > 9) return 0;
    long pid = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// The program name the kernel keeps for a process (at most 15 characters); empty when the
// process has gone.
static std::string processName(long pid) {
    return sysfsText("/proc/" + std::to_string(pid) + "/comm");
}

// Whether the process has a descriptor open on the character device `device`. Each
// descriptor's link is followed by the kernel to the open file itself, so the path it was
// opened by does not matter. AT_STATX_DONT_SYNC: a descriptor on a network or FUSE file
// system must not make the look wait on a server that does not answer.
static bool holdsDevice(long pid, const struct statx& device, bool devptsNumbers) {
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    int descriptors = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptors == -1) return false; // gone, or not ours to look into
    DIR* listing = fdopendir(descriptors);
    if (!listing) {
        close(descriptors);
        return false;
    }
    bool holds = false;
    while (dirent* entry = readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        struct statx file {};
        if (statx(descriptors, entry->d_name, AT_STATX_DONT_SYNC, STATX_TYPE, &file) != 0)
            continue;
        if (!S_ISCHR(file.stx_mode) || file.stx_rdev_major != device.stx_rdev_major ||
            file.stx_rdev_minor != device.stx_rdev_minor)
            continue;
        // Each devpts instance (a container's, say) numbers its terminals from 0: there the
        // same numbers on another instance are another terminal.
        if (devptsNumbers && (file.stx_dev_major != device.stx_dev_major ||
                              file.stx_dev_minor != device.stx_dev_minor))
            continue;
        holds = true;
        break;
    }
    closedir(listing);
    return holds;
}
#endif

std::vector<PortHolder> serialPortHolders(const std::string& path) {
    std::vector<PortHolder> holders;
#if defined(__linux__)
    struct statx device {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE, &device) != 0 || !S_ISCHR(device.stx_mode))
        return holders;
    struct statfs system {};
    bool devptsNumbers = statfs(path.c_str(), &system) == 0 && system.f_type == DEVPTS_SUPER_MAGIC;
    DIR* processes = opendir("/proc");
    if (!processes) return holders;
    const long self = getpid();
    while (dirent* entry = readdir(processes)) {
        long pid = processId(entry->d_name);
        if (pid == 0 || pid == self || !holdsDevice(pid, device, devptsNumbers)) continue;
        holders.push_back({pid, processName(pid)});
    }
    closedir(processes);
    std::sort(holders.begin(), holders.end(),
              [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
#else
    (void)path;
#endif
    return holders;
}

#if defined(__linux__)
// Whether `path` is a file with something in it: an empty file, or a link to /dev/null, is
// how a rule is masked.
static bool nonEmptyFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// Whether the braille service brltty is installed or running. Its udev rules start it for
// the USB ids of generic serial chips, the FT232R's among them, and it then takes the
// interface from the serial driver.
static bool brlttyPresent() {
    for (const char* folder : {"/usr/bin", "/usr/sbin", "/bin", "/sbin"}) {
        if (nonEmptyFile(systemPath(std::string(folder) + "/brltty"))) return true;
    }
    for (const char* rules : {"/usr/lib/udev/rules.d", "/lib/udev/rules.d", "/etc/udev/rules.d"}) {
        std::string folder = systemPath(rules);
        for (const std::string& name : folderListing(folder)) {
            if (name.find("brltty") != std::string::npos && nonEmptyFile(folder + "/" + name))
                return true;
        }
    }
    DIR* processes = opendir("/proc");
    if (!processes) return false;
    bool running = false;
    while (dirent* entry = readdir(processes)) {
        long pid = processId(entry->d_name);
        if (pid != 0 && processName(pid) == "brltty") {
            running = true;
            break;
        }
    }
    closedir(processes);
    return running;
}

// Whether one of the USB device's interfaces has a tty: the serial driver that serves an
// interface adds its ports (ttyUSBn) below it, and they go when the driver lets go.
static bool hasSerialPort(const std::string& device, const std::string& name) {
    for (const std::string& interface : folderListing(device)) {
        if (interface.compare(0, name.size() + 1, name + ":") != 0) continue;
        for (const std::string& child : folderListing(device + "/" + interface)) {
            if (child.compare(0, 3, "tty") == 0) return true;
        }
    }
    return false;
}
#endif

std::vector<UnservedAdapter> serialAdaptersWithoutPort() {
    std::vector<UnservedAdapter> adapters;
#if defined(__linux__)
    std::string devices = systemPath("/sys/bus/usb/devices");
    for (const std::string& name : folderListing(devices)) {
        // Interfaces are listed beside the devices, as 1-2:1.0.
        if (name.find(':') != std::string::npos) continue;
        std::string device = devices + "/" + name;
        if (sysfsText(device + "/idVendor") != "0403" || hasSerialPort(device, name)) continue;
        adapters.push_back(
            {sysfsText(device + "/product"), sysfsText(device + "/serial"), name, false});
    }
    std::stable_sort(adapters.begin(), adapters.end(),
                     [](const UnservedAdapter& a, const UnservedAdapter& b) {
                         return naturalLess(a.usbName, b.usbName);
                     });
    if (!adapters.empty()) {
        bool brltty = brlttyPresent();
        for (UnservedAdapter& adapter : adapters)
            adapter.brltty = brltty;
    }
#endif
    return adapters;
}

std::vector<std::string> serialDriverListing() {
    if (const char* folder = getenv("QUILLON_SERIAL_DRIVER")) return folderListing(folder);
#if defined(__APPLE__)
    return folderListing("/System/Library/Extensions/FTDIUSBSerialDriver.kext");
#elif defined(__linux__)
    std::vector<std::string> entries =
        folderListing(systemPath("/sys/bus/usb-serial/drivers/ftdi_sio"));
    if (entries.empty() && ftdiModuleInstalled()) entries.emplace_back("ftdi_sio");
    return entries;
#else
    return {};
#endif
}

long serialDeviceGroup(const std::string& path, std::string* name) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return -1;
    if (name) {
        const struct group* owner = getgrgid(info.st_gid);
        *name = owner ? owner->gr_name : std::to_string(info.st_gid);
    }
    return static_cast<long>(info.st_gid);
}

int serialDeviceAccess(const std::string& path, std::string* group) {
    if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0) return 0;
    if (errno != EACCES && errno != EPERM) return 0;
    if (serialDeviceGroup(path, group) < 0) return 0;
    return EACCES;
}
