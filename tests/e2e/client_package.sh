#!/usr/bin/env bash
# The web developers' package: its declarations type-check a usage file and
# refuse a wrong call, its own tests pass under node's test runner, and
# `npm pack` makes a package that installs and imports.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
cd "$here/../../clients/js"
[[ -d node_modules/typescript ]] || npm ci --no-audit --no-fund >/dev/null || fail "npm ci failed"
npx tsc -p test/types/tsconfig.json || fail "the usage file does not type-check"
if out=$(npx tsc -p test/types/tsconfig.wrong.json 2>&1); then fail "a wrong call passed the type check"; fi
grep -q "wrong.ts" <<<"$out" || fail "the type check failed for another reason: $out"
npm test || fail "the package's own tests"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tarball=$(npm pack --pack-destination "$work" 2>/dev/null | tail -1)
[[ -f $work/$tarball ]] || fail "npm pack made nothing"
files=$(tar -tzf "$work/$tarball" | sort | tr '\n' ' ')
[[ $files == "package/README.md package/package.json package/quorvane-agent.d.ts package/quorvane-agent.js " ]] ||
  fail "the package holds: $files"
cd "$work"
npm init -y >/dev/null && npm install --no-audit --no-fund "./$tarball" >/dev/null || fail "the package does not install"
node --input-type=module -e '
  const m = await import("@quorvane/agent-client");
  for (const f of ["pair", "hello", "printers", "printRaw", "printPng", "access", "requestAccess"])
    if (typeof m[f] !== "function") throw new Error("no " + f);
  if (new m.AgentError("key", 401).needsPairing !== true) throw new Error("AgentError");
' || fail "the installed package does not import"
echo ok
