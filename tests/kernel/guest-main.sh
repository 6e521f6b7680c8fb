#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs in the guest, after guest-init.sh: starts systemd-udevd with the QRX-A7's rule as the build
# makes it, makes the update files, and runs the scenarios on a private X server. The sources are
# in /mnt/src, the build in /mnt/build, and /mnt/out is written back to the host.
set -uo pipefail
export SYSTEMD_PAGER=cat PAGER=cat SYSTEMD_COLORS=0 TERM=dumb

option() {
    sed -n "s/.*\bqrx\.$1=\([^ ]*\).*/\1/p" /proc/cmdline
}
export QRX_SCENARIOS=$(option scenarios)
export QRX_BENCH=$(option bench)

# The build's USB IDs, as its CMake cache holds them.
cache_value() {
    sed -n "s/^$1:[A-Z]*=0x\(.*\)/\1/p" /mnt/build/CMakeCache.txt | tr 'A-F' 'a-f'
}
export QRX_VID=$(cache_value QRX_USB_VENDOR_ID)
export QRX_PID_A7=$(cache_value QRX_USB_PRODUCT_ID_A7)
export QRX_PID_R5=$(cache_value QRX_USB_PRODUCT_ID_R5)
if [ -z "$QRX_VID" ] || [ -z "$QRX_PID_A7" ] || [ -z "$QRX_PID_R5" ]; then
    echo "@@FAIL setup: no USB IDs in /mnt/build/CMakeCache.txt"
    exit 1
fi

# The rule a package of the QRX-A7 installs: the build's rule file, with the QRX-A7's line only.
mkdir -p /run/udev/rules.d
grep -E "^#|ATTRS\{idProduct\}==\"$QRX_PID_A7\"" /mnt/build/70-qrx-controllers.rules \
    >/run/udev/rules.d/70-qrx-controllers.rules
if ! /lib/systemd/systemd-udevd --daemon --resolve-names=never 2>/tmp/udevd.log; then
    echo "@@FAIL setup: systemd-udevd did not start: $(head -c 300 /tmp/udevd.log)"
    exit 1
fi
udevadm settle -t 30

# Sample firmware, as the demonstration makes it: every record differs, neither image fills its
# last record.
export QRX_FILES=/tmp/files
mkdir -p "$QRX_FILES/images" "$QRX_FILES/program"
seq -f 'QRX-A7 sample main firmware, line %05g' 1 1000 >"$QRX_FILES/images/main.bin"
seq -f 'QRX-A7 sample USB firmware, line %05g' 1 1000 >"$QRX_FILES/images/usb.bin"
truncate -s 7777 "$QRX_FILES/images/main.bin"
truncate -s 2590 "$QRX_FILES/images/usb.bin"
if ! /mnt/build/tools/upd-tool/qrx-upd-tool make --model A7 --version 1.23 --main "$QRX_FILES/images/main.bin" \
    --usb "$QRX_FILES/images/usb.bin" "$QRX_FILES/program" >/tmp/upd-tool.log 2>&1; then
    echo "@@FAIL setup: qrx-upd-tool: $(tail -n 3 /tmp/upd-tool.log)"
    exit 1
fi
cp /mnt/build/App/QRXUpdateProgram "$QRX_FILES/program/"

LANG=C.UTF-8 /mnt/src/tools/with-display.sh bash /mnt/src/tests/kernel/scenarios.sh
