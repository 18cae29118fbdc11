#!/usr/bin/env bash
# Installs the Debian and npm packages the build and the tests need; does nothing when they are present.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libpoco-dev libboost-dev libsqlite3-dev sqlite3 libtinyxml-dev
  libgtest-dev libgmock-dev
  zip unzip curl valgrind
  libgdk-pixbuf-2.0-dev
  libgtk2.0-dev libnotify-dev libx11-dev librsvg2-bin icoutils
  xvfb trayer dbus-daemon xdotool x11-utils
)
# The share pages' scripts, the browser that tests them and the encoder of their test song.
packages+=(libjs-prototype libjs-scriptaculous libjs-lightbox2 libjs-jquery nodejs chromium lame)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Debian's nodejs comes without npm; some other builds of it bring their own.
if ! command -v npm > /dev/null; then missing+=(npm); fi

if [ ${#missing[@]} -ne 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The npm packages of package.json, at the versions of its lock, without their install scripts.
cd "$(dirname "$0")/.."
if ! cmp -s package-lock.json node_modules/.installed-lock.json; then
  npm ci --ignore-scripts --no-audit --no-fund
  cp package-lock.json node_modules/.installed-lock.json
fi
