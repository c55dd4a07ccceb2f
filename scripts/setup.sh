#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs everything the builds, the tests and the tools need on Debian 12.
# Run as root (or through sudo). Safe to run again.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git file
  googletest libgtest-dev libbenchmark-dev
  libpng-dev
  clang-14 libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix wine64
  netpbm libx11-dev python3 python3-pil python3-pytest hyperfine time xvfb
  imagemagick
  libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin qt6-base-dev xbitmaps x11-apps
  dpkg-dev lintian python3-build python3-venv
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
