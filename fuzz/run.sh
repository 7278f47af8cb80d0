#!/usr/bin/env bash
# Runs every fuzz target for a fixed time, one after another, each from a copy
# of its seed corpus: what a run adds stays in the work folder, never in the
# tree. Exits non-zero at the first target that finds a fault; its report is
# printed and the input that caused it is kept as <work>/<target>-crash-...
#   fuzz/run.sh [seconds per target] [build folder] [work folder]
# Defaults: 60 s, build-fuzz, <build folder>/fuzz-work. The build folder is
# configured with CC=clang CXX=clang++ -DBKL52X_FUZZ=ON (see fuzz/README.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
build=$(cd "${2:-$root/build-fuzz}" && pwd)
work=${3:-$build/fuzz-work}
mkdir -p "$work"
work=$(cd "$work" && pwd)

for t in frame_stream register_decoder io_control board_sim endpoint_request; do
  mkdir -p "$work/$t"
  cp -n "$root/fuzz/corpus/$t/"* "$work/$t/" 2>/dev/null || true
  log="$work/$t.log"
  if "$build/fuzz/fuzz_$t" -max_total_time="$secs" -print_final_stats=1 \
       -artifact_prefix="$work/$t-" "$work/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    echo "fuzz_$t: ${runs:-?} inputs in ${secs} s, nothing found (corpus $(ls "$work/$t" | wc -l) inputs)"
  else
    echo "fuzz_$t FOUND A FAULT:" >&2
    grep -v -e '^#' -e 'NEW_FUNC' -e '^INFO:' "$log" | tail -n 60 >&2
    exit 1
  fi
done
