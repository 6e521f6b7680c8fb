#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/package.sh [--for-testing] FOLDER [cmake options...]: makes the Debian package of the QRX
# Updater for the model whose update files are in FOLDER, which must hold a set fit to ship
# (qrx-upd-tool check FOLDER). The cmake options set the controllers' USB IDs and the package's
# details, for instance
#     tools/package.sh release/a7-1.23 -DQRX_USB_VENDOR_ID=0x1234 -DQRX_USB_PRODUCT_ID_A7=0x0042 \
#         -DQRX_APP_ID=com.example.qrx.updater -DQRX_PACKAGE_MAINTAINER="Name <address>"
# The build's placeholders (test USB IDs, maintainer, application id) are refused unless
# --for-testing says the package is for testing only. Installs only what building and packing
# need, builds with debug symbols, and writes the package and its -dbgsym package to
# build-package/packages.
set -euo pipefail

testing=OFF
if [ "${1:-}" = --for-testing ]; then
    testing=ON
    shift
fi
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
    echo "usage: tools/package.sh [--for-testing] FOLDER-OF-UPDATE-FILES [cmake options...]" >&2
    exit 2
fi
folder=$(realpath "$1")
shift
cd "$(dirname "$0")/.."

tools/install-deps.sh package
tools/build.sh build-package RelWithDebInfo -DQRX_BUILD_TESTS=OFF "$@"
cmake -D QRX_UPDATE_FILES="$folder" -D QRX_PACKAGE_FOR_TESTING=$testing -P build-package/packaging/MakePackage.cmake
