#!/usr/bin/env bash
# A CUPS of the tests' own, for its owner alone: cupsd with its own
# configuration, spool and socket in DIR (no TCP port, nothing of the
# machine's CUPS touched), a CUPS-PDF queue "PDF" as its default printer, and
# PDFs written to DIR/pdf.
#   cups.sh start|stop DIR
# The socket is DIR/run/cups.sock, in a folder only the owner can enter, and
# the server's policy admits only the owner. cupsd runs as the user who starts
# it. For root the queue's backend is CUPS-PDF, which runs only as root and
# reads its settings only from /etc/cups: cupsd runs in a mount namespace of
# its own, where DIR's cups-pdf folder is mounted over /etc/cups, so nothing
# outside DIR is written. For any other user (CUPS-PDF cannot run), the
# backend is pdf-backend.sh beside this script: Ghostscript, as CUPS-PDF uses.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
action=$1
dir=$2

start() {
  stop
  rm -rf "$dir"
  # Made afresh and ours: a folder someone else made first under that name fails here.
  mkdir -p "$(dirname "$dir")"
  (umask 077 && mkdir "$dir" "$dir"/{run,etc,etc/ppd,cups-pdf,spool,cache,state,tmp,log,pdf,pdf-spool})
  local owner group root=""
  owner=$(id -un)
  group=$(id -gn)
  [ "$(id -u)" = 0 ] && root=yes
  if [ -n "$root" ]; then
    # Filters run as lp: they may pass through DIR, read the PPD and the spool
    # (cupsd sets its mode) and write temporary files, nothing more.
    chmod 0711 "$dir"
    chgrp lp "$dir"/{etc,etc/ppd,tmp}
    chmod 0750 "$dir"/{etc,etc/ppd}
    chmod 1770 "$dir/tmp"
  else
    # The programs of the machine's CUPS, with our backend as the only one.
    (umask 077 && mkdir "$dir/bin" "$dir/bin/backend")
    for d in cgi-bin daemon driver filter monitor notifier; do ln -s "/usr/lib/cups/$d" "$dir/bin/$d"; done
    cp "$here/pdf-backend.sh" "$dir/bin/backend/pdf"
    chmod 0700 "$dir/bin/backend/pdf"
  fi
  cat >"$dir/cupsd.conf" <<CONF
Listen $dir/run/cups.sock
Browsing No
WebInterface No
LogLevel warn
DefaultAuthType Basic
DefaultPolicy owner
<Location />
  Order deny,allow
  Deny all
  Allow localhost
  AuthType Default
  Require user $owner
</Location>
<Policy owner>
  JobPrivateAccess $owner
  JobPrivateValues all
  SubscriptionPrivateAccess $owner
  SubscriptionPrivateValues all
  <Limit All>
    AuthType Default
    Require user $owner
    Order deny,allow
  </Limit>
</Policy>
CONF
  cat >"$dir/cups-files.conf" <<CONF
ServerRoot $dir/etc
RequestRoot $dir/spool
CacheDir $dir/cache
StateDir $dir/state
TempDir $dir/tmp
SystemGroup $group
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
CONF
  if [ -n "$root" ]; then
    # CUPS-PDF writes as the job's user, here the owner.
    cat >"$dir/cups-pdf/cups-pdf.conf" <<CONF
Out $dir/pdf
AnonDirName $dir/pdf
Spool $dir/pdf-spool
Log $dir/log
GSTmp $dir/pdf-spool
Label 2
UserUMask 0077
CONF
  else
    echo "ServerBin $dir/bin" >>"$dir/cups-files.conf"
  fi
  local cupsd=(/usr/sbin/cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf") device=pdf:$dir/pdf
  if [ -n "$root" ]; then
    cupsd=(unshare --mount --propagation private /bin/sh -c 'mount --bind "$1/cups-pdf" /etc/cups && shift && exec "$@"'
      sh "$dir" "${cupsd[@]}")
    device=cups-pdf:/
  fi
  setsid "${cupsd[@]}" </dev/null >"$dir/log/cupsd.out" 2>&1 &
  echo $! >"$dir/run/cupsd.pid"
  export CUPS_SERVER=$dir/run/cups.sock
  # lpstat -r exits 0 either way; only its answer tells.
  running() { LC_ALL=C lpstat -r 2>/dev/null | grep -qx 'scheduler is running'; }
  for _ in $(seq 100); do
    running && break
    sleep 0.1
  done
  running || { cat "$dir/log/"* >&2; exit 1; }
  lpadmin -p PDF -E -v "$device" -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd
  lpadmin -d PDF
  # Without it a PDF sent to the queue comes out with its text as outlines.
  lpadmin -p PDF -o pdftops-renderer-default=pdftops
  # CUPS-PDF names the file by the job's title: by default it reads the title
  # from the PostScript, and appends stray bytes to it there.
  lpadmin -p PDF -o TitlePref=1
  lpstat -d
}

stop() {
  if [ -f "$dir/run/cupsd.pid" ]; then
    pid=$(cat "$dir/run/cupsd.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$dir/run/cupsd.pid"
  fi
}

case "$action" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
