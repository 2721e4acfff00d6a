#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
#   VYX_ENGINE=webkit|webengine  the page's engine (default: webkit where the release still has
#                                QtWebKit, as Debian 12 does; else webengine, as on Debian 13)
#   --ci                         also the format check (clang-format 14) and CI's compiler cache
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  libzip-dev libcjson-dev libssl-dev libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zip unzip xvfb xauth fonts-dejavu-core iproute2 util-linux procps
  systemd openssh-client openssh-server  # systemd-analyze; the tunnel tests run their own sshd
  dbus-daemon gnome-keyring libsecret-tools  # the keyring tests run their own bus and Secret Service
  desktop-file-utils appstream dpkg-dev file man-db gzip lintian fakeroot
)
# Qt 5 with QtWebKit: the page's bridge answers at once.
WEBKIT=(
  qtbase5-dev libqt5webkit5-dev qtdeclarative5-dev qtquickcontrols2-5-dev libqt5sql5-sqlite
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls2
  qml-module-qtquick-templates2 qml-module-qtquick-layouts
  qtkeychain-qt5-dev  # remembered passwords, in the desktop's Secret Service
)
# Qt 6 with QtWebEngine: the bridge behind a web channel.
WEBENGINE=(
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webchannel-dev qt6-declarative-dev libgl-dev
  libqt6sql6-sqlite qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtqml-workerscript
  qtkeychain-qt6-dev
)

if [[ $(id -u) -eq 0 ]]; then
  SUDO=()
else
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

# Read whole, not through grep -q: with pipefail, a grep that stops early fails the pipe.
has_webkit() {
  local policy
  policy=$(apt-cache policy libqt5webkit5-dev 2>/dev/null || true)
  [[ "$policy" == *"Candidate: "[0-9]* ]]
}
engine=${VYX_ENGINE:-}
if [[ -z "$engine" ]]; then
  # A fresh machine's package lists may be missing: ask again after an update before taking the
  # release for one without QtWebKit.
  has_webkit || "${SUDO[@]}" apt-get update -qq
  if has_webkit; then
    engine=webkit
  else
    engine=webengine
  fi
fi
case "$engine" in
  webkit) PACKAGES+=("${WEBKIT[@]}") ;;
  webengine) PACKAGES+=("${WEBENGINE[@]}") ;;
  *) echo "VYX_ENGINE must be webkit or webengine, not $engine" >&2; exit 2 ;;
esac
if [[ "${1:-}" == --ci ]]; then
  # The committed format is clang-format 14's. (The fuzzers take the release's clang: fuzz.sh.)
  PACKAGES+=(clang-format-14 ccache)
fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
