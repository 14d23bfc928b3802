#!/usr/bin/env bash
# A CUPS of the tests' own: cupsd with its own configuration, spool and
# socket in DIR (no TCP port, nothing of the machine's CUPS touched), a
# CUPS-PDF queue "PDF" as its default printer, and PDFs written to DIR/pdf.
# cups-pdf reads its settings only from /etc/cups, so the queue's settings
# go into a file of its own there (cups-pdf-<instance>.conf), removed again
# at stop.
#   cups.sh start|stop DIR INSTANCE
set -eu
action=$1
dir=$2
instance=$3
conf=/etc/cups/cups-pdf-$instance.conf

start() {
  stop
  rm -rf "$dir"
  mkdir -p "$dir"/{etc/ppd,spool,cache,state,tmp,log,pdf}
  # Filters run as lp and must reach the spool; cups-pdf writes as the job's user.
  chmod 0755 "$dir"
  chmod 0777 "$dir/pdf"
  chmod 1777 "$dir/tmp"
  cat >"$dir/cupsd.conf" <<CONF
Listen $dir/cups.sock
Browsing No
WebInterface No
LogLevel warn
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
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
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
CONF
  cat >"$conf" <<CONF
Out $dir/pdf
AnonDirName $dir/pdf
Label 2
UserUMask 0000
CONF
  setsid /usr/sbin/cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" \
    </dev/null >"$dir/log/cupsd.out" 2>&1 &
  echo $! >"$dir/cupsd.pid"
  export CUPS_SERVER=$dir/cups.sock
  for _ in $(seq 100); do
    lpstat -r >/dev/null 2>&1 && break
    sleep 0.1
  done
  lpstat -r >/dev/null || { cat "$dir/log/"* >&2; exit 1; }
  lpadmin -p PDF -E -v "cups-pdf:/$instance" -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd
  lpadmin -d PDF
  # Without it a PDF sent to the queue comes out with its text as outlines.
  lpadmin -p PDF -o pdftops-renderer-default=pdftops
  lpstat -d
}

stop() {
  if [ -f "$dir/cupsd.pid" ]; then
    pid=$(cat "$dir/cupsd.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$dir/cupsd.pid"
  fi
  rm -f "$conf"
}

case "$action" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop DIR INSTANCE" >&2; exit 2 ;;
esac
