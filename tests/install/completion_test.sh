#!/usr/bin/env bash
# The bash completions offer the commands, options, ports and files, as a table of
# command lines and what must (or must not) be offered at their end. Run with
# bash-completion loaded, or with "plain" without it, since the completions fall
# back to bare compgen then.
# usage: completion_test.sh COMPLETION_DIR VANTIRO_BIN [plain]
set -uo pipefail
dir=$1
vantiro_bin=$2
if [ "${3:-}" != plain ] && [ -r /usr/share/bash-completion/bash_completion ]; then
  # bash-completion reads these when sourced outside an interactive shell.
  BASH_COMPLETION_USER_DIR=/nonexistent
  . /usr/share/bash-completion/bash_completion
fi
. "$dir/vantiro.bash"
. "$dir/pagersim.bash"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch a.wri b.wri notes.json

# Prints one candidate a line for the command line $1, the cursor at its end. Words
# split at blanks only, so the table avoids ':' and '=' in the word being completed.
candidates() {
  local line=$1 fn
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  fn=$(complete -p "${COMP_WORDS[0]}" | sed -E 's/.*-F ([^ ]+).*/\1/')
  "$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort -u
}

fail=0
# check LINE MODE WORDS: MODE "exact" (exactly these), "has" (at least these), "not" (none of them).
check() {
  local line=$1 mode=$2 got w
  shift 2
  got=$(candidates "$line")
  case $mode in
    exact)
      [ "$got" = "$(printf '%s\n' "$@" | sort -u)" ] ||
        { echo "FAIL: '$line' offers [$(echo $got)], want exactly [$*]"; fail=1; } ;;
    has)
      for w; do grep -qxF -- "$w" <<<"$got" || { echo "FAIL: '$line' does not offer $w (offers: $(echo $got))"; fail=1; }; done ;;
    not)
      for w; do grep -qxF -- "$w" <<<"$got" && { echo "FAIL: '$line' offers $w"; fail=1; }; done ;;
  esac
}

commands=(apply audit calibrate diff gang key label order outbox ports read record serve show station version write)
check "vantiro " exact "${commands[@]}"
check "vantiro re" exact read record
check "vantiro -C /tmp " exact "${commands[@]}"
check "vantiro -C /tmp wr" exact write
# Before the command word the program takes only these.
check "vantiro -" exact -C -h --help --version
check "vantiro record " exact export history image list reindex retire summary
check "vantiro record -C /tmp " exact export history image list reindex retire summary
check "vantiro record list --last 5 " exact
check "vantiro order " exact close create edit list status
check "vantiro order create A1 --image " has a.wri
check "vantiro order create A1 --serials 1-5 --" has --quantity --lock
check "vantiro write --" has --step --port --help
check "vantiro write --" not --version
check "vantiro read --" not --step
check "vantiro write -p " has COM1 COM2 COM9
check "vantiro read --port " has COM1
check "vantiro gang -p " has COM1
check "vantiro calibrate -p COM1 -p " has COM1
check "vantiro calibrate --cycles " exact
check "vantiro read --progress " exact json text
check "vantiro write " has a.wri b.wri
check "vantiro write a.wri " exact
check "vantiro write --progress json " has a.wri
check "vantiro write -d 0 -p COM1 " has a.wri
check "vantiro show " has a.wri -
check "vantiro diff a.wri " has a.wri b.wri
check "vantiro apply a.wri " exact -
check "vantiro apply " has a.wri
check "vantiro read -o " has a.wri
check "vantiro record image 7 --output " has a.wri
check "vantiro gang " has a.wri
check "vantiro gang a.wri " exact
check "vantiro bogus " exact
check "pagersim --l" exact --link --log
check "pagersim --fault " has no-echo verify-differs= slow-store
check "pagersim --eeprom " has a.wri

# What the program's own help lists is what the completion offers: the command words,
# and each command's options (CLI11 prints them as "  -p,--port PORT  text").
help=$("$vantiro_bin" --help </dev/null 2>/dev/null) || { echo "FAIL: vantiro --help"; fail=1; }
# The command words both ways: the table's (the words under "Subcommands:") are the ones offered.
listed=$(sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$help" | sort -u)
[ -n "$listed" ] && [ "$listed" = "$(printf '%s\n' "${commands[@]}" | sort -u)" ] ||
  { echo "FAIL: completion offers [${commands[*]}], vantiro --help lists [$(echo $listed)]"; fail=1; }
for c in "" read write version show diff apply ports record "record list" "record summary" "record image" gang serve outbox calibrate \
    order "order create" "order list" "order status" "order close" "order edit" label "key create"; do
  # shellcheck disable=SC2086  # $c is one or two words
  opts=$("$vantiro_bin" $c --help </dev/null 2>/dev/null |
    sed -nE 's/^  (-[^ ]*).*/\1/p' | tr ',' '\n' | grep -- '^-' | sort -u)
  [ -n "$opts" ] || { echo "FAIL: vantiro $c --help lists no options"; fail=1; continue; }
  offered=$(candidates "vantiro ${c:+$c }-" | sed 's/=$//' | sort -u)
  [ "$offered" = "$opts" ] ||
    { echo "FAIL: 'vantiro ${c:+$c }-' offers [$(echo $offered)], --help lists [$(echo $opts)]"; fail=1; }
done
pagersim_bin=$(dirname "$vantiro_bin")/pagersim
if [ -x "$pagersim_bin" ]; then
  opts=$("$pagersim_bin" --help 2>/dev/null | sed -nE 's/^  (--[a-z-]+).*/\1/p' | sort -u)
  offered=$(candidates "pagersim -" | sort -u)
  [ "$offered" = "$opts" ] ||
    { echo "FAIL: 'pagersim -' offers [$(echo $offered)], --help lists [$(echo $opts)]"; fail=1; }
fi

[ $fail -eq 0 ] && echo "completion${3:+ ($3)}: ok"
exit $fail
