#!/usr/bin/env bash
# package-test.sh CPACK BUILD-DIR QRX-UPD-TOOL UDEV-RULE: makes a package for a QRX-R5 from sample
# update files, checks that a bad set is refused, and checks what the package holds and declares.
set -euo pipefail

cpack=$1 build=$2 tool=$3 rule=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

expect_equal() { # what, expected, actual
    [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

make_package() { # output folder, then any cpack options
    local out=$1
    shift
    "$cpack" --config "$build/CPackConfig.cmake" -B "$out" "$@" >"$out.log" 2>&1
}

# A sample set. One file readable by its owner only: the package must still let everyone read it.
mkdir -p "$work/images" "$work/files"
seq -f 'main %06g' 1 500 >"$work/images/main.bin"
seq -f 'usb %06g' 1 500 >"$work/images/usb.bin"
truncate -s 3001 "$work/images/main.bin"
truncate -s 777 "$work/images/usb.bin"
"$tool" make --model R5 --version 2.05 --main "$work/images/main.bin" --usb "$work/images/usb.bin" "$work/files" >/dev/null
chmod 600 "$work/files/QXR5USB.UPD"

# Refused: no folder, and a folder whose set is not fit to ship.
mkdir -p "$work/bad"
cp "$work/files/"*.UPD "$work/bad/"
printf 'x' >>"$work/bad/QXR5MAIN.UPD"
make_package "$work/refused-none" && fail "a package without update files was made"
make_package "$work/refused-bad" -D QRX_UPDATE_FILES="$work/bad" && fail "a package from a damaged set was made"
grep -q 'QXR5MAIN.UPD is not valid' "$work/refused-bad.log" || fail "the refusal does not say which file is wrong"
[ -z "$(find "$work/refused-none" "$work/refused-bad" -name '*.deb' 2>/dev/null)" ] || fail "a refused package was written"

make_package "$work/out" -D QRX_UPDATE_FILES="$work/files" || { cat "$work/out.log"; exit 1; }
deb=$work/out/qrx-updater-r5_2.05-1_amd64.deb
[ -f "$deb" ] || { ls -R "$work/out"; echo "FAILED: no $deb"; exit 1; }

# What it holds: exactly these files.
expected_files="./opt/qrx-updater/QRXUpdateProgram
./opt/qrx-updater/QXR5MAIN.UPD
./opt/qrx-updater/QXR5USB.UPD
./usr/lib/udev/rules.d/70-qrx-controllers.rules
./usr/share/applications/io.github.qrx.updater.desktop
./usr/share/doc/qrx-updater-r5/changelog.Debian.gz
./usr/share/icons/hicolor/scalable/apps/io.github.qrx.updater.svg
./usr/share/metainfo/io.github.qrx.updater.metainfo.xml"
expect_equal "files" "$expected_files" "$(dpkg-deb -c "$deb" | grep -v '^d' | awk '{ print $6 }' | sort)"
expect_equal "modes" "-rwxr-xr-x root/root;-rw-r--r-- root/root;-rw-r--r-- root/root" \
    "$(dpkg-deb -c "$deb" | grep 'opt/qrx-updater/.' | awk '{ print $1 " " $2 }' | sort -r | paste -sd ';')"

# What it declares.
field() {
    dpkg-deb -f "$deb" "$1"
}
names() { # the package names of a relationship field, sorted
    field "$1" | tr ',' '\n' | sed 's/(.*)//; s/ //g' | grep -v '^$' | sort | paste -sd ' '
}
expect_equal "Package" "qrx-updater-r5" "$(field Package)"
expect_equal "Version" "2.05-1" "$(field Version)"
expect_equal "Provides" "qrx-updater" "$(field Provides)"
expect_equal "Conflicts" "qrx-updater" "$(field Conflicts)"
expect_equal "Depends" "fonts-dejavu-core fonts-ipafont-gothic fonts-liberation fonts-wqy-microhei libc6 libfontconfig1 libfreetype6 libgcc-s1 libjpeg62-turbo libpng16-16 libstdc++6 libudev1 libx11-6 libxext6 zlib1g" \
    "$(names Depends)"
expect_equal "Recommends" "libxcursor1 libxinerama1 libxrandr2 libxrender1" "$(names Recommends)"
grep -q 'QRX-R5' <<<"$(field Description)" || fail "the description does not name the model"

dpkg-deb -e "$deb" "$work/control"
grep -q 'udevadm control --reload-rules' "$work/control/postinst" || fail "postinst does not reload the udev rules"
[ -x "$work/control/postinst" ] || fail "postinst is not executable"

# The files themselves.
dpkg-deb -x "$deb" "$work/root"
cmp -s "$work/files/QXR5MAIN.UPD" "$work/root/opt/qrx-updater/QXR5MAIN.UPD" || fail "QXR5MAIN.UPD differs"
cmp -s "$work/files/QXR5USB.UPD" "$work/root/opt/qrx-updater/QXR5USB.UPD" || fail "QXR5USB.UPD differs"
cmp -s "$rule" "$work/root/usr/lib/udev/rules.d/70-qrx-controllers.rules" || fail "the udev rule differs"
expect_equal "check of the installed folder" "QRX-R5 2.05 QXR5MAIN.UPD QXR5USB.UPD" \
    "$("$tool" check --summary "$work/root/opt/qrx-updater")"

desktop=$work/root/usr/share/applications/io.github.qrx.updater.desktop
expect_equal "names in the desktop entry" 12 "$(grep -c '^Name\(\[[a-zA-Z_]*\]\)\?=QRX-R5 ' "$desktop")"
grep -qx 'Name\[ja\]=QRX-R5 アップデートプログラム' "$desktop" || fail "no Japanese name"
grep -qx 'Exec=/opt/qrx-updater/QRXUpdateProgram' "$desktop" || fail "Exec does not start the installed program"

modalias=$(sed -n 's:.*<modalias>\(.*\)</modalias>.*:\1:p' "$work/root/usr/share/metainfo/io.github.qrx.updater.metainfo.xml")
# The rule's second line is the QRX-R5's.
vendor=$(sed -n 's/.*idVendor}=="\([0-9a-f]*\)".*/\1/p' "$rule" | sed -n 1p | tr a-f A-F)
product=$(sed -n 's/.*idProduct}=="\([0-9a-f]*\)".*/\1/p' "$rule" | sed -n 2p | tr a-f A-F)
expect_equal "modalias" "usb:v${vendor}p${product}d*" "$modalias"

if [ "$failures" -ne 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
echo "The package $(basename "$deb") holds and declares what it should."
