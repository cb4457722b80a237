#!/usr/bin/env bash
# The station's executable loads only what a pager cycle needs: the line view's
# HTTP server and TLS live in their own executable, which `vantiro serve` execs, the outbox's
# HTTP client, TLS and MQTT client in another, which `vantiro outbox` execs, and libsodium and
# libpq are loaded only by the commands that use them.
# usage: lean_test.sh VANTIRO HELPER...
set -uo pipefail
station=$1
shift
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# libsodium and libpq are loaded at run time, by what hashes and by a server's record.
heavy='libssl|libcrypto|brotli|httplib|mosquitto|libsodium|libpq'
libs=$(ldd "$station") || bad "ldd $station failed"
loaded=$(grep -oE "($heavy)[^ ]*" <<<"$libs" | sort -u | tr '\n' ' ')
[ -z "$loaded" ] || bad "$station links $loaded"
grep -q libsqlite3 <<<"$libs" || bad "ldd $station lists no libsqlite3; is this the station?"
# The helpers are built beside it, and the one that serves does link the server.
for helper in "$@"; do
  [ -x "$helper" ] || bad "no helper $helper"
done
for helper in "$@"; do
  case $helper in
    */vantiro-serve) grep -q httplib <<<"$(ldd "$helper")" || bad "$helper does not link the HTTP server" ;;
    */vantiro-outbox) grep -q httplib <<<"$(ldd "$helper")" && grep -q mosquitto <<<"$(ldd "$helper")" ||
      bad "$helper does not link the HTTP and MQTT clients" ;;
  esac
done

# A station without its helper says which one it needs, and where it looked; exit 2.
alone=$(mktemp -d)
trap 'rm -rf "$alone"' EXIT
cp "$station" "$alone/vantiro"
err=$("$alone/vantiro" serve --help 2>&1 >/dev/null)
rc=$?
[ $rc -eq 2 ] || bad "vantiro serve without its helper exits $rc"
grep -q "needs vantiro-serve" <<<"$err" && grep -qF "$alone" <<<"$err" || bad "without its helper: '$err'"
[ $fail -eq 0 ] && echo "lean station: ok"
exit $fail
