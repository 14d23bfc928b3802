#!/usr/bin/env bash
# Builds the Debian packages of a build (as debhelper would): each package of
# debian/control from its install component (cmake --install), with its
# copyright, changelog.Debian.gz, gzipped man pages, lintian overrides,
# stripped programs and libraries (the symbols go into <package>-dbgsym,
# under /usr/lib/debug/.build-id), dependencies from dpkg-shlibdeps, and for
# the shared libraries shlibs, an ldconfig trigger and a symbols file checked
# by dpkg-gensymbols against debian/<package>.symbols: the build fails when a
# symbol disappears while the SONAME stays.
# Usage: make_debs.sh BUILD_DIR OUT_DIR   (cpack --preset linux-i386 runs it)
# Environment: VERSION (upstream version), optionally DEBIAN_REVISION (1);
# KEEP_WORK=1 keeps the staging folder (debian/<package>/) to look into.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
meta=$here/debian
build=$(realpath "$1")
out=$(realpath -m "$2")
: "${VERSION:?}"
version=$VERSION-${DEBIAN_REVISION:-1}
arch=i386
multiarch=i386-linux-gnu
maintainer=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' "$meta/changelog" | head -1)
umask 022
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(date -d "$(sed -n 's/^ -- .*>  //p' "$meta/changelog" | head -1)" +%s)}

work=$(mktemp -d)
[ -z "${KEEP_WORK:-}" ] || echo "make_debs: work folder $work" >&2
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/debian" "$out"
die() { echo "make_debs: $*" >&2; exit 1; }

# The stanzas of debian/control (comment lines dropped), one file each.
stanzas=$work/stanzas
mkdir -p "$stanzas"
grep -v '^#' "$meta/control" | awk -v dir="$stanzas" '
  /^Package:/ { file = dir "/" $2 }
  /^$/ { file = ""; next }
  file != "" { print > file }'
packages=$(grep -v '^#' "$meta/control" | sed -n 's/^Package: //p')
field() { sed -n "s/^$2: //p" "$stanzas/$1"; }
# The stanza without the fields that are ours only, with the version filled in.
control_fields() { grep -v '^Component:' "$stanzas/$1" | sed "s/\${binary:Version}/$version/g"; }

elf_files() { find "$1" -type f -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print | sort; }

# Debug symbols out of each ELF file of $1 into the -dbgsym tree $2; prints the build ids.
strip_into() {
  local root=$1 dbg=$2 f id target
  for f in $(elf_files "$root"); do
    id=$(readelf -n "$f" | awk '/Build ID:/ { print $3 }')
    [ -n "$id" ] || die "$f has no build id"
    target=$dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    mkdir -p "$(dirname "$target")"
    objcopy --only-keep-debug --compress-debug-sections "$f" "$target"
    chmod 0644 "$target"
    if [[ $f == *.so* ]]; then
      strip --remove-section=.comment --remove-section=.note --strip-unneeded "$f"
    else
      strip --remove-section=.comment --remove-section=.note "$f"
    fi
    objcopy --add-gnu-debuglink="$target" "$f"
    echo "$id"
  done
}

stage() {
  local pkg=$1 root=$work/debian/$1
  DESTDIR=$root cmake --install "$build" --prefix /usr --component "$(field "$pkg" Component)" >/dev/null
  local doc=$root/usr/share/doc/$pkg
  mkdir -p "$doc" "$root/DEBIAN"
  install -m 0644 "$meta/copyright" "$doc/copyright"
  gzip -9n <"$meta/changelog" >"$doc/changelog.Debian.gz"
  if [ -d "$root/usr/share/man" ]; then find "$root/usr/share/man" -type f -exec gzip -9n {} +; fi
  # Overrides of every package, then the package's own.
  mkdir -p "$root/usr/share/lintian/overrides"
  cat "$meta/lintian-overrides" $([ -f "$meta/$pkg.lintian-overrides" ] && echo "$meta/$pkg.lintian-overrides") \
    >"$root/usr/share/lintian/overrides/$pkg"
  if [ -d "$root/etc" ]; then (cd "$root" && find etc -type f -printf '/%p\n' | sort) >"$root/DEBIAN/conffiles"; fi
}

# A shared library package: shlibs, symbols (checked), ldconfig trigger.
library_metadata() {
  local pkg=$1 root=$work/debian/$1 lib soname name
  lib=$(find "$root/usr/lib/$multiarch" -maxdepth 1 -type f -name 'lib*.so.*' | head -1)
  soname=$(readelf -d "$lib" | sed -nE 's/.*\(SONAME\).*\[(.*)\]/\1/p')
  [ -n "$soname" ] || die "$lib has no SONAME"
  name=${soname%%.so.*}
  [ "$pkg" = "$name${soname##*.so.}" ] || die "package $pkg holds $soname"
  echo "$name ${soname##*.so.} $pkg (>= $VERSION)" >"$root/DEBIAN/shlibs"
  echo "activate-noawait ldconfig" >"$root/DEBIAN/triggers"
  [ -f "$meta/$pkg.symbols" ] || die "no $meta/$pkg.symbols: make one with dpkg-gensymbols -p$pkg -e$lib -O"
  (cd "$work" && dpkg-gensymbols -a"$arch" -p"$pkg" -P"$root" -v"$VERSION" -e"$lib" \
    -I"$meta/$pkg.symbols" -O"$root/DEBIAN/symbols" -c1) ||
    die "the symbols of $soname differ from $meta/$pkg.symbols: a symbol that goes needs a new SONAME"
}

# debian/control of the source as dpkg-shlibdeps and dpkg-gensymbols read it.
{
  printf 'Source: vostrel-native\nMaintainer: %s\n' "$maintainer"
  for p in $packages; do printf '\nPackage: %s\nArchitecture: %s\n' "$p" "$arch"; done
} >"$work/debian/control"

for p in $packages; do stage "$p"; done
for p in $packages; do
  if [[ $(field "$p" Section) == libs ]]; then library_metadata "$p"; fi
done

libdirs=()
for p in $packages; do libdirs+=("-l$work/debian/$p/usr/lib/$multiarch"); done
for p in $packages; do
  root=$work/debian/$p
  dbg=$work/debian/$p-dbgsym
  mapfile -t elves < <(elf_files "$root")
  depends=""
  if [ ${#elves[@]} -gt 0 ]; then
    depends=$(cd "$work" && dpkg-shlibdeps -O "${libdirs[@]}" "${elves[@]}" 2>"$work/shlibdeps.log" |
      sed -n 's/^shlibs:Depends=//p') || { cat "$work/shlibdeps.log" >&2; die "dpkg-shlibdeps $p"; }
    ids=$(strip_into "$root" "$dbg" | sort | tr '\n' ' ')
  fi
  control_fields "$p" | sed "s/\${shlibs:Depends}/$depends/; /^Depends: *$/d" |
    awk -v extra="Version: $version\nArchitecture: $arch\nMaintainer: $maintainer\nSource: vostrel-native\nInstalled-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)" \
      '/^Description:/ { print extra } { print }' >"$root/DEBIAN/control"
  (cd "$root" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z | xargs -0r md5sum) >"$root/DEBIAN/md5sums"
  find "$root" -path "$root/DEBIAN" -prune -o -type d -exec chmod 0755 {} +
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out/${p}_${version}_$arch.deb" >/dev/null
  [ ${#elves[@]} -gt 0 ] || continue

  # Its -dbgsym package, as debhelper makes them.
  mkdir -p "$dbg/DEBIAN" "$dbg/usr/share/doc"
  ln -s "$p" "$dbg/usr/share/doc/$p-dbgsym"
  multi=$(field "$p" Multi-Arch)
  {
    echo "Package: $p-dbgsym"
    echo "Source: vostrel-native"
    echo "Version: $version"
    echo "Auto-Built-Package: debug-symbols"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$dbg" | cut -f1)"
    echo "Depends: $p (= $version)"
    echo "Section: debug"
    echo "Priority: optional"
    [ -n "$multi" ] && echo "Multi-Arch: $multi"
    echo "Description: debug symbols for $p"
    echo "Build-Ids: ${ids% }"
  } >"$dbg/DEBIAN/control"
  (cd "$dbg" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z | xargs -0r md5sum) >"$dbg/DEBIAN/md5sums"
  find "$dbg" -path "$dbg/DEBIAN" -prune -o -type d -exec chmod 0755 {} +
  dpkg-deb --root-owner-group -Zxz --build "$dbg" "$out/$p-dbgsym_${version}_$arch.deb" >/dev/null
done
ls "$out"/*.deb
