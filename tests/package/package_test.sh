#!/usr/bin/env bash
# Makes the Debian package with cpack in a throwaway folder, unpacks it with dpkg -x and checks
# what a user gets: each program runs --help from there against the system's libraries, has a
# manual page that man renders cleanly, and the menu entry, icon, licence, changelog and computed
# dependencies are in place. Runs lintian when it is installed (errors fail, warnings are shown).
#   package_test.sh BUILD_DIR VERSION PROGRAM...
set -euo pipefail
build=$1
version=$2
shift 2
programs=("$@")

work=$(mktemp -d /tmp/korvo-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
deb="$work/out/korvo-update_${version}_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || { ls "$work/out"; echo "FAIL: no $deb"; exit 1; }
echo "made $(basename "$deb")"

root="$work/root"
dpkg-deb -x "$deb" "$root"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "Version is $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6widgets6 libjpeg62-turbo; do
    [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

for program in "${programs[@]}"; do
    binary="$root/usr/bin/$program"
    if [[ ! -x $binary ]]; then
        fail "$program is not in /usr/bin"
        continue
    fi
    for option in --help -h; do
        # No display and no Qt platform: a program that made its window would fail here.
        if ! output=$(env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
            "$binary" "$option" 2>&1); then
            fail "$program $option: $output"
        elif [[ $output != usage:\ $program* ]]; then
            fail "$program $option printed: $output"
        fi
    done
    page="$root/usr/share/man/man1/$program.1.gz"
    if [[ ! -f $page ]]; then
        fail "no manual page for $program"
        continue
    fi
    if command -v man >/dev/null; then
        # The check lintian makes: groff warnings while formatting.
        warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 \
            -Z "$page" 2>&1 >/dev/null || true)
        [[ -z $warnings ]] || fail "man $program: $warnings"
    fi
    zcat "$page" | grep -q "^\.SH.*NAME" || fail "manual page of $program has no NAME"
done

desktop="$root/usr/share/applications/korvo-update.desktop"
grep -qx "Exec=korvo-update" "$desktop" || fail "desktop entry does not start korvo-update"
grep -qx "Icon=korvo-update" "$desktop" || fail "desktop entry names another icon"
[[ -f $root/usr/share/icons/hicolor/scalable/apps/korvo-update.svg ]] || fail "no SVG icon"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi

doc="$root/usr/share/doc/korvo-update"
head -1 "$doc/copyright" |
    grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
    fail "copyright is not in Debian's form"
grep -qx "Copyright: 2026 The Korvo update utility authors" "$doc/copyright" ||
    fail "copyright lacks its holder"
gzip -t "$doc/changelog.gz" || fail "changelog.gz is no gzip file"
# gzip -n: bytes 4 to 7 of the header, the time stamp, are zero.
[[ $(od -An -tx1 -j4 -N4 "$doc/changelog.gz" | tr -d ' ') == 00000000 ]] ||
    fail "changelog.gz carries a time stamp"
zcat "$doc/changelog.gz" | head -1 | grep -q "^korvo-update ($version) " ||
    fail "changelog does not start with $version"

if command -v lintian >/dev/null; then
    # Pedantic and experimental tags stay out; errors fail the test, the rest is shown.
    if ! lintian --fail-on error "$deb"; then
        fail "lintian reports errors"
    fi
else
    echo "lintian is not installed: not run"
fi

echo "$failures failed"
[[ $failures -eq 0 ]]
