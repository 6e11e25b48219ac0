#!/usr/bin/env bash
# Runs a browser test file (default pair.test.mjs) against the Linux agent given as $1.
set -euo pipefail
agent=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
[[ -d node_modules/playwright-core ]] || npm ci --no-audit --no-fund >/dev/null
# The client package's own dependencies: the demo till loads the receipt encoder from them.
client=$here/../../clients/js
[[ -d $client/node_modules/@point-of-sale/receipt-printer-encoder ]] || (cd "$client" && npm ci --no-audit --no-fund >/dev/null)
AGENT=$agent exec node --test --test-reporter=spec "${2:-pair.test.mjs}"
