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
# Every line and branch never taken, for the list of what no input reaches.
llvm-cov show "${args[@]}" -show-branches=count -show-line-counts > "$build/annotated.txt"
echo "coverage: summary in $build/summary.txt, HTML in $build/html/index.html"
exit "$status"
