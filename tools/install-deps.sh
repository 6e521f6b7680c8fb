#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing the program need.
# Runs as root (or through sudo); does nothing when everything is there already.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config ccache
    juce-modules-source libfreetype-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxrender-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev libfontconfig-dev
    # HID: libudev for the program; umockdev for the virtual controllers in the tests
    libudev-dev umockdev libumockdev-dev
    # the sleep and shutdown inhibitor through logind: sd-bus for the program; in the tests, a
    # private bus with logind mocked, and setpriv to run the program as a second user
    libsystemd-dev dbus-daemon python3-dbusmock util-linux
    # tests: GoogleTest, an X server with a window manager, gdb for the stacks of a child that hangs
    googletest libgtest-dev xvfb xauth openbox gdb
    # fonts for the panel's texts: Latin and Cyrillic (Liberation Sans stands in for "Arial"),
    # Chinese and Korean (WenQuanYi Micro Hei), Japanese (IPAGothic)
    fonts-dejavu-core fonts-liberation fonts-wqy-microhei fonts-ipafont-gothic
    # the demonstration's walk-through clicks in the window; the Debian package's dependencies
    xdotool dpkg-dev
    # the fuzzers: clang with libFuzzer and its sanitizers (tools/fuzz.sh)
    clang libclang-rt-14-dev
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$package")
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
