#!/usr/bin/env bash
# Installs every package that the build, the tests and the demo need (Debian 12).
# Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++-multilib googletest
  openjdk-17-jdk-headless:i386 junit5
  libbenchmark-dev:i386
  g++-mingw-w64-i686 wine wine32:i386 libcups2:i386
  cups printer-driver-cups-pdf poppler-utils fonts-liberation
  libcairo2-dev:i386 libcups2-dev:i386
  libmseed-dev:i386
  clang libfuzzer-14-dev libclang-rt-14-dev valgrind libc6-dbg:i386
  imagemagick jq
  # SeedLink server: networking and WebSocket (header-only), its protocol test
  libasio-dev libwebsocketpp-dev python3
)
# SeedLink interoperability test (seisplotjs from npm): Node and npm, unless
# the machine has them already (a Node from elsewhere brings its own npm).
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
