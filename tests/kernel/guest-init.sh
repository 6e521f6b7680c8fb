#!/bb/busybox sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The guest's /init (tools/kernel-tests.sh builds it into the initramfs). As PID 1 it mounts what
# the tests need, loads the USB, gadget and HID modules, takes the host's /usr and /etc, the sources,
# the build and the output folder over 9p, runs the scenarios and powers off. Each line that starts
# with @@ is read by the runner on the host.
export PATH=/bb/bin
BB=/bb/busybox
$BB mount -t proc proc /proc
$BB mount -t sysfs sysfs /sys
$BB mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /dev/shm
chmod 1777 /tmp /dev/shm

finish() {
    echo "@@DONE"
    sync
    poweroff -f
}

# Full speed, as a real controller of this kind is, and two buses for the scenario with two
# controllers.
for module in /bb/modules/*.ko; do
    case $module in
        *-dummy_hcd.ko) insmod "$module" is_high_speed=0 num=2 ;;
        *) insmod "$module" ;;
    esac || echo "@@INFO insmod $module failed"
done

share() {
    mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,"$3" "$1" "$2"
}
if ! share usr /usr ro,cache=loose || ! share etc /etc ro,cache=loose || ! share src /mnt/src ro \
    || ! share build /mnt/build ro || ! share out /mnt/out rw; then
    echo "@@FAIL boot: the host's folders could not be mounted"
    finish
fi
share fonts /var/cache/fontconfig ro,cache=loose || echo "@@INFO no font cache from the host"
mount -t configfs none /sys/kernel/config

echo "@@SCENARIOS kernel $(uname -r), uptime $(cut -d' ' -f1 /proc/uptime) s"
# From here on the host's own programs: bash, systemd-udevd, Xvfb, the build.
PATH=/usr/sbin:/usr/bin:/bb/bin HOME=/tmp/root /usr/bin/bash /mnt/src/tests/kernel/guest-main.sh 2>&1
finish
