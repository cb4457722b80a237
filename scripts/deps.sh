#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are present.
#   deps.sh          everything: the build, every test, the package and its checks
#   deps.sh --run    only what building and running vantiro and pagersim need (scripts/demo.sh)
#   deps.sh --fuzz   everything, and the fuzzing compiler
set -euo pipefail
# What the two programs are built from; libsodium hashes passwords and PINs, cpp-httplib serves the line view.
packages=(cmake g++ make pkg-config libncurses-dev libasound2-dev libcli11-dev nlohmann-json3-dev
          libsqlite3-dev libpq-dev libcpp-httplib-dev libsodium-dev libmosquitto-dev)
if [ "${1:-}" != "--run" ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev tmux sox python3 postgresql)
  # The browser the line view's tests drive; the broker and its clients the outbox's tests deliver to.
  packages+=(chromium mosquitto mosquitto-clients)
  # /metrics is checked by promtool and scraped by a real Prometheus.
  packages+=(prometheus)
  # Installing and packaging: manual pages, the .deb and its checks.
  packages+=(scdoc dpkg-dev file lintian man-db bash-completion)
fi
[ "${1:-}" = "--fuzz" ] && packages+=(clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
