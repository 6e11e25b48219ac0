#!/usr/bin/env bash
# Plants faults in the agent's sources one at a time and reports, per file,
# how many the unit tests catch. Not part of the test command: run it before
# resolving an issue that changes behaviour.
# Usage: scripts/mutants.sh [N] [--seed S] [-j WORKERS] [--list] [--only FILE]   (N mutants, default 150)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
command -v unshare >/dev/null && command -v ip >/dev/null || apt-get install -y -q util-linux iproute2
exec python3 tests/mutants/mutate.py "$@"
