#!/usr/bin/env bash
# Printer states through CUPS: a disabled queue is "paused" and refuses jobs;
# a printer out of paper shows "paper", and a job stuck behind it is deleted by
# the job watch.
# Usage: cups_states.sh AGENT   (the Linux agent)
set -uo pipefail
agent=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

with_rig
start_agent linux "$agent" -child
wait_hello || fail "no answer on /v1/hello"
key=$(key_of "$ProgramData/Quorvane/agent.json")
api() { curl -s --max-time 60 -H "X-QV-Key: $key" "$@"; }

# A disabled queue.
cupsdisable qv-raw
printers=$(api http://127.0.0.1:17890/v1/printers)
[[ $printers == *'"name":"qv-raw",'*'"problem":"paused"'* ]] || fail "qv-raw is not paused: $printers"
reply=$(api --data-binary '{"printer":"qv-raw","raw":"QQ=="}' http://127.0.0.1:17890/v1/print)
[[ $reply == '{"ok":false,"problem":"paused","error":"problem"}' ]] || fail "paused print said: $reply"
cupsenable qv-raw

# A printer out of paper: a job of its own keeps the backend reporting it.
echo hold | lp -d qv-stuck -t holder >/dev/null
for _ in $(seq 1 100); do
  lpstat -l -p qv-stuck 2>/dev/null | grep -q 'media-empty' && break
  sleep 0.1
done
printers=$(api http://127.0.0.1:17890/v1/printers)
[[ $printers == *'"name":"qv-stuck",'*'"problem":"paper"'* ]] || fail "qv-stuck shows no paper problem: $printers"
reply=$(api --data-binary '{"printer":"qv-stuck","doc":"stuck","raw":"QQ=="}' http://127.0.0.1:17890/v1/print)
[[ $reply == '{"ok":false,"problem":"paper","cancelled":true,"error":"problem"}' ]] || fail "stuck print said: $reply"
lpstat -o qv-stuck | grep -q '^qv-stuck-2 ' && fail "the stuck job is still queued"
echo ok
