# The Debian package: CPack's DEB generator over the installation that packaging/ lists.
# `make package` (or `cpack --preset package`) writes
# <build>/package/quillon-updater_<version>_<arch>.deb; the version ends in ~demo when the
# bundle carries the demo image (QUILLON_FIRMWARE_IMAGE not set).
# The runtime dependencies are read off the binaries by dpkg-shlibdeps; the few the binaries do
# not show are named here.

# A package built without a real firmware image carries the generated demo image, which
# must never reach a real enclosure: its version says so, in the file name, in apt and in
# dpkg -l (and "~" sorts it before the real release of the same number).
if(QUILLON_FIRMWARE_IMAGE)
  set(QUILLON_PACKAGE_VERSION ${PROJECT_VERSION})
else()
  set(QUILLON_PACKAGE_VERSION ${PROJECT_VERSION}~demo)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon-updater)
set(CPACK_PACKAGE_VERSION ${QUILLON_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quillon Updater developers")
set(CPACK_PACKAGE_CONTACT "Quillon Updater developers <updater@quillon.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for an external disk enclosure")
set(CPACK_PACKAGE_DESCRIPTION
"Quillon Updater sends new firmware to an external disk enclosure whose
controller is reached through an FTDI USB-to-serial adapter. A small desktop
application explains the update and shows its progress; a command-line
download tool in its bundle streams the firmware over the serial line.

The package includes a udev rule that lets the user at the seat open FTDI
adapters and keeps modem managers off them, and a polkit action for starting
the download tool with administrator rights.")
if(NOT QUILLON_FIRMWARE_IMAGE)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "

This build carries a generated demonstration image, not firmware, for trying
the updater against a simulated enclosure. Do not use it on a real enclosure.")
endif()
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillon.example/updater")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugins (X11, Wayland) at run time, so no binary names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Only the privileged launch needs pkexec; the update itself runs with the user's rights.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pkexec")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/postinst;${PROJECT_SOURCE_DIR}/packaging/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
