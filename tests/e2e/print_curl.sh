#!/usr/bin/env bash
# curl prints RAW bytes and a PNG through the whole service, over the
# in-memory spooler.
# Usage: print_curl.sh MEMORY_AGENT
set -uo pipefail
agent=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

work=$(mktemp -d)
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
port=$(free_port)
ProgramData=$work/data "$agent" "$port" 2>"$work/log" &
pid=$!
base=http://127.0.0.1:$port
for _ in $(seq 1 100); do curl -s -o /dev/null "$base/v1/hello" && break; sleep 0.1; done
key=$(key_of "$work/data/Quorvane/agent.json")

head -c 200000 /dev/urandom >"$work/raw.bin"
printf '{"printer":"Receipt","copies":2,"raw":"%s"}' "$(base64 -w 0 "$work/raw.bin")" >"$work/raw.json"
reply=$(curl -s -H "X-QV-Key: $key" -H 'Content-Type: application/json' --data-binary @"$work/raw.json" "$base/v1/print")
[[ $reply == '{"ok":true}' ]] || fail "RAW print said: $reply"
cat "$work/raw.bin" "$work/raw.bin" >"$work/want.bin"
curl -s "$base/test/document?job=1" -H "Host: 127.0.0.1:$port" -o "$work/got.bin"
cmp -s "$work/want.bin" "$work/got.bin" || fail "the spooled document differs from the bytes sent twice"

printf '{"printer":"Label","mm":50,"png":"%s"}' "$(base64 -w 0 "$here/../fixtures/pngsuite/basn6a08.png")" >"$work/png.json"
reply=$(curl -s -H "X-QV-Key: $key" --data-binary @"$work/png.json" "$base/v1/print")
[[ $reply == '{"ok":true}' ]] || fail "PNG print said: $reply"

reply=$(curl -s -H "X-QV-Key: $key" --data-binary '{"printer":"Nope","raw":"QQ=="}' "$base/v1/print")
[[ $reply == '{"ok":false,"error":"not_found"}' ]] || fail "unknown printer said: $reply"
echo ok
