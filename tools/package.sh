#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/package.sh [--for-testing] FOLDER [cmake options...]: makes the Debian package of the QRX
# Updater for the model whose update files are in FOLDER, which must hold a set fit to ship
# (qrx-upd-tool check FOLDER). The cmake options set the controllers' USB IDs and the package's
# details, for instance
#     tools/package.sh release/a7-1.23 -DQRX_USB_VENDOR_ID=0x1234 -DQRX_USB_PRODUCT_ID_A7=0x0042 \
#         -DQRX_APP_ID=com.example.qrx.updater -DQRX_PACKAGE_MAINTAINER="Name <address>" \
#         -DQRX_HOMEPAGE=https://example.com/updater -DQRX_DEVELOPER="QRX Audio Ltd" \
#         -DQRX_FIRMWARE_LICENSE=QRX-Firmware-License -DQRX_FIRMWARE_LICENSE_FILE=licence.txt \
#         -DQRX_FIRMWARE_COPYRIGHT="2026 QRX Audio Ltd"
# The build's placeholders (test USB IDs, maintainer, application id, homepage, developer, no
# firmware licence) are refused unless --for-testing says the package is for testing only. Installs
# only what building and packing need, builds with debug symbols, and writes the package and its
# -dbgsym package to build-package/packages.
#
# tools/package.sh --tool: builds qrx-upd-tool alone, which makes the folder of update files
# (build-package/tools/upd-tool/qrx-upd-tool), installing only what building it needs.
#
# Each run configures build-package afresh with its own options only: none given to an earlier run
# is kept (its objects are, and ccache's). The package's date, and that of __DATE__ in the program,
# is SOURCE_DATE_EPOCH, or else the time of the last commit; ccache's base folder is the source
# folder, so that a copy of the source elsewhere builds the same package from the same cache.
# ccache's time_macros sloppiness, as in tools/build.sh, is safe: with SOURCE_DATE_EPOCH set, the
# build puts __DATE__ and __TIME__ on the command line (cmake/Hardening.cmake).
set -euo pipefail

usage() {
    echo "usage: tools/package.sh [--for-testing] FOLDER-OF-UPDATE-FILES [cmake options...]" >&2
    echo "       tools/package.sh --tool" >&2
    exit 2
}

root=$(realpath "$(dirname "$0")/..")
build=$root/build-package

configure() { # cmake options
    export CCACHE_BASEDIR=$root CCACHE_SLOPPINESS=time_macros
    rm -f "$build/CMakeCache.txt"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRX_BUILD_TESTS=OFF "$@" >/dev/null
}

# The package's date, and the build's: SOURCE_DATE_EPOCH, or else the last commit's. The tool's
# build takes it too, so that the package's build finds the tool's objects as they are.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null); then
    export SOURCE_DATE_EPOCH
fi

if [ "${1:-}" = --tool ]; then
    [ $# -eq 1 ] || usage
    "$root/tools/install-deps.sh" build
    configure
    cmake --build "$build" --target qrx-upd-tool
    echo "qrx-upd-tool: $build/tools/upd-tool/qrx-upd-tool"
    exit 0
fi

testing=OFF
if [ "${1:-}" = --for-testing ]; then
    testing=ON
    shift
fi
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
    usage
fi
folder=$(realpath "$1")
shift

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "tools/package.sh: the package's date is the last commit's, and git finds none in $root:" \
        "set SOURCE_DATE_EPOCH to the release's time in seconds since 1970" >&2
    exit 1
fi

"$root/tools/install-deps.sh" package
configure "$@"
cmake --build "$build"
cmake -D QRX_UPDATE_FILES="$folder" -D QRX_PACKAGE_FOR_TESTING=$testing -P "$build/packaging/MakePackage.cmake"
