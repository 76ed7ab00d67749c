#!/usr/bin/env bash
# Installs the Debian packages the project needs for one purpose, each a superset of the one before:
#   install-deps.sh run       build and run the headless server and the tools
#   install-deps.sh console   ... and the operator console (Qt) with its CJK fonts
#   install-deps.sh test      ... and tests, benchmarks, fuzzing, packaging, screenshots and the
#                             browser test of the console (default)
#   install-deps.sh windows   the Windows cross build and its tests under Wine (on top of run)
# Idempotent and quiet: packages already present are not fetched again.
set -euo pipefail

need="${1:-test}"
run=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libdeflate-dev libssl-dev libboost-dev libcli11-dev libsystemd-dev
  libjs-chart.js
)
console=(qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n fonts-wqy-microhei fonts-noto-cjk)
test=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  xvfb xauth x11-apps imagemagick
  wrk nginx-light curl
  dpkg-dev file logrotate lintian
  chromium chromium-driver python3-selenium ccache
)
# The MinGW-w64 cross compiler (posix threads), zlib built for Windows, GoogleTest's sources to
# build with it, Wine to run the programs and tests; Boost and CLI11 headers come from run.
windows=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64 ccache)
case "$need" in
  run) packages=("${run[@]}") ;;
  console) packages=("${run[@]}" "${console[@]}") ;;
  test) packages=("${run[@]}" "${console[@]}" "${test[@]}") ;;
  windows) packages=("${run[@]}" "${windows[@]}") ;;
  *) echo "usage: $0 [run|console|test|windows]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
