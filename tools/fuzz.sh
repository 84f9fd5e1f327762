#!/usr/bin/env bash
# A fuzzing campaign: every libFuzzer target at once (or those --only names), each for MINUTES
# minutes (default 10), under AddressSanitizer and UndefinedBehaviorSanitizer at the lowest
# priority. Each starts from its seeds in fuzz/corpus/<target>/; inputs that reach new code are
# merged back into those folders afterwards. Prints each target's executions (and per second),
# coverage and the inputs that failed; a crash, hang or out-of-memory input is kept in
# build/fuzz-campaign/<target>/crashes/ and makes the exit status 1 (the slowest input is kept
# there too, as slow-unit-*). --workers N runs N processes for each target on one shared corpus
# (libFuzzer's fork mode), for machines with more cores than targets; the executions are those
# of all its processes. --runs N stops a target once it has run N inputs, freeing its cores for
# the others.
# Usage: tools/fuzz.sh [MINUTES] [--workers N] [--runs N] [--only NAME[,NAME...]]
set -euo pipefail
usage() { echo "usage: tools/fuzz.sh [MINUTES] [--workers N] [--runs N] [--only NAME[,NAME...]]" >&2; exit 2; }
minutes=10 workers=1 limit=0 only=""
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help)
      echo "usage: tools/fuzz.sh [MINUTES] [--workers N] [--runs N] [--only NAME[,NAME...]]"
      echo "  every fuzz target in parallel (or the NAMEs, e.g. pal,water), MINUTES each (default 10),"
      echo "  --workers: processes per target (default 1); --runs: stop a target after N inputs"
      exit 0 ;;
    --workers) [ $# -ge 2 ] || usage; workers=$2; shift 2 ;;
    --runs) [ $# -ge 2 ] || usage; limit=$2; shift 2 ;;
    --only) [ $# -ge 2 ] || usage; only=$2; shift 2 ;;
    -*) usage ;;
    *) minutes=$1; shift ;;
  esac
done
case $minutes in ''|*[!0-9]*|0) usage ;; esac
case $workers in ''|*[!0-9]*|0) usage ;; esac
case $limit in ''|*[!0-9]*) usage ;; esac

source "$(dirname "$0")/setup.sh"
fp_need_packages "${FP_BASE_PACKAGES[@]}" clang libclang-rt-14-dev
cd "$FP_ROOT"
B=build
fz="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all"
echo "== building the fuzz targets"
fp_build $B/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$fz" -DCMAKE_C_FLAGS="$fz" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DFP_BUILD_FUZZ=ON -DFP_BUILD_TESTS=OFF -DFP_BUILD_BENCH=OFF -DFP_BUILD_TOOLS=OFF >/dev/null

out=$B/fuzz-campaign
exes=()
for exe in $B/fuzz/fuzz/fuzz_*; do
  target=$(basename "$exe")
  target=${target#fuzz_}
  if [ -n "$only" ] && [[ ",$only," != *",$target,"* ]]; then continue; fi
  exes+=("$exe")
done
[ ${#exes[@]} -gt 0 ] || { echo "tools/fuzz.sh: no fuzz target is named $only" >&2; exit 2; }
extra=()
[ "$workers" -gt 1 ] && extra=(-fork="$workers")
[ "$limit" -gt 0 ] && extra+=(-runs="$limit")
echo "== fuzzing ${#exes[@]} target(s) for $minutes min, $workers process(es) each"
pids=() names=()
for exe in "${exes[@]}"; do
  target=$(basename "$exe")
  target=${target#fuzz_}
  rm -rf "${out:?}/$target"
  mkdir -p "$out/$target/corpus" "$out/$target/crashes" "fuzz/corpus/$target"
  cp -r "fuzz/corpus/$target/." "$out/$target/corpus/"
  # At the lowest priority on a busy machine an input can wait many seconds for a core: inputs
  # that took 19 ms alone were reported as hangs at 10 s.
  (cd "$out/$target" && exec nice -n 19 "$FP_ROOT/$exe" -max_total_time=$((minutes * 60)) -rss_limit_mb=2048 \
     -timeout=120 -print_final_stats=1 "${extra[@]}" -artifact_prefix=crashes/ corpus >log 2>&1) &
  pids+=($!) names+=("$target")
done

failed=0
for i in "${!pids[@]}"; do
  target=${names[$i]}
  dir=$out/$target
  status=ok
  wait "${pids[$i]}" || status=FAILED
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$dir/log" | grep -Eo '[0-9]+$' || true)
  rate=$(grep -Eo 'stat::average_exec_per_sec: *[0-9]+' "$dir/log" | grep -Eo '[0-9]+$' || true)
  if [ -z "$runs" ]; then
    # Fork mode prints no final statistics: its last status line counts every process's runs.
    runs=$(grep -Eo '^#[0-9]+: cov:' "$dir/log" | tail -1 | grep -Eo '[0-9]+' || echo "?")
    secs=$(grep -Eo ' time: [0-9]+s' "$dir/log" | tail -1 | grep -Eo '[0-9]+' || echo 0)
    rate="?"
    [ "$runs" != "?" ] && [ "$secs" -gt 0 ] && rate=$((runs / secs))
  fi
  crashes=$(ls "$dir/crashes" | grep -Evc '^slow-unit-' || true)
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$dir/log" | tail -1 || true)
  before=$(ls "fuzz/corpus/$target" | wc -l)
  if [ $status = ok ]; then
    nice -n 19 "$exe" -merge=1 "fuzz/corpus/$target" "$dir/corpus" >"$dir/merge.log" 2>&1 || status="merge FAILED"
  fi
  after=$(ls "fuzz/corpus/$target" | wc -l)
  echo "fuzz_$target: $status, $runs executions ($rate/s), $cov, $crashes failing inputs, seeds $before -> $after"
  if [ "$status" != ok ]; then
    failed=1
    ls "$dir/crashes"
    tail -30 "$dir/log"
  fi
done
exit $failed
