#!/usr/bin/env bash
# Installs what is missing, builds the Linux release and prints the table of
# what the agent costs against its references.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --bench
cmake --preset linux >/dev/null
cmake --build --preset linux --target qv-bench qv-memory-agent quorvane-agent
exec python3 bench/run.py build/linux
