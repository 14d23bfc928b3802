#!/usr/bin/env bash
# rbf-seedlink.exe as a Windows service under Wine's service manager: a
# configuration that does not check is refused at install; installed, started
# with `sc start`, it serves a client from its configuration and logs to its
# file; `sc stop` ends it; --remove-service unregisters it.
# Usage: service_test.sh SERVER_EXE INSPECT_EXE WORKDIR (Wine's environment set).
set -euo pipefail
server=$1 inspect=$2 work=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
query() { wine sc query rbf-seedlink 2>/dev/null | tr -d '\r'; }
state() { query | sed -n 's/.*STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
# Waits up to 5 s for state $1: Wine's service manager answers late under load.
reaches() { local _; for _ in $(seq 50); do [ "$(state)" = "$1" ] && return 0; sleep 0.1; done; return 1; }
rm -rf "$work" && mkdir -p "$work/rings"
# Whatever happens, nothing stays registered or running; nor does anything
# that a run killed before its end left behind.
leave() { wine sc stop rbf-seedlink >/dev/null 2>&1 || true; wine "$server" --remove-service >/dev/null 2>&1 || true; }
leave
trap leave EXIT

wine "$inspect" import "$(winpath /usr/share/doc/libmseed-dev/examples/test.mseed)" "$(winpath "$work/rings")\\{id}.rbf" >/dev/null
printf '%s\n' 'port = 0' 'organization = "Service test observatory"' '[[ring]]' "folder = '$(winpath "$work/rings")'" \
  >"$work/seedlink.conf"
printf 'port = "any"\n' >"$work/bad.conf"
log=$work/service.log

# A configuration that does not check is not installed.
wine "$server" --install-service --config "$(winpath "$work/bad.conf")" >/dev/null 2>&1 && fail "installed with a bad configuration"
[ -z "$(query)" ] || fail "a service was registered for a bad configuration"

out=$(wine "$server" --install-service --log "$(winpath "$log")" --config "$(winpath "$work/seedlink.conf")" 2>&1) ||
  fail "--install-service: $out"
reaches STOPPED || fail "not installed as a stopped service: $(query)"
image=$(wine reg query 'HKLM\System\CurrentControlSet\Services\rbf-seedlink' /v ImagePath 2>/dev/null | tr -d '\r')
grep -qF -- "--service" <<<"$image" && grep -qF "seedlink.conf" <<<"$image" || fail "ImagePath: $image"

out=$(wine sc start rbf-seedlink 2>&1) || fail "sc start: $(tr -d '\r' <<<"$out")"
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.1
done
reaches RUNNING || fail "not running after sc start: $(query)"
if [ -z "$port" ]; then
  fail "the service did not listen; its log: $(cat "$log" 2>/dev/null)"
else
  hello=$(python3 - "$port" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
f = s.makefile("rb")
s.sendall(b"HELLO\r\n")
f.readline()
print(f.readline().strip().decode())
s.sendall(b"BYE\r\n")
PY
  ) || fail "the client"
  [ "$hello" = "Service test observatory" ] || fail "HELLO named '$hello', not the configured organization"
fi

wine sc stop rbf-seedlink >/dev/null || fail "sc stop"
reaches STOPPED || fail "not stopped after sc stop: $(query)"
if [ -n "$port" ] && python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=2)" "$port" 2>/dev/null; then
  fail "port $port still accepts connections after sc stop"
fi
grep -q 'stopped by the service manager' "$log" || fail "the log does not say the service was stopped: $(cat "$log")"
grep -q 'connected (SeedLink)' "$log" || fail "the server's own lines are not in the log: $(cat "$log")"

out=$(wine "$server" --remove-service 2>&1) || fail "--remove-service: $out"
[ -z "$(query)" ] || fail "still registered after --remove-service: $(query)"
trap - EXIT

[ "$failures" -eq 0 ] || { echo "$failures problem(s)" >&2; exit 1; }
echo "ok: installed, started, served on port $port, stopped and removed through the service manager"
