#!/usr/bin/env bash
# The supervisor starts the service process, starts it again when it is
# killed, and a second agent started meanwhile stops with exit code 0.
# Usage: supervisor.sh linux|windows AGENT
set -uo pipefail
os=$1 agent=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

work=$(mktemp -d)
trap 'stop_all_agents; rm -rf "$work"' EXIT
export ProgramData=$work/data LOCALAPPDATA=$work/logs
agent_places "$os" "$agent"  # inside wine, the prefix's own directories count
rm -f "$log"

if [[ $os == linux ]]; then
  # Streams that are not the null device, so that the service process's own
  # can be told from what it would inherit.
  curl -s --max-time 2 -o /dev/null http://127.0.0.1:17890/v1/hello && fail "something already answers on 127.0.0.1:17890"
  : >"$work/in"
  "$agent" <"$work/in" >"$work/out" 2>&1 &
  agent_pid=$!
else
  start_agent "$os" "$agent"
fi
wait_hello || fail "the supervisor's service process does not answer"

# A 70 KB unclean path, as any web page's image tag can send: the 301 arrives
# whole, and the same service process goes on answering.
long=$(head -c 71680 /dev/zero | tr '\0' a)
code=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' --max-time 20 "http://127.0.0.1:17890//$long")
[[ $code == "301 http://127.0.0.1:17890/$long" ]] || fail "the long unclean path got ${code:0:80}"
sleep 5
wait_hello || fail "no answer 5 s after the long path"
grep -q 'supervisor stops\|agent stopped' "$log" && fail "the long path stopped the service: $(tail -3 "$log")"

timeout 60 bash -c "source '$here/lib.sh'; run_agent '$os' '$agent'"
rc=$?
[[ $rc -eq 0 ]] || fail "a second agent ended with $rc, not 0"
grep -q ' another agent is already running - supervisor stops$' "$log" || fail "no stop line in the log"

# The service process's standard streams lead to the null device.
if [[ $os == linux ]]; then
  child=$(pgrep -f -- "$child_pattern" | head -1)
  for fd in 0 1 2; do
    [[ $(readlink "/proc/$child/fd/$fd") == /dev/null ]] || fail "the service process's fd $fd is $(readlink "/proc/$child/fd/$fd")"
  done
fi

pkill -KILL -f -- "$child_pattern" || fail "no service process to kill"
sleep 1
wait_hello || fail "no new service process after the kill"
grep -Eq ' agent stopped \(.*\) - starting again in 2s$' "$log" || fail "no restart line in the log"
[[ $os == linux ]] && { grep -q ' agent stopped (signal: killed) - starting again in 2s$' "$log" || fail "restart line without the signal"; }

[[ $(grep -c ' Quorvane Print Agent 1.0.0 on 127.0.0.1:17890$' "$log") -ge 2 ]] || fail "start lines missing"
bad=$(grep -Ev '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [^ ]' "$log")
[[ -z $bad ]] || fail "log lines out of format: $bad"
echo "ok"
