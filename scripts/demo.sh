#!/usr/bin/env bash
# The main job: records, reads and shows a synthetic seismogram through the
# real 32-bit Java VM and the built libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset linux-i386 >/dev/null
cmake --build --preset linux-i386 >/dev/null
build=build/linux-i386
out=$(realpath -m "${DEMO_OUT:-$build/demo}")
mkdir -p "$out"

# Print on the machine's default printer; where there is none, on a PDF
# printer of the demo's own (a private cupsd, stopped again at the end).
cups=""
if ! lpstat -d 2>/dev/null | grep -q '^system default destination:'; then
  cups=$out/cups
  if cups_log=$(tests/unit/printer/cups.sh start "$cups" 2>&1); then
    export CUPS_SERVER=$cups/run/cups.sock
    export DEMO_PRINT_OUTPUT="PDF in $cups/pdf/"
    trap 'tests/unit/printer/cups.sh stop "$cups" >/dev/null 2>&1 || true' EXIT
  else
    # A start that failed past launching cupsd leaves it running: stopped here.
    tests/unit/printer/cups.sh stop "$cups" >/dev/null 2>&1 || true
    cups=""
    echo "The demo's own PDF printer did not start; nothing will be printed:" >&2
    sed 's/^/  /' <<<"$cups_log" >&2
  fi
fi

# The 32-bit JDK that the build found.
jdk=$(sed -n 's/^VOSTREL_JDK_HOME:[A-Z]*=//p' "$build/CMakeCache.txt")
"$jdk/bin/java" -Djava.awt.headless=true -Djava.library.path="$build/lib" -Dvostrel.bin.dir="$build/bin" \
  -cp "$build/java/classes" vostrel.demo.Demo "$out" "$@"
if [ -n "$cups" ]; then
  # The PDF appears when the job has gone through the queue.
  for _ in $(seq 50); do ls "$cups"/pdf/*.pdf >/dev/null 2>&1 && [ -z "$(lpstat -o 2>/dev/null)" ] && break; sleep 0.2; done
  ls "$cups"/pdf/*.pdf 2>/dev/null | sed 's/^/PDF: /' || true
fi
