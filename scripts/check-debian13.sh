#!/usr/bin/env bash
# Tries the tree on Debian 13 as a new user of that release would: in a fresh Debian 13 root made
# with debootstrap, ./test.sh (which installs Qt 6 with QtWebEngine there: the release has no
# QtWebKit), then the Debian package built, installed and run: `vyxdesk --version` and the headless
# demo of ./run.sh (inside a network namespace of its own, as the page searches the network).
# Downloads about 1 GB and builds the whole tree; not part of CI.
#   sudo scripts/check-debian13.sh [FOLDER]     (default /var/tmp/vyx-debian13, kept for next time)
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-/var/tmp/vyx-debian13}
mirror=${VYX_DEBIAN_MIRROR:-http://deb.debian.org/debian}
[[ $(id -u) == 0 ]] || { echo "check-debian13.sh: run as root (debootstrap, chroot, mounts)" >&2; exit 2; }

command -v debootstrap >/dev/null || { apt-get update -qq && apt-get install -y -qq debootstrap; }
if [[ ! -x "$root/usr/bin/apt-get" ]]; then
  echo "== debootstrap Debian 13 (trixie) into $root"
  debootstrap --variant=minbase trixie "$root" "$mirror"
fi

mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
# The root is a mount point of its own, so that the tests can make mount namespaces inside it.
mount --bind "$root" "$root"
mounted+=("$root")
for fs in proc sys dev dev/pts; do
  mkdir -p "$root/$fs"
  mount --bind "/$fs" "$root/$fs"
  mounted+=("$root/$fs")
done
cp /etc/resolv.conf "$root/etc/resolv.conf"

echo "== the committed tree into $root/src"
rm -rf "$root/src"
mkdir -p "$root/src"
git archive HEAD | tar -x -C "$root/src"

in_root() { chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 bash -c "$1"; }

echo "== release"
in_root 'cat /etc/debian_version; apt-cache policy libqt5webkit5-dev | head -3'
echo "== ./test.sh"
in_root 'apt-get update -qq && apt-get install -y -qq --no-install-recommends git ca-certificates sudo >/dev/null && cd /src && CI=true ./test.sh'
echo "== the package"
in_root 'cd /src && cmake --build build --target package && apt-get install -y -qq ./build/vyxdesk_*_amd64.deb >/dev/null && dpkg -s vyxdesk | grep -E "^(Version|Depends)"'
echo "== vyxdesk --version"
in_root 'QT_QPA_PLATFORM=offscreen vyxdesk --version'
echo "== the headless demo of ./run.sh"
in_root 'cd /src && unshare -n sh -c "ip link set lo up && QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox VYX_SCREENSHOT=/src/demo.png ./run.sh"'
cp "$root/src/demo.png" "${VYX_DEMO_SHOT:-/tmp/vyx-debian13-demo.png}" && echo "demo screenshot: ${VYX_DEMO_SHOT:-/tmp/vyx-debian13-demo.png}"
echo "== Debian 13: all steps passed"
