#!/usr/bin/env bash
# The Debian package: built, checked by lintian and systemd-analyze, installed,
# run as a user other than root with a private HOME, upgraded to a rebuilt
# 1.0.1 and removed, the user's key kept throughout. Everything installed is
# removed again, so the rest of the tests run on an unchanged machine.
# Usage: deb.sh   (as root)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/lib.sh"
user=qv-deb-test
work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  pkill -KILL -u "$user" 2>/dev/null
  dpkg --purge quorvane-agent >/dev/null 2>&1
  userdel "$user" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
[[ $(id -u) -eq 0 ]] || fail "needs root"
dpkg-query -W -f='${Status}' quorvane-agent 2>/dev/null | grep -q "install ok" && fail "quorvane-agent is installed already"

v100=$("$root/scripts/build-deb.sh" 1.0.0) || fail "no package"
v101=$("$root/scripts/build-deb.sh" 1.0.1) || fail "no 1.0.1 package"
v100=$root/$v100 v101=$root/$v101
out=$(lintian --fail-on error,warning "$v100" 2>&1 | grep -v 'root privileges')
[[ -z $out ]] || fail "lintian: $out"

dpkg -i "$v100" >/dev/null || fail "dpkg -i failed"
[[ -x /usr/bin/quorvane-agent ]] || fail "no /usr/bin/quorvane-agent"
unit=/usr/lib/systemd/user/quorvane-agent.service
[[ -L /usr/lib/systemd/user/default.target.wants/quorvane-agent.service ]] || fail "the unit is not enabled for every user"
out=$(XDG_RUNTIME_DIR=$work systemd-analyze --user verify "$unit" 2>&1) || fail "systemd-analyze: $out"
grep -q '^Restart=no$' "$unit" || fail "the unit restarts the agent itself"
grep -Eq '^Type=forking|^Environment' "$unit" && fail "the unit forks or sets the environment"

useradd --no-create-home --shell /usr/sbin/nologin "$user" 2>/dev/null
home=$work/home
mkdir -p "$home" && chown "$user" "$home"
as_user() { runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin CUPS_SERVER="$work/no-cups.sock" "$@"; }
start() {
  as_user /usr/bin/quorvane-agent </dev/null >/dev/null 2>&1 &
  wait_hello || fail "the installed agent does not answer"
}
stop() { pkill -KILL -u "$user"; sleep 0.5; }

start
keyfile=$home/.config/Quorvane/agent.json
[[ -f $keyfile ]] || fail "no key file at $keyfile"
[[ $(stat -c '%a %U' "$keyfile") == "600 $user" ]] || fail "key file mode $(stat -c '%a %U' "$keyfile")"
[[ -f $home/.local/state/Quorvane/print-agent-log.txt ]] || fail "no log in the user's state directory"
key=$(key_of "$keyfile")
stop

dpkg -i "$v101" >/dev/null || fail "the upgrade failed"
[[ $(dpkg-query -W -f='${Version}' quorvane-agent) == 1.0.1 ]] || fail "not upgraded"
start
[[ $(curl -s -H "X-QV-Key: $key" http://127.0.0.1:17890/v1/hello) == *'"key":true'* ]] || fail "the upgrade lost the key"
stop

dpkg -r quorvane-agent >/dev/null || fail "remove failed"
[[ -e /usr/bin/quorvane-agent ]] && fail "the binary is left after remove"
[[ $(key_of "$keyfile") == "$key" ]] || fail "remove touched the key"
dpkg --purge quorvane-agent >/dev/null 2>&1
[[ $(key_of "$keyfile") == "$key" ]] || fail "purge touched the user's key"
echo ok
