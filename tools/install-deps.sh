#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/install-deps.sh [GROUP...]: installs the Debian packages (Debian 12 or 13) that a group of
# tasks needs:
#   build     building the program and qrx-upd-tool
#   package   that, and making the Debian package (tools/package.sh)
#   tests     that, and the test suite on openbox, the kernel pass and the demonstration
#   desktops  that, and the desktops pass on GNOME Shell and KWin
#   all       that, and the fuzzers (the default)
# Runs as root (or through sudo); does nothing when everything is there already.
set -euo pipefail

build=(
    cmake ninja-build g++ pkg-config ccache
    juce-modules-source libfreetype-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxrender-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev libfontconfig-dev
    # HID: libudev for the program; the sleep and shutdown inhibitor through logind: sd-bus
    libudev-dev libsystemd-dev
    # Debian's hardening flags (dpkg-buildflags)
    dpkg-dev
    # the accessibility bridge's constants of AT-SPI2 (a header only; nothing of it is linked)
    libatspi2.0-dev
)
package=(
    # dpkg-buildpackage, which asks for build-essential, with debhelper; debhelper brings file,
    # binutils and dwz for the -dbgsym package; help2man writes the manual page
    build-essential debhelper help2man
)
tests=(
    # the virtual controllers in the tests
    umockdev libumockdev-dev
    # in the tests, a private bus with logind mocked, and setpriv to run the program as a second user
    dbus-daemon python3-dbusmock util-linux
    # tests: GoogleTest, an X server with a window manager and a settings daemon, gdb for the stacks
    # of a child that hangs
    googletest libgtest-dev xvfb xauth openbox xsettingsd gdb
    # fonts for the panel's texts: Latin and Cyrillic (Liberation Sans stands in for "Arial"),
    # Chinese and Korean (WenQuanYi Micro Hei), Japanese (IPAGothic)
    fonts-dejavu-core fonts-liberation fonts-wqy-microhei fonts-ipafont-gothic
    # the demonstration's walk-through clicks in the window; the keys tests press keys through XTEST,
    # and close the window by its EWMH name with wmctrl; tools/with-desktop.sh reads the root
    # window's properties (xprop) and finds its processes (pgrep)
    xdotool libxtst-dev wmctrl x11-utils procps
    # the package's test: Debian's validators, hardening-check (devscripts), readelf and file
    lintian desktop-file-utils appstream devscripts binutils file
    # the tests on the real kernel (tools/kernel-tests.sh): QEMU, the guest's busybox and its
    # initramfs, udevd, and what unpacks Debian's kernel package (its image xz or zstd, its
    # modules plain or .ko.xz) and lists its modules
    qemu-system-x86 busybox-static udev cpio kmod xz-utils zstd
    # the history test's file system whose fsync hangs until the test lets it go (FUSE)
    fuse3 libfuse3-dev
    # the accessibility tests: the accessibility bus's launcher and registry, and a client (pyatspi)
    at-spi2-core python3-pyatspi
    # the screen reader's tests (tests/support/orca-session.sh): Orca, speaking through
    # speech-dispatcher and espeak-ng into ALSA's file plugin, in a PID namespace of its own
    # (unshare, util-linux); pyatspi is the idle benchmark's accessibility client too
    orca speech-dispatcher speech-dispatcher-espeak-ng espeak-ng
)
desktops=(
    # the desktops pass (tools/desktops-pass.sh, tools/with-desktop.sh, tools/desktop-input.py):
    # GNOME Shell with the settings daemon that publishes the window scale (gsd-xsettings), KWin on
    # X11 and on Wayland with Plasma's window decoration and its global shortcuts service,
    # Xwayland, and what talks to the desktops over D-Bus (gdbus, Python)
    gnome-shell gnome-settings-daemon kwin-x11 kwin-wayland kwin-style-breeze libkf5globalaccel-bin
    xwayland libglib2.0-bin python3-dbus
)
all=(
    # the fuzzers: clang with libFuzzer and its sanitizers (tools/fuzz.sh)
    clang libclang-rt-dev
)

[ $# -gt 0 ] || set -- all
packages=()
for group in "$@"; do
    case $group in
        build) packages+=("${build[@]}") ;;
        package) packages+=("${build[@]}" "${package[@]}") ;;
        tests) packages+=("${build[@]}" "${package[@]}" "${tests[@]}") ;;
        desktops) packages+=("${build[@]}" "${package[@]}" "${tests[@]}" "${desktops[@]}") ;;
        all) packages+=("${build[@]}" "${package[@]}" "${tests[@]}" "${desktops[@]}" "${all[@]}") ;;
        *)
            echo "usage: tools/install-deps.sh [build|package|tests|desktops|all]..." >&2
            exit 2
            ;;
    esac
done

missing=()
for name in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$name")
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
