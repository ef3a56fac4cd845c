#!/usr/bin/env bash
# Takes the README's pictures of korvo-flash: a terminal (tmux, 110 x 14) running one update of
# four simulated modules (korvo-sim in real timing: two with firmware 1.20, one in its loader,
# one that runs 1.25 already), captured during programming and at the end; then a station
# (korvo-flash watch, 120 x 6) of four fixtures: a module put on 20 s after the others and
# being updated, one updated already, one that runs 1.25 already, and a fixture with no module
# that answers. The captured text is drawn into PNG files with ImageMagick.
#   docs/flash-screenshot.sh [BUILD_DIR]     (needs tmux and imagemagick)
# The modules' links are named like USB adapters (ttyUSB0 ...) in a folder of their own, which is
# the working folder of the run, so the picture shows the names a production run would use.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
for tool in tmux convert; do
  command -v $tool > /dev/null || { echo "$tool is needed (apt-get install tmux imagemagick)"; exit 1; }
done

work=$(mktemp -d /tmp/korvo-flash-shot-XXXXXX)
session=korvo-flash-shot-$$
station=$session-station
sims=()
cleanup() {
  tmux kill-session -t "$session" 2> /dev/null || true
  tmux kill-session -t "$station" 2> /dev/null || true
  for pid in "${sims[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

module() { # name, then korvo-sim's options
  local name=$1
  shift
  mkdir -p "$(dirname "$work/$name")"
  "$build/sim/korvo-sim" --timing real --link "$work/$name" "$@" > /dev/null &
  sims+=($!)
}
module ttyUSB0 --version 1.20
module ttyUSB1 --version 1.20
module ttyUSB2 --no-firmware
module ttyUSB3 --version 1.25
sleep 1

tmux new-session -d -s "$session" -x 110 -y 14 -c "$work" \
  "'$build/flash/korvo-flash' update --port ttyUSB0 --port ttyUSB1 --port ttyUSB2 \
     --port ttyUSB3; sleep 600"

# Draws the text of the pane of a session (the update's unless named), as the terminal shows
# it, into a PNG.
shot() {
  local text
  text=$(tmux capture-pane -p -t "${2:-$session}" | sed 's/\\/\\\\/g; s/%/%%/g')
  convert -background '#1e1e1e' -fill '#d8d8d8' -font DejaVu-Sans-Mono -pointsize 14 \
    label:"$text" -bordercolor '#1e1e1e' -border 12 "$1"
}

sleep 20
shot "$here/flash-programming.png"
for _ in $(seq 1 90); do
  sleep 1
  tmux capture-pane -p -t "$session" | grep -q '^exit status' && break
done
shot "$here/flash-summary.png"

# Waits up to a minute until the pane of session $1 shows a line that matches $2 (grep -E).
wait_for() {
  for _ in $(seq 1 60); do
    tmux capture-pane -p -t "$1" | grep -qE "$2" && return 0
    sleep 1
  done
  echo "the station never showed: $2" >&2
  exit 1
}

module station/ttyUSB1 --version 1.10
module station/ttyUSB2 --version 1.25
module station/ttyUSB3 --silent
sleep 1
tmux new-session -d -s "$station" -x 120 -y 6 -c "$work/station" \
  "'$build/flash/korvo-flash' watch --port ttyUSB0 --port ttyUSB1 --port ttyUSB2 --port ttyUSB3; \
     sleep 600"
sleep 20
module station/ttyUSB0 --version 1.20
wait_for "$station" 'ttyUSB1 .*updated, now runs 1.25.*take it off'
wait_for "$station" 'ttyUSB0 .*programming .*\[#{6}'
shot "$here/flash-station.png" "$station"
tmux kill-session -t "$station"
echo "wrote $here/flash-programming.png, $here/flash-summary.png and $here/flash-station.png"
