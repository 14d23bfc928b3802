#!/usr/bin/env bash
# The main job: records, reads and shows a synthetic seismogram through the
# real 32-bit Java VM and the built libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset linux-i386 >/dev/null
cmake --build --preset linux-i386 >/dev/null
build=build/linux-i386
out=${DEMO_OUT:-$build/demo}
mkdir -p "$out"
exec /usr/lib/jvm/java-17-openjdk-i386/bin/java -Djava.library.path="$build/lib" \
  -cp "$build/java/classes" vostrel.demo.Demo "$out" "$@"
