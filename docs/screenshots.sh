#!/usr/bin/env bash
# Takes the README's screenshots from the real program: korvo-update under Xvfb, driven by
# clicks (xdotool), against korvo-sim in real timing with a module in its loader.
#   docs/screenshots.sh [BUILD_DIR]     (needs xvfb, xdotool and imagemagick)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 640x560x24" "$0" "$build"
fi

link=/tmp/korvo-module-$$
"$build/sim/korvo-sim" --timing real --no-firmware --link "$link" > /dev/null &
sim=$!
"$build/app/korvo-update" &
app=$!
trap 'kill $app $sim 2>/dev/null || true' EXIT

window=$(xdotool search --sync --name "Korvo module firmware update utility")
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.5; }
# Places in the window: Next in the bottom panel, the port box in the second step panel.
next_x=39 next_y=479 port_x=380 port_y=49

sleep 1
click $next_x $next_y
click $port_x $port_y
xdotool key --window "$window" ctrl+a
xdotool type --window "$window" "$link"
click $next_x $next_y

# Erasing takes 3 s, then about 40 s of records.
sleep 20
import -window "$window" "$here/programming.png"
for _ in $(seq 1 90); do
  sleep 1
  if ! pgrep -P $$ -f korvo-sim > /dev/null; then break; fi
  # The completed step lights up once the finish has gone out.
  colour=$(import -window "$window" -crop 1x1+5+175 txt:- | tail -1)
  [[ "$colour" == *"#00FF00"* ]] && break
done
sleep 1
import -window "$window" "$here/completed.png"
echo "saved $here/programming.png and $here/completed.png"
