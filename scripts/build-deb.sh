#!/usr/bin/env bash
# Builds the Linux agent as a Debian package: build/deb/quorvane-agent_VERSION_amd64.deb.
# Usage: scripts/build-deb.sh [VERSION]   (default: the project version)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null
cmake --build --preset linux --target quorvane-agent >/dev/null
version=${1:-$(sed -n 's/^project(quorvane_agent VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)}
arch=$(dpkg --print-architecture)
out=build/deb
stage=$out/quorvane-agent_$version
rm -rf "$stage"
install -d "$stage/DEBIAN" "$stage/usr/bin" "$stage/usr/lib/systemd/user/default.target.wants" \
  "$stage/usr/share/doc/quorvane-agent" "$stage/usr/share/man/man1"
install -m 0755 -s build/linux/agent/quorvane-agent "$stage/usr/bin/quorvane-agent"
install -m 0644 packaging/deb/quorvane-agent.service "$stage/usr/lib/systemd/user/quorvane-agent.service"
# Enabled for every user: the unit starts with each user's session.
ln -s ../quorvane-agent.service "$stage/usr/lib/systemd/user/default.target.wants/quorvane-agent.service"
install -m 0644 packaging/deb/copyright "$stage/usr/share/doc/quorvane-agent/copyright"
sed "s/@VERSION@/$version/" packaging/deb/changelog | gzip -9n >"$stage/usr/share/doc/quorvane-agent/changelog.gz"
sed "s/@VERSION@/$version/" packaging/deb/quorvane-agent.1 | gzip -9n >"$stage/usr/share/man/man1/quorvane-agent.1.gz"
chmod 0644 "$stage/usr/share/doc/quorvane-agent/changelog.gz" "$stage/usr/share/man/man1/quorvane-agent.1.gz"

# Depends from the binary's shared libraries; libcups is opened at run time,
# so it is named as well.
shlibs=$(mktemp -d)
mkdir "$shlibs/debian"
printf 'Source: quorvane-agent\n\nPackage: quorvane-agent\nArchitecture: any\n' >"$shlibs/debian/control"
deps=$(cd "$shlibs" && dpkg-shlibdeps -O "$OLDPWD/$stage/usr/bin/quorvane-agent" | sed -n 's/^shlibs:Depends=//p')
rm -rf "$shlibs"
size=$(du -k -s --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<CONTROL
Package: quorvane-agent
Version: $version
Architecture: $arch
Maintainer: Quorvane <support@quorvane.example>
Installed-Size: $size
Depends: $deps, libcups2
Section: utils
Priority: optional
Description: print agent for point-of-sale web apps
 Lets a point-of-sale web app in the browser print on this computer's
 printers through CUPS: receipt-printer bytes as they are, or images laid out
 at a physical width. It answers plain HTTP on 127.0.0.1:17890 only, and
 starts with every user's session as a systemd user unit.
CONTROL
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
dpkg-deb --root-owner-group -Zxz --build "$stage" "$out/quorvane-agent_${version}_${arch}.deb" >/dev/null
echo "$out/quorvane-agent_${version}_${arch}.deb"
