#!/usr/bin/env bash
# Installs from Debian whatever the build (and, with --test, the tests) need.
# Idempotent: packages already present are not asked for again.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config libboost1.81-dev libstb-dev googletest libcups2-dev curl libbenchmark-dev)
if [[ "${1:-}" == "--bench" ]]; then
  pkgs+=(wrk nginx-light python3)
fi
if [[ "${1:-}" == "--test" ]]; then
  pkgs+=(g++-mingw-w64-x86-64-posix wine64 procps chromium fonts-lohit-beng-bengali fonts-sil-scheherazade
    fonts-noto-color-emoji cups-daemon cups-client cups-filters printer-driver-cups-pdf ghostscript poppler-utils
    python3 clang libclang-rt-14-dev nsis lintian systemd wixl wixl-data osslsigncode openssl)
  # Node.js for the browser tests, unless the machine has one already.
  command -v node >/dev/null && command -v npm >/dev/null || pkgs+=(nodejs npm)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
