#!/usr/bin/env bash
# The MSI under wine: a silent per-machine install (files, HKLM Run value,
# uninstall entry, the agent answering when started as a login would), an
# upgrade to a rebuilt 1.0.1 that leaves one product and the key, an uninstall
# that keeps agent.json, and one with REMOVEKEY=1 that removes it.
# Usage: msi.sh MSI AGENT_EXE WXS
set -uo pipefail
msi=$(realpath "$1") exe=$(realpath "$2") wxs=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
wine_run() { "$here/../../scripts/wine-run" "$@"; }
work=$(mktemp -d)
# The installed agent's command line has a blank in it ("Program Files").
stop_installed() { pkill -KILL -f 'Quorvane.quorvane-agent\.exe' 2>/dev/null; sleep 1; }
trap 'stop_installed; stop_all_agents; rm -rf "$work"' EXIT

instdir=$WINEPREFIX/drive_c/Program\ Files/Quorvane
keyfile=$WINEPREFIX/drive_c/ProgramData/Quorvane/agent.json
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
uninst='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
reg_value() { wine_run reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
# The uninstall entries of the product, one key a line.
entries() {
  wine_run reg query "$uninst" 2>/dev/null | tr -d '\r' | grep -i '{' | while read -r k; do
    [[ $(reg_value "$k" DisplayName) == 'Quorvane Print Agent' ]] && echo "$k"
  done
}
msiexec() { wine_run msiexec "$@" </dev/null >/dev/null 2>&1; }
login() { wine_run "C:\\Program Files\\Quorvane\\quorvane-agent.exe" </dev/null >/dev/null 2>&1 & }

curl -s --max-time 2 -o /dev/null http://127.0.0.1:17890/v1/hello && fail "something already answers on 127.0.0.1:17890"
winmsi=Z:$(realpath "$msi")
msiexec /i "$winmsi" /qn || fail "msiexec /i failed"
[[ -f $instdir/quorvane-agent.exe ]] || fail "no program file in $instdir"
[[ $(reg_value "$run_key" 'Quorvane Print Agent') == *'Quorvane\quorvane-agent.exe'* ]] || fail "no HKLM Run value"
entry=$(entries)
[[ $(wc -l <<<"$entry") -eq 1 && -n $entry ]] || fail "not one uninstall entry: $entry"
[[ $(reg_value "$entry" DisplayVersion) == 1.0.0 ]] || fail "uninstall entry version: $(reg_value "$entry" DisplayVersion)"
[[ $(reg_value "$entry" Publisher) == Quorvane ]] || fail "uninstall entry publisher: $(reg_value "$entry" Publisher)"
login
wait_hello || fail "the installed agent does not answer"
key=$(key_of "$keyfile")
[[ ${#key} -eq 48 ]] || fail "no key"
stop_installed

# The same MSI as 1.0.1 upgrades 1.0.0 in place.
(cd "$(dirname "$exe")" && wixl -a x64 -D Version=1.0.1 -D Exe="$(basename "$exe")" -o "$work/quorvane-agent-1.0.1.msi" "$wxs" 2>/dev/null) ||
  fail "no 1.0.1 MSI"
msiexec /i "Z:$work/quorvane-agent-1.0.1.msi" /qn || fail "the upgrade failed"
entry=$(entries)
[[ $(wc -l <<<"$entry") -eq 1 && -n $entry ]] || fail "not one product after the upgrade: $entry"
[[ $(reg_value "$entry" DisplayVersion) == 1.0.1 ]] || fail "not upgraded: $(reg_value "$entry" DisplayVersion)"
[[ $(key_of "$keyfile") == "$key" ]] || fail "the upgrade lost the key"

# Uninstall keeps the key; REMOVEKEY=1 removes it.
msiexec /x "Z:$work/quorvane-agent-1.0.1.msi" /qn || fail "the uninstall failed"
[[ -e $instdir/quorvane-agent.exe ]] && fail "the program is left after the uninstall"
wine_run reg query "$run_key" /v 'Quorvane Print Agent' >/dev/null 2>&1 && fail "the Run value is left"
[[ -z $(entries) ]] || fail "the uninstall entry is left"
[[ $(key_of "$keyfile") == "$key" ]] || fail "the uninstall did not keep agent.json"
msiexec /i "$winmsi" /qn || fail "the second install failed"
msiexec /x "$winmsi" /qn REMOVEKEY=1 || fail "the uninstall with REMOVEKEY=1 failed"
[[ -e $keyfile ]] && fail "REMOVEKEY=1 left agent.json"
echo ok
