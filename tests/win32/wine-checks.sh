# Sourced by the scripts that test the Windows programs under Wine, and by scripts/windows.sh for
# its first part: a command that stops the script is named; the checks are counted and judged at
# the end; values are set in the prefix's registry with reg's own words shown when it fails.

# With set -e a failing command ends the script: the log says which, and where (command
# substitutions, whose failures the caller judges, stay quiet).
set -E
trap 'status=$?; ((BASH_SUBSHELL)) || echo "${BASH_SOURCE[0]}:${LINENO}: stopped: \"${BASH_COMMAND}\" ended with status ${status}" >&2' ERR

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# verdict KIND: the script's end, failed when any check of that kind failed.
verdict() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures $1 checks failed under Wine" >&2
        exit 1
    fi
    echo "every $1 check passed under Wine"
}

# reg_add KEY NAME VALUE: a text value in the prefix's registry. reg writes its errors to standard
# output, where a quiet call would hide them: a refusal is shown, then tried again once the
# prefix's server has ended and a new one starts.
reg_add() {
    local out try
    for try in 1 2 3; do
        out=$(wine reg add "$1" /v "$2" /t REG_SZ /d "$3" /f 2>&1) && return 0
        echo "wine reg add $1 /v $2 (try $try of 3): $out" >&2
        wineserver -w >/dev/null 2>&1 || true
    done
    return 1
}
