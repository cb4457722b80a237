# bash completion for vantiro                                -*- shell-script -*-
# Completes the commands, their options, serial ports and image files. Ports come
# from /dev and sysfs only: completing never opens or probes a device.

# Every serial device a station could use, the COMn names and usb:VID:PID[:SERIAL].
_vantiro_ports()
{
    local -a ports=(COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9)
    local p dev
    for p in /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/serial/by-id/*; do
        [[ -e $p ]] && ports+=("$p")
    done
    # The USB device is a few levels above the tty in sysfs.
    for p in /sys/class/tty/ttyUSB* /sys/class/tty/ttyACM*; do
        [[ -e $p/device ]] || continue
        dev=$(readlink -f "$p/device")
        while [[ $dev == /sys/* && ! -r $dev/idVendor ]]; do dev=${dev%/*}; done
        [[ -r $dev/idVendor && -r $dev/idProduct ]] || continue
        p="usb:$(<"$dev/idVendor"):$(<"$dev/idProduct")"
        ports+=("$p")
        [[ -r $dev/serial ]] && ports+=("$p:$(<"$dev/serial")")
    done
    COMPREPLY=($(compgen -W "${ports[*]}" -- "$cur"))
}

# Files, with bash-completion's _filedir when it is loaded (it filters by extension).
_vantiro_files()
{
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
    elif [[ ${1-} == -d ]]; then
        COMPREPLY=($(compgen -d -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

_vantiro()
{
    local cur prev words cword split=false
    if declare -F _init_completion >/dev/null; then
        # Keep "usb:0403:6001" one word; "--progress=json" is split into prev and cur.
        _init_completion -s -n : || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${words[cword]}
        prev=${words[cword - 1]}
    fi

    local commands="read write version show diff apply ports record gang station serve outbox calibrate audit order label key"
    # Each command's options, as its --help lists them. Before the command word only
    # -C, --help and --version are taken.
    local transfer_opts="-C -p --port -d --delay --trace -q --quiet --progress= --json -h --help"
    local file_opts="-C --json -h --help"

    # Values of the options that take one.
    case $prev in
        -p | --port)
            _vantiro_ports
            declare -F __ltrim_colon_completions >/dev/null && __ltrim_colon_completions "$cur"
            return ;;
        -o | --output) _vantiro_files wri; return ;;
        -C) _vantiro_files -d; return ;;
        --trace | --token | --auth) _vantiro_files; return ;;
        --record) _vantiro_files db; return ;;
        --progress) COMPREPLY=($(compgen -W "text json" -- "$cur")); return ;;
        --image) _vantiro_files wri; return ;;
        --plan) _vantiro_files csv; return ;;
        --order) local o=(*.order); [[ -e ${o[0]} ]] && COMPREPLY=($(compgen -W "${o[*]%.order}" -- "$cur")); return ;;
        -d | --delay | --last | --since | --serial | --listen | --cycles | --margin | --serials | --capcodes | --quantity | --hook-pass | --hook-fail | --hook-admit | --admit-deadline | --operator | --capcode | --customer | \
            --rules | --step-serial | --step-capcodes | --webhook | --mqtt | --topic | --sink | --max-backoff) return ;;
        --format) COMPREPLY=($(compgen -W "csv tsv json" -- "$cur")); return ;;
    esac
    $split && return

    # The command word, its subcommand, and how many plain arguments follow them.
    local i w command="" sub="" nargs=0
    for ((i = 1; i < cword; i++)); do
        w=${words[i]}
        case $w in
            # Without bash-completion, "--progress=json" comes as three words.
            -p | --port | -d | --delay | -C | --trace | --progress | -o | --output | --last | --since | --serial | \
                --listen | --record | --token | --cycles | --margin | --image | --plan | --serials | --capcodes | --quantity | --hook-pass | --hook-fail | --hook-admit | --admit-deadline | \
                --order | --operator | --capcode | --customer | --format | --reason | --webhook | --mqtt | --topic | --auth | \
                --sink | --max-backoff | --rules | --step-serial | --step-capcodes | --key | --out)
                ((i++))
                [[ ${words[i]-} == = ]] && ((i++)) ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=$w
                elif [[ ($command == record || $command == order || $command == key) && -z $sub ]]; then
                    sub=$w
                else
                    ((nargs++))
                fi ;;
        esac
    done

    local opts
    case $command in
        "") opts="-C -h --help --version" ;;
        read) opts="$transfer_opts -o --output" ;;
        write) opts="$transfer_opts --step --order --refuse-duplicates --dry-run --unless-same --after-swap --rework --reassign --loop" ;;
        version) opts="$transfer_opts" ;;
        show) opts="$file_opts --labels" ;;
        diff | apply | ports) opts="$file_opts" ;;
        gang) opts="-C -p --port --order --auto -h --help" ;;
        station) opts="-C -p --port --order --start --listen --token -h --help" ;;
        serve) opts="-C --listen --record --token -h --help" ;;
        outbox) opts="-C --webhook --mqtt --topic --token --auth --sink --record --max-backoff --once --retry-dead -h --help" ;;
        calibrate) opts="-C -p --port --cycles --margin --save -h --help" ;;
        audit) opts="-C -p --port -d --delay --loop --json -h --help" ;;
        record)
            case $sub in
                list) opts="-C --last --since --serial --json --csv --tsv -h --help" ;;
                summary) opts="-C --since --order --operator --json -h --help" ;;
                image) opts="-C -o --output -h --help" ;;
                history) opts="-C --capcode --json -h --help" ;;
                export) opts="-C --order --customer --since --format -h --help" ;;
                retire) opts="-C --reason -h --help" ;;
                *) opts="-C -h --help" ;;
            esac ;;
        order)
            local limits="--serials --capcodes --quantity --hook-pass --hook-fail --hook-admit --admit-deadline"
            case $sub in
                create) opts="-C --image --plan $limits --lock --sign --key -h --help" ;;
                list | status) opts="-C --json -h --help" ;;
                edit) opts="-C --sign --key --image $limits --delay --rules --step-serial --step-capcodes -h --help" ;;
                close) opts="-C --key -h --help" ;;
                *) opts="-C -h --help" ;;
            esac ;;
        label) opts="-C --zpl --text -h --help" ;;
        key) opts="-C --out -h --help" ;;
        *) return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi

    case $command in
        "") COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
        record) [[ -z $sub ]] && COMPREPLY=($(compgen -W "list summary image history export retire reindex" -- "$cur")) ;;
        order) [[ -z $sub ]] && COMPREPLY=($(compgen -W "create list status close edit" -- "$cur")) ;;
        key) [[ -z $sub ]] && COMPREPLY=($(compgen -W "create" -- "$cur")) ;;
        write | gang | station) ((nargs == 0)) && _vantiro_files wri ;;
        show) ((nargs == 0)) && { _vantiro_files wri; [[ -z $cur || $cur == - ]] && COMPREPLY+=(-); } ;;
        diff) ((nargs < 2)) && _vantiro_files wri ;;
        apply)
            if ((nargs == 0)); then
                _vantiro_files wri
            elif ((nargs == 1)); then
                # The JSON object itself, or - for standard input: never a file name.
                [[ -z $cur || $cur == - ]] && COMPREPLY=(-)
            fi ;;
    esac
} && complete -F _vantiro vantiro
