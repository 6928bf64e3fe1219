#!/bin/sh
# Starts Quillon Updater from the bundle installed beside this launcher, so that the installed
# tree works wherever its prefix lies. The application finds its resources from its own
# executable.
here=$(dirname "$(readlink -f "$0")")
exec "$here/../lib/quillon-updater/Quillon Updater.app/Contents/MacOS/Quillon Updater" "$@"
