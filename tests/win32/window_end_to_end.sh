#!/usr/bin/env bash
# korvo-update.exe, the window on Windows, under Wine in a virtual desktop on Xvfb, driven from
# outside by window_driver.exe against simulated modules (Linux korvo-sim) on a pseudo-terminal
# that Wine's registry maps to COM11: the benchmark, a module in its loader updated in real timing
# with the built-in image (the span against the line-and-module limit, the window's processor
# time); a 1.24 module updated after Yes; No at the same version; a silent module; Abort while programming; a port that does not open; the
# window closed while the version question is open; the port box (its entries, a pick, a long
# path, ports that come and go); P= with an image in a folder named with non-ASCII letters; and
# the start-up time to the first painted form.
#
# Usage: tests/win32/window_end_to_end.sh WINDOWS_BUILD HOST_BUILD
#   WINDOWS_BUILD holds app/korvo-update.exe and tests/win32/window_driver.exe; HOST_BUILD
#   holds sim/korvo-sim, imagetool/korvo-image and bench/journal/bench_journal built for this
#   machine. WINEPREFIX names a prefix made by wineboot. KORVO_WINE_DISPLAY names the X display to
#   use (default: the first free one from :57).
set -euo pipefail
source "$(dirname "$0")/wine-checks.sh"

top=$(cd "$(dirname "$0")/../.." && pwd)
windows_build=$(cd "$1" && pwd)
host=$(cd "$2" && pwd)
: "${WINEPREFIX:?WINEPREFIX must name a Wine prefix}"
export WINEDEBUG=${WINEDEBUG:--all}
# Wine takes the command line's file names as UTF-8.
export LC_ALL=C.UTF-8

work=$(mktemp -d "${TMPDIR:-/tmp}/korvo-window-XXXXXX")
port=COM11
sim=""
xvfb=""
cleanup() {
    [ -z "$sim" ] || kill "$sim" 2>/dev/null || true
    wine reg delete 'HKCU\Software\Wine\Explorer' /v Desktop /f >/dev/null 2>&1 || true
    wineserver -k >/dev/null 2>&1 || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# --- A display of its own, and Wine's virtual desktop on it -----------------------------------
display=${KORVO_WINE_DISPLAY:-}
if [ -z "$display" ]; then
    for n in $(seq 57 99); do
        if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
            display=:$n
            break
        fi
    done
fi
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.05
done
export DISPLAY=$display
# Every window of the prefix opens in one virtual desktop: under a bare X server a box took two
# seconds to close after its click, in the desktop a few milliseconds.
reg_add 'HKCU\Software\Wine\Explorer' Desktop Default
reg_add 'HKCU\Software\Wine\Explorer\Desktops' Default 1024x768
reg_add 'HKLM\Software\Wine\Ports' "$port" "$work/$port"
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
# The server takes the mapped pseudo-terminal for its terminal, and a module that goes makes it
# print its objects: that goes to a log of its own.
wineserver -p >"$work/wineserver.log" 2>&1

exe=$(winepath -w "$windows_build/app/korvo-update.exe")
driver=$windows_build/tests/win32/window_driver.exe

# start_sim [korvo-sim options...]: a module on the port, its flash dumped and its frames logged.
start_sim() {
    rm -f "$work/module.flash" "$work/module.frames"
    "$host/sim/korvo-sim" --link "$work/$port" --dump-flash "$work/module.flash" \
        --log "$work/module.frames" "$@" >"$work/module.sim" 2>&1 &
    sim=$!
    for _ in $(seq 100); do
        [ -e "$work/$port" ] && return 0
        sleep 0.05
    done
    echo "korvo-sim did not start" >&2
    exit 1
}

stop_sim() {
    [ -z "$sim" ] || { kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; }
    sim=""
}

# drive NAME FLOW [driver arguments...]: the driver's checks, each line shown; fails the run on
# any failed check.
drive() {
    local name=$1
    shift
    local status=0
    wine "$driver" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    tr -d '\r' <"$work/$name.out" | sed "s/^/  $name: /"
    [ "$status" -eq 0 ] && pass "$name" || fail "$name (driver exit $status): $(tail -3 "$work/$name.err")"
}

firmware_bin=$work/firmware.bin
objcopy -I ihex -O binary --gap-fill 0xff --pad-to 0x20000 "$top/resources/firmware.hex" \
    "$firmware_bin"

# --- The benchmark: a module in its loader updated in real timing with the built-in image ------
start_sim --no-firmware --timing real
drive bench bench "$exe" "$port"
stop_sim
if cmp -s "$work/module.flash" "$firmware_bin"; then
    pass "bench: the flash equals the built-in image's firmware"
else
    fail "bench: the flash differs from the firmware"
fi
echo "  bench: the module's journal against the line and the module:"
"$host/bench/journal/bench_journal" "$work/module.frames" | sed 's/^/  bench:/'

# --- A 1.24 module updated after Yes, with a one-record image ------------------------------------
# The built-in firmware's first line alone: the information block of 1.25.
{ sed -n 1,2p "$top/resources/firmware.hex"; echo ":00000001FF"; } >"$work/small.hex"
"$host/imagetool/korvo-image" pack "$work/small.hex" -o "$work/small.img" --version "125 EN" \
    --seed 7 >/dev/null
objcopy -I ihex -O binary --gap-fill 0xff --pad-to 0x20000 "$work/small.hex" "$work/small.bin"
start_sim --version 1.24
drive update update "$exe" "$port" -- "P=$(winepath -w "$work/small.img")"
stop_sim
if cmp -s "$work/module.flash" "$work/small.bin"; then
    pass "update: the flash equals the image"
else
    fail "update: the flash differs from the image"
fi

# --- No at the same version: nothing erased ------------------------------------------------------
start_sim --version 1.25
drive same same "$exe" "$port"
stop_sim
if grep -q "(erase bank" "$work/module.frames"; then
    fail "same: the module was erased after No"
else
    pass "same: nothing was erased"
fi

# --- A silent module ---------------------------------------------------------------------------
start_sim --silent
drive silent silent "$exe" "$port"
stop_sim

# --- Abort while programming: nothing more is sent ------------------------------------------------
start_sim --no-firmware
wine "$driver" abort "$exe" "$port" >"$work/abort.out" 2>"$work/abort.err" &
driver_pid=$!
# wait_for MARK: until the driver has printed MARK (or ended).
wait_for() {
    for _ in $(seq 1200); do
        grep -q "^$1" "$work/abort.out" 2>/dev/null && return 0
        kill -0 "$driver_pid" 2>/dev/null || return 0
        sleep 0.05
    done
}
wait_for asked
records_at_question=$(grep -c "(record)" "$work/module.frames" || true)
wait_for aborted
records_at_answer=$(grep -c "(record)" "$work/module.frames" || true)
frames_at_abort=$(wc -l <"$work/module.frames")
status=0
wait "$driver_pid" || status=$?
frames_at_end=$(wc -l <"$work/module.frames")
stop_sim
tr -d '\r' <"$work/abort.out" | sed 's/^/  abort: /'
[ "$status" -eq 0 ] && pass "abort" || fail "abort (driver exit $status): $(tail -3 "$work/abort.err")"
records=$(grep -c "(record)" "$work/module.frames" || true)
if [ "$records_at_answer" -gt "$records_at_question" ]; then
    pass "abort: the update went on while the question was open ($records_at_question records, then $records_at_answer)"
else
    fail "abort: nothing was sent while the question was open ($records_at_question records)"
fi
if [ "$frames_at_abort" -eq "$frames_at_end" ] && [ "$records" -gt 0 ] &&
    ! grep -q "(programming end)\|(finish)" "$work/module.frames"; then
    pass "abort: nothing sent after the abort ($records record frames before it)"
else
    fail "abort: frames went on after the abort ($frames_at_abort, then $frames_at_end)"
fi

# --- The port box: its entries, a pick, ports that come and go ------------------------------------
start_sim --version 1.25
drive ports ports "$exe" "$port"
stop_sim

# --- A port that does not open ------------------------------------------------------------------
drive noport noport "$exe" COM42

# --- The window closed with the version question open -----------------------------------------------
start_sim --version 1.24
drive close close "$exe" "$port"
stop_sim

# --- P= with an image in a folder named with non-ASCII letters ------------------------------------
folder="$work/Müller Прошивка"
mkdir -p "$folder"
# The built-in firmware as version 1.26: its information block's last digit, and the line's
# checksum one less.
sed '2s/^:100000004B56010205\(.*\)E0$/:100000004B56010206\1DF/' "$top/resources/firmware.hex" \
    >"$work/firmware-126.hex"
"$host/imagetool/korvo-image" pack "$work/firmware-126.hex" -o "$folder/korvo 126.img" \
    --version "126 EN" --seed 7 >/dev/null
image=$(winepath -w "$folder/korvo 126.img")
drive image image "$exe" "1.26 EN" -- "P=$image"

# --- Start-up to the first painted form -----------------------------------------------------------
drive startup startup "$exe"

verdict window
