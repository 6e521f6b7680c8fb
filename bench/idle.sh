#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# bench/idle.sh [--client] [build dir] [seconds]: what the program costs at rest: its context switches per
# second, by thread, and its CPU, on each resting view (language, ready, and complete while it
# waits for the updated controller to come back), beside those of a plain JUCE window of its size
# (qrx_bench_idle_floor), measured over the same seconds. Prints a table. Each runs against the
# virtual controller's testbed, on a private X server with openbox of its own, where its window
# has the focus and the pointer rests on it: JUCE does more for the active window than for another.
# The build dir is one with the tests (e.g. build-bench), configured here when it is new. A view is
# measured for at most 50 s: the complete view's wait for the controller ends after 60 s.
# With --client, the program is on an accessibility bus of its own (tests/support/orca-session.sh
# --no-orca) where an accessibility client listens to every event (bench/a11y-listener.py), as a
# screen reader does; the events it received on the way are counted too.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ]; then
    exec tools/with-display.sh "$0" "$@"
fi

controller_pids=()

# start PROGRAM [CONTROLLER-SPEC]: runs it on a testbed of its own; sets started to its process id.
start() {
    local spec=()
    [ -n "${2:-}" ] && spec=(--controller "$2")
    "$build/tools/virtual-controller/qrx-virtual-controller" "${spec[@]}" -- "$1" >/dev/null 2>&1 &
    controller_pids+=($!)
    local name
    name=$(basename "$1" | cut -c1-15)
    for _ in $(seq 2000); do
        started=$(pgrep -x -P "$!" "$name" || true)
        [ -n "$started" ] && return 0
        sleep 0.01
    done
    echo "idle.sh: $1 did not start" >&2
    return 1
}

# rest_on WINDOW [click]: the pointer where the program's right-hand button is clicked.
rest_on() {
    xdotool mousemove --window "$1" 330 120 ${2:+click 1}
}

# wait_for_line PID FILE PATTERN: until the process has written the line to the file.
wait_for_line() {
    for _ in $(seq 600); do
        grep -q "$3" "$2" && return 0
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    echo "idle.sh: no line $3 in $2:" >&2
    cat "$2" >&2
    exit 1
}

# --floor BUILD-DIR DIR: the floor's side, on its own display: writes DIR/floor.pid once its window
# has the focus and the pointer, and ends the floor when it is ended itself (DIR/floor-side.pid).
if [ "${1:-}" = --floor ]; then
    build=$2
    echo $$ >"$3/floor-side.pid"
    started=""
    trap '[ -z "$started" ] || kill -TERM "$started" 2>/dev/null; wait' EXIT
    start "$build/bench/qrx_bench_idle_floor"
    for _ in $(seq 600); do
        window=$(xdotool search --name '^QRX idle floor$' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    rest_on "$window" click
    echo "$started" >"$3/floor.pid.new"
    mv "$3/floor.pid.new" "$3/floor.pid"
    wait "${controller_pids[0]}" || true
    started=""
    exit 0
fi

client=false
if [ "${1:-}" = --client ]; then
    client=true
    shift
fi
build=$(realpath "${1:-build-bench}")
seconds=${2:-10}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ] || [ "$seconds" -gt 50 ]; then
    echo "usage: bench/idle.sh [--client] [BUILD-DIR] [SECONDS, 1 to 50]" >&2
    exit 2
fi

work=$(mktemp -d)
cleanup() {
    [ -z "${listener:-}" ] || kill -TERM "$listener" 2>/dev/null || true
    [ -z "${a11y_session:-}" ] || kill -TERM "$a11y_session" 2>/dev/null || true
    [ ! -e "$work/floor-side.pid" ] || kill -TERM "$(cat "$work/floor-side.pid")" 2>/dev/null || true
    for pid in "${controller_pids[@]}"; do
        pkill -TERM -P "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A new build dir is configured as tools/build.sh does it, and only what runs here is built.
if [ ! -e "$build/CMakeCache.txt" ]; then
    CCACHE_SLOPPINESS=time_macros cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$work/build.log" 2>&1 ||
        { cat "$work/build.log" >&2; exit 1; }
fi
if ! CCACHE_SLOPPINESS=time_macros cmake --build "$build" --target QRXUpdateProgram qrx-upd-tool qrx-screen qrx-virtual-controller \
    qrx_bench_idle_floor >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    exit 1
fi

head -c 26000 /dev/urandom >"$work/main.bin"
head -c 2600 /dev/urandom >"$work/usb.bin"
mkdir "$work/program"
"$build/tools/upd-tool/qrx-upd-tool" make --model A7 --version 1.23 --main "$work/main.bin" --usb "$work/usb.bin" \
    "$work/program" >/dev/null
cp "$build/App/QRXUpdateProgram" "$work/program/"

screen=$build/tools/screen/qrx-screen
title="Updater Program"
export LANGUAGE=en LC_ALL=C.UTF-8 LANG=C.UTF-8 XDG_STATE_HOME=$work/state
ticks_per_second=$(getconf CLK_TCK)

# wait_for VIEW: fails after 60 s.
wait_for() {
    for _ in $(seq 600); do
        [ "$("$screen" view "$title" 2>/dev/null || true)" = "$1" ] && return 0
        sleep 0.1
    done
    echo "idle.sh: the window did not show the $1 view" >&2
    return 1
}

# tree PID: the process and all its descendants.
tree() {
    local pid=$1 child
    echo "$pid"
    for child in $(pgrep -P "$pid" || true); do
        tree "$child"
    done
}

# snapshot PID: one line per thread of the process tree, "T<tab>thread<tab>switches", then
# "C<tab>ticks": the CPU time of the tree, with the children it has waited for. The root's first
# thread is its message thread, a child's first thread is named after the child, and a thread
# that has no name of its own but its process's (JUCE 8's timer thread) is "unnamed".
snapshot() {
    local root=$1 pid task name process stat ticks=0
    for pid in $(tree "$root"); do
        stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
        process=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
        # utime stime cutime cstime, after the command name, which may hold spaces
        read -r -a fields <<<"${stat##*) }"
        ticks=$((ticks + fields[11] + fields[12] + fields[13] + fields[14]))
        for task in /proc/"$pid"/task/*; do
            if [ "${task##*/}" = "$root" ]; then
                name="message thread"
            elif [ "${task##*/}" = "$pid" ]; then
                name=$process
            else
                name=$(cat "$task/comm" 2>/dev/null) || continue
                [ "$name" != "$process" ] || name=unnamed
                [ "$pid" = "$root" ] || name="$process/$name"
            fi
            awk -v name="$name" '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { printf "T\t%s\t%d\n", name, s }' \
                "$task/status" 2>/dev/null || true
        done
    done
    printf 'C\t%d\n' "$ticks"
}

# rates BEFORE AFTER: "thread=switches/s" for each thread, busiest first, then "total=N" and
# "cpu=P" (percent of a core). A thread that started in between counts from its start.
rates() {
    awk -F'\t' -v seconds="$seconds" -v hz="$ticks_per_second" '
        FNR == NR { if ($1 == "T") before[$2] += $3; else cpu0 = $2; next }
        $1 == "T" { after[$2] += $3 }
        $1 == "C" { cpu1 = $2 }
        END {
            for (name in after) { rate = (after[name] - before[name]) / seconds; total += rate; printf "%s=%.1f\n", name, rate }
            printf "total=%.1f\ncpu=%.1f\n", total, (cpu1 - cpu0) * 100 / hz / seconds
        }' "$1" "$2" | sort -t= -k2 -rn
}

# The program's view and the floor, over the same seconds, once the view has been drawn and the
# work that led to it has ended.
measure() {
    local view=$1
    sleep 2
    snapshot "$program" >"$work/program.0"
    snapshot "$floor" >"$work/floor.0"
    sleep "$seconds"
    snapshot "$program" >"$work/program.1"
    snapshot "$floor" >"$work/floor.1"
    rates "$work/program.0" "$work/program.1" >"$work/$view.program"
    rates "$work/floor.0" "$work/floor.1" >"$work/$view.floor"
}

tools/with-display.sh "$0" --floor "$build" "$work" >"$work/floor.log" 2>&1 &
floor_session=$!
for _ in $(seq 600); do
    [ -e "$work/floor.pid" ] && break
    kill -0 "$floor_session" 2>/dev/null || { cat "$work/floor.log" >&2; exit 1; }
    sleep 0.1
done
floor=$(cat "$work/floor.pid")

if $client; then
    tests/support/orca-session.sh "$work/a11y" --no-orca >"$work/a11y.out" 2>&1 &
    a11y_session=$!
    wait_for_line "$a11y_session" "$work/a11y.out" '^DBUS_SESSION_BUS_ADDRESS='
    export DBUS_SESSION_BUS_ADDRESS
    DBUS_SESSION_BUS_ADDRESS=$(sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p' "$work/a11y.out")
    unset AT_SPI_BUS_ADDRESS
    bench/a11y-listener.py >"$work/listener.out" 2>&1 &
    listener=$!
    wait_for_line "$listener" "$work/listener.out" '^listening'
fi

# A controller that never restarts: after the update the program waits its whole minute for it,
# on the complete view.
start "$work/program/QRXUpdateProgram" model=A7,version=0x0110
program=$started
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

wait_for language
rest_on "$("$screen" window "$title")"
measure language
rest_on "$("$screen" window "$title")" click
wait_for ready
measure ready
rest_on "$("$screen" window "$title")" click
wait_for complete
measure complete
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# OK ends the program.
rest_on "$("$screen" window "$title")" click
for _ in $(seq 100); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
done
kill -TERM "$program" 2>/dev/null || true
wait "${controller_pids[0]}" || true
kill -TERM "$(cat "$work/floor-side.pid")"
rm "$work/floor-side.pid"
wait "$floor_session" || true

# field FILE KEY
field() { awk -F= -v key="$2" '$1 == key { print $2 }' "$1"; }
threads() { grep -v -e '^total=' -e '^cpu=' "$1" | sed 's/=/ /' | paste -sd, | sed 's/,/, /g'; }

# excess PROGRAM FLOOR: the difference in all, then by thread, for the threads where it is not nil.
excess() {
    awk -F= '
        FNR == NR { floor[$1] = $2; next }
        { program[$1] = $2 }
        END {
            printf "%+.1f", program["total"] - floor["total"]
            for (name in program) if (name != "total" && name != "cpu") names[name] = 1
            for (name in floor) if (name != "total" && name != "cpu") names[name] = 1
            for (name in names) {
                d = program[name] - floor[name]
                if (d >= 0.05 || d <= -0.05) list = list sprintf ("%s%s %+.1f", list == "" ? ": " : ", ", name, d)
            }
            printf "%s | %+.1f %%\n", list, program["cpu"] - floor["cpu"]
        }' "$2" "$1"
}

if $client; then
    kill -TERM "$listener"
    wait "$listener" || true
    listener=""
    kill -TERM "$a11y_session"
    wait "$a11y_session" || true
    a11y_session=""
    echo "With an accessibility client, which received $(sed -n 's/^events //p' "$work/listener.out") events" \
        "($(grep -v -e '^events ' -e '^listening' "$work/listener.out" | paste -sd, | sed 's/,/, /g'))."
fi
echo "Load average $load_before before, $load_after after; $seconds s on each view."
echo
echo "| View | The program: switches/s | CPU | The floor: switches/s | CPU | Excess: switches/s | CPU |"
echo "|---|---|---|---|---|---|---|"
for view in language ready complete; do
    p=$work/$view.program
    f=$work/$view.floor
    printf '| %s | %s: %s | %s %% | %s: %s | %s %% | %s |\n' "$view" \
        "$(field "$p" total)" "$(threads "$p")" "$(field "$p" cpu)" \
        "$(field "$f" total)" "$(threads "$f")" "$(field "$f" cpu)" "$(excess "$p" "$f")"
done
