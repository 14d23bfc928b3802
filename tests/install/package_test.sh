#!/usr/bin/env bash
# The packages of a build, made and unpacked into a temporary root as a user
# would install them, then checked step by step (one ctest test per step):
#   make      cpack into $WORK, unpack every .deb (dpkg-deb -x) or the .zip
#   files     exactly the files of <kind>-files.txt (shell patterns), each .deb its own
#   control   .deb: names, version, i386, and a dependency for every library a package links
#   lintian   .deb: no error and no warning on any package (overrides explained)
#   install   .deb: dpkg installs them all together; the configuration is a conffile
#   abi       .deb: a symbol that disappears from a library without a new SONAME stops the build
#   needs     every library an installed program or library needs is found; .deb:
#             stripped, no search path, the debug symbols in the -dbgsym package
#   cmake     a user's C++ project builds on find_package(VostrelNative) and runs
#   pkgconfig .deb: a user's C99 program builds with pkg-config and runs
#   completion .deb: the bash completions complete the tools' commands and options
#   jvm       .deb: the JVM loads the installed libraries through the installed jar
#   unit      .deb: systemd-analyze verify, then rbf-seedlink started as the unit
#             would start it (its ExecStart, an unprivileged user, no new
#             privileges, read-only rings), from a configuration file, serving a client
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
root=$WORK/root
if [ "$KIND" = deb ]; then
  prefix=$root/usr
  libdir=$prefix/lib/i386-linux-gnu
  jnidir=$prefix/lib/jni
  # Nothing of ours is on the loader's path: the scratch root's folder is named.
  export LD_LIBRARY_PATH=$libdir
else
  prefix=$WORK/root/vostrel-native-$VERSION-windows-i686
  libdir=$prefix/bin
fi
package() { ls "$WORK"/out/*."$KIND"; }
# The package name of a .deb file.
name_of() { basename "$1" | sed 's/_.*//'; }
# "Z:\path\to\dir" for Wine.
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

step_make() {
  rm -rf "$WORK"
  mkdir -p "$WORK/out" "$WORK/root"
  "$CPACK" --config "$BUILD_DIR/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1 ||
    { cat "$WORK/cpack.log"; fail "cpack"; finish make; }
  local f
  if [ "$KIND" = deb ]; then
    for f in $(package); do dpkg-deb -x "$f" "$WORK/root"; done
  else
    [ "$(package | wc -l)" -eq 1 ] || fail "not one .$KIND in $WORK/out"
    unzip -q "$(package)" -d "$WORK/root"
  fi
  [ -d "$prefix" ] || fail "no $prefix in the package"
  finish "$(package | wc -l) package(s) unpacked into $WORK/root: $(package | xargs -n1 basename | tr '\n' ' ')"
}

# The files (and links) of one .deb, below the root, one a line.
deb_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/ -> .*/, ""); print substr($0, index($0, "./") + 2) }' | sort; }
# Whether the package pattern of a line of deb-files.txt takes package $2:
# "*" every package but the -dbgsym ones, else a shell pattern.
takes() { if [ "$1" = "*" ]; then [[ $2 != *-dbgsym ]]; else [[ $2 == $1 ]]; fi; }

step_files() {
  mapfile -t lines < <(grep -v '^#' "$here/$KIND-files.txt" | grep .)
  if [ "$KIND" = deb ]; then
    local deb pkg f line ppat path hit n=0
    declare -A named=()
    for line in "${lines[@]}"; do [[ ${line%% *} == *[*?]* ]] || named[${line%% *}]=1; done
    declare -A built=()
    for deb in $(package); do built[$(name_of "$deb")]=1; done
    for pkg in "${!named[@]}"; do [ -n "${built[$pkg]:-}" ] || fail "no package $pkg"; done
    for deb in $(package); do
      pkg=$(name_of "$deb")
      [ -n "${named[$pkg]:-}" ] || [ -n "${named[${pkg%-dbgsym}]:-}" ] || fail "unexpected package $pkg"
      declare -A matched=()
      while IFS= read -r f; do
        hit=""
        for line in "${lines[@]}"; do
          ppat=${line%% *} path=${line#* }
          takes "$ppat" "$pkg" || continue
          # shellcheck disable=SC2053
          if [[ $f == ${path//@/$pkg} ]]; then hit=1; matched[$line]=1; break; fi
        done
        [ -n "$hit" ] || fail "$pkg: unexpected file $f"
        n=$((n + 1))
      done < <(deb_files "$deb")
      for line in "${lines[@]}"; do
        takes "${line%% *}" "$pkg" && [ -z "${matched[$line]:-}" ] && fail "$pkg: missing ${line#* }"
      done
      unset matched
    done
    # A -dbgsym package for each package with programs or libraries.
    for pkg in libringstore0 libbasert0 libvostrel-jni rbf-tools; do
      [ -n "${built[$pkg-dbgsym]:-}" ] || fail "no $pkg-dbgsym"
    done
    finish "${#built[@]} packages, $n files, each in its package"
    return
  fi
  declare -A matched=()
  while IFS= read -r f; do
    local hit=""
    for p in "${lines[@]}"; do
      # shellcheck disable=SC2053
      if [[ $f == $p ]]; then hit=$p; matched[$p]=1; break; fi
    done
    [ -n "$hit" ] || fail "unexpected file $f"
  done < <(cd "$prefix" && find . \( -type f -o -type l \) -printf '%P\n' | sort)
  for p in "${lines[@]}"; do [ -n "${matched[$p]:-}" ] || fail "missing $p"; done
  finish "${#lines[@]} kinds of file present, nothing else"
}

# The ELF files unpacked from the .deb files (programs, libraries, JNI libraries).
elf_files() { find "$prefix/bin" "$libdir" "$jnidir" -maxdepth 1 -type f -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print; }
# The package (of this build) that holds the file below the root, by its path.
package_of() {
  local rel=${1#"$root"/} deb
  for deb in $(package); do deb_files "$deb" | grep -qxF "$rel" && { name_of "$deb"; return; }; done
}
# The package names of a Depends field, one a line.
depended_of() { sed -E 's/ *\([^)]*\)//g; s/ *[,|] */\n/g' <<<"$1"; }

step_control() {
  local deb pkg depends f lib path owner summary=""
  for deb in $(package); do
    pkg=$(name_of "$deb")
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Version)" = "$VERSION-1" ] || fail "$pkg: Version $(field Version), the build says $VERSION(-1)"
    [ "$(field Architecture)" = i386 ] || fail "$pkg: Architecture $(field Architecture)"
    [ "$(field Source)" = vostrel-native ] || fail "$pkg: Source $(field Source)"
    depends=$(field Depends)
    grep -Eq 'lib32|amd64' <<<"$depends" && fail "$pkg: Depends names a 64-bit package: $depends"
    if [[ $pkg == *-dbgsym ]]; then
      [ "$depends" = "${pkg%-dbgsym} (= $VERSION-1)" ] || fail "$pkg: Depends $depends"
      continue
    fi
    summary+="$pkg: $depends; "
  done
  # Every library that a file links (directly) comes from a package in the
  # Depends of the file's package: one of this build or one of the system.
  for f in $(elf_files); do
    pkg=$(package_of "$f")
    depends=$(dpkg-deb -f "$WORK/out/${pkg}_$VERSION-1_i386.deb" Depends)
    for lib in $(readelf -d "$f" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p'); do
      path=$(ldd "$f" | awk -v lib="$lib" '$1 == lib && $2 == "=>" { print $3 }')
      [ -n "$path" ] || { fail "$(basename "$f"): $lib not found"; continue; }
      if [[ $path == "$WORK"/* ]]; then
        owner=$(package_of "$path")
      else
        owner=$( (dpkg -S "$path" || dpkg -S "$(realpath "$path")") 2>/dev/null | head -1 | sed 's/[:,].*//')
      fi
      [ -n "$owner" ] || { fail "$(basename "$f"): $lib ($path) belongs to no package"; continue; }
      grep -qxF "$owner" <<<"$(depended_of "$depends")" || fail "$(basename "$f") ($pkg) links $lib of $owner, not in Depends"
    done
  done
  finish "$summary"
}

step_lintian() {
  local out rc=0
  # Fails on errors and warnings; overridden tags (each explained in its file) pass.
  # shellcheck disable=SC2046
  out=$(lintian --fail-on error,warning $(package) 2>&1) || rc=$?
  [ "$rc" -eq 0 ] || fail "lintian (status $rc): $out"
  grep -E '^[EW]:' <<<"$out" && fail "lintian reported errors or warnings"
  finish "lintian: no error and no warning on $(package | wc -l) packages"
}

step_abi() {
  # A copy of the packaging whose symbols file lists a function the library
  # no longer has: the build of the packages must stop and say why.
  local copy=$WORK/abi out
  rm -rf "$copy" && mkdir -p "$copy" && cp -r "$SOURCE_DIR/packaging" "$copy/"
  echo " rsRemovedFunction@Base 0.1.0" >>"$copy/packaging/debian/libringstore0.symbols"
  if out=$(VERSION=$VERSION bash "$copy/packaging/make_debs.sh" "$BUILD_DIR" "$copy/out" 2>&1); then
    fail "the packages were built although rsRemovedFunction disappeared"
  fi
  grep -q 'a symbol that goes needs a new SONAME' <<<"$out" || fail "no reason given: $out"
  grep -q 'rsRemovedFunction' <<<"$out" || fail "the lost symbol is not named: $out"
  # The symbols files name every function the headers declare.
  local fn
  for fn in $(sed -nE 's/^(RINGSTORE|BASERT)_API [^(]*[ *]([a-zA-Z]+)\(.*/\2/p' "$SOURCE_DIR"/include/{ringstore,basert}.h); do
    grep -q "^ $fn@Base" "$SOURCE_DIR"/packaging/debian/lib{ringstore,basert}0.symbols || fail "$fn is in no symbols file"
  done
  finish "a lost symbol stops the build; the symbols files list the headers' functions"
}

step_install() {
  # dpkg itself installs all packages together into an empty root of its own
  # (the system's libraries are not there: dependencies are forced, triggers
  # left out): no file of two packages, the configuration a conffile that
  # removing keeps and purging deletes.
  local r=$WORK/dpkg-root out
  rm -rf "$r" && mkdir -p "$r/var/lib/dpkg/info" "$r/var/lib/dpkg/updates" "$r/var/lib/dpkg/triggers"
  : >"$r/var/lib/dpkg/status"
  echo i386 >"$r/var/lib/dpkg/arch"
  # (--force-not-root: a developer who is not root installs into that root too)
  local dpkg=(dpkg --root="$r" --force-not-root --force-depends --force-script-chrootless --no-triggers)
  # shellcheck disable=SC2046
  out=$("${dpkg[@]}" -i $(package) 2>&1) || fail "dpkg -i: $out"
  [ "$(dpkg --root="$r" -l | grep -c '^ii')" -eq "$(package | wc -l)" ] || fail "not every package is installed: $(dpkg --root="$r" -l)"
  [ "$(dpkg --root="$r" -S /etc/vostrel/seedlink.conf 2>&1)" = "rbf-tools:i386: /etc/vostrel/seedlink.conf" ] ||
    fail "seedlink.conf belongs to $(dpkg --root="$r" -S /etc/vostrel/seedlink.conf 2>&1)"
  "${dpkg[@]}" -r rbf-tools >/dev/null 2>&1 || fail "dpkg -r rbf-tools"
  [ -f "$r/etc/vostrel/seedlink.conf" ] || fail "removing rbf-tools deleted its configuration"
  [ ! -e "$r/usr/bin/rbf-seedlink" ] || fail "removing rbf-tools kept rbf-seedlink"
  "${dpkg[@]}" -P rbf-tools >/dev/null 2>&1 || fail "dpkg -P rbf-tools"
  [ ! -e "$r/etc/vostrel/seedlink.conf" ] || fail "purging rbf-tools kept its configuration"
  finish "$(package | wc -l) packages installed together by dpkg; the configuration is a conffile"
}

step_needs() {
  local f n=0
  if [ "$KIND" = deb ]; then
    local header deps dynamic sections debuglink id
    for f in $(elf_files); do
      n=$((n + 1))
      # Whole outputs first: grep -q on a pipe would end the writer early (pipefail).
      header=$(readelf -h "$f") dynamic=$(readelf -d "$f") sections=$(readelf -S "$f")
      deps=$(ldd "$f" || true)
      grep -q 'Class:.*ELF32' <<<"$header" && grep -q 'Machine:.*80386' <<<"$header" ||
        fail "$(basename "$f") is no 32-bit x86 ELF file"
      grep -q 'not found' <<<"$deps" && fail "$(basename "$f"): $(grep 'not found' <<<"$deps" | tr -s ' \t' ' ')"
      # The package's own libraries come from the package.
      local ours path
      ours=$(grep -E 'lib(basert|ringstore)\.so' <<<"$deps" | awk '$2 == "=>" { print $3 }' || true)
      for path in $ours; do
        [[ $(realpath "$path") == "$(realpath "$libdir")"/* ]] ||
          fail "$(basename "$f") takes a library of ours from outside the package: $path"
      done
      grep -E 'RPATH|RUNPATH' <<<"$dynamic" && fail "$(basename "$f") has a library search path"
      grep -qE '\.(debug_info|symtab) ' <<<"$sections" && fail "$(basename "$f") is not stripped"
      # Its debug symbols are in a -dbgsym package, found by build id.
      id=$(readelf -n "$f" | awk '/Build ID:/ { print $3 }')
      debuglink=$root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
      [ -f "$debuglink" ] || { fail "$(basename "$f"): no debug file for build id $id"; continue; }
      readelf -S "$debuglink" | grep -q '\.debug_info' || fail "$(basename "$f"): its debug file has no .debug_info"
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
    grep -q "libringstore.so.0 => $libdir/" <<<"$(ldd "$b/consumer")" || fail "consumer does not take the installed libringstore.so.0"
  else
    out=$(WINEPATH=$(winpath "$libdir") "$here/../wine/run.sh" "$b/consumer.exe" "$(winpath "$WORK/consumer-run")") ||
      fail "consumer: $out"
  fi
  out=$(tr -d '\r' <<<"$out")
  [ "$out" = "ringstore $VERSION" ] || fail "consumer printed '$out', expected 'ringstore $VERSION'"
  finish "find_package(VostrelNative $VERSION), built and run: $out"
}

step_pkgconfig() {
  # The C interfaces from C99 (pedantic, warnings as errors), found by pkg-config
  # in the unpacked root: the files name their folders relative to themselves.
  local b=$WORK/c-consumer flags out
  rm -rf "$b" && mkdir -p "$b/run"
  flags=$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig pkg-config --cflags --libs ringstore basert) ||
    { fail "pkg-config does not find ringstore and basert"; finish pkgconfig; }
  [ "$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig pkg-config --modversion ringstore)" = "$VERSION" ] || fail "ringstore.pc: not version $VERSION"
  # shellcheck disable=SC2086
  gcc -m32 -std=c99 -pedantic-errors -Wall -Wextra -Wstrict-prototypes -Werror "$here/consumer/main.c" $flags -o "$b/consumer" ||
    { fail "the C consumer does not build with: $flags"; finish pkgconfig; }
  # The same headers in C11, where the layout checks are compiled too.
  # shellcheck disable=SC2086
  gcc -m32 -std=c11 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only "$here/consumer/main.c" $flags ||
    fail "the C consumer does not compile as C11"
  out=$("$b/consumer" "$b/run") || fail "C consumer: $out"
  [ "$out" = "ringstore $VERSION" ] || fail "C consumer printed '$out', expected 'ringstore $VERSION'"
  grep -q "libringstore.so.0 => $libdir/" <<<"$(ldd "$b/consumer")" || fail "the C consumer does not take the installed libringstore.so.0"
  finish "C99 with pkg-config ($flags), built and run: $out"
}

step_completion() {
  # The installed completions in bash with bash-completion, for a table of
  # half-typed command lines: WORDS... | what COMPREPLY must hold.
  local cases=(
    "rbf-inspect ch|check"
    "rbf-inspect e|export-csv"
    "rbf-inspect mseed x.rbf --re|--reclen"
    "rbf-inspect info x.rbf --b|--brief"
    "rbf-inspect import a.mseed --rep|--replace"
    "rbf-inspect import a.mseed --stat|--stationxml"
    "rbf-inspect check x.rbf --st|--strict"
    "rbf-inspect sta|stationxml"
    "rbf-seedlink --check|--check-config"
    "rbf-seedlink --max|--max-clients --max-per-address"
    "rbf-seedlink --max-c|--max-clients"
  )
  local c out
  for c in "${cases[@]}"; do
    out=$(bash -c 'source /usr/share/bash-completion/bash_completion
      for f in "$1"/usr/share/bash-completion/completions/*; do source "$f"; done
      read -r -a COMP_WORDS <<<"$2"
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$2 COMP_POINT=${#2}
      "$(complete -p "${COMP_WORDS[0]}" | sed -E "s/.*-F ([^ ]+) .*/\1/")"
      echo "${COMPREPLY[*]}"' _ "$root" "${c%|*}" 2>&1)
    [ "$out" = "${c#*|}" ] || fail "completing '${c%|*}' gave '$out', not '${c#*|}'"
  done
  finish "${#cases[@]} command lines completed"
}

step_jvm() {
  local jar=$prefix/share/java/vostrel-native-peers.jar classes=$WORK/jvm-classes
  rm -rf "$classes" "$WORK/jvm-run"
  mkdir -p "$WORK/jvm-run"
  "$JDK/bin/javac" -Xlint:all -Xlint:-serial -Werror -encoding UTF-8 -d "$classes" -cp "$jar" "$here/InstalledPeers.java" "$SOURCE_DIR"/java/vostrel/tools/*.java ||
    { fail "javac"; finish jvm; }
  "$JDK/bin/java" -Djava.library.path="$jnidir" -cp "$classes:$jar" vostrel.install.InstalledPeers \
    "$jar" "$jnidir" "$libdir" "$WORK/jvm-run" || fail "the JVM test on the installed package"
  finish "JVM on the installed jar and libraries"
}

# A setting of the [Service] section of the installed unit.
unit_setting() { sed -n "/^\[Service\]/,/^\[/s/^$1=//p" "$root/lib/systemd/system/rbf-seedlink.service"; }

# The client of the unit test: HELLO's second line, then the records and
# those of station COLA that a TIME window of the ring delivers.
unit_client() {
  python3 - "$1" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
f = s.makefile("rb")
s.sendall(b"HELLO\r\n")
hello = [f.readline().strip().decode(), f.readline().strip().decode()]
s.sendall(b"TIME 2010,02,27,06,00,00 2010,02,27,07,30,00\r\n")
records = cola = 0
while True:
    head = f.read(3)
    if head == b"END":
        break
    frame = head + f.read(5 + 512)
    assert frame[:2] == b"SL" and len(frame) == 520, frame[:8]
    records += 1
    cola += frame[8 + 8:8 + 13].strip() == b"COLA"
s.sendall(b"BYE\r\n")
print(records, cola, hello[1])
PY
}

step_unit() {
  local unit=$root/lib/systemd/system/rbf-seedlink.service dir=$WORK/unit out rc=0
  [ -f "$unit" ] || { fail "no $unit"; finish unit; }
  rm -rf "$dir" && mkdir -p "$dir/rings" "$dir/verify"
  # systemd-analyze verify in a copy of the root with the system's own units
  # (sysinit.target, ...); its man check finds the page in the root.
  cp -a "$root/." "$dir/verify/" && cp -an /lib/systemd/system/. "$dir/verify/lib/systemd/system/"
  out=$(MANPATH=$prefix/share/man systemd-analyze verify --root="$dir/verify" /lib/systemd/system/rbf-seedlink.service 2>&1) ||
    rc=$?
  [ "$rc" -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify (status $rc): $out"
  # What the unit promises.
  local key
  for key in DynamicUser=yes NoNewPrivileges=yes ProtectSystem=strict Restart=on-failure StandardError=journal; do
    [ "$(unit_setting "${key%%=*}")" = "${key#*=}" ] || fail "the unit has no ${key}"
  done
  # Not enabled by the package: no links into a .wants folder, no maintainer scripts.
  [ -z "$(find "$root/etc" -path '*systemd*' -print -quit)" ] || fail "the package enables units"
  local deb
  for deb in $(package); do
    dpkg-deb -I "$deb" | grep -qE ' lines +\*? *(preinst|postinst|prerm|postrm)' && fail "$(name_of "$deb") has maintainer scripts"
  done

  # The shipped configuration reads fine; its rings are the operator's to name.
  out=$("$prefix/bin/rbf-seedlink" --config "$root/etc/vostrel/seedlink.conf" --check-config 2>&1) &&
    fail "the shipped configuration served without rings"
  grep -q 'no ring buffer file given' <<<"$out" || fail "the shipped configuration: $out"

  # A ring of the real records of libmseed's examples, read-only to the service's user.
  "$prefix/bin/rbf-inspect" import /usr/share/doc/libmseed-dev/examples/test.mseed "$dir/rings/{id}.rbf" >/dev/null ||
    { fail "rbf-inspect import"; finish unit; }
  chmod 0755 "$dir/rings" && chmod 0644 "$dir/rings"/*.rbf
  local before
  before=$(md5sum "$dir/rings"/*.rbf)
  printf '%s\n' 'port = 0' 'organization = "Unit test observatory"' 'allow = ["127.0.0.1"]' '[limits]' \
    'poll-seconds = 0.05' '[[ring]]' "folder = \"$dir/rings\"" >"$dir/seedlink.conf"
  # ExecStart as the unit has it, with the root's program and this configuration.
  local -a exec
  read -r -a exec <<<"$(unit_setting ExecStart)"
  [ "${exec[0]}" = /usr/bin/rbf-seedlink ] || fail "ExecStart runs ${exec[0]}"
  exec[0]=$prefix/bin/rbf-seedlink
  local i
  for i in "${!exec[@]}"; do [ "${exec[$i]}" = /etc/vostrel/seedlink.conf ] && exec[$i]=$dir/seedlink.conf; done
  [[ " ${exec[*]} " == *" $dir/seedlink.conf "* ]] || fail "ExecStart does not read /etc/vostrel/seedlink.conf"
  # As the unit runs it: a user without privileges who cannot gain any, for
  # whom the rings are read-only.
  local user=nobody as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs --inh-caps=-all --bounding-set=-all --)
  if [ "$(id -u)" -ne 0 ]; then
    # Not root: no other user to become; the rings read-only to this one instead.
    as=(setpriv --no-new-privs --)
    user=$(id -un)
    chmod 0555 "$dir/rings" && chmod 0444 "$dir/rings"/*.rbf
  fi
  "${as[@]}" touch "$dir/rings/written" 2>/dev/null && fail "the service's user can write to the ring folder"
  "${as[@]}" "${exec[@]}" 2>"$dir/server.log" &
  local pid=$! port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$dir/server.log")
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  out=""
  if [ -z "$port" ]; then
    fail "the server did not start: $(cat "$dir/server.log")"
  else
    out=$(unit_client "$port") || fail "the client: $out"
    local -a got
    read -r -a got <<<"$out"
    [ "${got[*]:2}" = "Unit test observatory" ] || fail "HELLO did not name the configured organization: $out"
    [ "${got[0]:-0}" -gt 0 ] && [ "${got[0]}" = "${got[1]}" ] || fail "records of COLA expected: $out"
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
  [ "$(md5sum "$dir/rings"/*.rbf)" = "$before" ] || fail "the ring changed"
  [ ! -e "$dir/rings/written" ] || fail "the service's user wrote to the ring folder"
  chmod u+w "$dir/rings"  # for the next run's rm -rf
  finish "unit verified; run as $user from its configuration, port $port: ${got[0]:-no} records"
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
  make | files | control | lintian | install | abi | needs | cmake | pkgconfig | completion | jvm | unit | exports | wine | clean) "step_$1" ;;
  *) echo "usage: $0 make|files|control|lintian|install|abi|needs|cmake|pkgconfig|completion|jvm|unit|exports|wine|clean" >&2; exit 2 ;;
esac
