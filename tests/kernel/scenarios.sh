#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The scenarios on the real kernel, run by guest-main.sh on a private X server in the guest. Each
# prints "@@PASS <scenario>" or "@@FAIL <scenario>: <why>"; what a scenario's programs printed is
# kept in /mnt/out/<scenario>.
set -uo pipefail

build=/mnt/build
screen=$build/tools/screen/qrx-screen
controller_program=$build/tools/gadget-controller/qrx-gadget-controller
program=$QRX_FILES/program/QRXUpdateProgram
title="Updater Program"
gadgets=/sys/kernel/config/usb_gadget

# The controller's HID report descriptor: vendor page, a 32-byte input and a 32-byte output report,
# no report numbers.
report_descriptor='\006\000\377\011\001\241\001\025\000\046\377\000\165\010\225\040\011\001\201\002\225\040\011\001\221\002\300'

now() {
    cut -d' ' -f1 /proc/uptime
}

log() {
    echo "   [$(now)] $*"
}

#==============================================================================
# Gadgets: gadget N (1 or 2) is plugged into the dummy controller N-1, whose bus the host sees.

# make_gadget N PRODUCT BCD
make_gadget() {
    local g=$gadgets/qrx$1
    mkdir "$g" || return 1
    echo "0x$QRX_VID" >"$g/idVendor"
    echo "0x$2" >"$g/idProduct"
    echo "0x$3" >"$g/bcdDevice"
    echo 0x0200 >"$g/bcdUSB"
    mkdir "$g/strings/0x409"
    echo QRX >"$g/strings/0x409/manufacturer"
    echo "QRX gadget controller $1" >"$g/strings/0x409/product"
    echo "QRXG000$1" >"$g/strings/0x409/serialnumber"
    mkdir -p "$g/configs/c.1/strings/0x409"
    echo 100 >"$g/configs/c.1/MaxPower"
    mkdir "$g/functions/hid.usb0"
    echo 0 >"$g/functions/hid.usb0/protocol"
    echo 0 >"$g/functions/hid.usb0/subclass"
    echo 32 >"$g/functions/hid.usb0/report_length"
    printf "$report_descriptor" >"$g/functions/hid.usb0/report_desc"
    ln -s "$g/functions/hid.usb0" "$g/configs/c.1/"
}

# The device's side of gadget N: /dev/hidg<minor>.
hidg_of() {
    echo "/dev/hidg$(cut -d: -f2 "$gadgets/qrx$1/functions/hid.usb0/dev")"
}

plug() {
    echo "dummy_udc.$(($1 - 1))" >"$gadgets/qrx$1/UDC"
}

unplug() {
    [ -z "$(cat "$gadgets/qrx$1/UDC")" ] || echo "" >"$gadgets/qrx$1/UDC"
}

# The host's hidraw node of gadget N, once the kernel has made it (empty when it has not).
hidraw_of() {
    local node
    for node in /sys/class/hidraw/hidraw*; do
        [ -e "$node" ] || continue
        case $(readlink -f "$node") in
            */dummy_hcd.$(($1 - 1))/*) echo "/dev/$(basename "$node")"; return 0 ;;
        esac
    done
}

# wait_for_hidraw N: waits until gadget N's hidraw node is there and udev has handled it.
wait_for_hidraw() {
    local node
    for _ in $(seq 600); do
        node=$(hidraw_of "$1")
        if [ -n "$node" ] && [ -e "$node" ]; then
            udevadm settle -t 30
            echo "$node"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# restart N BCD: the controller restarts with new firmware: it leaves the USB and comes back with
# another bcdDevice.
restart() {
    unplug "$1"
    echo "0x$2" >"$gadgets/qrx$1/bcdDevice"
    plug "$1"
}

#==============================================================================
# The controller's side and the program.

# The process of each gadget's qrx-gadget-controller, by gadget number.
declare -A controller_pids

# start_controller N DIR [FAULT]...: qrx-gadget-controller on gadget N, saving into DIR.
start_controller() {
    local n=$1 dir=$2
    shift 2
    local faults=() fault
    for fault in "$@"; do faults+=(--fault "$fault"); done
    mkdir -p "$dir"
    "$controller_program" --hidg "$(hidg_of "$n")" --gadget "$gadgets/qrx$n" --save "$dir" "${faults[@]}" \
        >"$dir/controller.txt" 2>&1 &
    controller_pids[$n]=$!
    for _ in $(seq 300); do
        grep -q 'ready' "$dir/controller.txt" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# stop_controller N: ends it, which saves what it received.
stop_controller() {
    local pid=${controller_pids[$1]:-}
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    unset "controller_pids[$1]"
}

# start_program DIR [COMMAND PREFIX...]: the program, with its history and errors in DIR.
start_program() {
    local dir=$1
    shift
    mkdir -p "$dir/state"
    chmod 777 "$dir" "$dir/state"
    "$@" env XDG_STATE_HOME="$dir/state" "$program" >"$dir/program.out" 2>"$dir/program.err" &
    program_pid=$!
}

# view: what the window shows now, as qrx-screen names it.
view() {
    "$screen" view "$title" 2>/dev/null || true
}

# wait_for_view NAME [SECONDS]: waits until the window shows that view.
wait_for_view() {
    local seen="" deadline=$(($(date +%s) + ${2:-60}))
    while [ "$(date +%s)" -le "$deadline" ]; do
        seen=$(view)
        [ "$seen" = "$1" ] && return 0
        kill -0 "$program_pid" 2>/dev/null || { why="the program ended while waiting for '$1'"; return 1; }
        sleep 0.1
    done
    why="the window shows '${seen:-nothing}', not '$1'"
    return 1
}

click_right_button() {
    xdotool mousemove --window "$("$screen" window "$title")" 330 120 click 1
}

# wait_for_exit SECONDS: the program's exit status in $status.
wait_for_exit() {
    local deadline=$(($(date +%s) + $1))
    while kill -0 "$program_pid" 2>/dev/null; do
        [ "$(date +%s)" -le "$deadline" ] || { kill -KILL "$program_pid"; why="the program did not end"; }
        sleep 0.1
    done
    status=0
    wait "$program_pid" || status=$?
}

# received_intact DIR: the images that the controller saved in DIR are the validated records: the
# image, then 0xFF up to the end of its last record.
received_intact() {
    local component image received size records
    for component in 1 2; do
        image=$QRX_FILES/images/$([ $component -eq 1 ] && echo main || echo usb).bin
        received=$1/component$component.bin
        size=$(stat -c %s "$image")
        records=$(((size + 25) / 26))
        if [ ! -f "$received" ] || [ "$(stat -c %s "$received")" -ne $((records * 26)) ] \
            || ! cmp -s -n "$size" "$image" "$received" \
            || [ -n "$(tail -c +$((size + 1)) "$received" | tr -d '\377')" ]; then
            why="component $component did not arrive intact"
            return 1
        fi
    done
}

report_count() {
    wc -l <"$1/reports.log" 2>/dev/null || echo 0
}

# run_update DIR: from the language view to "complete", and the program ends with 0.
run_update() {
    wait_for_view language && click_right_button && wait_for_view ready && click_right_button \
        && wait_for_view complete 120 || return 1
}

finish_complete() {
    click_right_button
    wait_for_exit 30
    [ "$status" -eq 0 ] || { why="exit status $status after complete"; return 1; }
}

#==============================================================================
# The scenarios. Each returns non-zero with the reason in $why.

# 1: the whole update completes.
scenario_complete() {
    local dir=$1 node usb
    plug 1
    node=$(wait_for_hidraw 1) || { why="no hidraw node"; return 1; }
    # A controller of this kind is a full-speed device.
    usb=$(readlink -f "/sys/class/hidraw/${node#/dev/}/device/../..")
    [ "$(cat "$usb/speed")" = 12 ] || { why="the controller runs at $(cat "$usb/speed") Mbit/s, not 12"; return 1; }
    start_controller 1 "$dir" || { why="the controller did not start"; return 1; }
    start_program "$dir"
    run_update || return 1
    finish_complete || return 1
    stop_controller 1
    received_intact "$dir"
}

# 2: the controller is unplugged at report N; the failed view comes within 2 s, nothing more is
# sent, and the exit status is 3.
scenario_unplug() {
    local dir=$1 at=$2
    plug 1
    wait_for_hidraw 1 >/dev/null || { why="no hidraw node"; return 1; }
    start_controller 1 "$dir" "unplug=$at" || { why="the controller did not start"; return 1; }
    start_program "$dir"
    wait_for_view language && click_right_button && wait_for_view ready || return 1
    click_right_button
    local unplugged="" shown=""
    for _ in $(seq 1200); do
        grep -q 'unplugged' "$dir/controller.txt" && { unplugged=$(now); break; }
        sleep 0.02
    done
    [ -n "$unplugged" ] || { why="the controller never unplugged"; return 1; }
    # The program writes its history line as it shows the failed view: that line is timed, as a
    # look at the window takes too long under emulation to time it.
    for _ in $(seq 1500); do
        grep -q ' result=failed ' "$dir/program.err" && { shown=$(now); break; }
        sleep 0.02
    done
    [ -n "$shown" ] || { why="the program never recorded a failure"; return 1; }
    wait_for_view warning 30 || return 1
    local delay
    delay=$(awk -v a="$unplugged" -v b="$shown" 'BEGIN { printf "%.2f", b - a }')
    echo "@@INFO unplug at report $at: the failed view came ${delay} s after the unbind"
    sleep 1
    click_right_button
    wait_for_exit 30
    stop_controller 1
    [ "$status" -eq 3 ] || { why="exit status $status"; return 1; }
    [ "$(report_count "$dir")" -eq "$at" ] || { why="$(report_count "$dir") reports arrived, not $at"; return 1; }
    awk -v d="$delay" 'BEGIN { exit !(d <= 2.0) }' || { why="the failed view came ${delay} s after the unbind"; return 1; }
}

# 3 and 4: not connected at start; plugged in, udevd's event brings the ready view and the update
# completes; then the controller restarts with the new firmware, the panel stays on "complete", and
# the history says that the controller came back with it.
scenario_plug_later() {
    local dir=$1
    start_controller 1 "$dir" || { why="the controller did not start"; return 1; }
    start_program "$dir"
    wait_for_view language && click_right_button && wait_for_view warning || return 1
    log "not connected; plugging in"
    plug 1
    wait_for_view ready 60 || return 1
    click_right_button
    wait_for_view complete 120 || return 1
    echo "@@INFO 3: plugged in later, the update completed"

    log "complete; the controller restarts with 1.23"
    restart 1 0123
    wait_for_hidraw 1 >/dev/null || { why="the restarted controller has no hidraw node"; return 1; }
    sleep 3
    [ "$(view)" = complete ] || { why="after the restart the window shows '$(view)'"; return 1; }
    grep -q ' update=1.23 after=1.23$' "$dir/state/qrx-updater/history.log" ||
        { why="the history does not say that the controller came back with 1.23"; return 1; }
    finish_complete || return 1
    stop_controller 1
    echo "0x0110" >"$gadgets/qrx1/bcdDevice"
    received_intact "$dir"
}

# 5: two controllers of the model: the one on the lower bus is taken, the other hears nothing.
scenario_two_controllers() {
    local dir=$1
    # The second comes first, so that the choice cannot be the order of arrival.
    plug 2
    wait_for_hidraw 2 >/dev/null || { why="no hidraw node for the second controller"; return 1; }
    plug 1
    wait_for_hidraw 1 >/dev/null || { why="no hidraw node for the first controller"; return 1; }
    start_controller 1 "$dir/first" || { why="the first controller did not start"; return 1; }
    start_controller 2 "$dir/second" || { why="the second controller did not start"; return 1; }
    start_program "$dir"
    run_update || return 1
    finish_complete || return 1
    stop_controller 1
    stop_controller 2
    received_intact "$dir/first" || return 1
    [ "$(report_count "$dir/second")" -eq 0 ] || { why="the second controller received reports"; return 1; }
}

# 6: the rule tags the QRX-A7's node uaccess, and not a node with another model's product ID.
scenario_rule() {
    local dir=$1 node
    mkdir -p "$dir"
    plug 1
    node=$(wait_for_hidraw 1) || { why="no hidraw node"; return 1; }
    udevadm test "/sys/class/hidraw/${node#/dev/}" >"$dir/udevadm-test-a7.log" 2>&1
    grep -Eq '^\s*TAGS=.*:uaccess:' "$dir/udevadm-test-a7.log" || { why="udevadm test: no uaccess for the QRX-A7"; return 1; }
    udevadm info "$node" >"$dir/udevadm-info-a7.log" 2>&1
    grep -q 'TAGS=.*:uaccess:' "$dir/udevadm-info-a7.log" || { why="udevd did not tag the QRX-A7's node"; return 1; }

    unplug 2
    echo "0x$QRX_PID_R5" >"$gadgets/qrx2/idProduct"
    plug 2
    node=$(wait_for_hidraw 2) || { why="no hidraw node for the other model"; return 1; }
    udevadm test "/sys/class/hidraw/${node#/dev/}" >"$dir/udevadm-test-r5.log" 2>&1
    grep -Eq '^\s*DEVNAME=' "$dir/udevadm-test-r5.log" || { why="udevadm test printed no properties"; return 1; }
    ! grep -Eq '^\s*TAGS=.*uaccess' "$dir/udevadm-test-r5.log" || { why="the other model's node is tagged uaccess"; return 1; }
    unplug 2
    echo "0x$QRX_PID_A7" >"$gadgets/qrx2/idProduct"
}

# 7: a user who may not open the node: one line on standard error, "not connected"; once the node
# is readable and udev sends "change", the controller is used.
scenario_no_access() {
    local dir=$1 node
    plug 1
    node=$(wait_for_hidraw 1) || { why="no hidraw node"; return 1; }
    chmod 0600 "$node"
    start_controller 1 "$dir" || { why="the controller did not start"; return 1; }
    mkdir -p /tmp/nobody/run
    chmod 700 /tmp/nobody/run
    chown -R nobody:nogroup /tmp/nobody
    start_program "$dir" env HOME=/tmp/nobody XDG_RUNTIME_DIR=/tmp/nobody/run \
        setpriv --reuid=nobody --regid=nogroup --clear-groups
    wait_for_view language && click_right_button && wait_for_view warning || return 1
    log "not connected; making $node readable and sending change"
    chmod 0666 "$node"
    udevadm trigger --action=change "/sys/class/hidraw/${node#/dev/}"
    wait_for_view ready 60 || return 1
    click_right_button
    wait_for_view complete 120 || return 1
    finish_complete || return 1
    stop_controller 1
    received_intact "$dir" || return 1
    local said
    said=$(grep -c 'cannot open' "$dir/program.err")
    [ "$said" -eq 1 ] || { why="the program said $said times that it cannot open the node"; return 1; }
}

# 8: what an open hidraw node does at an unplug, which the virtual controller copies: a waiting
# poll() wakes with POLLERR and POLLHUP and nothing to read, reads fail with EIO, writes with
# ENODEV, and the node is gone at once.
scenario_node_at_unplug() {
    local dir=$1 node
    mkdir -p "$dir"
    plug 1
    node=$(wait_for_hidraw 1) || { why="no hidraw node"; return 1; }
    python3 - "$node" "$gadgets/qrx1/UDC" >"$dir/probe.txt" 2>&1 <<'PROBE'
import errno, os, select, sys, threading, time
node, udc = sys.argv[1], sys.argv[2]
fd = os.open(node, os.O_RDWR | os.O_NONBLOCK)
def unbind():
    time.sleep(0.5)
    with open(udc, "w") as f:
        f.write("\n")
threading.Thread(target=unbind).start()
waiting = select.poll()
waiting.register(fd, select.POLLIN)
events = waiting.poll(20000)
revents = events[0][1] if events else 0
def error_of(call):
    try:
        call()
    except OSError as e:
        return errno.errorcode[e.errno]
    return "none"
print("poll", "POLLIN" if revents & select.POLLIN else "-", "POLLERR" if revents & select.POLLERR else "-",
      "POLLHUP" if revents & select.POLLHUP else "-")
print("read", error_of(lambda: os.read(fd, 64)))
print("write", error_of(lambda: os.write(fd, bytes(33))))
print("open", error_of(lambda: os.close(os.open(node, os.O_RDWR))))
PROBE
    local expected=$'poll - POLLERR POLLHUP\nread EIO\nwrite ENODEV\nopen ENOENT'
    [ "$(cat "$dir/probe.txt")" = "$expected" ] || { why="the node did: $(tr '\n' ' ' <"$dir/probe.txt")"; return 1; }
}

# The transfer benchmark on the real gadget: the program beside the minimal send-and-wait loop.
benchmark() {
    local dir=/mnt/out/benchmark
    mkdir -p "$dir" /tmp/bench
    # It writes its update files beside itself.
    cp "$build/bench/qrx_bench_kernel_transfer" /tmp/bench/
    plug 1
    wait_for_hidraw 1 >/dev/null && start_controller 1 "$dir" || { echo "@@FAIL benchmark: no controller"; return; }
    if /tmp/bench/qrx_bench_kernel_transfer 2000 500 >"$dir/benchmark.txt" 2>&1; then
        sed 's/^/@@BENCH /' "$dir/benchmark.txt"
    else
        echo "@@FAIL benchmark: $(tail -n 3 "$dir/benchmark.txt" | tr '\n' ' ')"
    fi
    stop_controller 1
    unplug 1
}

#==============================================================================
selected() {
    [ -z "$QRX_SCENARIOS" ] || [ "$QRX_SCENARIOS" = all ] || [[ ",$QRX_SCENARIOS," == *",$1,"* ]]
}

# run NUMBER NAME FUNCTION [ARGUMENT]...: the function gets the scenario's folder, then the arguments.
run() {
    local number=$1 name=$2 function=$3
    shift 3
    selected "$number" || return 0
    local dir=/mnt/out/$number-$name
    why=""
    log "scenario $number-$name"
    if "$function" "$dir" "$@"; then
        echo "@@PASS $number-$name"
    else
        echo "@@FAIL $number-$name: ${why:-failed}"
        for file in "$dir"/*.txt "$dir"/*.err; do
            [ -f "$file" ] && { echo "   --- $file"; tail -n 20 "$file"; }
        done
        kill -KILL "${program_pid:-0}" 2>/dev/null
    fi
    # Every scenario starts with both controllers unplugged and silent.
    stop_controller 1
    stop_controller 2
    unplug 1
    unplug 2
}

make_gadget 1 "$QRX_PID_A7" 0110 && make_gadget 2 "$QRX_PID_A7" 0110 || { echo "@@FAIL setup: gadgets"; exit 1; }

run 1 complete scenario_complete
run 2 unplug-within-block scenario_unplug 10
run 2 unplug-at-block-end scenario_unplug 17
run 3 plug-in-later-and-restart scenario_plug_later
run 5 two-controllers scenario_two_controllers
run 6 rule scenario_rule
run 7 no-access scenario_no_access
run 8 node-at-unplug scenario_node_at_unplug
[ "$QRX_BENCH" = 0 ] || benchmark
