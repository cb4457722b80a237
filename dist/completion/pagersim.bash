# bash completion for pagersim                               -*- shell-script -*-

_pagersim()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${words[cword]}
        prev=${words[cword - 1]}
    fi

    case $prev in
        --link | --eeprom | --control | --log)
            if declare -F _filedir >/dev/null; then _filedir; else COMPREPLY=($(compgen -f -- "$cur")); fi
            return ;;
        --device)
            COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}"))
            return ;;
        --fault)
            COMPREPLY=($(compgen -W "no-echo echo-no-answer no-cr-after-e no-cr-after-w
                bad-read-checksum bad-version-checksum no-final-cr verify-differs=
                no-cr-after-data slow-store slow-store=" -- "$cur"))
            [[ ${COMPREPLY-} == *= ]] && compopt -o nospace 2>/dev/null
            return ;;
        --version-text | --store-ms | --char-us | --min-gap | --min-gap-jitter) return ;;
    esac

    COMPREPLY=($(compgen -W "--link --device --eeprom --version-text --store-ms --char-us
        --min-gap --min-gap-jitter --fault --control --no-break-needed --log --help" -- "$cur"))
} && complete -F _pagersim pagersim
