#!/usr/bin/env bash
# `cmake --install` into a scratch prefix puts every file where the layout says, the
# manual pages render without a warning, and they document every VANTIRO_* variable
# the program reads.
# usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
bad() { echo "FAIL: $*"; fail=1; }

for f in bin/vantiro bin/pagersim \
         share/man/man1/vantiro.1 share/man/man1/pagersim.1 share/man/man5/vantiro.5 share/man/man7/vantiro.7 \
         share/bash-completion/completions/vantiro share/bash-completion/completions/pagersim \
         share/doc/vantiro/README.md share/doc/vantiro/copyright share/vantiro/sample.wri \
         lib/udev/rules.d/60-vantiro.rules libexec/vantiro/vantiro-serve libexec/vantiro/vantiro-outbox; do
  [ -s "$prefix/$f" ] || bad "not installed: $f"
done
for f in bin/vantiro bin/pagersim libexec/vantiro/vantiro-serve libexec/vantiro/vantiro-outbox; do
  [ -x "$prefix/$f" ] || bad "not executable: $f"
done

# The installed station finds its helper in libexec, not beside itself.
"$prefix/bin/vantiro" serve --help </dev/null | grep -q '^Usage: vantiro serve' ||
  bad "the installed vantiro serve --help does not run its helper"
"$prefix/bin/vantiro" outbox --help </dev/null | grep -q '^Usage: vantiro outbox' ||
  bad "the installed vantiro outbox --help does not run its helper"

# The rule must keep ModemManager off the adapters and hand them to the seated user.
rule=$prefix/lib/udev/rules.d/60-vantiro.rules
grep -q 'ENV{ID_MM_DEVICE_IGNORE}="1"' "$rule" || bad "udev rule does not set ID_MM_DEVICE_IGNORE"
grep -q 'TAG+="uaccess"' "$rule" || bad "udev rule does not tag uaccess"

for page in vantiro pagersim; do
  file=$prefix/share/man/man1/$page.1
  [ -s "$file" ] || continue
  out=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$file" 2>"$prefix/err") || bad "man -l $page.1 failed"
  [ -s "$prefix/err" ] && bad "man -l $page.1 warns: $(cat "$prefix/err")"
  for section in NAME SYNOPSIS DESCRIPTION FILES ENVIRONMENT "EXIT STATUS" EXAMPLES; do
    grep -q "^$section\$" <<<"$out" || bad "$page.1 has no $section section"
  done
  if [ $page = vantiro ]; then
    for section in COMMANDS "KEYS OF THE FORM" "SERIAL PERMISSIONS"; do
      grep -q "^$section\$" <<<"$out" || bad "vantiro.1 has no $section section"
    done
    # Every variable the program reads is documented (VANTIRO_COM is the prefix of COMn).
    for var in $(grep -rhoE '"VANTIRO_[A-Z0-9_]+' "$src/src" | tr -d '"' | sort -u); do
      grep -q "$var" <<<"$out" || bad "vantiro.1 does not document $var"
    done
  fi
done
# The order file's page renders too, and names what a hook is given.
out=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$prefix/share/man/man5/vantiro.5" 2>"$prefix/err") ||
  bad "man -l vantiro.5 failed"
[ -s "$prefix/err" ] && bad "man -l vantiro.5 warns: $(cat "$prefix/err")"
for section in NAME DESCRIPTION KEYS HOOKS EXAMPLE; do
  grep -q "^$section\$" <<<"$out" || bad "vantiro.5 has no $section section"
done
# The line protocol's page renders, with its example session.
out=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$prefix/share/man/man7/vantiro.7" 2>"$prefix/err") ||
  bad "man -l vantiro.7 failed"
[ -s "$prefix/err" ] && bad "man -l vantiro.7 warns: $(cat "$prefix/err")"
for section in NAME DESCRIPTION EVENTS CODES EXAMPLE; do
  grep -q "^$section\$" <<<"$out" || bad "vantiro.7 has no $section section"
done
[ $fail -eq 0 ] && echo "install layout: ok"
exit $fail
