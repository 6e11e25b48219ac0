#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for the
# given number of seconds (default 60) from its committed seed corpus.
# Fails when any target finds a crash, a leak or undefined behaviour.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null && cmake --build --preset fuzz || exit 1
out=$(mktemp -d)
status=0
for target in print_body png http pair keyfile; do
  mkdir -p "$out/$target"
  # New inputs go to a scratch directory; the committed seeds stay as they are.
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 \
    -max_len=65536 -artifact_prefix="$out/$target/" "$out/$target" "fuzz/corpus/$target" \
    >"$out/$target.log" 2>&1; then
    echo "fuzz $target: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$out/$target.log" | tail -1)s, no finding"
  else
    echo "fuzz $target: FAILED"
    tail -40 "$out/$target.log"
    ls "$out/$target"/crash-* "$out/$target"/leak-* "$out/$target"/timeout-* 2>/dev/null
    status=1
  fi
done
rm -rf "$out"
exit $status
