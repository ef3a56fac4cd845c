#!/bin/sh
# Runs a test program as the user nobody when started as root, so that file permissions count
# (root opens any file). Exits 77, "skipped", when nobody cannot reach the program.
#   as_nobody.sh PROGRAM [ARGUMENTS...]
set -eu
program=$1
shift
if [ "$(id -u)" -ne 0 ]; then
    exec "$program" "$@"
fi
as_nobody() {
    setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env "$@"
}
if ! as_nobody test -x "$program"; then
    echo "nobody cannot run $program: skipped"
    exit 77
fi
exec setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env \
    env QT_QPA_PLATFORM=offscreen HOME=/tmp "$program" "$@"
