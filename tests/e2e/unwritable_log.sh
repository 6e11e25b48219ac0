#!/usr/bin/env bash
# With a log directory that cannot be made, the agent still serves.
set -uo pipefail
agent=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

work=$(mktemp -d)
trap 'stop_all_agents; rm -rf "$work"' EXIT
touch "$work/file"
export ProgramData=$work/data LOCALAPPDATA=$work/file
start_agent linux "$agent"
wait_hello || fail "no answer with an unusable log directory"
echo "ok"
