#!/usr/bin/env bash
# Takes the README's picture of the window on Windows: korvo-update.exe under Wine, in a virtual
# desktop on Xvfb, programming a korvo-sim module (real timing, in its loader) on a pseudo-terminal
# that Wine's registry maps to COM3, driven there by window_driver.exe.
#   docs/windows-screenshot.sh [WINDOWS_BUILD] [HOST_BUILD]   (needs wine, xvfb and imagemagick;
#   the builds of scripts/windows.sh: build-windows and build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
windows_build=$(cd "${1:-$here/../build-windows}" && pwd)
host=$(cd "${2:-$here/../build}" && pwd)

work=$(mktemp -d /tmp/korvo-winshot-XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
sim= xvfb=
trap 'kill $sim 2>/dev/null || true; wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT

display=:57
while [[ -e /tmp/.X${display#:}-lock ]]; do display=:$((${display#:} + 1)); done
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f >/dev/null
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1024x768 /f >/dev/null
wine reg add 'HKLM\Software\Wine\Ports' /v COM3 /t REG_SZ /d "$work/COM3" /f >/dev/null
# The caption's buttons are drawn in Wine's Marlett, which Debian's Wine leaves out of the list.
cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' /v 'Marlett (TrueType)' \
    /t REG_SZ /d marlett.ttf /f >/dev/null
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1

"$host/sim/korvo-sim" --timing real --no-firmware --link "$work/COM3" >/dev/null 2>&1 &
sim=$!
for _ in $(seq 1 50); do [[ -L $work/COM3 ]] && break; sleep 0.1; done

: >"$work/driver.out"
wine "$windows_build/tests/win32/window_driver.exe" pose \
    "$(winepath -w "$windows_build/app/korvo-update.exe")" COM3 >"$work/driver.out" 2>&1 &
driver=$!
for _ in $(seq 1 1800); do grep -q "^posed" "$work/driver.out" && break; sleep 0.1; done
read -r _ x y width height < <(grep "^posed" "$work/driver.out" | tr -d '\r')
import -window root -crop "${width}x${height}+${x}+${y}" +repage "$here/windows-programming.png"
wait "$driver"
echo "took $here/windows-programming.png"
