#!/usr/bin/env bash
# Runs every benchmark program of a build, reporting medians of repeated runs.
# Usage: bench/run.sh BUILD-DIR [extra Google Benchmark flags]
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD-DIR}
shift
for program in "$build"/bench/*_bench; do
  [[ -x "$program" ]] || continue
  echo "== $(basename "$program")"
  "$program" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_display_aggregates_only=true "$@"
done
