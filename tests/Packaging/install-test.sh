#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tests/Packaging/install-test.sh --on-this-system: makes a QRX-A7 package for testing with
# tools/package.sh, installs it with apt as a user would, checks what the user then has (the
# command on PATH, its manual page through man, the files), and purges it again. It changes the
# system it runs on, as root: run it in a throwaway Debian 12, a container or a chroot, where a
# clone of this repository is the current folder's. Exit status 0 when every check passed.
set -euo pipefail
umask 022

[ "${1:-}" = --on-this-system ] || {
    echo "usage: tests/Packaging/install-test.sh --on-this-system (it installs and purges a package, as root)" >&2
    exit 2
}
[ "$(id -u)" -eq 0 ] || { echo "install-test.sh: run it as root" >&2; exit 2; }

root=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/Packaging/checks.sh
source "$(dirname "$0")/checks.sh"

export DEBIAN_FRONTEND=noninteractive
cd "$root"

echo "== qrx-upd-tool, and a sample QRX-A7 1.23"
tools/package.sh --tool >/dev/null
mkdir -p "$work/images" "$work/a7"
seq -f 'main %06g' 1 500 >"$work/images/main.bin"
seq -f 'usb %06g' 1 500 >"$work/images/usb.bin"
build-package/tools/upd-tool/qrx-upd-tool make --model A7 --version 1.23 --main "$work/images/main.bin" \
    --usb "$work/images/usb.bin" "$work/a7" >/dev/null

echo "== the package"
tools/package.sh --for-testing "$work/a7" >/dev/null
deb=$(realpath build-package/packages/qrx-updater-a7_1.23-1${built_on}_amd64.deb)

echo "== apt-get install ./$(basename "$deb")"
# man-db reads the page as a user does; a minimal Debian has none.
apt-get install -y -q man-db >/dev/null
apt-get install -y -q "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt could not install it"; }
dpkg-query -W -f='${Status}' qrx-updater-a7 | grep -qx 'install ok installed' || fail "the package is not installed"

echo "== what the user has"
command -v qrx-updater >/dev/null || fail "qrx-updater is not on PATH"
version=$(qrx-updater --version) || fail "qrx-updater --version exit status $?"
[[ $version == *"update files: QRX-A7 1.23 "*" in /opt/qrx-updater"* ]] ||
    fail "qrx-updater --version does not find the installed update files: [$version]"
help=$(qrx-updater --help) || fail "qrx-updater --help exit status $?"
# Every option and exit status that --help lists, and the page's own sections, through man.
page=$(LC_ALL=C MANWIDTH=1000 man qrx-updater 2>"$work/man.err" | tr -s ' \n' '  ') || true
[ -n "$page" ] || { cat "$work/man.err"; fail "man qrx-updater shows nothing"; }
entries=$(grep -E '^  (--[a-z]+|[0-9])  ' <<<"$help" || true)
[ "$(awk '{ print $1 }' <<<"$entries" | paste -sd ' ')" = "--help --version 0 1 2 3 4" ] ||
    fail "--help lists [$(awk '{ print $1 }' <<<"$entries" | paste -sd ' ')]"
while read -r name text; do
    [[ $page == *" $name $text "* ]] || fail "man qrx-updater lacks [$name $text]"
done <<<"$entries"
for section in "SYNOPSIS qrx-updater [--help | --version]" "OPTIONS --help" "EXIT STATUS 0" \
    "sudo udevadm control --reload"; do
    [[ $page == *"$section"* ]] || fail "man qrx-updater lacks [$section]"
done
for file in /opt/qrx-updater/QXA7MAIN.UPD /opt/qrx-updater/QXA7USB.UPD /${udev_rules}/70-qrx-controllers.rules; do
    [ -f "$file" ] || fail "$file is missing"
done
grep -lx 'Exec=/opt/qrx-updater/QRXUpdateProgram' /usr/share/applications/*.desktop >/dev/null 2>&1 ||
    fail "no desktop entry starts the program"

echo "== man qrx-updater: its options and exit statuses"
LC_ALL=C MANWIDTH=80 man qrx-updater 2>/dev/null | sed -n '/^OPTIONS/,/^ACCESS/p' | sed '$d' || true

echo "== apt-get purge qrx-updater-a7"
apt-get purge -y -q qrx-updater-a7 >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt could not purge it"; }
for left in /opt/qrx-updater /usr/bin/qrx-updater /usr/share/man/man1/qrx-updater.1.gz \
    /${udev_rules}/70-qrx-controllers.rules; do
    [ ! -e "$left" ] || fail "$left is left after the purge"
done

end_checks "installed, read and purged: all checks passed"
