#!/usr/bin/env bash
# Runs every fuzz target for a set time on all cores, starting from the
# seeds and the stored corpus, then minimises the corpus back into
# fuzz/corpus/<target>/ (libFuzzer -merge=1).
#
#   scripts/fuzz.sh <fuzz build dir> [target ...]
#   FUZZ_SECONDS  time per target (default 60)
#   FUZZ_JOBS     worker processes per target (default: all cores)
#   FUZZ_PARALLEL 1: run the targets side by side, FUZZ_JOBS each
#   FUZZ_NO_MERGE 1: leave fuzz/corpus/ as it is
#   FUZZ_WORK     working directory (default <build>/fuzz-work)
set -euo pipefail

build=${1:?fuzz build directory}
shift
# Absolute: each target runs in a directory of its own.
build=$(cd "$build" && pwd)
targets=("$@")
((${#targets[@]})) || targets=(spd restore overrides memory_map boot answers gdb_packets)
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
src=$(cd "$(dirname "$0")/.." && pwd)
work=${FUZZ_WORK:-$build/fuzz-work}

rm -rf "$work/seeds"
"$build/ddr2_fuzz_seeds" "$work/seeds"

# Inputs of the answers target carry a stream per register, those of
# gdb_packets a debugger's session: bounded so that the corpus stays small.
options() {
  case $1 in
    answers | gdb_packets) echo -max_len=4096 ;;
  esac
}

run_one() {
  local t=$1 dir=$work/$t
  rm -rf "$dir/artifacts" && mkdir -p "$dir/corpus" "$dir/artifacts" "$src/fuzz/corpus/$t"
  rm -f "$dir"/fuzz-*.log
  # -jobs: independent fuzzing processes sharing one corpus directory, each
  # running the whole time (fork mode restarts its children every few
  # seconds, which costs the fast stage targets most of their speed).
  (cd "$dir" && "$build/ddr2_fuzz_$t" -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" \
    -artifact_prefix="$dir/artifacts/" -print_final_stats=1 $(options "$t") \
    "$dir/corpus" "$src/fuzz/corpus/$t" "$work/seeds/$t" > "$dir/log" 2>&1) || true
  local runs findings cov
  runs=$(cat "$dir"/fuzz-*.log | awk '/stat::number_of_executed_units/ {s += $2} END {print s + 0}')
  findings=$(find "$dir/artifacts" -type f | wc -l)
  cov=$(grep -h -E '^#[0-9]+\s+(DONE|pulse|NEW|REDUCE)' "$dir"/fuzz-*.log | sed -E 's/.*(cov: [0-9]+ ft: [0-9]+).*/\1/' |
        sort -t' ' -k2,2n | tail -1)
  printf '%-11s %12s runs in %ss on %s cores (%s per core per s), %s findings; %s\n' "$t" "$runs" \
    "$seconds" "$jobs" "$((runs / seconds / jobs))" "$findings" "$cov"
}

merge_one() {
  local t=$1 fresh=$work/$t/merged
  rm -rf "$fresh" && mkdir -p "$fresh"
  "$build/ddr2_fuzz_$t" -merge=1 $(options "$t") "$fresh" "$src/fuzz/corpus/$t" "$work/$t/corpus" "$work/seeds/$t" \
    > "$work/$t/merge.log" 2>&1
  rm -rf "$src/fuzz/corpus/$t" && mv "$fresh" "$src/fuzz/corpus/$t"
  printf '%-11s corpus %s inputs, %s\n' "$t" "$(ls "$src/fuzz/corpus/$t" | wc -l)" \
    "$(du -sh "$src/fuzz/corpus/$t" | cut -f1)"
}

if [[ ${FUZZ_PARALLEL:-0} == 1 ]]; then
  for t in "${targets[@]}"; do run_one "$t" & done
  wait
else
  for t in "${targets[@]}"; do run_one "$t"; done
fi
if [[ ${FUZZ_NO_MERGE:-0} != 1 ]]; then
  for t in "${targets[@]}"; do merge_one "$t"; done
fi
found=$(find "$work" -path '*/artifacts/*' -type f | wc -l)
if ((found)); then
  echo "fuzz: $found findings under $work/*/artifacts/" >&2
  exit 1
fi
