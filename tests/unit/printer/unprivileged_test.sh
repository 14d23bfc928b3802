#!/usr/bin/env bash
# The test CUPS started by a user who is not root: cupsd runs as that user,
# prints a PostScript page into the user's own PDF folder, and stops again.
# Needs root to act as that user; skipped (77) otherwise.
set -u
user=${UNPRIVILEGED:-nobody}
[ "$(id -u)" = 0 ] || { echo "skipped: only root can act as another user"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
top=$(mktemp -d)
chown "$user" "$top"
dir=$top/cups
as_user() {
  setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --reset-env \
    env PATH=/usr/sbin:/usr/bin:/sbin:/bin CUPS_SERVER="$dir/run/cups.sock" "$@"
}
finish() { as_user bash "$here/cups.sh" stop "$dir"; rm -rf "$top"; }
trap finish EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

as_user bash "$here/cups.sh" start "$dir" || fail "cups.sh start as $user"
pid=$(cat "$dir/run/cupsd.pid")
[ "$(ps -o user= -p "$pid")" = "$user" ] || fail "cupsd runs as $(ps -o user= -p "$pid")"
printf '%%!PS\n/Times-Roman findfont 24 scalefont setfont 72 700 moveto (Printed without root) show showpage\n' |
  as_user lp -d PDF -t "unprivileged" >/dev/null || fail "$user cannot print"
pdf=""
for _ in $(seq 100); do
  pdf=$(compgen -G "$dir/pdf/*.pdf" | head -1)
  [ -n "$pdf" ] && [ -z "$(as_user lpstat -o)" ] && break
  sleep 0.1
done
[ -n "$pdf" ] || fail "no PDF: $(cat "$dir"/log/* 2>/dev/null)"
pdftotext "$pdf" - | grep -q "Printed without root" || fail "the page's text is not in $pdf"
[ "$(stat -c %U:%a "$pdf")" = "$user:600" ] || fail "the PDF is $(stat -c %U:%a "$pdf")"
echo "printed as $user into $pdf"
