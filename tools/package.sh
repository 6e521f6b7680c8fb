#!/usr/bin/env bash
# tools/package.sh FOLDER [cmake options...]: makes the Debian package of the QRX Updater with the
# update files in FOLDER, which must hold a set fit to ship (qrx-upd-tool check FOLDER). The cmake
# options set the controllers' USB IDs and the package's details, for instance
#     tools/package.sh firmware/a7-1.23 -DQRX_USB_VENDOR_ID=0x1234 -DQRX_USB_PRODUCT_ID_A7=0x0042
# The package is written to build-package/packages.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
    echo "usage: tools/package.sh FOLDER-OF-UPDATE-FILES [cmake options...]" >&2
    exit 2
fi
folder=$(realpath "$1")
shift
cd "$(dirname "$0")/.."

tools/install-deps.sh
tools/build.sh build-package Release -DQRX_BUILD_TESTS=OFF "$@"
build-package/tools/upd-tool/qrx-upd-tool check "$folder"
cpack --config build-package/CPackConfig.cmake -B build-package/packages -D QRX_UPDATE_FILES="$folder"
