#!/usr/bin/env bash
# Sets everything up, starts the pager simulator on a pseudo-terminal and runs the
# station against it in this terminal. Files go to demo/ (created on first run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Only the two programs: the tests and the manual pages are scripts/test.sh's.
"$root/scripts/deps.sh" --run
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTIRO_TESTS=OFF -DVANTIRO_MAN=OFF >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target vantiro pagersim
mkdir -p "$root/demo"
cd "$root/demo"
link=$root/demo/pager-link
[ -f pager.wri ] || cp "$root/tools/pagersim/sample.wri" pager.wri 2>/dev/null || true
"$root/build/pagersim" --link "$link" --eeprom pager.wri >pagersim.log 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
VANTIRO_COM1=$link "$root/build/vantiro" || true
