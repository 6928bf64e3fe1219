// Where the USB-serial adapter and its driver are found, without a shell, and whether this
// user may use the adapter. Both listings honour an override from the environment, for tests
// and unusual set-ups: QUILLON_SERIAL_DEVICES is a glob of device paths,
// QUILLON_SERIAL_DRIVER the folder whose listing shows the driver. The caller looks at the
// first line; an empty list means none.
#pragma once

#include <string>
#include <vector>

// Device paths in listing order: the override's matches, else on Linux the /dev/ttyUSB*
// nodes served by ftdi_sio, on macOS /dev/cu.usbserial*. Empty when nothing matches.
std::vector<std::string> serialDeviceListing();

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
