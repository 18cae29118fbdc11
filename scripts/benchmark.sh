#!/usr/bin/env bash
# Installs the reference tools the benchmarks measure against (they are no part of the build),
# builds the benchmarks and runs each one; ctest never runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh

tools=(libvips-tools nginx wrk)
missing=()
for p in "${tools[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then missing+=("$p"); fi
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DNEROVA_TESTS=ON -DNEROVA_BENCHMARKS=ON > build-bench.configure.log 2>&1 \
  || { cat build-bench.configure.log; exit 1; }
cmake --build build-bench -j "$(nproc)"
for bench in build-bench/benchmarks/*_benchmark; do
  if [ "$#" -gt 0 ] && [[ ! " $* " == *" $(basename "$bench") "* ]]; then continue; fi
  echo "== $(basename "$bench")"
  "$bench"
done
