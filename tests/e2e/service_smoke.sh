#!/usr/bin/env bash
# The service process answers /v1/hello on 127.0.0.1:17890, and a second one
# ends with exit code 3 and its listen line while the first holds the port.
# Usage: service_smoke.sh linux|windows AGENT
set -uo pipefail
os=$1 agent=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

work=$(mktemp -d)
trap 'stop_agent; rm -rf "$work"' EXIT
export ProgramData=$work/data LOCALAPPDATA=$work/logs
export CUPS_SERVER=$work/no-cups.sock  # no print system: no printers

start_agent "$os" "$agent" -child
wait_hello || fail "no answer on /v1/hello"
body=$(curl -s --max-time 5 http://127.0.0.1:17890/v1/hello)
[[ "$body" == "{\"app\":\"quorvane-agent\",\"key\":false,\"os\":\"$os\",\"ver\":\"1.0.0\"}" ]] || fail "hello said: $body"

agent_places "$os" "$agent"
key=$(key_of "$keyfile")
[[ ${#key} -eq 48 ]] || fail "no key in $keyfile"
printers=$(curl -s --max-time 5 -H "X-QV-Key: $key" http://127.0.0.1:17890/v1/printers)
[[ "$printers" == '{"ok":true,"printers":[]}' ]] || fail "printers said: $printers"
[[ $(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:17890/v1/printers) == 401 ]] || fail "printers without the key"

run_agent "$os" "$agent" -child
rc=$?
[[ $rc -eq 3 ]] || fail "second service process ended with $rc, not 3"
grep -q ' listen: listen tcp 127.0.0.1:17890: bind: ' "$log" || fail "no listen line in the log: $(tail -3 "$log")"
echo "ok"
