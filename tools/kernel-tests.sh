#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/kernel-tests.sh [BUILD-DIR]: the real program against Linux's own USB, HID and udev stack.
#
# Boots Debian's own kernel under QEMU (KVM when /dev/kvm exists, software emulation otherwise).
# In the guest a real USB HID device stands for the controller: the kernel's gadget framework
# (configfs, f_hid) on the dummy host controller, enumerated by the real usbhid and hidraw drivers,
# with a real systemd-udevd applying the rule that the build makes for the QRX-A7. The controller's
# side of the transfer is qrx-gadget-controller on /dev/hidgN. The scenarios of
# tests/kernel/scenarios.sh run the real program binary under Xvfb in the guest, all in one boot.
#
# The host's /usr and /etc are shared read-only (virtio-9p), and so are the sources and the build;
# the guest has no network. The kernel package is fetched from Debian's archive into
# BUILD-DIR/kernel/cache. A boot that fails is tried once more; a failed run keeps the guest's
# console log in BUILD-DIR/kernel/run/console.log and prints its end.
#
# Environment: QRX_KERNEL_SCENARIOS="1 2 ..." runs only those scenarios; QRX_KERNEL_BENCH=0 skips
# the benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
build=$(realpath "${1:-build}")
work=$build/kernel
cache=$work/cache
run=$work/run
mkdir -p "$cache"

#==============================================================================
# Debian's kernel, as linux-image-amd64 names it today, unpacked once.
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}
kernel_package=$(kernel_package)
if [ -z "$kernel_package" ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q >/dev/null
    kernel_package=$(kernel_package)
fi
[ -n "$kernel_package" ] || { echo "kernel-tests: apt knows no linux-image-amd64 (run apt-get update)" >&2; exit 1; }
tree=$cache/$kernel_package
if [ ! -d "$tree/boot" ]; then
    rm -rf "$cache/download" "$tree"
    mkdir -p "$cache/download"
    # apt's download user cannot write to a folder of root's; the package is checked by apt all the same.
    (cd "$cache/download" && apt-get download -q "$kernel_package" 2>&1 | grep -v 'unsandboxed' || true)
    deb=$(ls "$cache/download"/*.deb 2>/dev/null | head -n 1)
    [ -n "$deb" ] || { echo "kernel-tests: could not download $kernel_package" >&2; exit 1; }
    dpkg-deb -x "$deb" "$tree.partial"
    rm -rf "$cache/download"
    mv "$tree.partial" "$tree"
fi
image=$(ls "$tree"/boot/vmlinuz-* 2>/dev/null | head -n 1 || true)
[ -n "$image" ] || { echo "kernel-tests: $kernel_package has no boot/vmlinuz-*" >&2; exit 1; }
version=${image##*/vmlinuz-}
# Debian 13's package is laid out for merged /usr; depmod and modprobe look under lib/modules.
[ -d "$tree/lib/modules" ] || [ ! -d "$tree/usr/lib/modules" ] || ln -s usr/lib "$tree/lib"
[ -d "$tree/lib/modules/$version" ] || { echo "kernel-tests: $kernel_package has no modules for $version" >&2; exit 1; }
[ -s "$tree/lib/modules/$version/modules.dep" ] || depmod -b "$tree" "$version"

# The uncompressed kernel boots with the small qboot firmware, which halves the boot under emulation.
# Debian 12's image holds it xz-compressed, Debian 13's zstd-compressed.
vmlinux=$cache/vmlinux-$version
if [ ! -s "$vmlinux" ]; then
    for format in $'\xfd7zXZ:xz' $'\x28\xb5\x2f\xfd:zstd'; do
        magic=${format%:*} unpack=${format##*:}
        offset=$(LC_ALL=C grep -abo "$magic" "$image" | head -n 1 | cut -d: -f1 || true)
        [ -n "$offset" ] || continue
        # The compressed kernel is followed by more data, which both tools report as trailing garbage.
        tail -c +$((offset + 1)) "$image" | "$unpack" -dc >"$vmlinux.partial" 2>/dev/null || true
        if [ "$(head -c 4 "$vmlinux.partial" 2>/dev/null)" = $'\x7fELF' ]; then
            mv "$vmlinux.partial" "$vmlinux"
            break
        fi
    done
    rm -f "$vmlinux.partial"
    [ -s "$vmlinux" ] || { echo "kernel-tests: found no xz or zstd kernel in $image" >&2; exit 1; }
fi

# What the guest runs of the build besides the program and its tools.
cmake --build "$build" --target qrx-gadget-controller qrx_bench_kernel_transfer

#==============================================================================
# The initramfs: static busybox, the modules in load order, and the guest's /init. Everything else
# comes from the host over 9p.
modules="virtio_pci 9pnet_virtio 9p configfs dummy_hcd libcomposite usb_f_hid usbhid hid_generic"
root=$work/initramfs
rm -rf "$root"
mkdir -p "$root"/{bb/bin,bb/modules,proc,sys,dev,run,tmp,usr,etc,var/cache/fontconfig,mnt/src,mnt/build,mnt/out}
ln -s usr/bin "$root/bin"
ln -s usr/sbin "$root/sbin"
ln -s usr/lib "$root/lib"
ln -s usr/lib64 "$root/lib64"
cp /bin/busybox "$root/bb/busybox"
for applet in $("$root/bb/busybox" --list); do ln -s ../busybox "$root/bb/bin/$applet"; done
# busybox's insmod loads only plain modules: Debian 13's .ko.xz are unpacked on the way.
n=10
for module in $modules; do
    depends=$(modprobe -d "$tree" -S "$version" --show-depends "$module") ||
        { echo "kernel-tests: modprobe finds no module $module for $version" >&2; exit 1; }
    # A module's path runs to its end or its parameters: a folder in it may have a space.
    echo "$depends" | sed -n 's/^insmod \(.*\.ko\(\.[a-z]*\)\?\)\( .*\)\?$/\1/p'
done | awk '!seen[$0]++' | while read -r ko; do
    target=$root/bb/modules/$(printf %02d $n)-$(basename "$ko")
    case $ko in
        *.ko.xz) xz -dc "$ko" >"${target%.xz}" ;;
        *.ko.zst) zstd -qdc "$ko" >"${target%.zst}" ;;
        *) cp "$ko" "$target" ;;
    esac
    n=$((n + 1))
done
count=$(ls "$root"/bb/modules/*.ko 2>/dev/null | wc -l)
[ "$count" -ge $(echo $modules | wc -w) ] ||
    { echo "kernel-tests: only $count modules for the guest ($modules)" >&2; exit 1; }
cp tests/kernel/guest-init.sh "$root/init"
chmod 755 "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

#==============================================================================
accel=tcg,thread=multi
[ -w /dev/kvm ] && accel=kvm

boot() {
    rm -rf "$run"
    mkdir -p "$run"
    local scenarios=${QRX_KERNEL_SCENARIOS:-all}
    local append="console=ttyS0 panic=-1 rdinit=/init no_timer_check quiet"
    append="$append qrx.scenarios=${scenarios// /,} qrx.bench=${QRX_KERNEL_BENCH:-1}"
    local share=security_model=none,readonly=on,multidevs=remap
    # QEMU parts an option's fields at commas: one in a folder's path is doubled.
    local source_path=${source//,/,,} build_path=${build//,/,,} run_path=${run//,/,,}
    # The host's font cache spares the guest a slow scan of every font at each start of the program.
    local fonts=()
    [ -d /var/cache/fontconfig ] && fonts=(-fsdev "local,id=fonts,path=/var/cache/fontconfig,$share"
        -device virtio-9p-pci,fsdev=fonts,mount_tag=fonts)
    qemu-system-x86_64 -accel "$accel" -m 1536 -smp 2 \
        -nodefaults -no-user-config -display none -monitor none -no-reboot -nic none \
        -serial file:"$run/console.log" \
        -bios /usr/share/qemu/qboot.rom -kernel "$vmlinux" -initrd "$work/initrd.gz" -append "$append" \
        -fsdev local,id=usr,path=/usr,"$share" -device virtio-9p-pci,fsdev=usr,mount_tag=usr \
        -fsdev local,id=etc,path=/etc,"$share" -device virtio-9p-pci,fsdev=etc,mount_tag=etc \
        "${fonts[@]}" \
        -fsdev local,id=src,path="$source_path","$share" -device virtio-9p-pci,fsdev=src,mount_tag=src \
        -fsdev local,id=build,path="$build_path","$share" -device virtio-9p-pci,fsdev=build,mount_tag=build \
        -fsdev local,id=out,path="$run_path",security_model=none,multidevs=remap \
        -device virtio-9p-pci,fsdev=out,mount_tag=out \
        </dev/null >/dev/null 2>"$work/qemu.err" &
    local qemu=$! waited=0

    # Generous limits, as emulation on a busy host is slow: the boot (about 20 s when idle) and
    # then the whole pass. A guest that hangs is ended and its console kept.
    while kill -0 "$qemu" 2>/dev/null; do
        # A host whose KVM cannot run the guest (nested virtualisation that lacks a CPU feature)
        # stops it at its first steps, and QEMU then waits for ever.
        if grep -q 'KVM internal error' "$work/qemu.err" 2>/dev/null; then
            echo "KVM cannot run the guest on this host."
            break
        fi
        if ! grep -q '^@@SCENARIOS' "$run/console.log" 2>/dev/null && [ "$waited" -ge 300 ]; then
            echo "The guest did not boot within $waited s."
            break
        fi
        if [ "$waited" -ge 1200 ]; then
            echo "The guest did not finish within $waited s."
            break
        fi
        sleep 1
        waited=$((waited + 1))
    done
    kill "$qemu" 2>/dev/null || true
    wait "$qemu" 2>/dev/null || true
}

started=$(date +%s)
booted=0
for attempt in 1 2; do
    echo "== Booting $kernel_package under QEMU ($accel), attempt $attempt"
    boot
    if grep -q '^@@SCENARIOS' "$run/console.log" 2>/dev/null; then
        booted=1
        break
    fi
    echo "The guest did not come up; the end of its console:"
    tail -n 30 "$run/console.log" 2>/dev/null || true
    cat "$work/qemu.err" >&2 || true
    # The second try emulates the CPU in software, where KVM was tried first.
    accel=tcg,thread=multi
done

# The guest's own report, scenario by scenario.
sed -n 's/^@@\(PASS\|FAIL\|INFO\|BENCH\) /\1 /p' "$run/console.log" | tr -d '\r'
elapsed=$(($(date +%s) - started))

failed=0
[ "$booted" -eq 1 ] || failed=1
grep -q '^@@DONE' "$run/console.log" || failed=1
grep -q '^@@FAIL ' "$run/console.log" && failed=1
grep -q '^@@PASS ' "$run/console.log" || failed=1

echo "== Kernel pass: ${elapsed} s, host load average $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$failed" -ne 0 ]; then
    echo "The kernel pass failed. The guest's console log: $run/console.log; its end:"
    tail -n 80 "$run/console.log" | tr -d '\r'
    exit 1
fi
echo "The kernel pass passed."
