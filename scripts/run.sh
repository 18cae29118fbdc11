#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server with the profile in var/profile and
# the plug-ins built into build/plugins. Arguments go to morvathd (for example "set-password").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
mkdir -p build
cmake -S . -B build -DNEROVA_BENCHMARKS=OFF > build.configure.log 2>&1 || { cat build.configure.log; exit 1; }
cmake --build build -j "$(nproc)" > build.log 2>&1 || { tail -50 build.log; exit 1; }
mkdir -p build/plugins
exec build/platform/morvathd/morvathd --profile var/profile --plugins build/plugins "$@"
