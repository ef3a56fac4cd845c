#!/usr/bin/env bash
# Takes the README's screenshots from the real program: korvo-update under Xvfb, driven by
# clicks (xdotool), against korvo-sim in real timing with a module in its loader. The port list
# and the port message are taken from a korvo-update that sees a made-up USB adapter: a mount
# namespace of its own shows it a sysfs tty class and a /dev made for it, leaving the system's
# alone (as root, or in a user namespace otherwise).
#   docs/screenshots.sh [BUILD_DIR]     (needs xvfb, xdotool and imagemagick)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
if [[ -z "${DISPLAY:-}" ]]; then
  # A white screen wider than the window, so that the drop-down list, wider than the window,
  # fits on it; the shots of the whole screen are trimmed to what is not white.
  exec xvfb-run -a -s "-screen 0 800x495x24 -wr" "$0" "$build"
fi

link=/tmp/korvo-module-$$
fake=$(mktemp -d /tmp/korvo-shots-XXXXXX)
"$build/sim/korvo-sim" --timing real --no-firmware --link "$link" > /dev/null &
sim=$!
app=
trap 'kill $app $sim 2>/dev/null || true; rm -rf --one-file-system "$fake"' EXIT

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.5; }
# Places in the window: Next in the bottom panel, the port box (its text and its arrow) in the
# second step panel.
next_x=39 next_y=479 port_x=380 port_y=49 arrow_x=420

# A made-up FTDI adapter at ttyUSB0 (its node leads to the simulator's line) and a built-in
# port ttyS0 whose node is a plain file, as sysfs and udev would show them.
usb=$fake/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2
mkdir -p "$usb/1-2:1.0/ttyUSB0/tty/ttyUSB0" "$fake/sys/class/tty" \
  "$fake/sys/bus/usb-serial/drivers/ftdi_sio" "$fake/sys/bus/pnp/drivers/serial" \
  "$fake/sys/devices/pnp0/00:01/tty/ttyS0"
printf 'DEVTYPE=usb_device\nDRIVER=usb\n' > "$usb/uevent"
echo "FT232R USB UART" > "$usb/product"
echo "FTDI" > "$usb/manufacturer"
echo "A10K7Q2B" > "$usb/serial"
ln -s "$fake/sys/bus/usb-serial/drivers/ftdi_sio" "$usb/1-2:1.0/ttyUSB0/driver"
ln -s ../.. "$usb/1-2:1.0/ttyUSB0/tty/ttyUSB0/device"
ln -s "$usb/1-2:1.0/ttyUSB0/tty/ttyUSB0" "$fake/sys/class/tty/ttyUSB0"
ln -s "$fake/sys/bus/pnp/drivers/serial" "$fake/sys/devices/pnp0/00:01/driver"
ln -s ../.. "$fake/sys/devices/pnp0/00:01/tty/ttyS0/device"
echo 4 > "$fake/sys/devices/pnp0/00:01/tty/ttyS0/type"
ln -s "$fake/sys/devices/pnp0/00:01/tty/ttyS0" "$fake/sys/class/tty/ttyS0"
mkdir -p "$fake/dev"
for _ in $(seq 1 50); do [[ -L $link ]] && break; sleep 0.1; done

# korvo-update where /sys/class/tty and /dev are the made-up ones; /dev keeps the nodes that the
# program and X need, and the pseudo-terminals. The window sits in the middle of the screen, as
# the message box does.
userns=()
[[ $(id -u) -eq 0 ]] || userns=(--map-root-user)
unshare --mount --propagation private "${userns[@]}" bash -c '
  set -e
  fake=$1 line=$2
  mount --bind "$fake/sys/class/tty" /sys/class/tty
  mkdir -p "$fake/host-dev"
  mount --rbind /dev "$fake/host-dev"
  mount -t tmpfs tmpfs /dev
  for node in null zero urandom random tty; do
    touch "/dev/$node"
    mount --bind "$fake/host-dev/$node" "/dev/$node"
  done
  mkdir /dev/pts /dev/shm
  mount --rbind "$fake/host-dev/pts" /dev/pts
  ln -s pts/ptmx /dev/ptmx
  ln -s "$line" /dev/ttyUSB0
  touch /dev/ttyS0
  mkdir -p /dev/serial/by-id
  ln -s ../../ttyUSB0 /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K7Q2B-if00-port0
  shift 2
  exec "$@"' shots "$fake" "$(readlink "$link")" "$build/app/korvo-update" \
  -qwindowgeometry 442x495+179+0 &
app=$!
window=$(xdotool search --sync --name "Korvo module firmware update utility")
sleep 1
click $next_x $next_y
click $arrow_x $port_y
sleep 0.5
import -window root -trim +repage "$here/port-list.png"
xdotool key Escape
sleep 0.3
click $port_x $port_y
xdotool key --window "$window" ctrl+a
xdotool type --window "$window" "/dev/ttyUSB7"
click $next_x $next_y
sleep 0.5
import -window root -trim +repage "$here/port-message.png"
kill $app
wait $app 2>/dev/null || true

"$build/app/korvo-update" &
app=$!
window=$(xdotool search --sync --name "Korvo module firmware update utility")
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
echo "saved port-list.png, port-message.png, programming.png and completed.png in $here"
