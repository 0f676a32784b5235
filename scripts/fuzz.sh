#!/usr/bin/env bash
# Runs the fuzz targets from the seeds and the stored corpus, then minimises
# the corpus back into fuzz/corpus/<target>/ (libFuzzer -merge=1). Ends with
# the figures as docs/robustness.md tables them, and the commit they were
# measured at.
#
#   scripts/fuzz.sh <build dir> [target ...]
#   FUZZ_SECONDS  time per target (default 60)
#   FUZZ_JOBS     processes per target (default: every core, shared out
#                 between the targets when they run side by side)
#   FUZZ_PARALLEL 1: run the targets side by side
#   FUZZ_NO_MERGE 1: leave fuzz/corpus/ as it is
#   FUZZ_WORK     working directory (default <build>/fuzz-work)
#   FUZZ_DICT     1: the target's dictionary fuzz/<target>.dict, where there
#                 is one (default 0: in runs of a few minutes it gave no more
#                 coverage, docs/robustness.md)
#   FUZZ_VALUE_PROFILE  1: libFuzzer -use_value_profile=1 (default 0: it gave
#                 less coverage in the same time)
#
#   FUZZ_RUNS=N   the smoke run instead: each target in one process, through
#                 the stored corpus and the seeds and then N more inputs,
#                 mutated with the fixed seed FUZZ_SEED (default 1); the
#                 stored corpus is left as it is and any finding fails
#
# A target that ran no input at all is an error, and then nothing is merged:
# the corpus is only ever rewritten from a run that fuzzed.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
source "$src/scripts/measured_at.sh"
# Taken before anything runs: the merge rewrites fuzz/corpus/.
commit=$(measured_at "$src")

[[ -d ${1:-} ]] || { echo "fuzz: ${1:-(none)} is not a build directory (make fuzz-build makes one)" >&2; exit 2; }
build=$(cd "$1" && pwd)
shift
all=(spd restore overrides memory_map boot answers gdb_packets)
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")
for t in "${targets[@]}"; do
  [[ " ${all[*]} " == *" $t "* ]] || { echo "fuzz: no target '$t' (targets: ${all[*]})" >&2; exit 2; }
  [[ -x $build/ddr2_fuzz_$t ]] || { echo "fuzz: $build/ddr2_fuzz_$t missing: build it first (make fuzz-build)" >&2; exit 2; }
done
[[ -x $build/ddr2_fuzz_seeds ]] || { echo "fuzz: $build/ddr2_fuzz_seeds missing: build it first" >&2; exit 2; }

smoke_runs=${FUZZ_RUNS:-}
seed=${FUZZ_SEED:-1}
seconds=${FUZZ_SECONDS:-60}
cores=$(nproc)
if [[ -n $smoke_runs ]]; then
  jobs=1
elif [[ -n ${FUZZ_JOBS:-} ]]; then
  jobs=$FUZZ_JOBS
elif [[ ${FUZZ_PARALLEL:-0} == 1 ]]; then
  jobs=$((cores / ${#targets[@]} > 0 ? cores / ${#targets[@]} : 1))
else
  jobs=$cores
fi
work=${FUZZ_WORK:-$build/fuzz-work}
mkdir -p "$work"
work=$(cd "$work" && pwd)

rm -rf "$work/seeds"
"$build/ddr2_fuzz_seeds" "$work/seeds"

# The smoke run without address randomisation: libFuzzer also mutates with
# the operands of the instrumented comparisons, pointers among them, so the
# same seed gives the same inputs only at the same addresses.
fixed_addresses=()
if [[ -n $smoke_runs ]]; then
  if setarch "$(uname -m)" -R true 2> /dev/null; then
    fixed_addresses=(setarch "$(uname -m)" -R)
  else
    echo "fuzz: address randomisation stays on (setarch -R refused): the mutations may differ from run to run" >&2
  fi
fi

# Options of every run of a target (merge included).
options() {
  case $1 in
    # Inputs of the answers target carry a stream per register, those of
    # gdb_packets a debugger's session: bounded so that the corpus stays small.
    answers | gdb_packets) echo -max_len=4096 ;;
  esac
}

# Options of the fuzzing runs only: the target's dictionary, value profiles.
search_options() {
  local dict=$src/fuzz/$1.dict
  [[ ${FUZZ_DICT:-0} == 0 || ! -f $dict ]] || echo "-dict=$dict"
  [[ ${FUZZ_VALUE_PROFILE:-0} == 0 ]] || echo "-use_value_profile=1"
}

count_files() { find "$@" -type f 2>/dev/null | wc -l; }

# Runs one target; its figures go to <work>/<target>/figures as
# "runs findings cov ft milliseconds".
run_one() {
  local t=$1 dir=$work/$1 exe=$build/ddr2_fuzz_$1
  rm -rf "$dir" && mkdir -p "$dir/corpus" "$dir/artifacts" "$src/fuzz/corpus/$t"
  local logs=("$dir/log") start=$(date +%s%N)
  if [[ -n $smoke_runs ]]; then
    # -runs counts the inputs replayed first: N more are mutations.
    local stored
    stored=$(count_files "$src/fuzz/corpus/$t" "$work/seeds/$t")
    (cd "$dir" && "${fixed_addresses[@]}" "$exe" -runs=$((stored + smoke_runs)) -seed="$seed" -artifact_prefix="$dir/artifacts/" \
      -print_final_stats=1 $(options "$t") $(search_options "$t") \
      "$dir/corpus" "$src/fuzz/corpus/$t" "$work/seeds/$t" > "$dir/log" 2>&1) || true
  else
    # -jobs: independent fuzzing processes sharing one corpus directory, each
    # running the whole time (fork mode restarts its children every few
    # seconds, which costs the fast stage targets most of their speed).
    (cd "$dir" && "$exe" -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" \
      -artifact_prefix="$dir/artifacts/" -print_final_stats=1 $(options "$t") $(search_options "$t") \
      "$dir/corpus" "$src/fuzz/corpus/$t" "$work/seeds/$t" > "$dir/log" 2>&1) || true
    logs=("$dir/log")
    local l
    for l in "$dir"/fuzz-*.log; do [[ -f $l ]] && logs+=("$l"); done
  fi
  local runs findings cov ms=$((($(date +%s%N) - start) / 1000000))
  runs=$(cat "${logs[@]}" 2>/dev/null | awk '/stat::number_of_executed_units/ {s += $2} END {print s + 0}' || true)
  findings=$(count_files "$dir/artifacts")
  cov=$(grep -h -E '^#[0-9]+\s+(INITED|DONE|pulse|NEW|REDUCE)' "${logs[@]}" 2>/dev/null |
        sed -E 's/.*cov: ([0-9]+) ft: ([0-9]+).*/\1 \2/' | sort -n | tail -1 || true)
  echo "$runs $findings ${cov:-0 0} $ms" > "$dir/figures"
  local what="${seconds}s on $jobs cores"
  [[ -z $smoke_runs ]] || what="the corpus and $smoke_runs more, seed $seed"
  printf '%-11s %12s runs (%s), %s findings; cov %s ft %s\n' "$t" "$runs" "$what" "$findings" ${cov:-0 0}
  if ((runs == 0)); then
    echo "fuzz: $t ran no input; its output:" >&2
    tail -n 20 "${logs[@]}" >&2
  fi
  local f
  for f in "$dir"/artifacts/*; do
    [[ -f $f ]] || continue
    echo "fuzz: $t: $(grep -h -m1 -E '^finding:|ERROR: (Address|Undefined|libFuzzer)|SUMMARY: ' "${logs[@]}" |
      head -1)" >&2
    echo "fuzz: $t: input saved as $f; replay: $exe $f" >&2
  done
}

merge_one() {
  local t=$1 fresh=$work/$1/merged
  rm -rf "$fresh" && mkdir -p "$fresh"
  if ! "$build/ddr2_fuzz_$t" -merge=1 $(options "$t") "$fresh" "$src/fuzz/corpus/$t" "$work/$t/corpus" \
       "$work/seeds/$t" > "$work/$t/merge.log" 2>&1 || (($(count_files "$fresh") == 0)); then
    echo "fuzz: merging $t failed, fuzz/corpus/$t left as it was (see $work/$t/merge.log)" >&2
    return 1
  fi
  rm -rf "$src/fuzz/corpus/$t" && mv "$fresh" "$src/fuzz/corpus/$t"
}

if [[ ${FUZZ_PARALLEL:-0} == 1 && -z $smoke_runs ]]; then
  for t in "${targets[@]}"; do run_one "$t" & done
  wait
else
  for t in "${targets[@]}"; do run_one "$t"; done
fi

idle=() total_runs=0 total_found=0
for t in "${targets[@]}"; do
  read -r runs findings _ < "$work/$t/figures"
  ((runs > 0)) || idle+=("$t")
  total_runs=$((total_runs + runs))
  total_found=$((total_found + findings))
done

merged=0
if ((${#idle[@]})); then
  echo "fuzz: ${idle[*]} fuzzed nothing: fuzz/corpus/ left as it was" >&2
elif [[ -z $smoke_runs && ${FUZZ_NO_MERGE:-0} != 1 ]]; then
  for t in "${targets[@]}"; do merge_one "$t"; done
  merged=1
fi

# The summary, in the form of the tables of docs/robustness.md.
time_text=$(( seconds % 60 == 0 ? seconds / 60 : seconds ))$( ((seconds % 60 == 0)) && echo " min" || echo " s")
echo
echo "Measured at $commit, $(date -u +%Y-%m-%d), $cores of the machine's $(getconf _NPROCESSORS_ONLN) cores" \
  "available, load $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ -n $smoke_runs ]]; then
  echo "Smoke run: the stored corpus, the seeds and $smoke_runs mutations each, seed $seed"
  echo "| Target | Processes | Time | Runs | Runs/s | Findings |"
else
  echo "| Target | Cores | Time | Runs | Runs/s per core | Findings |"
fi
echo "|---|---|---|---|---|---|"
for t in "${targets[@]}"; do
  read -r runs findings _ _ ms < "$work/$t/figures"
  if [[ -n $smoke_runs ]]; then
    printf '| `%s` | 1 | %s s | %s | %s | %s |\n' "$t" "$(awk "BEGIN {printf \"%.1f\", $ms / 1000}")" \
      "$(group_digits "$runs")" "$(group_digits $((runs * 1000 / (ms > 0 ? ms : 1))))" "$findings"
  else
    printf '| `%s` | %s | %s | %s | %s | %s |\n' "$t" "$jobs" "$time_text" "$(group_digits "$runs")" \
      "$(group_digits $((runs / seconds / jobs)))" "$findings"
  fi
done
printf '| **all** | %s | | **%s** | | **%s** |\n' $((jobs * ${#targets[@]})) "$(group_digits "$total_runs")" "$total_found"
if ((merged)); then
  inputs=$(count_files "$src/fuzz/corpus")
  bytes=$(find "$src/fuzz/corpus" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  echo "Corpus fuzz/corpus/ after -merge=1: $(group_digits "$inputs") inputs, $(((bytes + 512) / 1024)) KB"
fi

if ((${#idle[@]})); then exit 1; fi
if ((total_found)); then
  echo "fuzz: $total_found findings under $work/*/artifacts/" >&2
  exit 1
fi
