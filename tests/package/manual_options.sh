#!/usr/bin/env bash
# Every option that a program's --help names is in its manual page, so that the pages keep step
# with the programs:
#   manual_options.sh MAN_DIR PROGRAM...
# MAN_DIR holds PROGRAM.1.gz for each PROGRAM (a path to the program): the build's pages, or
# the installed ones in /usr/share/man/man1. An option is a word that starts with - or -- and
# follows a blank, a bracket, a bar, a comma or a parenthesis in the help (-h, --port,
# --ports-from, Qt's -platform); the page must hold it as a word of its own.
set -euo pipefail
man_dir=$1
shift

failures=0
for binary in "$@"; do
    program=$(basename "$binary")
    page="$man_dir/$program.1.gz"
    if [[ ! -f $page ]]; then
        echo "FAIL: $program has no manual page $page"
        failures=$((failures + 1))
        continue
    fi
    # No display: the help must not need one.
    if ! help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$binary" --help 2>&1); then
        echo "FAIL: $program --help: $help"
        failures=$((failures + 1))
        continue
    fi
    # The page's text: roff's font changes, escaped hyphens and zero-width marks taken out.
    text=$(zcat "$page" | sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/\\&//g')
    options=$(grep -oE '(^|[][ (|,])--?[A-Za-z][A-Za-z0-9-]*' <<<"$help" |
        sed -E 's/^[][ (|,]//' | sort -u)
    [[ -n $options ]] || { echo "FAIL: $program --help names no option"; failures=$((failures + 1)); }
    for option in $options; do
        grep -qE -- "(^|[^A-Za-z0-9-])${option}([^A-Za-z0-9-]|\$)" <<<"$text" || {
            echo "FAIL: $program --help names $option, its manual page does not"
            failures=$((failures + 1))
        }
    done
    echo "$program: $(wc -w <<<"$options") options of --help in $page"
done
echo "$failures failed"
[[ $failures -eq 0 ]]
