#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh built: its name and version, its
# files, that the programs run from an unpacked copy, that the manual pages render
# without a warning, and that lintian finds no error.
# usage: deb_test.sh PACKAGE.deb
set -uo pipefail
deb=$1
fail=0
bad() { echo "FAIL: $*"; fail=1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "vantiro_${version}_${arch}.deb" ] || bad "package is named $(basename "$deb")"
[ -n "$(dpkg-deb -f "$deb" Section)" ] || bad "no Section"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || bad "no dependencies from shlibdeps: $(dpkg-deb -f "$deb" Depends)"

dpkg-deb -x "$deb" "$root" || bad "dpkg-deb -x failed"
for f in usr/bin/vantiro usr/bin/pagersim \
         usr/share/man/man1/vantiro.1.gz usr/share/man/man1/pagersim.1.gz usr/share/man/man5/vantiro.5.gz usr/share/man/man7/vantiro.7.gz \
         usr/share/bash-completion/completions/vantiro usr/share/bash-completion/completions/pagersim \
         usr/share/doc/vantiro/README.md usr/share/doc/vantiro/copyright usr/share/doc/vantiro/changelog.gz \
         usr/lib/udev/rules.d/60-vantiro.rules usr/share/vantiro/sample.wri usr/libexec/vantiro/vantiro-serve \
         usr/libexec/vantiro/vantiro-outbox; do
  [ -s "$root/$f" ] || bad "not in the package: /$f"
done

"$root/usr/bin/pagersim" --help </dev/null | grep -q '^usage: pagersim' || bad "pagersim --help from the package"
out=$(timeout 10 "$root/usr/bin/vantiro" --version </dev/null 2>/dev/null) || bad "vantiro --version from the package"
[ "$out" = "vantiro $version" ] || bad "vantiro --version prints '$out', the package is $version"

timeout 10 "$root/usr/bin/vantiro" serve --help </dev/null | grep -q '^Usage: vantiro serve' ||
  bad "vantiro serve --help from the package does not run its helper"
timeout 10 "$root/usr/bin/vantiro" outbox --help </dev/null | grep -q '^Usage: vantiro outbox' ||
  bad "vantiro outbox --help from the package does not run its helper"
bash "$(dirname "$0")/lean_test.sh" "$root/usr/bin/vantiro" "$root/usr/libexec/vantiro/vantiro-serve" \
  "$root/usr/libexec/vantiro/vantiro-outbox" >/dev/null ||
  bad "the packaged station links what only its helper needs"

for page in man1/vantiro.1 man1/pagersim.1 man5/vantiro.5 man7/vantiro.7; do
  err=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$root/usr/share/man/$page.gz" 2>&1 >/dev/null)
  [ -z "$err" ] || bad "man -l $page.gz warns: $err"
done

# Warnings are reported but do not fail; errors do.
report=$(lintian --fail-on error --display-info --tag-display-limit 0 "$deb" 2>&1)
rc=$?
echo "lintian: $(grep -c '^E: ' <<<"$report") errors, $(grep -c '^W: ' <<<"$report") warnings, $(grep -c '^I: ' <<<"$report") info"
[ -n "$report" ] && sed 's/^/  /' <<<"$report"
[ $rc -eq 0 ] || bad "lintian reports errors (exit $rc)"

[ $fail -eq 0 ] && echo "package $(basename "$deb"): ok"
exit $fail
