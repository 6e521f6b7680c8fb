#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# package-test.sh BUILD MAKER-BUILD: makes Debian packages with packaging/ and takes them apart.
# BUILD has the build's default settings (test USB IDs, placeholders); MAKER-BUILD a maker's own:
# vendor 0x1234, the QRX-A7 at 0x0042 (the other models keep their test IDs), an application id,
# a maintainer and the sample firmware licence beside this script. The package to ship is the
# QRX-A7's from MAKER-BUILD, made from a release folder of symbolic links, with the date of the
# source's last commit; Debian's validators check it.
set -euo pipefail
umask 022 # the sample files are the builder's alone: a release folder that others can write is refused

build=$1 maker=$2
source=$(realpath "$(dirname "$0")/../..")
tool=$maker/tools/upd-tool/qrx-upd-tool
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
# shellcheck source=tests/Packaging/checks.sh
source "$(dirname "$0")/checks.sh"

make_package() { # build, output folder, then any -D options; the log is the output folder's .log
    local dir=$1 out=$2
    shift 2
    timeout 300 cmake -D QRX_PACKAGE_DIR="$out" "$@" -P "$dir/packaging/MakePackage.cmake" >"$out.log" 2>&1
}

refused() { # what, output folder, text the refusal must give
    [ -z "$(find "$2" -name '*.deb' 2>/dev/null)" ] || fail "$1: a package was written"
    log_says "$2.log" "$3" || { fail "$1: the refusal does not say [$3]"; cat "$2.log"; }
}

# Sample sets: a QRX-A7 1.23 and a QRX-R5 2.05, of binary images as real firmware is.
mkdir -p "$work/images" "$work/a7" "$work/r5"
seq -f 'main %06g' 1 500 | tr '\n' '\0' >"$work/images/main.bin"
seq -f 'usb %06g' 1 500 | tr '\n' '\0' >"$work/images/usb.bin"
truncate -s 3001 "$work/images/main.bin"
truncate -s 777 "$work/images/usb.bin"
"$tool" make --model A7 --version 1.23 --main "$work/images/main.bin" --usb "$work/images/usb.bin" "$work/a7" >/dev/null
"$tool" make --model R5 --version 2.05 --main "$work/images/main.bin" --usb "$work/images/usb.bin" "$work/r5" >/dev/null

# The A7's release folder holds only symbolic links, one relative and one absolute, to files kept
# elsewhere; one of them readable by its owner only: the package must still let everyone read it.
mkdir -p "$work/release-a7"
chmod 600 "$work/a7/QXA7USB.UPD"
ln -s ../a7/QXA7MAIN.UPD "$work/release-a7/QXA7MAIN.UPD"
ln -s "$work/a7/QXA7USB.UPD" "$work/release-a7/QXA7USB.UPD"

# Refused: no folder; a damaged set; a FIFO; links into a folder that everyone can write; the
# build's placeholders; the maker's build for the QRX-R5, whose product ID is still the test one.
make_package "$maker" "$work/refused-none" && fail "a package without update files was made"
refused "no folder" "$work/refused-none" "No update files"

mkdir -p "$work/damaged"
cp "$work/a7/"*.UPD "$work/damaged/"
printf 'x' >>"$work/damaged/QXA7MAIN.UPD"
make_package "$maker" "$work/refused-damaged" -D QRX_UPDATE_FILES="$work/damaged" &&
    fail "a package from a damaged set was made"
refused "damaged set" "$work/refused-damaged" "QXA7MAIN.UPD is not valid"

mkdir -p "$work/fifo"
cp "$work/a7/QXA7MAIN.UPD" "$work/fifo/"
mkfifo "$work/fifo/QXA7USB.UPD"
make_package "$maker" "$work/refused-fifo" -D QRX_UPDATE_FILES="$work/fifo" &&
    fail "a package from a folder with a FIFO was made"
refused "FIFO" "$work/refused-fifo" "QXA7USB.UPD is not a regular file: fifo"

mkdir -p "$work/open" "$work/release-open"
chmod 0777 "$work/open"
cp "$work/a7/QXA7MAIN.UPD" "$work/open/"
ln -s "$work/open/QXA7MAIN.UPD" "$work/release-open/QXA7MAIN.UPD"
make_package "$maker" "$work/refused-open" -D QRX_UPDATE_FILES="$work/release-open" &&
    fail "a package from a folder that everyone can write was made"
refused "open folder" "$work/refused-open" "$work/open can be written by everyone"

make_package "$build" "$work/refused-defaults" -D QRX_UPDATE_FILES="$work/r5" &&
    fail "a package with the build's placeholders was made"
for placeholder in "QRX_USB_VENDOR_ID is 0x1209" "QRX_USB_PRODUCT_ID_R5 is 0x0002" \
    "QRX_APP_ID is the placeholder" "QRX_PACKAGE_MAINTAINER is the placeholder" "QRX_HOMEPAGE is the placeholder" \
    "QRX_DEVELOPER is the placeholder" \
    "QRX_FIRMWARE_LICENSE is not set" "QRX_FIRMWARE_LICENSE_FILE is not set" "QRX_FIRMWARE_COPYRIGHT is not set"; do
    refused "defaults" "$work/refused-defaults" "$placeholder"
done

make_package "$maker" "$work/refused-r5" -D QRX_UPDATE_FILES="$work/r5" &&
    fail "a QRX-R5 package with the R5's test ID was made"
refused "R5 test ID" "$work/refused-r5" "QRX_USB_PRODUCT_ID_R5 is 0x0002"
grep -q 'QRX_USB_VENDOR_ID is\|QRX_APP_ID is\|QRX_PACKAGE_MAINTAINER is\|QRX_HOMEPAGE is\|QRX_DEVELOPER is\|QRX_FIRMWARE_[A-Z_]* is' \
    <<<"$(tr -s ' \n' '  ' <"$work/refused-r5.log")" &&
    fail "the maker's own settings are taken for placeholders"

# The package's date is the last commit's when SOURCE_DATE_EPOCH is not set: without either, none.
(
    unset SOURCE_DATE_EPOCH
    export GIT_DIR=$work/no-repository
    make_package "$maker" "$work/refused-date" -D QRX_UPDATE_FILES="$work/release-a7"
) && fail "a package without a date was made"
refused "no date" "$work/refused-date" "set SOURCE_DATE_EPOCH"

# With the test flag the placeholders are kept, and the package says it is for testing only. Its
# date is SOURCE_DATE_EPOCH's.
SOURCE_DATE_EPOCH=1234567890 make_package "$build" "$work/testing" -D QRX_UPDATE_FILES="$work/r5" \
    -D QRX_PACKAGE_FOR_TESTING=ON || { cat "$work/testing.log"; fail "no package for testing"; }
testing=$work/testing/qrx-updater-r5_2.05-1${built_on}_amd64.deb
if [ -f "$testing" ]; then
    dpkg-deb --fsys-tarfile "$testing" | tar -xO ./${udev_rules}/70-qrx-controllers.rules >"$work/testing.rules"
    expect_equal "the test package's rule" 'ATTRS{idVendor}=="1209", ATTRS{idProduct}=="0002"' \
        "$(grep -v '^#' "$work/testing.rules" | grep -o 'ATTRS{idVendor}.*ATTRS{idProduct}=="[0-9a-f]*"')"
    dpkg-deb -f "$testing" Description | grep -q 'for testing only' || fail "the test package does not say so"
    # No licence was given for the firmware: the copyright file says so where the maker's would be.
    dpkg-deb --fsys-tarfile "$testing" | tar -xO ./usr/share/doc/qrx-updater-r5/copyright >"$work/testing.copyright"
    paragraph=$(sed -n '/^Files: \*\.UPD$/,/^$/p' "$work/testing.copyright")
    for line in 'Copyright: none given: this package was made for testing only' 'License: TESTING-ONLY' \
        ' This package was made for testing only (tools/package.sh --for-testing): the'; do
        grep -qxF "$line" <<<"$paragraph" || fail "the test package's firmware licence lacks [$line]: $paragraph"
    done
    expect_equal "the test package's date" "Fri, 13 Feb 2009 23:31:30 +0000" \
        "$(dpkg-deb --fsys-tarfile "$testing" | tar -xO ./usr/share/doc/qrx-updater-r5/changelog.Debian.gz |
            gunzip | sed -n 's/^ -- .*>  //p')"
    dpkg-deb --fsys-tarfile "$testing" | tar -xO ./usr/share/man/man1/qrx-updater.1.gz | gunzip |
        grep -q '^\.TH QRX-UPDATER "1" "February 2009"' || fail "the test package's manual page is not of its date"
fi

# The package to ship, of the last commit's date.
(
    unset SOURCE_DATE_EPOCH
    make_package "$maker" "$work/out" -D QRX_UPDATE_FILES="$work/release-a7"
) || { cat "$work/out.log"; exit 1; }
commit_time=$(git -C "$source" log -1 --format=%ct)
deb=$work/out/qrx-updater-a7_1.23-1${built_on}_amd64.deb
dbgsym=$work/out/qrx-updater-a7-dbgsym_1.23-1${built_on}_amd64.deb
[ -f "$deb" ] || { ls -R "$work/out"; echo "FAILED: no $deb"; exit 1; }
[ -f "$dbgsym" ] || fail "no -dbgsym package"

id=org.example.qrx.updater.a7
expected_files=$(LC_ALL=C sort <<<"./${udev_rules}/70-qrx-controllers.rules
./opt/qrx-updater/QRXUpdateProgram
./opt/qrx-updater/QXA7MAIN.UPD
./opt/qrx-updater/QXA7USB.UPD
./usr/bin/qrx-updater
./usr/share/applications/$id.desktop
./usr/share/doc/qrx-updater-a7/changelog.Debian.gz
./usr/share/doc/qrx-updater-a7/copyright
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/lintian/overrides/qrx-updater-a7
./usr/share/man/man1/qrx-updater.1.gz
./usr/share/metainfo/$id.metainfo.xml")
expect_equal "files" "$expected_files" "$(dpkg-deb -c "$deb" | grep -v '^d' | awk '{ print $6 }' | LC_ALL=C sort)"
# Regular files, the update files too, though the release folder held links.
expect_equal "modes" "-rwxr-xr-x root/root;-rw-r--r-- root/root;-rw-r--r-- root/root" \
    "$(dpkg-deb -c "$deb" | awk '$6 ~ /^\.\/opt\/qrx-updater\/./ { print $1 " " $2 }' | sort -r | paste -sd ';')"
expect_equal "the link on PATH" "/opt/qrx-updater/QRXUpdateProgram" \
    "$(dpkg-deb -c "$deb" | awk '$6 == "./usr/bin/qrx-updater" { print $8 }')"

# What it declares.
field() {
    dpkg-deb -f "$deb" "$1"
}
names() { # the package names of a relationship field, sorted
    field "$1" | tr ',' '\n' | sed 's/(.*)//; s/ //g' | grep -v '^$' | sort | paste -sd ' '
}
expect_equal "Package" "qrx-updater-a7" "$(field Package)"
expect_equal "Version" "1.23-1$built_on" "$(field Version)"
expect_equal "Section" "non-free-firmware/utils" "$(field Section)"
expect_equal "Maintainer" "QRX Firmware Team <firmware@example.org>" "$(field Maintainer)"
expect_equal "Provides" "qrx-updater" "$(field Provides)"
expect_equal "Conflicts" "qrx-updater" "$(field Conflicts)"
# libpng16-16 is libpng16-16t64 from Debian 13 on.
libpng=$(dpkg-query -S "$(readlink -f /usr/lib/x86_64-linux-gnu/libpng16.so.16)" | cut -d: -f1)
expect_equal "Depends" "fonts-dejavu-core fonts-ipafont-gothic fonts-liberation fonts-wqy-microhei libc6 libfontconfig1 libfreetype6 libgcc-s1 libjpeg62-turbo $libpng libstdc++6 libsystemd0 libudev1 libx11-6 libxext6 zlib1g" \
    "$(names Depends)"
expect_equal "Recommends" "libxcursor1 libxinerama1 libxrandr2 libxrender1" "$(names Recommends)"
expect_equal "Built-Using" "$(dpkg-query -W -f='${source:Package} (= ${source:Version})' juce-modules-source)" \
    "$(field Built-Using)"
grep -q 'QRX-A7' <<<"$(field Description)" || fail "the description does not name the model"
grep -q 'testing' <<<"$(field Description)" && fail "the package to ship says it is for testing"

dpkg-deb -e "$deb" "$work/control"
[ -x "$work/control/postinst" ] || fail "postinst is not executable"
for script in postinst postrm; do
    grep -q '\[ -S /run/udev/control \]' "$work/control/$script" ||
        fail "$script does not look for a running udevd before it calls udevadm"
done

# The package's date: its changelog's, and every file's in it (dpkg-deb takes it from there).
expect_equal "the changelog's date" "$(LC_ALL=C date -u -R -d "@$commit_time")" \
    "$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/qrx-updater-a7/changelog.Debian.gz |
        gunzip | sed -n 's/^ -- .*>  //p')"
expect_equal "the files' times" "$(date -u -d "@$commit_time" '+%F %T')" \
    "$({ dpkg-deb --fsys-tarfile "$deb"; dpkg-deb --ctrl-tarfile "$deb"; } | TZ=UTC tar -tvi --full-time |
        awk '{ print $4 " " $5 }' | sort -u)"

# The files themselves.
dpkg-deb -x "$deb" "$work/root"
cmp -s "$work/a7/QXA7MAIN.UPD" "$work/root/opt/qrx-updater/QXA7MAIN.UPD" || fail "QXA7MAIN.UPD differs"
cmp -s "$work/a7/QXA7USB.UPD" "$work/root/opt/qrx-updater/QXA7USB.UPD" || fail "QXA7USB.UPD differs"
expect_equal "check of the installed folder" "QRX-A7 1.23 QXA7MAIN.UPD QXA7USB.UPD" \
    "$("$tool" check --summary "$work/root/opt/qrx-updater")"

# The rule grants the QRX-A7's ID, and no other.
expect_equal "the rule" 'KERNEL=="hidraw*", SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1234", ATTRS{idProduct}=="0042", TAG+="uaccess"' \
    "$(grep -v '^#' "$work/root/${udev_rules}/70-qrx-controllers.rules")"

# The copyright file: the program's licences, and the maker's for the update files, with its text.
copyright=$work/root/usr/share/doc/qrx-updater-a7/copyright
expect_equal "the licence of everything else" "Files: *
Copyright: 2026 The QRX Updater authors
License: GPL-3+" "$(sed -n '/^Files: \*$/,/^$/p' "$copyright" | sed '/^$/d')"
# The licences of the JUCE that the build linked, each with its text: Debian 12's JUCE 7 is under
# the GPL-3 and ISC; Debian 13's JUCE 8 under the AGPL-3, with HarfBuzz and SheenBidi inside.
expected_juce="GPL-3 ISC"
[ "${built_on#\~deb}" -lt 13 ] || expected_juce="AGPL-3 Apache-2.0 MIT~old"
expect_equal "JUCE's licences" "$expected_juce" \
    "$(awk -v RS= '/^Files:/ && /JUCE\// && match($0, /License: [^\n]*/) { print substr($0, RSTART + 9, RLENGTH - 9) }' \
        "$copyright" | LC_ALL=C sort -u | paste -sd ' ')"
for licence in $expected_juce; do
    [ "$(awk -v RS= -v first="License: $licence" 'index($0, first "\n") == 1' "$copyright" | wc -l)" -gt 3 ] ||
        fail "the copyright file has no text of the licence $licence"
done
paragraph=$(sed -n '/^Files: \*\.UPD$/,/^$/p' "$copyright")
grep -qx 'Copyright: 2026 Example Audio Ltd' <<<"$paragraph" || fail "the update files' copyright: $paragraph"
grep -qx 'License: QRX-Firmware-License' <<<"$paragraph" || fail "the update files' licence: $paragraph"
# The text as the field's lines give it back: less the first space, an empty line for " .".
expect_equal "the update files' licence text" "$(cat "$source/tests/Packaging/firmware-licence.txt")" \
    "$(sed -n '/^License: QRX-Firmware-License$/,/^$/{ /^ /p }' <<<"$paragraph" | sed 's/^ //; s/^\.$//')"

desktop=$work/root/usr/share/applications/$id.desktop
metainfo=$work/root/usr/share/metainfo/$id.metainfo.xml
expect_equal "names in the desktop entry" 12 "$(grep -c '^Name\(\[[a-zA-Z_]*\]\)\?=QRX-A7 ' "$desktop")"
expect_equal "comments in the desktop entry" 12 "$(grep -c '^Comment\(\[[a-zA-Z_]*\]\)\?=.*QRX-A7' "$desktop")"
grep -qx 'Name\[ja\]=QRX-A7 アップデートプログラム' "$desktop" || fail "no Japanese name"
grep -qx 'Comment\[de\]=Aktualisiert die Version Ihrer QRX-A7 Firmware.' "$desktop" || fail "no German comment"
grep -qx 'Exec=/opt/qrx-updater/QRXUpdateProgram' "$desktop" || fail "Exec does not start the installed program"
grep -qx "Icon=$id" "$desktop" || fail "the icon is not the model's"

tag() { # the text of the first element named $1 without attributes
    sed -n "s:.*<$1>\(.*\)</$1>.*:\1:p" "$metainfo" | head -n 1
}
expect_equal "component id" "$id" "$(tag id)"
expect_equal "AppStream name" "$(sed -n 's/^Name=//p' "$desktop")" "$(tag name)"
expect_equal "AppStream names" 12 "$(grep -c '<name\( xml:lang="[a-zA-Z_]*"\)\?>QRX-A7 ' "$metainfo")"
expect_equal "AppStream summaries" 12 "$(grep -c '<summary\( xml:lang="[a-zA-Z_]*"\)\?>.*QRX-A7' "$metainfo")"
expect_equal "release" "1.23" "$(sed -n 's:.*<release version="\([^"]*\)".*:\1:p' "$metainfo")"
expect_equal "modalias" "usb:v1234p0042d*" "$(tag modalias)"
expect_equal "homepage" "https://example.org/qrx-updater" "$(sed -n 's:.*<url type="homepage">\(.*\)</url>.*:\1:p' "$metainfo")"
# AppStream 1.0 (Debian 13) has the developer with an id; 0.16 (Debian 12) knows only its name.
if [ "${built_on#\~deb}" -lt 13 ]; then
    expect_equal "developer" "Example Audio Ltd" "$(tag developer_name)"
else
    grep -q '<developer id="org.example">' "$metainfo" || fail "no developer with the id org.example"
    expect_equal "developer" "Example Audio Ltd" \
        "$(sed -n '/<developer /,/<\/developer>/s:.*<name>\(.*\)</name>.*:\1:p' "$metainfo")"
fi

# The manual page: help2man's, from the program's --help (every option and exit status) and the
# include file's sections, named as the command on PATH. It carries no path of the build.
manual=$work/root/usr/share/man/man1/qrx-updater.1.gz
page=$(LC_ALL=C MANWIDTH=1000 man -l "$manual" | tr -s ' \n' '  ')
in_page() {
    [[ $page == *" $1 "* ]] || fail "the manual page lacks [$1]"
}
help=$("$work/root/opt/qrx-updater/QRXUpdateProgram" --help)
expect_equal "--help's options and exit statuses" "--help --version 0 1 2 3 4" \
    "$(grep -E '^  (--[a-z]+|[0-9])  ' <<<"$help" | awk '{ print $1 }' | paste -sd ' ')"
while read -r name text; do
    in_page "$name $text"
done < <(grep -E '^  (--[a-z]+|[0-9])  ' <<<"$help")
in_page "NAME qrx-updater - put firmware 1.23 into a QRX-A7 DJ controller"
in_page "SYNOPSIS qrx-updater [--help | --version]"
in_page "OPTIONS --help print this text --version print the program's version and that of its update files EXIT STATUS 0"
in_page "sudo udevadm control --reload sudo udevadm trigger"
in_page "or unplug the controller and plug it in again."
in_page "Each update attempt ends with one line in \$XDG_STATE_HOME/qrx-updater/history.log"
in_page "after=1.23 when it runs the update's version,"
in_page "send QRX Firmware Team <firmware@example.org> the last lines of the update history,"
in_page "$(LC_ALL=C date -u -d "@$commit_time" '+%B %Y')"
gunzip <"$manual" | grep -F -e "$work" -e "$source" && fail "the manual page names a folder of the build"

# Debian's validators.
# Lintian's own notices (running as root) go to standard error, its findings to standard output.
# The package has none down to the informational ones (the overrides say why for those that do
# not apply). This build has no -g, so that ccache gives back the JUCE objects of the test build:
# its debug file holds symbols only (the packages of tools/package.sh have the debug information).
lintian_output=$(lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" 2>/dev/null &&
    lintian --pedantic --fail-on error,warning,pedantic --suppress-tags debug-file-with-no-debug-symbols "$dbgsym" 2>/dev/null) ||
    fail "lintian --pedantic fails"
[ -z "$lintian_output" ] || fail "lintian --pedantic reports:
$lintian_output"
desktop_output=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate fails"
[ -z "$desktop_output" ] || fail "desktop-file-validate reports:
$desktop_output"
appstream_output=$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1) ||
    fail "appstreamcli validate --pedantic fails:
$appstream_output"
grep -q '^[EWIP]: ' <<<"$appstream_output" && fail "appstreamcli validate --pedantic reports:
$appstream_output"

# Hardening: bound at start, and every check of hardening-check.
program=$work/root/opt/qrx-updater/QRXUpdateProgram
readelf -d "$program" | grep -q 'BIND_NOW' || fail "readelf shows no BIND_NOW"
# Control-flow protection is used where the toolchain keeps a program's mark (cmake/Hardening.cmake):
# Debian 12's and 13's C start files carry no IBT or SHSTK property, so that no program of theirs
# passes that check. Every other check must pass.
cf_protection=$(sed -n 's/^QRX_CF_PROTECTION:INTERNAL=//p' "$maker/CMakeCache.txt")
skip=(--nocfprotection)
[ "$cf_protection" = ON ] && skip=()
# Branch protection is arm64's: it does not apply to an amd64 program.
if [ "$(dpkg --print-architecture)" = amd64 ] && grep -q -- nobranchprotection "$(command -v hardening-check)"; then
    skip+=(--nobranchprotection)
fi
hardening_output=$(hardening-check "${skip[@]}" "$program" 2>&1) || fail "hardening-check fails:
$hardening_output"
# hardening-check finds stack clash protection by its probes of the stack, which only the flag
# makes; every compile of the build had it, and -fcf-protection exactly where it is whole.
grep -q 'Stack clash protection: yes' <<<"$hardening_output" || fail "no stack clash protection:
$hardening_output"
compiles=$(grep -c '"command":' "$maker/compile_commands.json")
[ "$compiles" -gt 0 ] || fail "the maker's build lists no compile"
expect_equal "compiles with -fstack-clash-protection" "$compiles" \
    "$(grep '"command":' "$maker/compile_commands.json" | grep -c -- ' -fstack-clash-protection ')"
with_cf=$(grep '"command":' "$maker/compile_commands.json" | grep -c -- ' -fcf-protection' || true)
if [ "$cf_protection" = ON ]; then
    expect_equal "compiles with -fcf-protection" "$compiles" "$with_cf"
    grep -q 'Control flow integrity: yes' <<<"$hardening_output" || fail "no control flow protection:
$hardening_output"
else
    expect_equal "compiles with -fcf-protection" 0 "$with_cf"
fi

# The debug symbols are in the -dbgsym package, under the program's build ID.
build_id=$(readelf -n "$program" | sed -n 's/.*Build ID: //p')
[ -n "$build_id" ] || fail "the program has no build ID"
grep -q "usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" <<<"$(dpkg-deb -c "$dbgsym")" ||
    fail "the -dbgsym package has no debug file for build ID $build_id"

end_checks "The package $(basename "$deb") holds and declares what it should, and Debian's validators pass it."
