#!/usr/bin/env bash
# Installs what is missing, builds the Linux agent and runs it in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target quorvane-agent
exec build/linux/agent/quorvane-agent "$@"
