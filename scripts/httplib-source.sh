#!/usr/bin/env bash
# cpp-httplib in its header-only form, for builds that cannot link Debian's library (the Windows
# cross-build): fetches Debian's source package of the version that libcpp-httplib-dev installs,
# through the machine's own package sources (as deb-src, in a list of this script's own, so that
# the system's apt configuration stays as it is), unpacks it with Debian's patches into OUT and
# prints the folder that holds httplib.h. Does nothing but print it when OUT already has it.
# Usage: scripts/httplib-source.sh OUT
set -euo pipefail

out=$1
version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)
source=$out/cpp-httplib-$version
if [ -f "$source/httplib.h" ]; then
    echo "$source"
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/korvo-httplib-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/parts" "$work/lists/partial" "$out"
# The machine's binary sources, offered as source sources too.
for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] && sed 's/^Types:.*/Types: deb-src/' "$list" >"$work/parts/$(basename "$list")"
done
if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$work/parts/sources.list"
fi
apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/parts"
     -o Dir::State::Lists="$work/lists" -o APT::Sandbox::User=root)
"${apt[@]}" update >&2
(cd "$work" && "${apt[@]}" source --download-only "cpp-httplib=$version" >&2)
rm -rf "$source"
dpkg-source -x "$work"/cpp-httplib_*.dsc "$source" >&2
[ -f "$source/httplib.h" ] || { echo "no httplib.h in Debian's cpp-httplib $version" >&2; exit 1; }
echo "$source"
