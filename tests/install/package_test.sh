#!/usr/bin/env bash
# The package of a build, made and unpacked into a temporary root as a user
# would install it, then checked step by step (one ctest test per step):
#   make      cpack into $WORK, unpack the .deb (dpkg-deb -x) or the .zip
#   files     exactly the files of <kind>-files.txt (shell patterns)
#   control   .deb: name, version, i386, and a dependency for every library it links
#   needs     every library an installed program or library needs is found
#   cmake     a user's project builds on find_package(VostrelNative) and runs
#   jvm       .deb: the JVM loads the installed libraries through the installed jar
#   exports   .zip: the decorated JNI exports of the zipped DLLs
#   wine      .zip: the zipped DLLs and rbf-inspect.exe load and run under Wine
#   clean     removes $WORK
# Environment: KIND (deb|zip), WORK, BUILD_DIR, SOURCE_DIR, VERSION, CMAKE,
# CPACK, TOOLCHAIN; for some steps JDK, OBJDUMP, LOADER, EXPORT_LISTS (a:b:c), WINEPREFIX.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${KIND:?}" "${WORK:?}" "${BUILD_DIR:?}" "${SOURCE_DIR:?}" "${VERSION:?}"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
finish() { [ "$failures" -eq 0 ] || { echo "$failures problem(s)" >&2; exit 1; }; echo "ok: $1"; }

# The installed prefix inside the temporary root.
if [ "$KIND" = deb ]; then
  prefix=$WORK/root/usr
  libdir=$prefix/lib/i386-linux-gnu
else
  prefix=$WORK/root/vostrel-native-$VERSION-windows-i686
  libdir=$prefix/bin
fi
package() { ls "$WORK"/out/*."$KIND"; }
# "Z:\path\to\dir" for Wine.
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

step_make() {
  rm -rf "$WORK"
  mkdir -p "$WORK/out" "$WORK/root"
  "$CPACK" --config "$BUILD_DIR/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1 ||
    { cat "$WORK/cpack.log"; fail "cpack"; finish make; }
  [ "$(package | wc -l)" -eq 1 ] || fail "not one .$KIND in $WORK/out"
  if [ "$KIND" = deb ]; then dpkg-deb -x "$(package)" "$WORK/root"; else unzip -q "$(package)" -d "$WORK/root"; fi
  [ -d "$prefix" ] || fail "no $prefix in the package"
  finish "$(basename "$(package)") unpacked into $WORK/root"
}

step_files() {
  mapfile -t patterns < <(grep -v '^#' "$here/$KIND-files.txt" | grep .)
  declare -A matched=()
  while IFS= read -r f; do
    local hit=""
    for p in "${patterns[@]}"; do
      # shellcheck disable=SC2053
      if [[ $f == $p ]]; then hit=$p; matched[$p]=1; break; fi
    done
    [ -n "$hit" ] || fail "unexpected file $f"
  done < <(cd "$prefix" && find . \( -type f -o -type l \) -printf '%P\n' | sort)
  for p in "${patterns[@]}"; do [ -n "${matched[$p]:-}" ] || fail "missing $p"; done
  finish "${#patterns[@]} kinds of file present, nothing else"
}

# The Linux libraries and programs of the package.
elf_files() { find "$prefix/bin" "$libdir" -maxdepth 1 -type f \( -name '*.so' -o -perm -u+x \); }

step_control() {
  local deb
  deb=$(package)
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = vostrel-native ] || fail "Package $(field Package)"
  [ "$(field Version)" = "$VERSION" ] || fail "Version $(field Version), the build says $VERSION"
  [ "$(field Architecture)" = i386 ] || fail "Architecture $(field Architecture)"
  local depends
  depends=$(field Depends)
  grep -Eq 'lib32|amd64' <<<"$depends" && fail "Depends names a 64-bit package: $depends"
  local depended   # the package names of Depends, one a line
  depended=$(sed -E 's/ *\([^)]*\)//g; s/ *[,|] */\n/g' <<<"$depends")
  # Every library outside the package that a file links (directly) comes
  # from a package in Depends.
  local f lib path owner
  for f in $(elf_files); do
    for lib in $(readelf -d "$f" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p'); do
      path=$(ldd "$f" | awk -v lib="$lib" '$1 == lib && $2 == "=>" { print $3 }')
      [ -n "$path" ] || { fail "$(basename "$f"): $lib not found"; continue; }
      [[ $path == "$WORK"/* ]] && continue
      owner=$( (dpkg -S "$path" || dpkg -S "$(realpath "$path")") 2>/dev/null | head -1 | sed 's/[:,].*//')
      [ -n "$owner" ] || { fail "$(basename "$f"): $lib ($path) belongs to no package"; continue; }
      grep -qxF "$owner" <<<"$depended" || fail "$(basename "$f") links $lib of $owner, not in Depends"
    done
  done
  finish "$(field Package) $(field Version) $(field Architecture); Depends: $depends"
}

step_needs() {
  local f n=0
  if [ "$KIND" = deb ]; then
    local header deps dynamic
    for f in $(elf_files); do
      n=$((n + 1))
      # Whole outputs first: grep -q on a pipe would end the writer early (pipefail).
      header=$(readelf -h "$f") dynamic=$(readelf -d "$f")
      deps=$(ldd "$f" || true)
      grep -q 'Class:.*ELF32' <<<"$header" && grep -q 'Machine:.*80386' <<<"$header" ||
        fail "$(basename "$f") is no 32-bit x86 ELF file"
      grep -q 'not found' <<<"$deps" && fail "$(basename "$f"): $(grep 'not found' <<<"$deps" | tr -s ' \t' ' ')"
      # The package's own libraries come from the package, found through $ORIGIN.
      local ours path
      ours=$(grep -E 'lib(basert|ringstore)\.so' <<<"$deps" | awk '$2 == "=>" { print $3 }' || true)
      for path in $ours; do
        [[ $(realpath "$path") == "$(realpath "$libdir")"/* ]] ||
          fail "$(basename "$f") takes a library of ours from outside the package: $path"
      done
      grep -E 'RPATH|RUNPATH' <<<"$dynamic" | grep -E "$BUILD_DIR|$SOURCE_DIR" && fail "$(basename "$f") keeps a build path"
    done
  else
    local system32=$WINEPREFIX/drive_c/windows/system32 dll
    for f in "$libdir"/*.dll "$libdir"/*.exe; do
      n=$((n + 1))
      for dll in $("$OBJDUMP" -p "$f" | sed -nE 's/^\s*DLL Name: (\S+)/\1/p'); do
        # Beside it in the zip, or a DLL that every Windows has.
        [ -n "$(find "$libdir" "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
        fail "$(basename "$f") needs $dll, which is neither in the zip nor a system DLL"
      done
    done
  fi
  [ "$n" -ge 6 ] || fail "only $n programs and libraries found"
  finish "$n programs and libraries find what they need"
}

step_cmake() {
  local b=$WORK/consumer
  rm -rf "$b"
  "$CMAKE" -S "$here/consumer" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" -DVOSTREL_VERSION="$VERSION" >"$b.log" 2>&1 &&
    "$CMAKE" --build "$b" >>"$b.log" 2>&1 || { cat "$b.log"; fail "the consumer project does not build"; finish cmake; }
  local out
  mkdir -p "$WORK/consumer-run"
  if [ "$KIND" = deb ]; then
    out=$("$b/consumer" "$WORK/consumer-run") || fail "consumer: $out"
    grep -q "libringstore.so => $libdir/" <<<"$(ldd "$b/consumer")" || fail "consumer does not take the installed libringstore.so"
  else
    out=$(WINEPATH=$(winpath "$libdir") "$here/../wine/run.sh" "$b/consumer.exe" "$(winpath "$WORK/consumer-run")") ||
      fail "consumer: $out"
  fi
  out=$(tr -d '\r' <<<"$out")
  [ "$out" = "ringstore $VERSION" ] || fail "consumer printed '$out', expected 'ringstore $VERSION'"
  finish "find_package(VostrelNative $VERSION), built and run: $out"
}

step_jvm() {
  local jar=$prefix/share/java/vostrel-native-peers.jar classes=$WORK/jvm-classes
  rm -rf "$classes" "$WORK/jvm-run"
  mkdir -p "$WORK/jvm-run"
  "$JDK/bin/javac" -Xlint:all -Xlint:-serial -Werror -encoding UTF-8 -d "$classes" -cp "$jar" "$here/InstalledPeers.java" "$SOURCE_DIR"/java/vostrel/tools/*.java ||
    { fail "javac"; finish jvm; }
  "$JDK/bin/java" -Djava.library.path="$libdir" -cp "$classes:$jar" vostrel.install.InstalledPeers \
    "$jar" "$libdir" "$WORK/jvm-run" || fail "the JVM test on the installed package"
  finish "JVM on the installed jar and libraries"
}

step_exports() {
  : "${EXPORT_LISTS:?}"
  "$CMAKE" -DOBJDUMP="$OBJDUMP" -DLIB_DIR="$libdir" "-DEXPORT_LISTS=${EXPORT_LISTS//:/;}" \
    -P "$SOURCE_DIR/tests/exports/check_exports.cmake" || fail "exports of the zipped DLLs"
  finish "exports of the zipped DLLs"
}

step_wine() {
  local out dlls=()
  for f in "$libdir"/*.dll; do dlls+=("$(basename "$f" .dll)"); done
  [ "${#dlls[@]}" -eq 6 ] || fail "${#dlls[@]} DLLs in the zip: ${dlls[*]}"
  # The loader runs from a folder of its own: Windows looks beside a program
  # first, and the build's bin/ holds copies of the same DLLs.
  local loader=$WORK/loader/$(basename "$LOADER")
  mkdir -p "$WORK/loader" && cp "$LOADER" "$loader"
  WINEPATH=$(winpath "$libdir") "$here/../wine/run.sh" "$loader" "$(winpath "$libdir")" "$VERSION" "${dlls[@]}" ||
    fail "the zipped DLLs do not load from their folder"
  out=$(WINEPATH="" "$here/../wine/run.sh" "$libdir/rbf-inspect.exe" --version | tr -d '\r') || fail "rbf-inspect.exe --version"
  [ "$out" = "rbf-inspect $VERSION" ] || fail "rbf-inspect.exe --version says '$out'"
  finish "${#dlls[@]} DLLs and rbf-inspect.exe run under Wine"
}

step_clean() { rm -rf "$WORK"; echo "removed $WORK"; }

case "${1:-}" in
  make | files | control | needs | cmake | jvm | exports | wine | clean) "step_$1" ;;
  *) echo "usage: $0 make|files|control|needs|cmake|jvm|exports|wine|clean" >&2; exit 2 ;;
esac
