#!/usr/bin/env bash
# Faults: the service process killed in the middle of a print is started again
# by the supervisor with the same key and prints again; an agent.json that
# cannot be written ends the service with code 2 and the supervisor retries;
# with its descriptors used up the service backs off and then serves again.
# Usage: faults.sh windows|linux AGENT
set -uo pipefail
os=$1 agent=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
with_rig
agent_places "$os" "$agent"
rm -f "$log"
start_agent "$os" "$agent"
wait_hello || fail "no answer on /v1/hello"
cp "$keyfile" "$work/key-before"
key=$(key_of "$keyfile")
api() { curl -s --max-time 60 -H "X-QV-Key: $key" "$@"; }

# Killed in the middle of a print: the job on the stuck printer is being watched.
api --data-binary '{"printer":"qv-stuck","doc":"killed","raw":"QQ=="}' http://127.0.0.1:17890/v1/print >"$work/reply" &
curl_pid=$!
sleep 0.7
pkill -KILL -f -- "$child_pattern" || fail "no service process to kill"
wait $curl_pid
sleep 1
wait_hello || fail "no new service process after the kill"
cmp -s "$keyfile" "$work/key-before" || fail "agent.json changed"
cancel -a -x 2>/dev/null
reply=$(api --data-binary '{"printer":"qv-raw","doc":"after-kill","raw":"QQ=="}' http://127.0.0.1:17890/v1/print)
[[ $reply == '{"ok":true}' || $reply == '{"ok":true,"queued":true}' ]] || fail "the next print said: $reply"
check_log_has_no_key "$log" "$key"

if [[ $os == linux ]]; then
  # agent.json cannot be written: a file stands where the data directory should be.
  stop_all_agents
  export ProgramData=$work/blocked
  touch "$ProgramData"
  rm -f "$log"
  start_agent linux "$agent"
  for _ in $(seq 1 150); do
    [[ $(grep -c 'agent stopped (exit status 2) - starting again in' "$log" 2>/dev/null) -ge 2 ]] && break
    sleep 0.1
  done
  grep -q ' key: open .*: ' "$log" || fail "no key line in the log"
  grep -q 'agent stopped (exit status 2) - starting again in 2s' "$log" || fail "no first restart line"
  grep -q 'agent stopped (exit status 2) - starting again in 4s' "$log" || fail "no second restart line"

  # Descriptors run out: accepting backs off, doubling up to a second, and
  # serving goes on once connections end.
  stop_all_agents
  export ProgramData=$work/data-fd
  rm -f "$log"
  (ulimit -n 40 && exec "$agent" -child </dev/null >/dev/null 2>&1) &
  agent_pid=$!
  wait_hello || fail "no answer with 40 descriptors"
  python3 -c '
import socket, time
held = [socket.create_connection(("127.0.0.1", 17890)) for _ in range(60)]
time.sleep(3.5)
'
  wait_hello || fail "no answer once the connections ended"
  for ms in 5 10 20 1000; do
    grep -q " http: accept error: Too many open files; retrying in ${ms}ms$" "$log" || fail "no back-off of ${ms}ms: $(grep -m3 'accept error' "$log")"
  done
  grep -q 'retrying in [0-9]\{5,\}ms\|retrying in [2-9][0-9]\{3\}ms\|retrying in 1[1-9][0-9]\{2\}ms' "$log" && fail "a back-off over a second"
fi
echo ok
