#!/usr/bin/env bash
# The Windows programs: installs what is missing (mingw-w64, Wine, Xvfb, GoogleTest's source),
# builds korvo-sim, korvo-image and bench_journal for this machine (in build/ when it is
# configured, else in build-windows/host), cross-builds korvo-update.exe (the window, with the
# system's own controls), korvo-flash.exe, korvo-image.exe and the Windows tests into
# build-windows/ (statically linked, posix-threads mingw-w64), runs the tests under Wine in a
# prefix of its own, then korvo-flash.exe end to end against simulated modules and the window end
# to end in a virtual desktop on Xvfb, and packs build-windows/korvo-update-windows-VERSION.zip
# and the installer build-windows/korvo-update-VERSION.msi (installed, upgraded and removed
# under Wine).
# Usage: scripts/windows.sh [--no-tests]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tests/win32/wine-checks.sh"
out=$top/build-windows
host=$out/host
run_tests=1
[ "${1:-}" = "--no-tests" ] && run_tests=0

"$top/scripts/install-packages.sh" build-essential cmake ccache mingw-w64 wine wine64 \
    libgtest-dev binutils xvfb libcpp-httplib-dev dpkg-dev msitools wixl
# korvo-flash's status server: cpp-httplib, header-only, from Debian's source package.
httplib=$("$top/scripts/httplib-source.sh" "$out/httplib")

jobs=$(nproc)
# The Linux build in build/ (scripts/test.sh, CI) serves when there is one; else a build without
# Qt of just these programs.
if [ -f "$top/build/CMakeCache.txt" ]; then
    host=$top/build
else
    cmake -S "$top" -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_WINDOW=OFF \
        -DKORVO_BUILD_TESTS=OFF -DKORVO_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$host" -j"$jobs" --target korvo-sim korvo-image bench_journal

cmake -S "$top" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKORVO_HTTPLIB_INCLUDE_DIR="$httplib" \
    -DKORVO_HOST_IMAGE_TOOL="$host/imagetool/korvo-image" >/dev/null
cmake --build "$out" -j"$jobs"

# The zip for Windows users: the three programs, stripped, their README and the licence.
version=$(sed -n 's/^project(korvo_update VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
pack=$out/korvo-update-windows-$version
rm -rf "$pack" "$pack.zip"
mkdir -p "$pack"
for exe in app/korvo-update.exe flash/korvo-flash.exe imagetool/korvo-image.exe; do
    x86_64-w64-mingw32-strip -o "$pack/$(basename "$exe")" "$out/$exe"
done
sed 's/$/\r/' "$top/packaging/windows/README.txt" >"$pack/README.txt"
sed 's/$/\r/' "$top/LICENSE" >"$pack/LICENSE.txt"
(cd "$out" && cmake -E tar cf "$pack.zip" --format=zip "$(basename "$pack")")
echo "Packed $pack.zip"
# The installer, of the same files.
bash "$top/packaging/windows/msi.sh" "$pack" "$version" "$out/korvo-update-$version.msi"

[ "$run_tests" -eq 1 ] || exit 0

# One Wine prefix for the whole run: its first start is the slow part.
export WINEPREFIX=${KORVO_WINEPREFIX:-$(mktemp -d "${TMPDIR:-/tmp}/korvo-wine-XXXXXX")}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    [ -n "${KORVO_WINEPREFIX:-}" ] || rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1

ctest --test-dir "$out" --output-on-failure
bash "$top/tests/win32/end_to_end.sh" "$out" "$host"
bash "$top/tests/win32/window_end_to_end.sh" "$out" "$host"
bash "$top/tests/win32/installer.sh" "$out/korvo-update-$version.msi" "$pack" "$version"
