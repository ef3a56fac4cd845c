#!/usr/bin/env bash
# The shell completion of korvo-flash, korvo-image and korvo-sim. bash's is driven as readline
# drives it (COMP_WORDS, COMP_CWORD, COMP_LINE, COMP_POINT) under bash-completion:
#   - the commands, and every option that each program's --help names, are offered;
#   - each command offers only the options it takes;
#   - ports come from korvo-flash ports, their /dev/serial/by-id names first, and a path that
#     is no listed port completes as a file; images, firmware and folders where they belong.
# fish's is asked with complete -C for the options of --help and the ports; zsh's is read by
# zsh (its completion needs a terminal to run).
#   completion_test.sh COMPLETION_DIR KORVO_FLASH KORVO_IMAGE KORVO_SIM
# COMPLETION_DIR holds bash/korvo.bash, fish/PROGRAM.fish and zsh/_korvo.
set -euo pipefail
completion=$1/bash/korvo.bash
fish_dir=$1/fish
zsh_file=$1/zsh/_korvo
declare -A binary=([korvo-flash]=$2 [korvo-image]=$3 [korvo-sim]=$4)

bash_completion=/usr/share/bash-completion/bash_completion
[[ -f $bash_completion ]] ||
    { echo "FAIL: $bash_completion is missing (scripts/setup.sh installs bash-completion)"; exit 1; }
for shell in fish zsh; do
    command -v $shell >/dev/null ||
        { echo "FAIL: $shell is not installed (scripts/setup.sh installs it)"; exit 1; }
done

work=$(mktemp -d /tmp/korvo-completion-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The port list of a station with two USB adapters and a serial port on the board, from a
# korvo-flash of the test's own that the completion finds first on PATH.
mkdir "$work/bin"
cat >"$work/bin/korvo-flash" <<'EOF'
#!/bin/sh
[ "$1" = ports ] || exit 2
cat <<'PORTS'
/dev/ttyS0
/dev/ttyUSB0  FT232R USB UART, FTDI, serial A10KX1Q2
    /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX1Q2-if00-port0
/dev/ttyUSB1  FT232R USB UART, FTDI, serial A10KX1Q7
    /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX1Q7-if00-port0
PORTS
EOF
chmod +x "$work/bin/korvo-flash"
mkdir "$work/files" "$work/files/logs"
touch "$work/files/korvo-130.img" "$work/files/firmware.hex" "$work/files/station-3.ports" \
    "$work/files/korvo-module"

# Completes LINE (the cursor at its end) and prints the candidates, one a line. The words are
# split at blanks and at "=", as readline's COMP_WORDBREAKS splits them.
complete_line() {
    PATH="$work/bin:$PATH" bash --norc --noprofile -c '
        source "$1"
        source "$2"
        line=$3
        COMP_LINE=$line
        COMP_POINT=${#line}
        read -ra COMP_WORDS <<<"${line//=/ = }"
        [[ $line == *[\ =] ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        function=$(complete -p "${COMP_WORDS[0]}" | sed -E "s/.*-F ([^ ]+) .*/\1/")
        "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}"' complete "$bash_completion" "$completion" "$1"
}

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# expect LINE EXPECTED: the candidates, in order, are EXPECTED (one a line).
expect() {
    local got
    got=$(complete_line "$1")
    [[ $got == "$2" ]] || fail "'$1' completes to [${got//$'\n'/ }], not [${2//$'\n'/ }]"
}
# offers LINE WORD...: the candidates hold each WORD; lacks LINE WORD...: none of them.
offers() {
    local got word
    got=$(complete_line "$1")
    shift
    for word in "$@"; do
        grep -qxF -- "$word" <<<"$got" || fail "completion of '$1' lacks $word: [${got//$'\n'/ }]"
    done
}
lacks() {
    local got word line=$1
    got=$(complete_line "$line")
    shift
    for word in "$@"; do
        ! grep -qxF -- "$word" <<<"$got" || fail "completion of '$line' offers $word"
    done
}

# The options that PROGRAM's --help names.
help_options() {
    "${binary[$1]}" --help | grep -oE '(^|[][ (|,])--?[A-Za-z][A-Za-z0-9-]*' |
        sed -E 's/^[][ (|,]//' | sort -u
}

# Every option that each program's --help names is offered where it goes.
declare -A contexts=(
    [korvo-flash]="korvo-flash -|korvo-flash update -|korvo-flash watch -|korvo-flash identify -|korvo-flash ports -"
    [korvo-image]="korvo-image -|korvo-image pack -|korvo-image unpack -"
    [korvo-sim]="korvo-sim -")
for program in korvo-flash korvo-image korvo-sim; do
    offered=""
    IFS='|' read -ra lines <<<"${contexts[$program]}"
    for line in "${lines[@]}"; do
        offered+=$(complete_line "$line")$'\n'
    done
    options=$(help_options $program)
    for option in $options; do
        grep -qxF -- "$option" <<<"$offered" || fail "$program: $option of --help is not completed"
    done
    echo "$program: $(wc -w <<<"$options") options of --help completed"
done

# Commands, and the options that go with each.
expect "korvo-flash " $'update\nwatch\nidentify\nports\nhelp\n--help\n-h\n--version'
expect "korvo-flash i" "identify"
expect "korvo-image " $'pack\ninspect\nunpack\n--help\n-h\n--version'
expect "korvo-flash ports --" $'--json\n--help'
lacks "korvo-flash identify --" --image --force --ask --report
offers "korvo-flash update --port /dev/ttyUSB0 --" --image --force --ask --no-verify --report
expect "korvo-sim --timing " $'real\nfast'
expect "korvo-sim --seed " ""

# Ports: the stable names first, then the devices in the order listed; a typed path that no
# port begins with is a file.
by_id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX1Q
expect "korvo-flash update --port " \
    "${by_id}2-if00-port0"$'\n'"${by_id}7-if00-port0"$'\n/dev/ttyS0\n/dev/ttyUSB0\n/dev/ttyUSB1'
expect "korvo-flash update --port=/dev/ttyU" $'/dev/ttyUSB0\n/dev/ttyUSB1'
expect "korvo-flash identify --json --port /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX1Q7" \
    "${by_id}7-if00-port0"
expect "korvo-sim --device /dev/ttyS" "/dev/ttyS0"
expect "korvo-flash update --port $work/files/korvo-m" "$work/files/korvo-module"

# Files: images (*.img and folders), firmware (*.hex), port lists and reports (any file), log
# folders.
offers "korvo-flash update --image $work/files/" "$work/files/korvo-130.img" "$work/files/logs"
lacks "korvo-flash update --image $work/files/" "$work/files/firmware.hex"
expect "korvo-flash watch --log $work/files/" "$work/files/logs"
offers "korvo-flash update --ports-from $work/files/" "$work/files/station-3.ports"
expect "korvo-image pack $work/files/f" "$work/files/firmware.hex"
expect "korvo-image inspect $work/files/k" "$work/files/korvo-130.img"
expect "korvo-image unpack $work/files/korvo-130.img -o $work/files/f" "$work/files/firmware.hex"

# fish: the same contexts, and the ports in the same order.
fish_complete() {
    PATH="$work/bin:$PATH" fish --no-config -c \
        'for file in $argv[1]/*.fish; source $file; end; complete -C $argv[2]' "$fish_dir" "$1" |
        cut -f1
}
for program in korvo-flash korvo-image korvo-sim; do
    offered=""
    IFS='|' read -ra lines <<<"${contexts[$program]}"
    for line in "${lines[@]}"; do
        offered+=$(fish_complete "$line")$'\n'
    done
    for option in $(help_options $program); do
        grep -qxF -- "$option" <<<"$offered" || fail "fish: $program: $option of --help is not completed"
    done
done
got=$(fish_complete "korvo-flash update --port ")
wanted="${by_id}2-if00-port0"$'\n'"${by_id}7-if00-port0"$'\n/dev/ttyS0\n/dev/ttyUSB0\n/dev/ttyUSB1'
[[ $got == "$wanted" ]] || fail "fish: the ports are [${got//$'\n'/ }]"
got=$(fish_complete "korvo-flash update --port $work/files/korvo-m")
[[ $got == "$work/files/korvo-module" ]] || fail "fish: a typed path completes to [$got]"
got=$(fish_complete "korvo-flash identify --")
[[ $got != *--image* && $got == *--ports-from* ]] || fail "fish: identify offers [${got//$'\n'/ }]"

zsh -n "$zsh_file" || fail "zsh cannot read $zsh_file"

echo "$failures failed"
[[ $failures -eq 0 ]]
