#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, address and undefined-behaviour sanitizers)
# in build-fuzz/ and runs them.
#
#   scripts/fuzz.sh [SECONDS]   fuzzes each target for SECONDS (default 60), one after
#                               the other, one job each, at the lowest priority
#   scripts/fuzz.sh replay      runs every target once over its corpus and the kept
#                               crash reproducers, without fuzzing
#
# FUZZ_TARGETS="encode bmp" limits the run to some targets. The seeds are made afresh by
# fuzz/make_seeds.py (build-fuzz/seeds/TARGET); what the fuzzer adds is kept in
# build-fuzz/corpus/TARGET; a crash is written to build-fuzz/artifacts/TARGET/ and ends
# the script with status 1 once every target has run. Reproducers worth keeping go into
# fuzz/regressions/TARGET/, which every run and replay executes. The executions of each
# target are printed at the end and appended to build-fuzz/fuzz-stats.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=fuzz
seconds=60
case "${1:-}" in
  replay) mode=replay ;;
  "") ;;
  *[!0-9]* | 0)
    echo "usage: scripts/fuzz.sh [SECONDS | replay]" >&2
    exit 2
    ;;
  *) seconds=$1 ;;
esac

build=build-fuzz
targets=(${FUZZ_TARGETS:-options descriptors encode comment bmp tiff pnm})

# The longest input each target is given: names beyond the path limit for the command
# line, comment files past the 32768-byte limit, a 64x64 image with its header.
max_len() {
  case "$1" in
    options) echo 9000 ;;
    descriptors) echo 512 ;;
    encode) echo 13000 ;;
    comment) echo 34000 ;;
    *) echo 8192 ;;
  esac
}

scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTK_FUZZ=ON \
  -DTK_BUILD_TESTS=OFF -DTK_BUILD_BENCH=OFF >/dev/null
nice -n 19 cmake --build "$build" --target tk_fuzz_targets -j 2

rm -rf "$build/seeds"
python3 fuzz/make_seeds.py "$build/seeds"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0

failed=()
summary=""
for t in "${targets[@]}"; do
  bin="$build/fuzz-bin/fuzz_$t"
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$corpus" "$artifacts" "$build/seeds/$t"
  dirs=("$corpus" "$build/seeds/$t")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  log="$build/fuzz-$t.log"
  common=(-max_len="$(max_len "$t")" -timeout=25 -artifact_prefix="$artifacts/" -print_final_stats=1)
  if [ "$mode" = replay ]; then
    echo "== replay $t"
    set +e
    nice -n 19 "$bin" "${common[@]}" -runs=0 "${dirs[@]}" >"$log" 2>&1
    status=$?
    set -e
  else
    echo "== fuzz $t for ${seconds}s"
    set +e
    nice -n 19 "$bin" "${common[@]}" -max_total_time="$seconds" "${dirs[@]}" >"$log" 2>&1
    status=$?
    set -e
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  units=$(find "$corpus" -type f | wc -l)
  line=$(printf '%-12s %-6s %10s executions %7s exec/s  corpus %5s  %s' "$t" "$mode" "${runs:-?}" "${rate:-?}" \
    "$units" "$([ "$status" -eq 0 ] && echo ok || echo FAILED)")
  summary+="$line"$'\n'
  if [ "$status" -ne 0 ]; then
    failed+=("$t")
    grep -E "ERROR|runtime error|fuzz check failed|Test unit written" "$log" | head -5 >&2 || true
    echo "   full log: $log" >&2
  fi
done

echo
printf '%s' "$summary"
{ date -u '+%Y-%m-%d %H:%M:%S UTC'; printf '%s' "$summary"; } >>"$build/fuzz-stats.txt"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failing targets: ${failed[*]}" >&2
  exit 1
fi
