#!/usr/bin/env bash
# Installs the packages that the build, the tests and the demo need (Debian 12),
# one group per feature. Safe to run again: it only installs what is missing.
#   scripts/setup.sh              installs every group. A required group that
#                                 cannot be installed stops the setup, naming
#                                 the package; an optional one is skipped with
#                                 a line that says what goes without it.
#   scripts/setup.sh --check G    exit 0 when every package of group G is
#                                 installed; else names the missing ones, exit 1.
#   scripts/setup.sh --list G     the packages of group G.
# shellcheck disable=SC2034  # the groups below are read by name
set -euo pipefail

# --- Groups: one array each; add a package to the group of the feature that needs it.

# required: the linux-i386 build, its unit, JVM and package tests, the demo.
linux=(
  cmake ninja-build g++-multilib googletest
  openjdk-17-jdk-headless:i386 junit5
  libbenchmark-dev:i386
  # the ring store's benchmark of a durable packet against SQLite
  libsqlite3-dev:i386
  libcairo2-dev:i386 libcups2-dev:i386
  libmseed-dev:i386
  # rbf-inspect's --json (header-only, serves the mingw build too)
  nlohmann-json3-dev
  valgrind libc6-dbg:i386
  imagemagick jq
  # libmseed's example records (test.mseed): real data for the miniSEED import tests
  libmseed-doc
  # rbf-inspect's StationXML (XML library; its source builds for mingw), checked by xmllint in the tests
  libpugixml-dev:i386 libxml2-utils
  # the demo's test reads the labels of its picture back by OCR
  tesseract-ocr tesseract-ocr-eng
  dpkg-dev file   # the .deb: dpkg-shlibdeps and file find its dependencies
  # the Debian packages: their checks, man pages, the C consumer, the unit's check
  lintian help2man go-md2man pkgconf systemd bash-completion
  # rbf-seedlink's configuration file (TOML, header-only, serves the mingw build too)
  libtomlplusplus-dev
  # SeedLink server: networking and WebSocket (header-only), its protocol test
  libasio-dev libwebsocketpp-dev python3
)
# required: printing to a PDF printer of the tests' own.
printing=(
  cups printer-driver-cups-pdf poppler-utils fonts-liberation
)
# optional: the windows-i686 preset (mingw-w64 build, tests under Wine).
windows=(
  g++-mingw-w64-i686 wine wine32:i386 libcups2:i386
  unzip
)
# optional: the linux-i386-fuzz preset (clang's libFuzzer).
fuzz=(
  clang libfuzzer-14-dev libclang-rt-14-dev
)
# required: the SeedLink interoperability test (seisplotjs from npm): Node and
# npm, unless the machine has them already (a Node from elsewhere brings its
# own npm, which Debian's would conflict with).
node=()
command -v node >/dev/null && command -v npm >/dev/null || node=(nodejs npm)

groups=(linux printing node windows fuzz)
optional=(windows fuzz)
declare -A skipped_without=(
  [windows]="the windows-i686 preset"
  [fuzz]="the linux-i386-fuzz preset"
)

# --- Nothing to change below for a new package.

is_group() { local g; for g in "${groups[@]}"; do [ "$g" = "$1" ] && return 0; done; return 1; }
is_optional() { local g; for g in "${optional[@]}"; do [ "$g" = "$1" ] && return 0; done; return 1; }
installed() { [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) == *"install ok installed"* ]]; }

# The packages of group $1 that are not installed, one a line.
missing_of() {
  local -n members=$1
  local p
  for p in "${members[@]}"; do installed "$p" || echo "$p"; done
}

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
apt_ready=""
apt_install() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$@" >/dev/null 2>&1; }
prepare_apt() {
  [ -n "$apt_ready" ] && return
  if ! grep -qx i386 <<<"$(dpkg --print-foreign-architectures)"; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq || echo "setup: apt-get update failed; trying with the package lists there are" >&2
  apt_ready=1
}

# Installs what group $1 lacks; false, with the packages that would not install
# in the array `refused`, when some are still missing.
install_group() {
  local p
  local -a lacking
  mapfile -t lacking < <(missing_of "$1")
  refused=()
  [ ${#lacking[@]} -eq 0 ] && return 0
  prepare_apt
  apt_install "${lacking[@]}" && return 0
  # One at a time, to find the ones that cannot be installed.
  for p in "${lacking[@]}"; do apt_install "$p" || refused+=("$p"); done
  [ ${#refused[@]} -eq 0 ]
}

case "${1:-}" in
  --check | --list)
    is_group "${2:-}" || { echo "setup: no group '${2:-}' (groups: ${groups[*]})" >&2; exit 2; }
    if [ "$1" = --list ]; then
      declare -n members=$2
      printf '%s\n' "${members[@]}"
      exit 0
    fi
    absent=$(missing_of "$2" | tr '\n' ' ')
    [ -z "$absent" ] && exit 0
    echo "${absent% }"
    exit 1
    ;;
  "") ;;
  *) echo "usage: $0 [--check GROUP | --list GROUP]" >&2; exit 2 ;;
esac

for g in "${groups[@]}"; do
  install_group "$g" && continue
  if is_optional "$g"; then
    echo "setup: skipping ${skipped_without[$g]}: cannot install ${refused[*]} (group $g)" >&2
  else
    echo "setup: cannot install ${refused[*]} (required group $g); stopping" >&2
    exit 1
  fi
done
