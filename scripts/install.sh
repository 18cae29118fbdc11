#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when they are present.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libpoco-dev libboost-dev libsqlite3-dev sqlite3 libtinyxml-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zip unzip curl
  libgdk-pixbuf-2.0-dev
  libgtk2.0-dev libnotify-dev libx11-dev librsvg2-bin icoutils
  xvfb trayer dbus-daemon xdotool x11-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
