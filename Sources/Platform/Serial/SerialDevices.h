// Where the USB-serial adapter and its driver are found, without a shell, whether this user
// may use the adapter, and what stands in the way when it cannot be used: another program
// holding the port, or an adapter that no serial driver serves. The listings honour
// overrides from the environment, for tests and unusual set-ups: QUILLON_SERIAL_DEVICES is
// a glob of device paths, QUILLON_SERIAL_DRIVER the folder whose listing shows the driver,
// and QUILLON_SYSFS_ROOT a folder that stands for / wherever /sys is read (and the files
// that show brltty installed), so that a test can hand the layer a prepared tree of USB
// devices. Their values are used as paths only, never through a shell. The caller looks at
// the first line; an empty list means none.
#pragma once

#include <string>
#include <vector>

// Device paths in natural order (ttyUSB2 before ttyUSB10): the override's matches, else on
// Linux the /dev/ttyUSB* nodes served by ftdi_sio, on macOS /dev/cu.usbserial*. Empty when
// nothing matches.
std::vector<std::string> serialDeviceListing();

// One adapter as the system knows it: its device path and, where sysfs tells them, the USB
// product name and serial number (empty when unknown, as for a device given by the override).
struct SerialAdapter {
    std::string path;
    std::string product;
    std::string serial;
};

// The adapters of serialDeviceListing, in the same order, with what sysfs knows of each.
std::vector<SerialAdapter> serialAdapterListing();

// Whether `a` sorts before `b` in natural order: runs of digits compare by their value, so
// "ttyUSB2" comes before "ttyUSB10"; everything else byte-wise.
bool naturalLess(const std::string& a, const std::string& b);

// `path` as a glob that matches exactly that path: the glob's special characters are escaped,
// so a device chosen by the user can be handed on through QUILLON_SERIAL_DEVICES.
std::string exactGlob(const std::string& path);

// Another process that has a device open: its process id and its program's name.
struct PortHolder {
    long pid;
    std::string program;
};

// The other processes that have the character device at `path` open, found through /proc
// as fuser does (this process left out), in the order of their process ids: an open file
// counts when it is the same device, whatever path it was opened by (a symbolic link, or
// /dev/pts/N for a pseudo-terminal). Processes this user may not look into are not guessed
// at: they are left out. Empty when none is found, when `path` is no character device, and
// when /proc cannot be read.
std::vector<PortHolder> serialPortHolders(const std::string& path);

// An FTDI USB device (vendor 0403) that is plugged in but whose serial interface no serial
// driver serves, so it has no port: its USB product and serial number (empty when unknown),
// its sysfs name, and the likely cause.
struct UnservedAdapter {
    std::string product;
    std::string serial;
    std::string usbName;  // the sysfs name of the USB device, for example 1-2
    bool brltty;          // the braille service brltty is installed or running: it claims
                          // generic serial chips; otherwise the ftdi_sio module is not loaded
};

// The FTDI USB devices that are plugged in but have no serial port (no interface of theirs
// has a tty), in natural order of their sysfs names. Empty when there are none or sysfs
// cannot be read. brltty counts as installed when its program or its udev rules are there
// (below QUILLON_SYSFS_ROOT when set), and as running when a process of that name is seen
// in this system's /proc.
std::vector<UnservedAdapter> serialAdaptersWithoutPort();

// The driver folder's entries, sorted by name: the override folder, else on Linux
// /sys/bus/usb-serial/drivers/ftdi_sio (or, when the module is installed but not loaded,
// the one line "ftdi_sio"), on macOS the driver's kext folder. Empty when there is no driver.
std::vector<std::string> serialDriverListing();

// The paths a glob matches, in glob(3)'s order; empty when none match or the glob fails.
std::vector<std::string> globPaths(const std::string& pattern);

// The names in a folder (no "." or ".."), sorted byte-wise; empty when it cannot be read.
std::vector<std::string> folderListing(const std::string& folder);

// The group that owns the device at `path`: its number, with its name in `name` when given
// (the number as text when the group has no name). -1 when the path cannot be examined.
long serialDeviceGroup(const std::string& path, std::string* name);

// Whether this process may read and write the device at `path`, judged without opening it
// (opening a serial port raises its modem lines, which the device on the other side may
// take as a signal). The kernel's own check is used, so access lists (a desktop's seat
// rules) count as well as owner, group and mode. Returns 0 when it may, and also when the
// path cannot be examined at all (the opener then reports its own failure); EACCES when it
// may not, with the name of the group that owns the device in `group` (its number when the
// group has no name).
int serialDeviceAccess(const std::string& path, std::string* group);
