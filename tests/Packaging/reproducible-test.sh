#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# reproducible-test.sh SOURCE: makes the QRX-A7's package with tools/package.sh, as a maker does,
# in two copies of SOURCE (its files as git sees them) in folders of different names and depths,
# the second with a space in its path, as a user's folders may have: the packages, and their
# -dbgsym packages, must be the same bytes, with no path of either copy in them. In the first copy,
# qrx-upd-tool comes first, alone (tools/package.sh --tool), and makes the release folder; then a
# package with -DQRX_PACKAGE_RELEASE=2 -DQRX_FIRMWARE_FREE=ON, and one without, which must not keep
# those options from the run before.
set -euo pipefail
umask 022 # the sample files are the builder's alone: a release folder that others can write is refused

source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/Packaging/checks.sh
source "$(dirname "$0")/checks.sh"

run() { # log name, command...: the command's output goes to the log, shown if it fails
    local log=$work/$1.log
    shift
    "$@" >"$log" 2>&1 || { cat "$log"; return 1; }
}

copy_source() { # folder
    mkdir -p "$1"
    git -C "$source" ls-files -z --cached --others --exclude-standard |
        (cd "$source" && while IFS= read -r -d '' file; do
            [ -e "$file" ] && printf '%s\0' "$file"
        done | tar --null -T - -cf -) | tar -xf - -C "$1"
}

one=$work/one/qrx-updater
two="$work/second copy/nested/qrx"
copy_source "$one"
copy_source "$two"
# The copies are no git repositories: the date of the source's last commit is given.
SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct)
export SOURCE_DATE_EPOCH

maker_options=(-DQRX_USB_VENDOR_ID=0x1234 -DQRX_USB_PRODUCT_ID_A7=0x0042 -DQRX_APP_ID=org.example.qrx.updater
    "-DQRX_PACKAGE_MAINTAINER=QRX Firmware Team <firmware@example.org>" -DQRX_HOMEPAGE=https://example.org/qrx-updater
    "-DQRX_DEVELOPER=Example Audio Ltd" -DQRX_FIRMWARE_LICENSE=QRX-Firmware-License
    "-DQRX_FIRMWARE_LICENSE_FILE=$source/tests/Packaging/firmware-licence.txt"
    "-DQRX_FIRMWARE_COPYRIGHT=2026 Example Audio Ltd")

start=$SECONDS
run tool "$one/tools/package.sh" --tool || { echo "FAILED: tools/package.sh --tool"; exit 1; }
tool=$one/build-package/tools/upd-tool/qrx-upd-tool
[ -x "$tool" ] || { echo "FAILED: tools/package.sh --tool made no $tool"; exit 1; }
grep -qx "qrx-upd-tool: $tool" "$work/tool.log" || fail "tools/package.sh --tool does not say where the tool is"
[ -e "$one/build-package/App/QRXUpdateProgram" ] && fail "tools/package.sh --tool built the program too"

mkdir -p "$work/images" "$work/release"
seq -f 'main %06g' 1 500 | tr '\n' '\0' >"$work/images/main.bin"
seq -f 'usb %06g' 1 500 | tr '\n' '\0' >"$work/images/usb.bin"
truncate -s 3001 "$work/images/main.bin"
truncate -s 777 "$work/images/usb.bin"
"$tool" make --model A7 --version 1.23 --main "$work/images/main.bin" --usb "$work/images/usb.bin" "$work/release" >/dev/null

# Without SOURCE_DATE_EPOCH a copy of the source, which has no commit, has no date for a package.
(
    unset SOURCE_DATE_EPOCH
    export GIT_CEILING_DIRECTORIES=$work
    "$one/tools/package.sh" "$work/release" "${maker_options[@]}" >"$work/no-date.log" 2>&1
) && fail "tools/package.sh made a package without a date"
log_says "$work/no-date.log" 'set SOURCE_DATE_EPOCH' || fail "tools/package.sh does not say why it has no date"

packages=$one/build-package/packages
run release-2 "$one/tools/package.sh" "$work/release" "${maker_options[@]}" -DQRX_PACKAGE_RELEASE=2 -DQRX_FIRMWARE_FREE=ON ||
    fail "no package of release 2"
expect_equal "the free firmware's section" "utils" \
    "$(dpkg-deb -f "$packages/qrx-updater-a7_1.23-2${built_on}_amd64.deb" Section 2>&1)"

run one "$one/tools/package.sh" "$work/release" "${maker_options[@]}" || fail "no package in the first copy"
deb=qrx-updater-a7_1.23-1${built_on}_amd64.deb
dbgsym=qrx-updater-a7-dbgsym_1.23-1${built_on}_amd64.deb
[ -f "$packages/$deb" ] || { ls "$packages"; echo "FAILED: the release of the run before was kept"; exit 1; }
expect_equal "the section of the run before was kept" "non-free-firmware/utils" "$(dpkg-deb -f "$packages/$deb" Section)"
echo "The first copy: the tool and three runs of tools/package.sh in $((SECONDS - start)) s"

start=$SECONDS
run two "$two/tools/package.sh" "$work/release" "${maker_options[@]}" || fail "no package in the second copy"
echo "The second copy: tools/package.sh in $((SECONDS - start)) s"

for file in "$deb" "$dbgsym"; do
    if ! cmp -s "$packages/$file" "$two/build-package/packages/$file"; then
        fail "$file differs between the copies"
        if command -v diffoscope >/dev/null; then
            diffoscope "$packages/$file" "$two/build-package/packages/$file" | head -n 100 || true
        fi
    fi
done

# Neither copy's path is in them (the debug information uncompressed), and the program's __DATE__
# is the package's.
for file in "$deb" "$dbgsym"; do
    dpkg-deb -x "$packages/$file" "$work/extracted"
done
find "$work/extracted/usr/lib/debug" -name '*.debug' -exec objcopy --decompress-debug-sections {} \;
grep -r -l -F "$work" "$work/extracted" && fail "the packages name a folder of the build"
program=$work/extracted/opt/qrx-updater/QRXUpdateProgram
grep -q -a -F "$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%b %e %Y')" "$program" ||
    fail "the program's __DATE__ is not the package's date"

end_checks "tools/package.sh made the same $deb and $dbgsym in two folders, and kept no option from one run to the next."
