#!/usr/bin/env bash
# Installs what is missing, builds, installs the tray launcher with the core library and the
# plug-ins into var/tray, and starts it there on the desktop (DISPLAY). The launcher shares
# the profile var/profile with scripts/run.sh; the profile's PluginFolders is set to the
# installed plug-ins when it names none.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install.sh
mkdir -p build var/profile
cmake -S . -B build -DNEROVA_BENCHMARKS=OFF > build.configure.log 2>&1 || { cat build.configure.log; exit 1; }
cmake --build build -j "$(nproc)" > build.log 2>&1 || { tail -50 build.log; exit 1; }
cmake --install build --prefix var/tray > build.install.log 2>&1 || { cat build.install.log; exit 1; }

# The launcher's runner takes its profile from ./var/profile of the folder it runs in.
mkdir -p var/tray/var
if [ ! -e var/tray/var/profile ]; then ln -s "$root/var/profile" var/tray/var/profile; fi
settings=var/profile/profile.properties
if [ -s "$settings" ] && [ -n "$(tail -c 1 "$settings")" ]; then echo >> "$settings"; fi
if ! grep -qs '^[[:space:]]*PluginFolders[[:space:]]*[=:]' "$settings"; then
  printf 'PluginFolders=%s\n' "$root/var/tray/plugins" >> "$settings"
fi

cd var/tray
exec ./nerovagtk "$@"
