#!/usr/bin/env bash
# Builds everything, starts a simulated Korvo module (real timing, version 1.24) on a
# pseudo-terminal linked at /tmp/korvo-module, and starts the update utility. Pick or type
# /tmp/korvo-module in the port box. Extra arguments go to the utility (for example P=image.kvi).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
"$top/scripts/setup.sh" "$build"

link=/tmp/korvo-module
# A link left behind by a simulator that was killed outright (its device is gone); the simulator
# will not replace it.
if [ -L "$link" ] && [ ! -e "$link" ]; then rm -f "$link"; fi
"$build/sim/korvo-sim" --timing real --version 1.24 --link "$link" >/tmp/korvo-sim.out 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
# A busy machine may take a while to start it.
for _ in $(seq 600); do
    { [ -e "$link" ] || ! kill -0 "$sim" 2>/dev/null; } && break
    sleep 0.1
done
if ! kill -0 "$sim" 2>/dev/null || [ ! -e "$link" ]; then
    echo "The simulated module did not start:" >&2
    cat /tmp/korvo-sim.out >&2
    exit 1
fi
echo "Simulated module ready: choose or type $link in the port box."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: running the utility inside a virtual X server (xvfb-run)."
    xvfb-run -a "$build/app/korvo-update" "$@"
else
    "$build/app/korvo-update" "$@"
fi
