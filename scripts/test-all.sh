#!/usr/bin/env bash
# Installs what is missing, builds both agents and runs every test: the Linux
# build natively, then under ASan + UBSan and under TSan, the fuzz targets for
# a short time, and the Windows build under wine64.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test || exit 1
jobs=$(nproc)
passed=0
failed=0

# Runs one ctest preset and adds its counts to the totals.
run_ctest() {
  local preset=$1 out line f t
  out=$(mktemp)
  ctest --preset "$preset" -j "$jobs" --timeout 600 2>&1 | tee "$out"
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -1)
  if [[ -z $line ]]; then
    failed=$((failed + 1))
  else
    f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + t - f))
    failed=$((failed + f))
  fi
  rm -f "$out"
}

build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1"
}

if build linux; then run_ctest linux; else failed=$((failed + 1)); fi

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
if build asan; then run_ctest asan; else failed=$((failed + 1)); fi
export TSAN_OPTIONS="report_thread_leaks=0 halt_on_error=1 second_deadlock_stack=1"
if build tsan; then run_ctest tsan; else failed=$((failed + 1)); fi
unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS

# Each fuzz target for about a minute; a finding fails it.
fuzz_out=$(mktemp)
scripts/fuzz.sh "${QV_FUZZ_SECONDS:-60}" 2>&1 | tee "$fuzz_out"
passed=$((passed + $(grep -c ': Done .*no finding' "$fuzz_out")))
failed=$((failed + $(grep -c ': FAILED' "$fuzz_out")))
grep -qE ': (Done|FAILED)' "$fuzz_out" || failed=$((failed + 1))
rm -f "$fuzz_out"

if build windows; then
  WINEPREFIX=$(scripts/wine-prefix)
  export WINEPREFIX
  run_ctest windows
  WINEPREFIX=$WINEPREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
else
  failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
