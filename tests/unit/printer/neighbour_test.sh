#!/usr/bin/env bash
# Another local user against the test CUPS (CUPS_SERVER, its PDFs in
# VOSTREL_PDF_DIR): it must not add a queue, change the default, print, or
# read or plant a PDF, while the owner can do all of it. Needs root to act as
# the other user; skipped (77) otherwise.
set -u
other=${NEIGHBOUR:-nobody}
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }
ok() { echo "ok: $*"; }
[ "$(id -u)" = 0 ] || { echo "skipped: only root can act as another user"; exit 77; }
as_other() {
  setpriv --reuid="$other" --regid="$(id -g "$other")" --clear-groups --reset-env \
    env PATH=/usr/sbin:/usr/bin:/sbin:/bin CUPS_SERVER="$CUPS_SERVER" "$@"
  local rc=$?
  # A command that did not run proves nothing.
  [ $rc -ne 126 ] && [ $rc -ne 127 ] || { echo "cannot run $1 as $other" >&2; exit 1; }
  return $rc
}
pdf_dir=$VOSTREL_PDF_DIR

# The owner reaches the server and prints (so every refusal below is the server's or the folders').
lpstat -d | grep -q 'system default destination: PDF' || { echo "the owner does not see the PDF default" >&2; exit 1; }
title="neighbour check $$"
job=$(echo "$title" | lp -d PDF -t "$title" 2>&1) || { echo "the owner cannot print: $job" >&2; exit 1; }
for _ in $(seq 100); do [ -z "$(lpstat -o PDF)" ] && compgen -G "$pdf_dir/*.pdf" >/dev/null && break; sleep 0.1; done
compgen -G "$pdf_dir/*.pdf" >/dev/null || { echo "no PDF came out for the owner" >&2; exit 1; }

# Cases: what the other user tries; each must fail.
if as_other lpadmin -p Intruder -v cups-pdf:/ -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd 2>/dev/null; then
  bad "$other added a queue"
else ok "$other cannot add a queue"; fi
lpstat -p Intruder >/dev/null 2>&1 && { lpadmin -x Intruder; bad "a queue Intruder exists"; }
if as_other lpadmin -d PDF 2>/dev/null; then bad "$other set the default"; else ok "$other cannot set the default"; fi
if as_other sh -c 'echo x | lp -d PDF' >/dev/null 2>&1; then bad "$other printed"; else ok "$other cannot print"; fi
if as_other lpstat -o >/dev/null 2>&1; then bad "$other lists the jobs"; else ok "$other cannot list the jobs"; fi
if as_other sh -c 'cat "$1"/*.pdf' sh "$pdf_dir" >/dev/null 2>&1; then
  bad "$other read a PDF"
else ok "$other cannot read the PDFs"; fi
if as_other sh -c 'ls "$1"' sh "$pdf_dir" >/dev/null 2>&1; then bad "$other lists the PDFs"; else ok "$other cannot list the PDFs"; fi
if as_other touch "$pdf_dir/planted.pdf" 2>/dev/null; then
  rm -f "$pdf_dir/planted.pdf"; bad "$other planted a PDF"
else ok "$other cannot plant a PDF"; fi

# Nothing of the server is writable by others, and the PDFs are the owner's alone.
writable=$(find "$(dirname "$pdf_dir")" -perm -o+w ! -type s 2>/dev/null)
[ -z "$writable" ] && ok "nothing writable by others" || bad "writable by others: $writable"
open=$(find "$pdf_dir" -type f -perm /o+rwx 2>/dev/null)
[ -z "$open" ] && ok "the PDFs are private" || bad "PDFs open to others: $open"

# The server's policy itself (not only the socket's folder) refuses a user who is not its owner.
if lpadmin -U "$other" -p Intruder -v cups-pdf:/ -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd 2>/dev/null </dev/null; then
  lpadmin -x Intruder; bad "the policy let $other add a queue"
else ok "the policy refuses $other"; fi
exit $fail
