#!/usr/bin/env bash
# korvo-flash.exe under Wine against simulated modules (Linux korvo-sim) on pseudo-terminals that
# Wine's registry maps to COM ports: the Win32 serial device's own test on such a port, an update
# with an image file (the flash compared with the firmware, the version read back, the report
# and the traffic log written), four modules at once with the built-in image, a line that goes
# away mid-programming, a damaged image refused before anything is sent, a port that does not
# exist, and the port list; names in Latin, Cyrillic and CJK letters for every path and name;
# the console's output and a program started alone in its console; --help and /?.
#
# Usage: tests/win32/end_to_end.sh WINDOWS_BUILD HOST_BUILD
#   WINDOWS_BUILD holds flash/korvo-flash.exe and the Windows tests; HOST_BUILD holds
#   sim/korvo-sim and imagetool/korvo-image built for this machine. WINEPREFIX names a prefix made
#   by wineboot.
set -euo pipefail
source "$(dirname "$0")/wine-checks.sh"

top=$(cd "$(dirname "$0")/../.." && pwd)
windows_build=$(cd "$1" && pwd)
flash_exe=$windows_build/flash/korvo-flash.exe
host=$(cd "$2" && pwd)
: "${WINEPREFIX:?WINEPREFIX must name a Wine prefix}"
export WINEDEBUG=${WINEDEBUG:--all}
# Wine turns Unix file names into Windows ones by the locale's character set.
export LC_ALL=C.UTF-8

work=$(mktemp -d "${TMPDIR:-/tmp}/korvo-e2e-XXXXXX")
sims=()
cleanup() {
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# COM7..COM10 lead to links in the work folder; each simulated module makes its link anew, so
# Wine's registry and its server are set up once.
ports=(COM7 COM8 COM9 COM10)
for port in "${ports[@]}"; do
    reg_add 'HKLM\Software\Wine\Ports' "$port" "$work/$port"
done
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true

# start_sim PORT [korvo-sim options...]: a module on PORT, its flash dumped to $work/PORT.flash.
start_sim() {
    local port=$1
    shift
    rm -f "$work/$port.flash"
    "$host/sim/korvo-sim" --link "$work/$port" --dump-flash "$work/$port.flash" \
        --log "$work/$port.frames" "$@" >"$work/$port.sim" 2>&1 &
    sims+=($!)
    # As long as a busy machine may take to start it.
    for _ in $(seq 1200); do
        [ -e "$work/$port" ] && return 0
        sleep 0.05
    done
    echo "korvo-sim for $port did not start" >&2
    exit 1
}

stop_sims() {
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null || true; done
    sims=()
}

# The firmware as both banks hold it once programmed: FF wherever the HEX file has no data.
firmware_bin=$work/firmware.bin
objcopy -I ihex -O binary --gap-fill 0xff --pad-to 0x20000 "$top/resources/firmware.hex" \
    "$firmware_bin"

flash() { wine "$flash_exe" "$@"; }

check_flash() {
    local port=$1
    if cmp -s "$work/$port.flash" "$firmware_bin"; then
        pass "$port: the flash equals the firmware"
    else
        fail "$port: the flash differs from the firmware"
    fi
}

# --- The serial device itself on a mapped port --------------------------------------------
start_sim COM7 --version 1.10
if KORVO_TEST_PORT=COM7 wine "$windows_build/tests/win32/test_win32_serial.exe" \
    --gtest_filter='Win32Device.*' >"$work/device.out" 2>&1; then
    pass "the Win32 serial device on COM7: $(grep -m1 "written in" "$work/device.out")"
else
    fail "the Win32 serial device on COM7: $(cat "$work/device.out")"
fi
stop_sims

# --- One module, an image file, names in Latin, Cyrillic and CJK letters -------------------
# Every option that takes a path or a name: korvo-image.exe packs and inspects in such a folder;
# korvo-flash.exe takes the image from it, its ports from lists in UTF-16 (little and big endian,
# told by the byte-order mark, as PowerShell 5 and Notepad save them), writes the report and the
# traffic log there (COM7.log, a file and not the port), and names a port in those letters.
"$host/imagetool/korvo-image" pack "$top/resources/firmware.hex" -o "$work/good.img" \
    --version "125 EN" --seed 7 --build-time 1797000000 >/dev/null
intl="$work/Jérôme Прошивка 固件"
mkdir -p "$intl"
cp "$top/resources/firmware.hex" "$intl/прошивка é 固件.hex"
image_exe=$windows_build/imagetool/korvo-image.exe
image="$intl/образ é 固件.img"
status=0
wine "$image_exe" pack "$(winepath -w "$intl/прошивка é 固件.hex")" -o "$(winepath -w "$image")" \
    --version "125 EN" --seed 7 --build-time 1797000000 >"$work/intl-pack.out" 2>&1 || status=$?
wine "$image_exe" inspect "$(winepath -w "$image")" >>"$work/intl-pack.out" 2>&1 || status=$?
if [ "$status" -eq 0 ] && cmp -s "$image" "$work/good.img" &&
    grep -q "^image: .*образ é 固件.img" "$work/intl-pack.out"; then
    pass "korvo-image.exe packs and inspects under names in three scripts"
else
    fail "korvo-image.exe under names in three scripts (exit $status): $(head -3 "$work/intl-pack.out")"
fi
{
    printf '\xff\xfe'
    printf 'COM7\r\n# модуль é 固件\r\n' | iconv -f UTF-8 -t UTF-16LE
} >"$intl/порты 端口 LE.txt"
{
    printf '\xfe\xff'
    printf 'COM7\nПорт-é-端口\n' | iconv -f UTF-8 -t UTF-16BE
} >"$intl/порты 端口 BE.txt"
report="$intl/rapport é отчёт 报告.csv"
logs="$intl/журнал é 日志"
start_sim COM7 --version 1.10
status=0
flash update --ports-from "$(winepath -w "$intl/порты 端口 LE.txt")" --image "$(winepath -w "$image")" \
    --report "$(winepath -w "$report")" --log "$(winepath -w "$logs")" >"$work/update.out" 2>&1 ||
    status=$?
[ "$status" -eq 0 ] && pass "update with an image file, ports from a UTF-16 LE list: exit status 0" ||
    fail "update with an image file: exit status $status: $(cat "$work/update.out")"
check_flash COM7
# The records: the report's header and the module's line (the image's SHA-256 as sha256sum
# gives it), the traffic log's run header and the module's frames.
sha=$(sha256sum "$work/good.img" | cut -d' ' -f1)
if [ "$(head -1 "$report" 2>/dev/null | cut -c1-12)" = "time,station" ] &&
    grep -q ",COM7,.*,1.25 EN,$sha,1.10,1.25,updated,," "$report"; then
    pass "the report, $(basename "$report"): $(tail -1 "$report" | tr -d '\r')"
else
    fail "the report: $(ls -lR "$intl" 2>&1; cat "$report" 2>&1)"
fi
if grep -q "^# .* korvo-flash .* run starts on COM7, station .*; image 1.25 EN, built .*, sha256 $sha" \
    "$logs/COM7.log" && grep -q "^TX:" "$logs/COM7.log"; then
    pass "the traffic log: $(basename "$logs")/COM7.log, a file, $(wc -l <"$logs/COM7.log") lines"
else
    fail "the traffic log: $(ls -l "$logs" 2>&1; head -3 "$logs/COM7.log" 2>&1)"
fi
status=0
flash identify --ports-from "$(winepath -w "$intl/порты 端口 BE.txt")" --json \
    >"$work/identify.out" 2>&1 || status=$?
if [ "$status" -eq 1 ] &&
    grep -q '"event":"result",.*"port":"COM7",.*"result":"identified","version_before":"1.25"' \
        "$work/identify.out" &&
    grep -q '"event":"result",.*"port":"Порт-é-端口",.*"result":"failed"' "$work/identify.out"; then
    pass "identify afterwards from a UTF-16 BE list: 1.25, and the port Порт-é-端口 named as given"
else
    fail "identify afterwards (exit $status): $(cat "$work/identify.out")"
fi
stop_sims

# --- The console: Wine's, on a pseudo-terminal -------------------------------------------------
# What a console shows comes through WriteConsoleW; started alone in its console (as by a double
# click), the program shows its help and waits for Enter.
on_console() { LC_ALL=C.UTF-8 script -qec "$*" /dev/null; }
on_console wine "$flash_exe" identify --port "Порт-é-端口" </dev/null >"$work/console.out" 2>&1 ||
    true
grep -q "Порт-é-端口.*FAILED" "$work/console.out" &&
    pass "the console shows the port Порт-é-端口 as named" ||
    fail "the console: $(cat "$work/console.out")"
rm -f "$work/alone.out"
waited=no
(
    for _ in $(seq 1200); do
        grep -q "Press Enter to close this window" "$work/alone.out" 2>/dev/null && break
        sleep 0.05
    done
    sleep 1
    printf '\r'
) | {
    on_console wine "$flash_exe" >"$work/alone.out" 2>&1 &
    alone=$!
    for _ in $(seq 1200); do
        grep -q "Press Enter to close this window" "$work/alone.out" 2>/dev/null && break
        sleep 0.05
    done
    sleep 0.5
    kill -0 "$alone" 2>/dev/null && echo yes >"$work/alone.waited"
    wait "$alone"
}
[ -f "$work/alone.waited" ] && waited=yes
if grep -q "usage: korvo-flash update" "$work/alone.out" && [ "$waited" = yes ]; then
    pass "started alone in its console: the help, then it waits for Enter"
else
    fail "started alone in its console (waited: $waited): $(cat "$work/alone.out")"
fi

# --- The help on Windows ---------------------------------------------------------------------
for asked in --help '/?'; do
    flash "$asked" >"$work/help.out" 2>&1 || true
    wine "$image_exe" "$asked" >>"$work/help.out" 2>&1 || true
    if grep -q "COM3" "$work/help.out" && grep -q "Ctrl-C" "$work/help.out" &&
        grep -q "usage: korvo-image" "$work/help.out" &&
        ! grep -Eq "ttyUSB|SIGTERM|SIGHUP" "$work/help.out"; then
        pass "$asked gives the help of both programs, with COM ports and Ctrl-C"
    else
        fail "$asked: $(cat "$work/help.out")"
    fi
done

# --- Four modules at once, the built-in image ---------------------------------------------
start_sim COM7 --version 1.10
start_sim COM8 --version 1.00
start_sim COM9 --no-firmware
start_sim COM10 --version 1.24
status=0
flash update --port COM7 --port COM8 --port COM9 --port COM10 --json >"$work/four.out" 2>&1 ||
    status=$?
[ "$status" -eq 0 ] && pass "four modules: exit status 0" ||
    fail "four modules: exit status $status: $(cat "$work/four.out")"
for port in "${ports[@]}"; do check_flash "$port"; done
status=0
flash identify --port COM7 --port COM8 --port COM9 --port COM10 >"$work/identify4.out" 2>&1 ||
    status=$?
count=$(grep -c "runs firmware 1.25" "$work/identify4.out" || true)
# The summary repeats each module's line, so each of the four shows at least once.
for port in "${ports[@]}"; do
    grep -q "^$port: runs firmware 1.25" "$work/identify4.out" ||
        fail "four modules: $port does not report 1.25 afterwards ($count lines)"
done
[ "$status" -eq 0 ] && pass "four modules: each reports 1.25 afterwards" ||
    fail "four modules: identify exit status $status"
stop_sims

# --- A module whose line goes away mid-programming fails alone ------------------------------
start_sim COM7 --version 1.10
start_sim COM8 --version 1.10 --hangup-after 5
status=0
flash update --port COM7 --port COM8 --json >"$work/gone.out" 2>&1 || status=$?
com8=$(grep '"event":"result",.*"port":"COM8"' "$work/gone.out" || true)
took=$(sed 's/.*"elapsed":\([0-9.]*\).*/\1/' <<<"$com8")
if [ "$status" -eq 1 ] && grep -q '"port":"COM7".*"result":"updated"' "$work/gone.out" &&
    grep -q '"result":"failed"' <<<"$com8" && grep -q '"left_mid_programming":true' <<<"$com8"; then
    pass "a line that goes away: COM8 failed in ${took} s, COM7 updated: $(sed 's/.*"failure":\("[^"]*"\).*/\1/' <<<"$com8")"
else
    fail "a line that goes away (exit $status): $(cat "$work/gone.out")"
fi
check_flash COM7
stop_sims

# --- A damaged image is refused before anything is sent ---------------------------------------
cp "$work/good.img" "$work/bad.img"
size=$(stat -c %s "$work/bad.img")
printf '\x5a' | dd of="$work/bad.img" bs=1 seek=$((size / 2)) conv=notrunc status=none
start_sim COM7 --version 1.10
status=0
flash update --port COM7 --image "$(winepath -w "$work/bad.img")" >"$work/bad.out" 2>&1 ||
    status=$?
sleep 0.2
if [ "$status" -eq 2 ] && grep -q "^korvo-flash: " "$work/bad.out" && [ ! -s "$work/COM7.frames" ]; then
    pass "a damaged image: exit status 2, nothing sent: $(head -1 "$work/bad.out")"
else
    fail "a damaged image (exit $status): $(cat "$work/bad.out")"
fi
stop_sims

# --- A port that does not exist -----------------------------------------------------------
status=0
flash identify --port COM42 >"$work/missing.out" 2>&1 || status=$?
if [ "$status" -eq 1 ] && grep -q "there is no such port" "$work/missing.out"; then
    pass "a port that does not exist: $(grep -m1 "no such port" "$work/missing.out")"
else
    fail "a port that does not exist (exit $status): $(cat "$work/missing.out")"
fi

# --- The port list --------------------------------------------------------------------------
flash ports >"$work/ports.out" 2>&1 || true
if grep -q "^COM7" "$work/ports.out" && grep -q "^COM10" "$work/ports.out"; then
    pass "the port list names COM7 to COM10"
else
    fail "the port list: $(cat "$work/ports.out")"
fi

verdict end-to-end
