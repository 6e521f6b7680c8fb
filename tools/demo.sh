#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/demo.sh [--headless] [--update-docs]: the demonstration. Installs what is missing, builds the
# program and its tools, and lets the real program update a virtual QRX-A7 controller (firmware
# 1.10) to version 1.23, from sample update files that qrx-upd-tool makes. Everything lives in
# build-demo/demo, a folder of its own.
#
# On a desktop the window opens and you click through the update yourself. With no display (or
# with --headless) the same walk-through runs on a private X server: it clicks as a user would,
# saves a picture of every screen, and ends when the program shows that the update is complete.
# Either way it then prints what the virtual controller received. Exit status 0 only when the
# whole firmware arrived intact (and, headless, the program showed "complete").
#
# --update-docs also takes the pictures of the other screens (controller not connected, update
# failed, update file error) and copies them all to docs/screenshots.
# --fail runs the walk-through against a controller that stops answering in the middle of the
# update, and shows the line the update history keeps of it: what a user sends to support. Exit
# status 0 when the program showed the failure and recorded it.
# --prebuilt DIR installs and builds nothing, and runs the programs of the build in DIR (the tests
# run the demonstration this way).
set -euo pipefail
cd "$(dirname "$0")/.."

headless=0
update_docs=0
fail=0
build=""
while [ $# -gt 0 ]; do
    case "$1" in
        --headless) headless=1 ;;
        --update-docs) headless=1 update_docs=1 ;;
        --fail) fail=1 ;;
        --prebuilt) build=$(realpath "${2:?}"); shift ;;
        *) echo "usage: tools/demo.sh [--headless] [--update-docs] [--fail] [--prebuilt BUILD-DIR]" >&2; exit 2 ;;
    esac
    shift
done
[ -n "${DISPLAY:-}" ] || headless=1

if [ -z "$build" ]; then
    tools/install-deps.sh tests
    build=build-demo
    tools/build.sh "$build" Release -DQRX_BUILD_TESTS=OFF -DQRX_BUILD_DEMO=ON
fi

build=$(realpath "$build")
export QRX_TOOL=$build/tools/upd-tool/qrx-upd-tool
export QRX_SCREEN=$build/tools/screen/qrx-screen
export QRX_CONTROLLER=$build/tools/virtual-controller/qrx-virtual-controller
export QRX_DEMO=$build/demo

# The folder the program runs from: the program and the update files, nothing else.
rm -rf "$QRX_DEMO"
mkdir -p "$QRX_DEMO"/{program,images,received,screenshots}

# Sample firmware: numbered lines, so that every record differs from the others. Neither image
# fills its last 26-byte record.
seq -f 'QRX-A7 sample main firmware, line %05g' 1 1000 >"$QRX_DEMO/images/main.bin"
seq -f 'QRX-A7 sample USB firmware, line %05g' 1 1000 >"$QRX_DEMO/images/usb.bin"
truncate -s 7777 "$QRX_DEMO/images/main.bin"
truncate -s 2590 "$QRX_DEMO/images/usb.bin"

echo "== The update files, made by qrx-upd-tool"
"$QRX_TOOL" make --model A7 --version 1.23 --main "$QRX_DEMO/images/main.bin" --usb "$QRX_DEMO/images/usb.bin" \
    "$QRX_DEMO/program"
cp "$build/App/QRXUpdateProgram" "$QRX_DEMO/program/"
"$QRX_TOOL" check "$QRX_DEMO/program"

# A QRX-A7 with firmware 1.10 (USB bcdDevice 0x0110) that takes 10 ms over each record, so that the
# progress can be followed.
export QRX_A7="model=A7,version=0x0110,delay=10"
expected=complete
if [ "$fail" -eq 1 ]; then
    # Silent from the 40th report on: within the third block of MAIN, where the program waits 2 s.
    QRX_A7="$QRX_A7,silence=40"
    expected=failed
fi
export expected

# The update history goes into the demonstration's folder, not the user's.
export XDG_STATE_HOME=$QRX_DEMO/state
history=$XDG_STATE_HOME/qrx-updater/history.log

#==============================================================================
# The walk-through on an X display, as a user would do it. The window is found by its title, in
# English: the walk-through runs with a locale that matches no other language.
title="Updater Program"

say() {
    echo "   $*"
}

# wait_for_view NAME... : waits until the window shows one of the views (as qrx-screen names them)
# and prints it; fails when the program has ended or after a generous time.
wait_for_view() {
    local view=""
    for _ in $(seq 1200); do
        kill -0 "$program_pid" 2>/dev/null || { say "The program has ended." >&2; return 1; }
        view=$("$QRX_SCREEN" view "$title" 2>/dev/null || true)
        for wanted in "$@"; do
            [ "$view" = "$wanted" ] && { echo "$view"; return 0; }
        done
        sleep 0.1
    done
    say "The window did not show '$*' (it shows '${view:-nothing}')." >&2
    return 1
}

click_right_button() {
    xdotool mousemove --window "$("$QRX_SCREEN" window "$title")" 330 120 click 1
}

shot() {
    "$QRX_SCREEN" shot "$title" "$QRX_DEMO/screenshots/$1.png"
    say "Saved screenshots/$1.png"
}

# start_program FOLDER [CONTROLLER-SPEC]: the program in FOLDER on a testbed with that controller,
# which reports into $run_dir.
run_dir=$QRX_DEMO
start_program() {
    local controller=()
    [ -n "${2:-}" ] && controller=(--controller "$2")
    mkdir -p "$run_dir/received"
    "$QRX_CONTROLLER" "${controller[@]}" --save "$run_dir/received" -- "$1/QRXUpdateProgram" \
        >"$run_dir/controller.txt" &
    program_pid=$!
}

walk_through() {
    start_program "$QRX_DEMO/program" "$QRX_A7"
    wait_for_view language >/dev/null || return 1
    say "The window opens on the language screen."
    shot 1-language
    say "Clicking OK."
    click_right_button
    wait_for_view ready >/dev/null || return 1
    say "It shows the controller's firmware 1.10 beside the update's 1.23."
    shot 2-ready
    say "Clicking Start."
    click_right_button
    wait_for_view updating >/dev/null || return 1
    sleep 1.5
    shot 3-updating
    local final
    final=$(wait_for_view complete warning) || return 1
    if [ "$final" = complete ]; then
        say "The program shows that the update is complete."
        shot 4-complete
    else
        say "The program shows that the update failed."
        shot 4-failed
    fi
    say "Clicking OK, which ends the program."
    click_right_button
    local status=0
    wait "$program_pid" || status=$?
    if [ "$expected" = failed ]; then
        [ "$final" = warning ] && [ "$status" -eq 3 ] || { say "The update did not fail as planned (exit status $status)."; return 1; }
        say "The program ended with exit status 3: the update failed."
        return 0
    fi
    [ "$final" = complete ] && [ "$status" -eq 0 ] || { say "The update did not complete (exit status $status)."; return 1; }
}

# ends_with STATUS: waits for the program, which must end with that exit status.
ends_with() {
    local status=0
    wait "$program_pid" || status=$?
    [ "$status" -eq "$1" ] || { say "The program ended with exit status $status, not $1."; return 1; }
}

# The screens that a good update never shows, for the documentation, each program with the exit
# status of its ending: none started (0), failed (3), update files not valid (4).
other_screens() {
    run_dir=$QRX_DEMO/other-runs
    say "No controller: the not-connected screen."
    start_program "$QRX_DEMO/program"
    wait_for_view language >/dev/null && click_right_button && wait_for_view warning >/dev/null || return 1
    shot 5-not-connected
    click_right_button
    ends_with 0

    say "A controller that is unplugged during the update: the failed screen."
    start_program "$QRX_DEMO/program" "model=A7,version=0x0110,unplug=40"
    wait_for_view language >/dev/null && click_right_button && wait_for_view ready >/dev/null || return 1
    click_right_button
    wait_for_view warning >/dev/null || return 1
    shot 6-failed
    click_right_button
    ends_with 3

    say "No update files beside the program: the update file error."
    mkdir -p "$QRX_DEMO/no-files"
    cp "$QRX_DEMO/program/QRXUpdateProgram" "$QRX_DEMO/no-files/"
    start_program "$QRX_DEMO/no-files" "$QRX_A7"
    wait_for_view language >/dev/null && click_right_button && wait_for_view warning >/dev/null || return 1
    shot 7-file-error
    click_right_button
    ends_with 4
}

export -f say wait_for_view click_right_button shot start_program walk_through ends_with other_screens
export title run_dir
headless_locale=(env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8)

status=0
if [ "$headless" -eq 0 ]; then
    echo "== The program's window is open: choose a language, then Start, and OK at the end"
    "$QRX_CONTROLLER" --controller "$QRX_A7" --save "$QRX_DEMO/received" -- "$QRX_DEMO/program/QRXUpdateProgram" \
        >"$QRX_DEMO/controller.txt" || status=$?
else
    echo "== The walk-through, on a private X server"
    "${headless_locale[@]}" tools/with-display.sh bash -c walk_through || status=$?
fi

echo "== The update history: $history"
if [ -f "$history" ]; then
    sed 's/^/   /' "$history"
else
    echo "   (empty)"
fi

if [ "$fail" -eq 1 ]; then
    if [ "$status" -eq 0 ] && grep -q ' result=failed .*reason="no reply within 2000 ms"$' "$history" 2>/dev/null; then
        echo "The update failed as planned; the history's line above is what a user sends to support."
        exit 0
    fi
    echo "The failed run did not go as planned."
    exit 1
fi

# What the virtual controller received, by component, against the images the files were made from.
echo "== What the virtual QRX-A7 received"
controller_line=$(grep '^controller 1 ' "$QRX_DEMO/controller.txt" || true)
intact=1
for component in 1 2; do
    name=$([ $component -eq 1 ] && echo MAIN || echo USB)
    image=$QRX_DEMO/images/$([ $component -eq 1 ] && echo main || echo usb).bin
    received=$QRX_DEMO/received/controller1-component$component.bin
    records=$(sed -n "s/.*component $component: \([0-9]*\/[0-9]*\) records.*/\1/p" <<<"$controller_line")
    size=$(stat -c %s "$image")
    expected_records=$(((size + 25) / 26))

    # The image, then 0xFF up to the end of the last record, as the controller keeps it.
    if [ -f "$received" ] && [ "$(stat -c %s "$received")" -eq $((expected_records * 26)) ] \
        && cmp -s -n "$size" "$image" "$received" \
        && [ -z "$(tail -c +$((size + 1)) "$received" | tr -d '\377')" ] \
        && [ "${records:-}" = "$expected_records/$expected_records" ]; then
        verdict="intact"
    else
        verdict="NOT intact"
        intact=0
    fi
    printf '   %-4s %s records, image %s\n' "$name" "${records:-0/0}" "$verdict"
done

if [ "$update_docs" -eq 1 ] && [ "$status" -eq 0 ] && [ "$intact" -eq 1 ]; then
    echo "== The other screens, for the documentation"
    "${headless_locale[@]}" tools/with-display.sh bash -c other_screens
    mkdir -p docs/screenshots
    cp "$QRX_DEMO"/screenshots/*.png docs/screenshots/
    echo "   Copied to docs/screenshots."
fi

echo "== Where everything is"
echo "   The program and its update files: $QRX_DEMO/program"
echo "   The firmware images they were made from: $QRX_DEMO/images"
echo "   What the controller received: $QRX_DEMO/received"
[ "$headless" -eq 1 ] && echo "   Screenshots of every screen: $QRX_DEMO/screenshots"

if [ "$status" -ne 0 ] || [ "$intact" -ne 1 ]; then
    echo "The demonstration did not end with a complete update."
    exit 1
fi
echo "The update is complete: the controller received the whole firmware intact."
