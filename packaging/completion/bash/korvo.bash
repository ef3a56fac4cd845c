# bash completion for korvo-flash, korvo-image and korvo-sim           -*- shell-script -*-
# Installed as completions/korvo-flash, with korvo-image and korvo-sim linked to it: whichever
# of the three is completed first loads all three.

# The serial ports, their stable /dev/serial/by-id names first and then the devices, as
# korvo-flash ports lists them (the ports the system has, not every ttyS that it could have);
# a path that none of them begins with is completed as a file (a simulator's link in /tmp).
_korvo_serial_ports()
{
    local line
    local -a by_id=() devices=()
    while IFS= read -r line; do
        case $line in
            "    /"*) by_id+=("${line#    }") ;;
            /*) devices+=("${line%%  *}") ;;
        esac
    done < <(korvo-flash ports 2>/dev/null)
    if ((${#by_id[@]} + ${#devices[@]} == 0)); then
        local path
        for path in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM*; do
            [[ -e $path ]] || continue
            [[ $path == /dev/serial/by-id/* ]] && by_id+=("$path") || devices+=("$path")
        done
    fi
    local port
    for port in "${by_id[@]}" "${devices[@]}"; do
        [[ $port == "$cur"* ]] && COMPREPLY+=("$port")
    done
    if ((${#COMPREPLY[@]})); then
        compopt -o nosort 2>/dev/null
    else
        _filedir
    fi
}

# Image files: *.img first; any file when no name (nor folder) fits.
_korvo_image_files()
{
    _filedir img
    ((${#COMPREPLY[@]})) || _filedir
}

_korvo_flash()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --port)
            _korvo_serial_ports
            return
            ;;
        --image)
            _korvo_image_files
            return
            ;;
        --ports-from | --report)
            _filedir
            return
            ;;
        --log)
            _filedir -d
            return
            ;;
        --presence)
            COMPREPLY=($(compgen -W 'CTS DSR DCD' -- "$cur"))
            return
            ;;
        --station | --status | --max-resends | --max-passes)
            return
            ;;
    esac
    $split && return

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W 'update watch identify ports help --help -h --version' \
            -- "$cur"))
        return
    fi
    local options
    case ${words[1]} in
        update)
            options='--port --ports-from --image --force --ask --no-verify --json --log
                --report --station --max-resends --max-passes --help'
            ;;
        watch)
            options='--port --ports-from --image --force --ask --no-verify --json --log
                --report --station --max-resends --max-passes --presence --status --help'
            ;;
        identify) options='--port --ports-from --json --log --help' ;;
        ports) options='--json --help' ;;
        *) return ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
} &&
    complete -F _korvo_flash korvo-flash

_korvo_image()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -o | --output)
            if [[ ${words[1]} == unpack ]]; then
                _filedir '@(hex|ihex|ihx)'
            else
                _filedir img
            fi
            return
            ;;
        --version | --build-time | --seed)
            return
            ;;
    esac
    $split && return

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W 'pack inspect unpack --help -h --version' -- "$cur"))
        return
    fi
    local options=
    case ${words[1]} in
        pack) options='-o --output --version --build-time --seed' ;;
        unpack) options='-o --output' ;;
        inspect) ;;
        *) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ ${words[1]} == pack ]]; then
        _filedir '@(hex|ihex|ihx)'
    else
        _korvo_image_files
    fi
} &&
    complete -F _korvo_image korvo-image

_korvo_sim()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --device)
            _korvo_serial_ports
            return
            ;;
        --link | --log | --dump-flash)
            _filedir
            return
            ;;
        --timing)
            COMPREPLY=($(compgen -W 'real fast' -- "$cur"))
            return
            ;;
        --version | --status | --seed | --drop | --corrupt | --noise | --ff-noise | \
            --line-damage | --stall-after | --hangup-after | --lose-answer | --restart-after | \
            --erase-ms)
            return
            ;;
    esac
    $split && return

    COMPREPLY=($(compgen -W '--version --no-firmware --timing --status --seed --dump-flash
        --log --link --device --silent --drop --corrupt --noise --ff-noise --line-damage
        --stall-after --hangup-after --lose-answer --restart-after --erase-ms --help -h' -- "$cur"))
} &&
    complete -F _korvo_sim korvo-sim

# ex: filetype=sh
