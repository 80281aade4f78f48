#!/usr/bin/env bash
# Installs the Debian packages Rutline builds and tests with, when missing.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config
      libode-dev libsdl2-dev libpng-dev zlib1g-dev nettle-dev libgl-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      libfreetype-dev fonts-dejavu-core
      clang libclang-rt-14-dev
      xvfb xauth xdotool xautomation
      desktop-file-utils appstream groff-base man-db dpkg-dev file)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
