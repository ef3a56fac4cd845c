#!/usr/bin/env bash
# Makes the Debian packages with cpack in a throwaway folder and checks what a user gets:
#   - korvo-flash carries korvo-flash, korvo-image, korvo-sim and depends on no Qt, X or GL;
#     korvo-update carries the window and depends on korvo-flash of the same version; each has
#     a -dbgsym package with its debug symbols;
#   - unpacked together with dpkg -x, each program runs --help from there against the system's
#     libraries, is hardened (hardening-check) and has a manual page that man renders cleanly;
#     the menu entry, icon, AppStream metainfo, licences and changelogs are in place;
#   - each program's --version names the project's version (and the built-in firmware where it
#     carries one); every option of its --help is in its manual page (manual_options.sh);
#   - the README, and the bash completion under each program's name, are where Debian's users
#     and bash-completion look for them;
#   - every time stamp in them is the build's SOURCE_DATE_EPOCH;
#   - the commit, cloned twice at different times into different folders, each clone built and
#     packed on its own, gives the same packages to the byte;
#   - the programs are stripped as dh_strip strips them (no .comment), their debug sections
#     compressed;
#   - lintian reports no error, no warning and no informational tag.
#   package_test.sh BUILD_DIR VERSION UPDATE_PROGRAM... -- FLASH_PROGRAM...
# (the programs of the package korvo-update, then those of korvo-flash)
set -euo pipefail
build=$1
version=$2
shift 2
update_programs=()
while [[ $1 != -- ]]; do
    update_programs+=("$1")
    shift
done
shift
flash_programs=("$@")
programs=("${update_programs[@]}" "${flash_programs[@]}")

for tool in hardening-check appstreamcli desktop-file-validate lintian; do
    command -v "$tool" >/dev/null ||
        { echo "FAIL: $tool is not installed (scripts/setup.sh installs it)"; exit 1; }
done

work=$(mktemp -d /tmp/korvo-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

pack() {
    if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$1" >"$1.log" 2>&1; then
        cat "$1.log"
        exit 1
    fi
    rm -rf "$1/_CPack_Packages"
}
pack "$work/out"
arch=$(dpkg --print-architecture)
declare -A deb
for package in korvo-flash korvo-update; do
    deb[$package]="$work/out/${package}_${version}_${arch}.deb"
    [[ -f ${deb[$package]} ]] || { ls "$work/out"; echo "FAIL: no ${deb[$package]}"; exit 1; }
    dbgsym="$work/out/${package}-dbgsym_${version}_${arch}.ddeb"
    [[ -f $dbgsym ]] || { ls "$work/out"; echo "FAIL: no $dbgsym"; exit 1; }
    echo "made $(basename "${deb[$package]}")"
    [[ $(dpkg-deb -f "${deb[$package]}" Version) == "$version" ]] ||
        fail "$package: Version is $(dpkg-deb -f "${deb[$package]}" Version)"
done

# What each package holds and needs.
contents() { dpkg-deb -c "$1" | awk '{print $6}'; }
for program in "${flash_programs[@]}"; do
    contents "${deb[korvo-flash]}" | grep -qx "./usr/bin/$program" || fail "korvo-flash lacks $program"
done
for program in "${update_programs[@]}"; do
    contents "${deb[korvo-update]}" | grep -qx "./usr/bin/$program" || fail "korvo-update lacks $program"
done
flash_depends=$(dpkg-deb -f "${deb[korvo-flash]}" Depends)
echo "korvo-flash depends on: $flash_depends"
[[ $flash_depends == *libc6* && $flash_depends == *libstdc++6* ]] ||
    fail "korvo-flash does not depend on the C and C++ runtimes: $flash_depends"
if grep -Eiq "qt|libx|libgl|libjpeg|libegl|libwayland" <<<"$flash_depends"; then
    fail "korvo-flash depends on a desktop library: $flash_depends"
fi
update_depends=$(dpkg-deb -f "${deb[korvo-update]}" Depends)
for needed in "korvo-flash (= $version)" libqt6widgets6 libjpeg62-turbo; do
    [[ $update_depends == *"$needed"* ]] || fail "korvo-update's Depends lack $needed: $update_depends"
done

# Both packages unpacked into one root, as installed side by side, their debug symbols into
# another.
root="$work/root"
debug_root="$work/debug"
for package in korvo-flash korvo-update; do
    dpkg-deb -x "${deb[$package]}" "$root"
    dpkg-deb -x "$work/out/${package}-dbgsym_${version}_${arch}.ddeb" "$debug_root"
done
# The programs are marked for control-flow protection (IBT and shadow stack) only when every
# object linked in is, the C library's start files too; Debian 12's are not, and marking the
# programs regardless would claim what their start code does not do.
cf_option=()
readelf -n "$(${CC:-cc} -print-file-name=crti.o)" 2>/dev/null |
    grep -q "x86 feature: IBT, SHSTK" || cf_option=(--nocfprotection)
for program in "${programs[@]}"; do
    binary="$root/usr/bin/$program"
    if [[ ! -x $binary ]]; then
        fail "$program is not in /usr/bin"
        continue
    fi
    project_version=${version%-*}
    shown=$(env -u LD_LIBRARY_PATH -u DISPLAY "$binary" --version 2>&1) || fail "$program --version: $shown"
    case $program in
        korvo-flash | korvo-update) wanted="$program $project_version, built-in firmware 1.25 EN" ;;
        *) wanted="$program $project_version" ;;
    esac
    [[ $shown == "$wanted" ]] || fail "$program --version printed '$shown', not '$wanted'"
    for option in --help -h; do
        # No display and no Qt platform: a program that made its window would fail here.
        if ! output=$(env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
            "$binary" "$option" 2>&1); then
            fail "$program $option: $output"
        elif [[ $output != usage:\ $program* ]]; then
            fail "$program $option printed: $output"
        fi
    done
    # Stack protector, fortified functions, read-only relocations, immediate binding,
    # control-flow protection, position independence: any missing fails.
    hardening-check --quiet "${cf_option[@]}" "$binary" ||
        fail "$program is not hardened: $(hardening-check "$binary")"
    # Its debug symbols, found by build ID; on amd64 they show main compiled for control-flow
    # protection (it starts with endbr64) also where the binary cannot be marked for it.
    build_id=$(readelf -n "$binary" | sed -n 's/^ *Build ID: //p')
    debug="$debug_root/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
    # Split as dh_strip splits: the debug sections compressed, no .comment left in the program.
    ! readelf -SW "$binary" | grep -q ' \.comment ' || fail "$program keeps its .comment section"
    if [[ -z $build_id || ! -f $debug ]]; then
        fail "no debug symbols for $program"
    else
        readelf -SW "$debug" 2>/dev/null | grep -Eq '\.debug_info +PROGBITS .* C ' ||
            fail "the debug sections of $program are not compressed"
        if [[ $arch == amd64 ]]; then
            main=$(nm "$debug" | awk '$3 == "main" {print $1}')
            objdump -d --start-address="0x$main" --stop-address=$((0x$main + 4)) "$binary" |
                grep -q endbr64 || fail "$program: main does not start with endbr64"
        fi
    fi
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
    # Every page points at the other programs.
    for other in "${programs[@]}"; do
        [[ $other == "$program" ]] && continue
        zcat "$page" | sed -n '/^\.SH.*SEE ALSO/,$p' | grep -q "$other" ||
            fail "SEE ALSO of $program lacks $other"
    done
done

bash "$(dirname "$0")/manual_options.sh" "$root/usr/share/man/man1" "${programs[@]/#/$root/usr/bin/}" ||
    fail "manual pages lack options of --help"

# The README with the package's other documentation; the completion under each command's name,
# where bash-completion finds it when the command is first completed (the three share one file).
readme="$root/usr/share/doc/korvo-flash/README.md.gz"
if [[ -f $readme ]]; then
    zcat "$readme" | grep -q "^### Exit status" || fail "README.md.gz lacks the exit statuses"
else
    fail "no $readme"
fi
completions="$root/$(pkg-config --variable=completionsdir bash-completion 2>/dev/null ||
    echo /usr/share/bash-completion/completions)"
for program in "${flash_programs[@]}"; do
    [[ -f $completions/$program ]] || { fail "no bash completion $completions/$program"; continue; }
    grep -q "complete -F _${program//-/_} $program" "$completions/$program" ||
        fail "the completion file of $program does not complete it"
done

desktop="$root/usr/share/applications/korvo-update.desktop"
grep -qx "Exec=korvo-update" "$desktop" || fail "desktop entry does not start korvo-update"
grep -qx "Icon=korvo-update" "$desktop" || fail "desktop entry names another icon"
[[ -f $root/usr/share/icons/hicolor/scalable/apps/korvo-update.svg ]] || fail "no SVG icon"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
if [[ -f ${metainfo[0]} ]]; then
    appstreamcli validate --no-net --strict "${metainfo[@]}" || fail "appstreamcli validate"
    grep -q "<launchable type=\"desktop-id\">korvo-update.desktop</launchable>" "${metainfo[0]}" ||
        fail "the metainfo does not launch the desktop entry"
else
    fail "no AppStream metainfo"
fi

for package in korvo-flash korvo-update; do
    doc="$root/usr/share/doc/$package"
    head -1 "$doc/copyright" |
        grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
        fail "$package: copyright is not in Debian's form"
    grep -qx "Copyright: 2026 The Korvo update utility authors" "$doc/copyright" ||
        fail "$package: copyright lacks its holder"
    changelog="$doc/changelog.Debian.gz"
    gzip -t "$changelog" || fail "$package: changelog.Debian.gz is no gzip file"
    # gzip -n: bytes 4 to 7 of the header, the time stamp, are zero.
    [[ $(od -An -tx1 -j4 -N4 "$changelog" | tr -d ' ') == 00000000 ]] ||
        fail "$package: changelog.Debian.gz carries a time stamp"
    zcat "$changelog" | head -1 | grep -q "^korvo-update ($version) " ||
        fail "$package: changelog does not start with $version"
done

# Every file in the packages carries the build's one time (the last commit's when it was
# configured).
epoch=$(cat "$build/source-date-epoch")
same_time() { # PACKAGE_FILE EPOCH
    local times
    times=$(dpkg-deb --fsys-tarfile "$1" | TZ=UTC tar -tv --full-time | awk '{print $4 " " $5}' |
        sort -u)
    [[ $times == "$(TZ=UTC date -d "@$2" '+%Y-%m-%d %H:%M:%S')" ]] ||
        fail "$(basename "$1"): file times $times are not the time $2"
}
for file in "$work"/out/*.*deb; do
    same_time "$file" "$epoch"
done

# Reproducible from any checkout: the commit is cloned twice, the clones made at different
# times (the first one's files dated long ago) into folders of different names, and each is
# built as a user builds it and packed. Both clones share the compiler cache, each as its own
# base folder.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if commit=$(git -C "$source_dir" rev-parse HEAD 2>/dev/null); then
    [[ -z $(git -C "$source_dir" status --porcelain --untracked-files=no) ]] ||
        echo "note: uncommitted changes are not in the clones of $commit"
    commit_time=$(git -C "$source_dir" log -1 --format=%ct "$commit")
    for clone in one second-clone; do
        tree="$work/$clone"
        git clone --quiet --no-hardlinks "$source_dir" "$tree"
        git -C "$tree" checkout --quiet --detach "$commit"
        [[ $clone == one ]] && find "$tree" -path "$tree/.git" -prune -o \
            -exec touch --no-dereference -d "2001-02-03 04:05:06" {} +
        echo "building $commit in $tree"
        if ! (export CCACHE_BASEDIR=$tree
            unset SOURCE_DATE_EPOCH
            cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DKORVO_BUILD_TESTS=OFF -DKORVO_BUILD_BENCH=OFF &&
                cmake --build "$tree/build" -j2 &&
                cpack -G DEB --config "$tree/build/CPackConfig.cmake" -B "$work/packed-$clone") \
            >"$work/$clone.log" 2>&1; then
            tail -40 "$work/$clone.log"
            fail "the clone $clone does not build and pack"
            continue
        fi
        rm -rf "$work/packed-$clone/_CPack_Packages"
    done
    for file in "$work"/packed-one/*.*deb; do
        name=$(basename "$file")
        other="$work/packed-second-clone/$name"
        if [[ ! -f $other ]]; then
            fail "the second clone made no $name"
        elif ! cmp -s "$file" "$other"; then
            # Name the files inside that differ.
            rm -rf "$work/a" "$work/b"
            dpkg-deb -R "$file" "$work/a" && dpkg-deb -R "$other" "$work/b"
            fail "$name differs between two clones of $commit: $(diff -rq "$work/a" "$work/b" |
                tr '\n' ' ')"
        else
            echo "same from both clones: $name"
        fi
        same_time "$file" "$commit_time"
    done
else
    echo "note: $source_dir is no git checkout; the comparison of two clones is left out"
fi

# Errors, warnings and the informational tags fail the test, on the debug packages too; a tag
# that does not apply is overridden in the package, with the reason.
lintian --fail-on error,warning,info --display-info "${deb[@]}" "$work"/out/*.ddeb ||
    fail "lintian reports errors, warnings or informational tags"

echo "$failures failed"
[[ $failures -eq 0 ]]
