#!/usr/bin/env bash
# Floods and faults against the service process: slow heads, an over-long
# head, a 200 MiB body, 1,000 idle keep-alive connections (tests/load/floods.py).
# Usage: floods.sh AGENT   (the Linux agent)
set -uo pipefail
agent=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
work=$(mktemp -d)
trap 'stop_all_agents; rm -rf "$work"' EXIT
export ProgramData=$work/data LOCALAPPDATA=$work/logs CUPS_SERVER=$work/no-cups.sock
ulimit -n 4096
start_agent linux "$agent" -child
wait_hello || fail "no answer on /v1/hello"
key=$(key_of "$ProgramData/Quorvane/agent.json")
python3 "$here/../load/floods.py" "$agent_pid" "$key" || fail "floods"
check_log_has_no_key "$LOCALAPPDATA/Quorvane/print-agent-log.txt" "$key"
echo ok
