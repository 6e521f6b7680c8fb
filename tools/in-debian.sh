#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/in-debian.sh SUITE [GROUP] -- COMMAND...: runs COMMAND as root in a minimal Debian SUITE
# (bookworm for Debian 12, trixie for Debian 13), in a copy of this source tree without its build
# folders, at /srv/qrx-updater. The system has the packages of tools/install-deps.sh GROUP (default:
# tests) installed. Runs as root on a Debian host: debootstrap, mount and chroot.
#
# The cache folder, QRX_CI_CACHE (default /var/cache/qrx-updater-ci), outside any clone, keeps:
#   SUITE-base.tgz             debootstrap's minimal system, with git, made once;
#   SUITE-GROUP-HASH.tgz       that with the group's packages, made again when install-deps.sh changes;
#   ccache-SUITE/              the compiler cache of the builds in that system.
# Every run unpacks a new system from the cache and removes it afterwards. While it runs, the host
# and the chroot share abstract sockets (X displays): run no other X server tests at the same time.
set -euo pipefail

usage() {
    echo "usage: tools/in-debian.sh bookworm|trixie [build|package|tests|desktops|all] -- COMMAND..." >&2
    exit 2
}
[ $# -ge 3 ] || usage
suite=$1
shift
case $suite in bookworm | trixie) ;; *) usage ;; esac
group=tests
if [ "$1" != -- ]; then
    group=$1
    shift
fi
[ "${1:-}" = -- ] || usage
shift
[ $# -gt 0 ] || usage
[ "$(id -u)" -eq 0 ] || { echo "tools/in-debian.sh: run it as root" >&2; exit 2; }

source=$(realpath "$(dirname "$0")/..")
cache=${QRX_CI_CACHE:-/var/cache/qrx-updater-ci}
mkdir -p "$cache/ccache-$suite"
base=$cache/$suite-base.tgz
key=$(sha256sum "$source/tools/install-deps.sh" | cut -c1-12)
prepared=$cache/$suite-$group-$key.tgz

root=$(mktemp -d "${TMPDIR:-/tmp}/qrx-$suite.XXXXXX")
unmount_all() {
    # Deepest first; a busy mount is detached so that the folder can still go.
    awk -v root="$root/" 'index($2, root) == 1 { print $2 }' /proc/mounts | sort -r | while read -r m; do
        umount "$m" 2>/dev/null || umount -l "$m"
    done
}
cleanup() {
    unmount_all
    if awk -v root="$root/" 'index($2, root) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
        echo "tools/in-debian.sh: $root is still mounted; left in place" >&2
    else
        rm -rf "$root"
    fi
}
trap cleanup EXIT

mount_system() {
    for m in proc sys dev dev/pts; do
        mkdir -p "$root/$m"
        mount --bind "/$m" "$root/$m"
    done
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
}

in_root() { # command...: the system's own environment, not the host's
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        CCACHE_DIR=/var/cache/ccache ${CI:+CI=$CI} "$@"
}

if [ ! -s "$prepared" ]; then
    if [ ! -s "$base" ]; then
        command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap >/dev/null
        mirror=$(grep -hE '^URIs:' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1 | awk '{ print $2 }')
        echo "== debootstrap $suite (kept in $base)"
        debootstrap --variant=minbase --include=git,ca-certificates "$suite" "$root" "${mirror:-http://deb.debian.org/debian}" \
            >"$cache/debootstrap-$suite.log" 2>&1 ||
            { echo "debootstrap failed; its log: $cache/debootstrap-$suite.log" >&2; exit 1; }
        # The security archive too, as a real system has it.
        rm -f "$root/etc/apt/sources.list"
        cat >"$root/etc/apt/sources.list.d/debian.sources" <<SOURCES
Types: deb
URIs: ${mirror:-http://deb.debian.org/debian}
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
        tar -C "$root" -cf - . | gzip -1 >"$base.partial"
        mv "$base.partial" "$base"
    else
        tar -C "$root" -xzf "$base"
    fi
    echo "== the packages of install-deps.sh $group, in $suite (kept in $prepared)"
    mount_system
    mkdir -p "$root/srv/qrx-updater/tools"
    cp "$source/tools/install-deps.sh" "$root/srv/qrx-updater/tools/"
    in_root /srv/qrx-updater/tools/install-deps.sh "$group" >"$cache/install-$suite.log" 2>&1 ||
        { echo "installing the packages failed; the log: $cache/install-$suite.log" >&2; tail -n 20 "$cache/install-$suite.log" >&2; exit 1; }
    in_root apt-get clean
    unmount_all
    rm -rf "$root/srv/qrx-updater"
    rm -f "$cache/$suite-$group-"*.tgz
    tar -C "$root" -cf - . | gzip -1 >"$prepared.partial"
    mv "$prepared.partial" "$prepared"
else
    tar -C "$root" -xzf "$prepared"
fi
chmod 755 "$root"

# The source tree as it is, uncommitted changes and all, with its history for the package's date.
mkdir -p "$root/srv/qrx-updater" "$root/var/cache/ccache"
tar -C "$source" --exclude='./build*' -cf - . | tar -C "$root/srv/qrx-updater" -xf -
mount_system
mount --bind "$cache/ccache-$suite" "$root/var/cache/ccache"

# The archive moves on (security updates replace the kernel package): the lists are read anew.
in_root apt-get update -q >/dev/null ||
    { echo "tools/in-debian.sh: apt-get update failed in Debian $suite" >&2; exit 1; }

echo "== $*, in Debian $suite"
started=$(date +%s)
status=0
in_root bash -c 'cd /srv/qrx-updater && exec "$@"' bash "$@" </dev/null || status=$?
echo "== exit $status after $(($(date +%s) - started)) s in Debian $suite"
exit $status
