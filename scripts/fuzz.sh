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
# Heads with single fields past 64 KiB and up to the head limit, made here
# rather than committed.
mkdir -p "$out/http"
{ printf 'GET /v1/hello HTTP/1.1\r\nHost: 127.0.0.1:17890\r\nX-Long: '; head -c 70000 /dev/zero | tr '\0' x; printf '\r\n\r\n'; } >"$out/http/long-header"
{ printf 'GET /v1/hello?q='; head -c 900000 /dev/zero | tr '\0' q; printf ' HTTP/1.1\r\nHost: 127.0.0.1:17890\r\n\r\n'; } >"$out/http/long-query"
{ printf 'GET //'; head -c 70000 /dev/zero | tr '\0' a; printf ' HTTP/1.1\r\nHost: localhost:17890\r\n\r\n'; } >"$out/http/long-unclean-path"
for target in print_body png http pair keyfile; do
  mkdir -p "$out/$target"
  # The HTTP target gets inputs up to the head limit and twice the time.
  max_len=65536
  time=$seconds
  if [[ $target == http ]]; then
    max_len=1114112
    time=$((seconds * 2))
  fi
  # New inputs go to a scratch directory; the committed seeds stay as they are.
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "build/fuzz/fuzz/fuzz_$target" -max_total_time="$time" -timeout=10 -rss_limit_mb=3072 \
    -max_len="$max_len" -artifact_prefix="$out/$target/" "$out/$target" "fuzz/corpus/$target" \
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
