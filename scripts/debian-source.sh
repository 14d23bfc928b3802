#!/usr/bin/env bash
# Fetches the upstream source of a library (the .orig.tar.gz of Debian's
# source package PACKAGE, bookworm main) into DEST, for the Windows build,
# which has no mingw-w64 package of it (libmseed, pugixml). A private apt
# configuration under DEST is used, so the system's own apt state is never
# touched; the mirror is the one the system's apt sources name. The tarball is
# checked against the hash of the package's .dsc, which apt checked against
# the signed index.
#   debian-source.sh PACKAGE DEST [VERSION]   prints the path of the tarball
set -euo pipefail

source_package=$1
dest=$2
version=${3:-}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

# The mirror of the system's sources that serves bookworm main (deb822
# .sources stanzas, or one-line entries).
mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
         { uris = ""; suites = ""; comps = ""
           for (i = 1; i <= NF; i++) {
             if ($i ~ /^URIs:/) uris = substr($i, 6)
             if ($i ~ /^Suites:/) suites = " " substr($i, 8) " "
             if ($i ~ /^Components:/) comps = " " substr($i, 12) " "
           }
           if (suites ~ /[ \t]bookworm[ \t]/ && comps ~ /[ \t]main[ \t]/) { split(uris, u, " "); print u[1] } }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -E 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && $3 == "bookworm" { for (i = 4; i <= NF; i++) if ($i == "main") { print $2; exit } }'
  done
}
url=$(mirror | head -n 1)
if [ -z "$url" ]; then
  echo "debian-source: no Debian mirror found in /etc/apt/sources.list*" >&2
  exit 1
fi

apt_dir=$dest/apt
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $url bookworm main" >"$apt_dir/sources.list"
apt_opts=(-q -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" update >"$apt_dir/update.log" 2>&1 || {
  cat "$apt_dir/update.log" >&2
  exit 1
}

# Only the .dsc and the .orig.tar.gz are needed: a missing Debian patch
# archive on the mirror does not matter, so the exit status of apt is not
# trusted either way; the hash check below decides.
package=$source_package${version:+=$version}
(cd "$dest" && apt-get "${apt_opts[@]}" source --download-only "$package" >"$apt_dir/source.log" 2>&1) || true
dsc=$(ls "$dest"/"$source_package"_*.dsc 2>/dev/null | sort | tail -n 1)
if [ -z "$dsc" ]; then
  cat "$apt_dir/source.log" >&2
  exit 1
fi
read -r sum _ tarball < <(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 }
                               on && $3 ~ /\.orig\.tar\.gz$/ { print $1, $2, $3 }' "$dsc")
if [ -z "${tarball:-}" ] || [ ! -f "$dest/$tarball" ]; then
  echo "debian-source: no .orig.tar.gz fetched for $(basename "$dsc")" >&2
  cat "$apt_dir/source.log" >&2
  exit 1
fi
if ! echo "$sum  $dest/$tarball" | sha256sum --check --status; then
  echo "debian-source: $tarball does not match the hash in $(basename "$dsc")" >&2
  rm -f "$dest/$tarball"
  exit 1
fi
echo "$dest/$tarball"
