#!/usr/bin/env bash
# A private CUPS daemon for the end-to-end tests: its own configuration,
# spool, state and logs in a temporary directory, listening on a unix socket
# there and on a free port of 127.0.0.1. Two queues:
#   qv-raw  a RAW queue whose backend copies each job's data to DIR/out/job-ID.bin
#   qv-pdf  a cups-pdf queue (A5) writing DIR/pdf/TITLE_…job_ID.pdf
#   qv-stuck a RAW queue whose printer reports media-empty and holds its job
# Usage:
#   cups-rig.sh start DIR   starts it; DIR/env then holds the variables for clients
#   cups-rig.sh stop DIR    stops it and removes what it put outside DIR
set -euo pipefail
cmd=$1
dir=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)

stop() {
  if [[ -f $dir/cupsd.pid ]]; then
    kill "$(cat "$dir/cupsd.pid")" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null || break; sleep 0.1; done
    rm -f "$dir/cupsd.pid"
  fi
  [[ -f $dir/pdf-conf ]] && rm -f "$(cat "$dir/pdf-conf")"
  rm -f "$dir/pdf-conf"
}

if [[ $cmd == stop ]]; then
  stop
  exit 0
fi

mkdir -p "$dir"/{etc/ppd,spool,cache,state,log,out,pdf,serverbin/backend,cups-pdf-spool}
install -d -m 1777 "$dir/tmp"
chmod 1777 "$dir/out" "$dir/pdf" "$dir/cups-pdf-spool"
chmod 755 "$dir"
# Filters and backends run as lp: they must reach DIR.
if ! runuser -u lp -- test -w "$dir/out"; then
  echo "lp cannot write to $dir/out: make DIR and its parents searchable by others" >&2
  exit 1
fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# ServerBin: the system's filters and backends, plus ours.
for entry in /usr/lib/cups/*; do
  [[ $(basename "$entry") == backend ]] && continue
  ln -sfn "$entry" "$dir/serverbin/$(basename "$entry")"
done
for b in /usr/lib/cups/backend/*; do ln -sfn "$b" "$dir/serverbin/backend/$(basename "$b")"; done
install -m 755 "$here/qvfile-backend" "$dir/serverbin/backend/qvfile"
install -m 755 "$here/qvstuck-backend" "$dir/serverbin/backend/qvstuck"

cat >"$dir/etc/cups-files.conf" <<CONF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/tmp
CacheDir $dir/cache
StateDir $dir/state
ServerBin $dir/serverbin
DataDir /usr/share/cups
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
FileDevice Yes
User lp
Group lp
SystemGroup root lpadmin
CONF
cat >"$dir/etc/cupsd.conf" <<CONF
LogLevel info
Listen $dir/cups.sock
Listen 127.0.0.1:$port
Browsing No
WebInterface No
IdleExitTimeout 0
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
CONF

# cups-pdf reads /etc/cups/cups-pdf-NAME.conf for a device URI cups-pdf:/NAME.
name=qvrig$$
conf=/etc/cups/cups-pdf-$name.conf
cat >"$conf" <<CONF
Out $dir/pdf
AnonDirName $dir/pdf
Spool $dir/cups-pdf-spool
Label 1
UserUMask 0000
AnonUMask 0000
Grp lp
CONF
echo "$conf" >"$dir/pdf-conf"

cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" &
echo $! >"$dir/cupsd.pid"
export CUPS_SERVER=$dir/cups.sock
for _ in $(seq 1 100); do lpstat -r >/dev/null 2>&1 && break; sleep 0.1; done
lpstat -r >/dev/null || { echo "cupsd did not start" >&2; cat "$dir/log/error_log" >&2; stop; exit 1; }

lpadmin -p qv-raw -v "qvfile:$dir/out" -m raw -E 2> >(grep -v deprecated >&2)
lpadmin -p qv-stuck -v "qvstuck:/" -m raw -E 2> >(grep -v deprecated >&2)
# A page other than the agent's own fallback (A4),
# so that a print shows that its page was read from CUPS.
lpadmin -p qv-pdf -v "cups-pdf:/$name" -P /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd -o PageSize=A5 \
  -E 2> >(grep -v deprecated >&2)
lpadmin -d qv-raw
cat >"$dir/env" <<ENV
export CUPS_SERVER=$dir/cups.sock
export QV_RIG=$dir
export QV_RIG_PORT=$port
ENV
echo "cupsd on $dir/cups.sock and 127.0.0.1:$port"
