#!/usr/bin/env bash
# libmseed's upstream source for the Windows build (see debian-source.sh).
#   libmseed-source.sh DEST [VERSION]   prints the path of the tarball
exec "$(dirname "$0")/debian-source.sh" libmseed "$@"
