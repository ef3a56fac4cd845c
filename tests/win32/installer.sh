#!/usr/bin/env bash
# The Windows installer under Wine: a quiet install (the programs under Program Files, the Start
# menu's entries, the uninstall entry, PATH left alone), korvo-flash.exe run from where it was
# installed, a quiet removal that leaves nothing behind; the optional PATH feature added and taken
# away again; and a newer version installed over this one, replacing it.
#
# Usage: tests/win32/installer.sh MSI PROGRAMS VERSION
#   MSI: korvo-update-VERSION.msi; PROGRAMS: the folder it was built from (for a newer package
#   made of the same files). WINEPREFIX names a prefix made by wineboot.
set -euo pipefail
source "$(dirname "$0")/wine-checks.sh"

top=$(cd "$(dirname "$0")/../.." && pwd)
msi=$(realpath "$1")
programs=$(realpath "$2")
version=$3
: "${WINEPREFIX:?WINEPREFIX must name a Wine prefix}"
export WINEDEBUG=${WINEDEBUG:--all}

work=$(mktemp -d "${TMPDIR:-/tmp}/korvo-msi-test-XXXXXX")
trap 'rm -rf "$work"' EXIT

folder="C:\\Program Files\\Korvo Update"
unix_folder=$WINEPREFIX/drive_c/Program\ Files/Korvo\ Update
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

msiexec() { wine msiexec "$@" >"$work/msiexec.out" 2>&1; }
# The system's PATH without empty elements: Wine's installer writes the separator twice in
# front of an appended folder, and leaves one behind when it takes the folder away.
system_path() {
    wine reg query "$environment" /v PATH 2>/dev/null | tr -d '\r' |
        sed -n 's/.*REG_[A-Z_]*SZ *//p' | sed 's/;;*/;/g; s/^;//; s/;$//'
}
# The uninstall entries that name the program, as "DisplayName DisplayVersion" lines.
entries() {
    wine reg query "$uninstall" /s 2>/dev/null | tr -d '\r' |
        awk '/DisplayName .*Korvo Update/ {name=1} /DisplayVersion/ {v=$NF} /^HKEY/ {if (name) print "Korvo Update " v; name=0; v=""} END {if (name) print "Korvo Update " v}'
}
# What the product leaves anywhere in the prefix's file system (its names: Korvo Update,
# korvo_update.ico, korvo-update.exe) or registry.
leftovers() {
    (cd "$WINEPREFIX/drive_c" && find . -ipath '*korvo?update*' 2>/dev/null)
    entries
    wine reg query 'HKLM\Software\Korvo' >/dev/null 2>&1 && echo 'HKLM\Software\Korvo'
    system_path | grep -i korvo || true
}

path_before=$(system_path)

# --- A quiet install, the programs run from there, a quiet removal ----------------------------
status=0
msiexec /i "$(winepath -w "$msi")" /qn || status=$?
installed=$(wine "$folder\\korvo-flash.exe" --version 2>&1 | tr -d '\r' || true)
if [ "$status" -eq 0 ] && [ "$installed" = "korvo-flash $version, built-in firmware 1.25 EN" ]; then
    pass "installed quietly; from Program Files: $installed"
else
    fail "the install (msiexec $status): $installed $(cat "$work/msiexec.out")"
fi
for file in korvo-update.exe korvo-image.exe README.txt LICENSE.txt; do
    [ -f "$unix_folder/$file" ] || fail "$file is not in $folder"
done
menu=$(find "$WINEPREFIX/drive_c" -ipath '*Start Menu/Programs/Korvo Update/*.lnk' -printf '%f\n' | sort | tr '\n' ' ')
[ "$menu" = "Korvo Update licence.lnk Korvo Update manual.lnk Korvo Update.lnk " ] &&
    pass "the Start menu: $menu" || fail "the Start menu's entries: '$menu'"
[ "$(entries)" = "Korvo Update $version" ] && pass "the uninstall entry: $(entries)" ||
    fail "the uninstall entries: '$(entries)'"
[ "$(system_path)" = "$path_before" ] && pass "PATH left alone without the feature" ||
    fail "PATH changed without the feature: $(system_path)"
status=0
msiexec /x "$(winepath -w "$msi")" /qn || status=$?
left=$(leftovers)
[ "$status" -eq 0 ] && [ -z "$left" ] && pass "removed quietly, nothing left behind" ||
    fail "the removal (msiexec $status) left: $left $(cat "$work/msiexec.out")"

# --- The optional feature: the folder on PATH, and off it again ---------------------------------
status=0
msiexec /i "$(winepath -w "$msi")" /qn ADDLOCAL=ALL || status=$?
if [ "$status" -eq 0 ] && [ "$(system_path)" = "$path_before;$folder\\" ]; then
    pass "with ADDLOCAL=ALL the folder ends PATH: $(system_path)"
else
    fail "the PATH feature (msiexec $status): $(system_path)"
fi
msiexec /x "$(winepath -w "$msi")" /qn || true
[ "$(system_path)" = "$path_before" ] && [ -z "$(leftovers)" ] &&
    pass "removed: PATH as before, nothing left behind" ||
    fail "after removing the PATH feature: $(system_path) $(leftovers)"

# --- A newer version replaces this one -------------------------------------------------------
newer=$(awk -F. '{print $1 "." $2 "." $3 + 1}' <<<"$version")
bash "$top/packaging/windows/msi.sh" "$programs" "$newer" "$work/korvo-update-$newer.msi" >/dev/null
msiexec /i "$(winepath -w "$msi")" /qn || true
status=0
msiexec /i "$(winepath -w "$work/korvo-update-$newer.msi")" /qn || status=$?
if [ "$status" -eq 0 ] && [ "$(entries)" = "Korvo Update $newer" ] &&
    [ -f "$unix_folder/korvo-flash.exe" ]; then
    pass "$newer installed over $version replaces it: one uninstall entry, $(entries)"
else
    fail "the upgrade to $newer (msiexec $status): '$(entries)' $(cat "$work/msiexec.out")"
fi
msiexec /x "$(winepath -w "$work/korvo-update-$newer.msi")" /qn || true
[ -z "$(leftovers)" ] && pass "$newer removed, nothing left behind" ||
    fail "after removing $newer: $(leftovers)"

verdict installer
