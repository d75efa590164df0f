#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), fetches
# the desktop window's fonts (scripts/fonts.sh), then configures build/ and
# builds the three programs into build/bin (the tests are built by
# scripts/test.sh). Safe to run again.
#   CORV_BUILD_DIR   build folder (default: build)
#   CORV_SANITIZE=1  build with AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORV_BUILD_DIR:-$root/build}

mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$root/scripts/packages.txt" | grep -v '^$')
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
# The fonts come through npm; Debian's own npm only where there is none, so an
# npm that came with another Node.js build is left alone.
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  # Packages such as nginx and tinyproxy start a system service on install;
  # the tests start their own instances, so keep the system ones down.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    own_policy=1
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  [ "$own_policy" -eq 0 ] || $sudo rm -f "$policy"
fi

bash "$root/scripts/fonts.sh"

sanitize=OFF
[ "${CORV_SANITIZE:-0}" = 1 ] && sanitize=ON
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORV_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j"$(nproc)" --target corv corv-daemon corvane
