#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test three times: a plain build, one under
# the address and undefined-behaviour sanitizers, and one under the thread sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
jobs=$(nproc)

run() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" -DNEROVA_BENCHMARKS=OFF > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

mkdir -p build
run build
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run build-asan -DNEROVA_SANITIZE=ON
# Poco and GLib are not built with the thread sanitizer; the file says which of its reports come from that.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:second_deadlock_stack=1"
run build-tsan -DNEROVA_SANITIZE=thread
