#!/usr/bin/env bash
# Installs what is missing, builds both agents and runs every test:
# the Linux build natively, the Windows build under wine64.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test || exit 1
jobs=$(nproc)
passed=0
failed=0

# Runs one ctest preset and adds its counts to the totals.
run_ctest() {
  local preset=$1 out
  out=$(mktemp)
  ctest --preset "$preset" -j "$jobs" --timeout 600 2>&1 | tee "$out"
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -1)
  if [[ -z "$line" ]]; then
    failed=$((failed + 1))
  else
    local f t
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
