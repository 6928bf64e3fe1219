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
// The name of the driver behind a tty, from the sysfs link .../device/driver.
static std::string ttyDriver(const std::string& ttyName) {
    std::string link = "/sys/class/tty/" + ttyName + "/device/driver";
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
        std::string port = "/sys/class/tty/" + name + "/device";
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

std::vector<PortHolder> serialPortHolders(const std::string&) {
    return {};  // not yet looked for
}

std::vector<UnservedAdapter> serialAdaptersWithoutPort() {
    return {};  // not yet looked for
}

std::vector<std::string> serialDriverListing() {
    if (const char* folder = getenv("QUILLON_SERIAL_DRIVER")) return folderListing(folder);
#if defined(__APPLE__)
    return folderListing("/System/Library/Extensions/FTDIUSBSerialDriver.kext");
#elif defined(__linux__)
    std::vector<std::string> entries = folderListing("/sys/bus/usb-serial/drivers/ftdi_sio");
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
