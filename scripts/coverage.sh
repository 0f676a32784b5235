#!/usr/bin/env bash
# Runs the tests (the fuzz corpus replay among them) of a coverage build and
# reports the line and branch coverage of firmware/: a summary here, the
# annotated sources as HTML under <build>/html.
#
#   scripts/coverage.sh <coverage build dir>
set -euo pipefail

build=$(cd "${1:?coverage build directory}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
profiles=$build/profiles
source "$src/scripts/measured_at.sh"
commit=$(measured_at "$src")

rm -rf "$profiles" && mkdir -p "$profiles"
status=0
(cd "$build" && LLVM_PROFILE_FILE="$profiles/%p-%m.profraw" ctest -j "$(nproc)" --output-on-failure \
  > "$build/ctest.log" 2>&1) || status=$?
grep -E 'tests passed|tests failed' "$build/ctest.log" || true
((status == 0)) || sed -n '/The following tests FAILED/,$p' "$build/ctest.log"
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$build/tests.profdata"

objects=("$build/ddr2_tests")
[[ -x $build/ddr2init ]] && objects+=(-object "$build/ddr2init")
args=("${objects[@]}" -instr-profile="$build/tests.profdata" "$src/firmware")

llvm-cov report "${args[@]}" | tee "$build/summary.txt"
rm -rf "$build/html"
llvm-cov show "${args[@]}" -format=html -show-branches=count -show-line-counts-or-regions \
  -output-dir="$build/html" > /dev/null
# Every line and branch never taken, for the list of what no input reaches:
# the annotated sources, and the list itself (a branch of a template counts
# as taken when any instantiation took it, as in the summary).
llvm-cov show "${args[@]}" -show-branches=count -show-line-counts -show-instantiations=false \
  > "$build/annotated.txt"
sed -nE 's|^(/.*):$|F \1|p; s/^ *([0-9]+)\| +0\|.*/L \1/p
         s/.*Branch \(([0-9]+:[0-9]+)\): \[True: ([^,]+), False: ([^]]+)\].*/B \1 \2 \3/p' "$build/annotated.txt" |
  awk -v root="$src/firmware/" '
    $1 == "F" {f = $2; sub("^" root, "", f); next}
    $1 == "L" {print f ":" $2 " line never run"; next}
    $1 == "B" {k = f ":" $2; seen[k] = 1; if ($3 != "0") t[k] = 1; if ($4 != "0") fl[k] = 1}
    END {for (k in seen) {if (!(k in t)) print k " branch never true"; if (!(k in fl)) print k " branch never false"}}' |
  sort -t: -k1,1 -k2,2n > "$build/untaken.txt"

# Lines only the compiler runs: the constexpr checks behind static_asserts
# (a packed table proved against the table as written, a field proved wide
# enough) are compiled into no program, so no run can reach them. They are
# taken out of the figure and of the list, and counted apart
# ($build/compile_time.txt names each function).
nm --defined-only "$build/ddr2_tests" $([[ -x $build/ddr2init ]] && echo "$build/ddr2init") |
  awk '{print $NF}' | sort -u > "$build/symbols.txt"
llvm-cov export -format=text "${args[@]}" |
  python3 "$src/scripts/coverage_compile_time.py" "$build/symbols.txt" "$src/firmware/" \
    "$build/untaken.txt" "$build/compile_time.txt" > "$build/compile_time_lines.txt"
awk -v lines="$build/compile_time_lines.txt" '
     BEGIN {while ((getline row < lines) > 0) {n = split(row, f, " "); for (i = 3; i <= n; ++i) ct[f[1] ":" f[i]] = 1}}
     {split($1, w, ":"); if ($2 == "line" && ((w[1] ":" w[2]) in ct)) next; print}' "$build/untaken.txt" > "$build/untaken.run.txt"
mv "$build/untaken.run.txt" "$build/untaken.txt"
compile_time=$(awk '{n += $2} END {print n + 0}' "$build/compile_time_lines.txt")

# The figures in the form docs/robustness.md tables them.
read -r lines lines_missed branches branches_missed < <(awk '$1 == "TOTAL" {print $8, $9, $11, $12}' "$build/summary.txt")
lines=$((lines - compile_time)) lines_missed=$((lines_missed - compile_time))
figure() {  # covered of total, percentage
  local total=$1 missed=$2
  printf '%s of %s, **%s %%**' "$(group_digits $((total - missed)))" "$(group_digits "$total")" \
    "$(awk -v c=$((total - missed)) -v t="$total" 'BEGIN {printf "%.2f", t ? 100 * c / t : 100}')"
}
echo
echo "Measured at $commit, $(date -u +%Y-%m-%d), make coverage (the whole test suite, the corpus replay with it)"
echo "| | Lines | Branches |"
echo "|---|---|---|"
echo "| firmware/ | $(figure "$lines" "$lines_missed") | $(figure "$branches" "$branches_missed") |"
below=$(awk -v root="$src/firmware/" -v lines="$build/compile_time_lines.txt" '
        BEGIN {while ((getline row < lines) > 0) {split(row, part, " "); ct[part[1]] = part[2]}}
        $1 != "TOTAL" && $10 ~ /%$/ {
          f = $1; sub("^" root, "", f)
          total = $8 - ct[f]; missed = $9 - ct[f]
          if (missed == 0) next
          printf "%s`%s` (%.2f %%, %d line%s left)", sep, f, 100 * (total - missed) / total, missed, missed == 1 ? "" : "s"
          sep = ", "
        }' "$build/summary.txt")
echo "Files below 100 % of their lines: ${below:-none}"
echo "Left out: $(group_digits "$compile_time") lines of $(wc -l < "$build/compile_time.txt") functions the compiler evaluates and compiles into no program (in $build/compile_time.txt)"
echo "Never taken (file:line[:column], in $build/untaken.txt):"
sed 's/^/  /' "$build/untaken.txt"
echo "coverage: summary in $build/summary.txt, HTML in $build/html/index.html"
exit "$status"
