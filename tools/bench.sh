#!/usr/bin/env bash
# Builds the benchmarks in Release, 64-bit and 32-bit (-m32 -msse2 -mfpmath=sse), runs bench_table
# from the two builds in turn and prints one table: each case, its time, its floor, the ratio and
# the path chosen at run time, then the 32-bit build's time and ratio and its time over the
# 64-bit one. Every ratio comes from interleaved rounds inside one process (see bench/rounds.h).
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
def quiet_run(rows):
    # The run whose floor ran fastest. A process that shares its core with other work slows the
    # scalar floor more than the vector kernels (up to 1.7x against 1.25x on the development
    # machine), which no interleaving inside the process cancels; the fastest floor marks the
    # run that had its core to itself.
    return min(rows, key=lambda r: r[1])
def quiet_run_of(cases, name):
    # The palette rows take their run by the lookup floor measured beside them. The bandwidth
    # floor is copies, and in some runs it kept its speed while the lookup floor and the kernels
    # lost a third of theirs, so its fastest run need not be a quiet one.
    lookup = "palette stages reference 256x256 / lookup"
    rows = cases[name]
    if name.startswith("palette ") and len(cases.get(lookup, [])) == len(rows):
        return rows[min(range(len(rows)), key=lambda k: cases[lookup][k][1])]
    return quiet_run(rows)
def us(ns):
    return f"{ns / 1000:.1f}" if ns < 1e6 else f"{ns / 1e6:.1f} ms"
print("| case | time | floor | ratio | path | 32-bit time | 32-bit ratio | 32/64 |")
print("|---|---|---|---|---|---|---|---|")
for name in order:
    a = quiet_run_of(c64, name)
    line = f"| {name} | {us(a[0])} | {us(a[1])} | {a[2]:.2f} | {a[3]} |"
    if name in c32:
        b = quiet_run_of(c32, name)
        fastest = min(r[0] for r in c32[name]) / min(r[0] for r in c64[name])
        line += f" {us(b[0])} | {b[2]:.2f} | {fastest:.2f} |"
    else:
        line += " | | |"
    print(line)
print(f"\nTimes in microseconds unless marked. Each build ran {runs} times, the two in turn; a row shows"
      "\nthe run whose floor ran fastest (for the palette rows, whose lookup floor did), and 32/64 divides the"
      "\nfastest 32-bit time by the fastest 64-bit one.")
PY
