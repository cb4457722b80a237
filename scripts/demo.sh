#!/usr/bin/env bash
# Sets everything up, starts the pager simulator on a pseudo-terminal and runs the
# station against it in this terminal. Files go to demo/ (created on first run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
mkdir -p "$root/demo"
cd "$root/demo"
link=$root/demo/pager-link
[ -f pager.wri ] || cp "$root/tools/pagersim/sample.wri" pager.wri 2>/dev/null || true
"$root/build/pagersim" --link "$link" --eeprom pager.wri >pagersim.log 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
VANTIRO_COM1=$link "$root/build/vantiro" || true
