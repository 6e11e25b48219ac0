#!/usr/bin/env bash
# Signs a Windows file (exe, installer, MSI) in place with Authenticode, when
# a certificate is given; otherwise leaves it unsigned.
#   QV_SIGN_PFX        path of the PKCS#12 certificate and key
#   QV_SIGN_PASSWORD   its password (read from the environment, never a command line)
#   QV_SIGN_TIMESTAMP  optional RFC 3161 timestamp server URL
# Usage: sign.sh FILE
set -euo pipefail
file=$1
[[ -n ${QV_SIGN_PFX:-} ]] || exit 0
pass=$(mktemp)
trap 'rm -f "$pass" "$file.signed"' EXIT
chmod 600 "$pass"
printf '%s' "${QV_SIGN_PASSWORD:-}" >"$pass"
args=(sign -pkcs12 "$QV_SIGN_PFX" -readpass "$pass" -h sha256 -n "Quorvane Print Agent" -in "$file" -out "$file.signed")
[[ -n ${QV_SIGN_TIMESTAMP:-} ]] && args+=(-ts "$QV_SIGN_TIMESTAMP")
osslsigncode "${args[@]}" >/dev/null
mv "$file.signed" "$file"
