#!/usr/bin/env bash
# Takes the README's pictures of korvo-flash: a terminal (tmux, 110 x 14) running one update of
# four simulated modules (korvo-sim in real timing: two with firmware 1.20, one in its loader,
# one that runs 1.25 already), captured during programming and at the end, and the captured text
# drawn into PNG files with ImageMagick.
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
sims=()
cleanup() {
  tmux kill-session -t "$session" 2> /dev/null || true
  for pid in "${sims[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

module() { # name, then korvo-sim's options
  local name=$1
  shift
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

# Draws the pane's text, as the terminal shows it, into a PNG.
shot() {
  local text
  text=$(tmux capture-pane -p -t "$session" | sed 's/\\/\\\\/g; s/%/%%/g')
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
echo "wrote $here/flash-programming.png and $here/flash-summary.png"
