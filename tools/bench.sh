#!/usr/bin/env bash
# Builds the benchmarks in Release, 64-bit and 32-bit (-m32 -msse2 -mfpmath=sse), checks each floor
# against the simple form of its work (bench_table --self-test), runs bench_table from the two
# builds in turn and prints one table: each case, the floor it is held to, its time, the floor's
# time, the ratio as min / median / max over the runs and the path chosen at run time, then the
# 32-bit build's ratio and its time over the 64-bit one. Every ratio comes from interleaved rounds
# inside one process (see bench/rounds.h and bench/floors.h). Exits 1 when a floor fails its check.
# Usage: tools/bench.sh [RUNS]   (default 5; BENCH_QUICK=1 for a tenth of the rounds)
set -euo pipefail
source "$(dirname "$0")/setup.sh"
fp_need_packages "${FP_BASE_PACKAGES[@]}" g++-multilib python3
cd "$FP_ROOT"
runs=${1:-5}
case $runs in '' | *[!0-9]* | 0) echo "usage: tools/bench.sh [RUNS]" >&2; exit 2 ;; esac
common=(-DCMAKE_BUILD_TYPE=Release -DFP_BUILD_TESTS=OFF -DFP_BUILD_TOOLS=OFF -DFP_WARNINGS_AS_ERRORS=OFF)
m32="-m32 -msse2 -mfpmath=sse"
echo "== Release builds: build/bench64, build/bench32" >&2
fp_build build/bench64 "${common[@]}" >/dev/null
fp_build build/bench32 "${common[@]}" -DCMAKE_CXX_FLAGS="$m32" -DCMAKE_C_FLAGS="$m32" \
  -DCMAKE_EXE_LINKER_FLAGS=-m32 -DCMAKE_SHARED_LINKER_FLAGS=-m32 -DCMAKE_MODULE_LINKER_FLAGS=-m32 >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
quick=()
[ "${BENCH_QUICK:-0}" != 0 ] && quick=(--quick)
echo "== the floors against the simple forms of their work" >&2
status=0
for bits in 64 32; do
  build/bench$bits/bench/bench_table --self-test "${quick[@]}" | sed "s/^/$bits-bit: /" >&2 || status=1
done
for r in $(seq "$runs"); do
  echo "== run $r of $runs" >&2
  build/bench64/bench/bench_table --tsv "${quick[@]}" >"$out/64.$r"
  build/bench32/bench/bench_table --tsv "${quick[@]}" >"$out/32.$r"
done

python3 - "$out" "$runs" <<'PY'
import statistics, sys
folder, runs = sys.argv[1], int(sys.argv[2])
def load(bits):
    cases, order = {}, []
    for r in range(1, runs + 1):
        for line in open(f"{folder}/{bits}.{r}"):
            name, ns, floor, ratio, path = line.rstrip("\n").split("\t")
            if name not in cases:
                order.append(name)
                cases[name] = []
            cases[name].append((float(ns), float(floor), float(ratio), path))
    return cases, order
c64, order = load(64)
c32, _ = load(32)
def spread(values):
    return f"{min(values):.2f} / {statistics.median(values):.2f} / {max(values):.2f}"
def us(ns):
    return f"{ns / 1000:.1f}" if ns < 1e6 else f"{ns / 1e6:.2f} ms"
print("| case | floor | time | floor time | ratio | path | 32-bit ratio | 32/64 time |")
print("|---|---|---|---|---|---|---|---|")
for name in order:
    what, _, floor = name.partition(" / ")
    rows = c64[name]
    line = (f"| {what} | {floor or '-'} | {us(statistics.median(r[0] for r in rows))}"
            f" | {us(statistics.median(r[1] for r in rows))} | {spread([r[2] for r in rows])} | {rows[0][3]} |")
    other = c32.get(name, [])
    if len(other) == len(rows):
        line += f" {spread([r[2] for r in other])} | {spread([b[0] / a[0] for a, b in zip(rows, other)])} |"
    else:
        line += " | |"
    print(line)
print(f"\nEach ratio is min / median / max over {runs} runs of each build, the two builds in turn; within a"
      "\nrun the case and its floor are timed in alternating rounds and the fastest round of each kept."
      "\nTimes (microseconds unless marked) are medians of the runs; 32/64 divides run k's 32-bit time"
      "\nby run k's 64-bit time.")
PY
exit $status
