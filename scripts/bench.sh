#!/usr/bin/env bash
# Installs what is missing, builds the Linux and the Windows release and
# prints the table of what the agent costs against its references; the
# Windows build's figures are taken under wine64.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
scripts/install-deps.sh --bench
cmake --preset linux >/dev/null
cmake --build --preset linux --target qv-bench qv-memory-agent quorvane-agent bare-responder
cmake --preset windows >/dev/null
cmake --build --preset windows --target quorvane-agent bare-responder
WINEPREFIX=$(scripts/wine-prefix)
export WINEPREFIX
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
QV_BENCH_WINDOWS=build/windows python3 bench/run.py build/linux
