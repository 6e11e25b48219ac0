#!/usr/bin/env bash
# A fault that ends the service process never ends it with exit code 3,
# which would stop the supervisor for good, and leaves one log line.
# Usage: crash.sh linux|windows HELPER
set -uo pipefail
os=$1 helper=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dir=$work/logs
[[ $os == windows ]] && dir="Z:$dir"
for mode in abort throw segv; do
  rm -rf "$work/logs"
  run_agent "$os" "$helper" "$dir" "$mode"
  rc=$?
  [[ $rc -ne 3 ]] || fail "$mode ended with exit code 3"
  [[ $rc -ne 0 ]] || fail "$mode ended with exit code 0"
  if [[ $mode != segv || $os == windows ]]; then
    [[ $rc -eq 134 || $mode == segv ]] || fail "$mode ended with $rc, not 134"
    grep -Eq "^[0-9/]{10} [0-9:]{8} fatal: .* - process ends$" "$work/logs/print-agent-log.txt" ||
      fail "$mode left no fatal line: $(cat "$work/logs/print-agent-log.txt" 2>/dev/null)"
  fi
  if [[ $mode == throw ]]; then
    grep -q 'fatal: terminate: field value too large - process ends' "$work/logs/print-agent-log.txt" ||
      fail "the fatal line does not name the exception: $(cat "$work/logs/print-agent-log.txt")"
  fi
  echo "$mode: exit code $rc"
done
echo ok
