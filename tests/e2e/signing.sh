#!/usr/bin/env bash
# Authenticode signing as a build step: with a throw-away self-signed
# code-signing certificate, the agent, the NSIS installer with the uninstaller
# inside it, and the MSI are signed and verify; without one they stay unsigned.
# Usage: signing.sh AGENT_EXE NSI WXS VERSION
set -uo pipefail
exe=$(realpath "$1") nsi=$(realpath "$2") wxs=$(realpath "$3") version=$4
here=$(cd "$(dirname "$0")" && pwd)
sign=$here/../../scripts/sign.sh
source "$here/lib.sh"
work=$(mktemp -d)
trap 'stop_all_agents; rm -rf "$work"' EXIT
verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" 2>&1 | grep -q 'Signature verification: ok'; }

cp "$exe" "$work/unsigned.exe"
QV_SIGN_PFX= "$sign" "$work/unsigned.exe"
cmp -s "$exe" "$work/unsigned.exe" || fail "a file was changed without a certificate"

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=Quorvane test signing" -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  >/dev/null 2>&1 || fail "no certificate"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/cert.pfx" -passout pass:throw-away \
  >/dev/null 2>&1 || fail "no PFX"
export QV_SIGN_PFX=$work/cert.pfx QV_SIGN_PASSWORD=throw-away

cp "$exe" "$work/quorvane-agent.exe"
"$sign" "$work/quorvane-agent.exe" || fail "signing the agent failed"
verify "$work/quorvane-agent.exe" || fail "the agent's signature does not verify"

makensis -V2 -DEXE="$work/quorvane-agent.exe" -DOUTFILE="$work/setup.exe" -DVERSION="$version" -DSIGN="$sign" "$nsi" \
  >/dev/null || fail "makensis failed"
verify "$work/setup.exe" || fail "the installer's signature does not verify"

(cd "$work" && wixl -a x64 -D Version="$version" -D Exe=quorvane-agent.exe -o agent.msi "$wxs" 2>/dev/null) || fail "wixl failed"
"$sign" "$work/agent.msi" || fail "signing the MSI failed"
verify "$work/agent.msi" || fail "the MSI's signature does not verify"

# The uninstaller inside the installer: install, and read its signature.
"$here/../../scripts/wine-run" "$work/setup.exe" /S </dev/null >/dev/null 2>&1 || fail "the signed installer failed"
uninstaller=$(wine_local_appdata)/Programs/Quorvane/uninstall.exe
verify "$uninstaller" || fail "the uninstaller's signature does not verify"
"$here/../../scripts/wine-run" "$uninstaller" /S </dev/null >/dev/null 2>&1
echo ok
