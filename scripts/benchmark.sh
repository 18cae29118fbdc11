#!/usr/bin/env bash
# Installs the reference tools the benchmarks measure against (they are no part of the build),
# builds the benchmarks and runs each one (or those named), whatever the others gave; ctest never
# runs them. Ends with one table of every figure against its reference and goal, and exits
# non-zero when a figure missed its goal or a benchmark failed.
#
#   bash scripts/benchmark.sh [name_benchmark ...]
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

# Each benchmark appends one tab-separated row per figure (benchmarks/support/BenchReport.h):
# benchmark, figure, value, reference, ratio, goal, met or missed, load average.
report="$(mktemp --tmpdir nerova-bench-XXXXXX.tsv)"
trap 'rm -f "$report"' EXIT
export NEROVA_BENCH_REPORT="$report"

failed=()
ran=0
for bench in build-bench/benchmarks/*_benchmark; do
  name="$(basename "$bench")"
  if [ "$#" -gt 0 ] && [[ ! " $* " == *" $name "* ]]; then continue; fi
  ran=$((ran + 1))
  echo "== $name"
  before=$(wc -l < "$report")
  status=0
  "$bench" || status=$?
  rows=$(( $(wc -l < "$report") - before ))
  # A benchmark that reports a missed goal exits 1 for it; any other end is a failure.
  missedRows=$(tail -n "$rows" "$report" | awk -F'\t' '$7 == "missed"' | wc -l)
  if [ "$rows" -eq 0 ]; then
    failed+=("$name: no figure reported (exit $status)")
  elif [ "$status" -ne 0 ] && [ "$missedRows" -eq 0 ]; then
    failed+=("$name: exit $status")
  fi
done
if [ "$ran" -eq 0 ]; then
  echo "No benchmark matches: $*" >&2
  exit 2
fi

echo
echo "== Every figure (load: the 1-minute load average when it was measured; now $(cut -d' ' -f1 /proc/loadavg))"
{
  printf 'benchmark\tfigure\tvalue\treference\tratio\tgoal\tresult\tload\n'
  cat "$report"
} | column -t -s $'\t'
missed=$(awk -F'\t' '$7 == "missed"' "$report" | wc -l)
for failure in "${failed[@]+"${failed[@]}"}"; do echo "FAILED $failure"; done
echo "$(wc -l < "$report") figures: $missed missed; ${#failed[@]} benchmark(s) failed"
[ "$missed" -eq 0 ] && [ ${#failed[@]} -eq 0 ]
