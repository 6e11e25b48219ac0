#!/usr/bin/env bash
# The log is moved aside only by a process that no other process shares it
# with: while one process holds it, a second one appends to it even when it is
# over 1 MiB; once the holder is gone, the next start moves it aside.
# Usage: log_lock.sh linux|windows HELPER
set -uo pipefail
os=$1 helper=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
work=$(mktemp -d)
holder=""
trap '[[ -n $holder ]] && kill -KILL $holder 2>/dev/null; rm -rf "$work"' EXIT
dir=$work/logs
arg=$dir
[[ $os == windows ]] && arg="Z:$dir"
log=$dir/print-agent-log.txt
run() { run_agent "$os" "$helper" "$arg" "$@"; }
big() { head -c $((1048576 + 1)) /dev/zero | tr '\0' '.' >>"$1"; }

mkdir -p "$dir"
big "$log"
if [[ $os == windows ]]; then
  "$here/../../scripts/wine-run" "$helper" "$arg" "holder up" hold </dev/null >/dev/null 2>&1 &
else
  "$helper" "$arg" "holder up" hold </dev/null >/dev/null 2>&1 &
fi
holder=$!
for _ in $(seq 1 100); do grep -q 'holder up' "$log" 2>/dev/null && break; sleep 0.1; done
grep -q 'holder up' "$log" || fail "the holder did not start a new log"
[[ $(stat -c %s "$log.old") -eq 1048577 ]] || fail "the first start did not move the old log aside"

big "$log"  # over the limit while the holder has it open
run "second start"
grep -q 'second start' "$log" || fail "the second start did not append to the held log"
grep -q 'holder up' "$log" || fail "the second start moved the held log aside"
[[ $(stat -c %s "$log.old") -eq 1048577 ]] || fail "the older log was replaced while the log was held"

kill -KILL $holder
wait $holder 2>/dev/null
holder=""
[[ $os == windows ]] && sleep 1
run "third start"
grep -q 'holder up' "$log.old" || fail "with the holder gone the log was not moved aside"
[[ $(grep -c . "$log") -eq 1 ]] && grep -q 'third start' "$log" || fail "the third start did not begin a new log"
echo ok
