#!/usr/bin/env bash
# The Windows installer under wine: a silent per-user install registers the
# agent for every login; installing again upgrades it with the same key; a
# silent uninstall stops it and removes it but keeps agent.json. wine runs
# every program with administrator rights, so this is the elevated installer,
# which must not start the agent itself: the test starts it as a login would.
# Usage: installer.sh SETUP_EXE
set -uo pipefail
setup=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
wine_run() { "$here/../../scripts/wine-run" "$@"; }
trap 'stop_all_agents' EXIT

local_dir=$(wine_local_appdata)
instdir=$local_dir/Programs/Quorvane
keyfile=$WINEPREFIX/drive_c/ProgramData/Quorvane/agent.json
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninst_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvanePrintAgent'
reg_value() { wine_run reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }

curl -s --max-time 2 -o /dev/null http://127.0.0.1:17890/v1/hello && fail "something already answers on 127.0.0.1:17890"

# Install.
wine_run "$setup" /S </dev/null >/dev/null 2>&1 || fail "the installer failed"
[[ -f $instdir/quorvane-agent.exe && -f $instdir/uninstall.exe ]] || fail "no program files in $instdir"
[[ $(reg_value "$run_key" 'Quorvane Print Agent') == *'Programs\Quorvane\quorvane-agent.exe'* ]] ||
  fail "no Run value: $(reg_value "$run_key" 'Quorvane Print Agent')"
[[ $(reg_value "$uninst_key" DisplayVersion) == 1.0.0 ]] || fail "no uninstall entry with the version"
[[ $(reg_value "$uninst_key" Publisher) == Quorvane ]] || fail "no publisher in the uninstall entry"
sleep 3
curl -s --max-time 2 -o /dev/null http://127.0.0.1:17890/v1/hello && fail "the elevated installer started the agent"
login() { wine_run "$instdir/quorvane-agent.exe" </dev/null >/dev/null 2>&1 & }
login
wait_hello || fail "the installed agent does not answer"
key=$(key_of "$keyfile")
[[ ${#key} -eq 48 ]] || fail "no key"
cp "$keyfile" "$WINEPREFIX/key-before"

# Upgrade over it: the user's running agent is stopped and replaced, the key stays.
wine_run "$setup" /S </dev/null >/dev/null 2>&1 || fail "the upgrade failed"
sleep 1
curl -s --max-time 2 -o /dev/null http://127.0.0.1:17890/v1/hello && fail "the old agent still runs after the upgrade"
login
wait_hello || fail "the upgraded agent does not answer"
cmp -s "$keyfile" "$WINEPREFIX/key-before" || fail "the upgrade changed agent.json"
[[ $(curl -s -H "X-QV-Key: $key" http://127.0.0.1:17890/v1/hello) == *'"key":true'* ]] || fail "the old key is refused"
[[ $(pgrep -fc 'quorvane-agent.exe -child') -eq 1 ]] || fail "not exactly one service process after the upgrade"

# Uninstall: it copies itself aside and returns at once, so wait for its work.
wine_run "$instdir/uninstall.exe" /S </dev/null >/dev/null 2>&1
for _ in $(seq 1 150); do [[ -e $instdir/quorvane-agent.exe ]] || break; sleep 0.2; done
[[ -e $instdir/quorvane-agent.exe || -e $instdir/uninstall.exe ]] && fail "program files left in $instdir"
sleep 1
curl -s --max-time 2 -o /dev/null http://127.0.0.1:17890/v1/hello && fail "an agent still answers after the uninstall"
wine_run reg query "$run_key" /v 'Quorvane Print Agent' >/dev/null 2>&1 && fail "the Run value is left"
wine_run reg query "$uninst_key" >/dev/null 2>&1 && fail "the uninstall entry is left"
cmp -s "$keyfile" "$WINEPREFIX/key-before" || fail "the uninstall did not keep agent.json"

# What wine cannot show, read back from the script: only the installing user's
# agents are stopped on real Windows, a machine-wide install needs an
# administrator, and the agent is started only by a user who is not elevated.
nsi=$here/../../installer/quorvane-agent.nsi
grep -q '/FI "USERNAME eq \$1"' "$nsi" || fail "the stop is not filtered by user"
grep -q '^RequestExecutionLevel highest$' "$nsi" || fail "the installer does not ask for the highest level"
sed -n '/^Section "Install"/,/^SectionEnd/p' "$nsi" | grep -q 'StopAllAgents' && fail "an install stops every user's agent"
sed -n '/^Section "Install"/,/^SectionEnd/p' "$nsi" | grep -B3 "Exec '" | grep -q 'AndIf} \$0 != 1' ||
  fail "the agent may be started by an elevated installer"
echo ok
