#!/usr/bin/env bash
# Builds and tests everything: a normal build, an AddressSanitizer + UndefinedBehaviorSanitizer
# build, a 32-bit build (where the plug-in record layouts bind), the installed tree used from
# outside, a Release build with g++ and its .deb and .tar.gz, the WebAssembly build with the
# studio page in headless Chromium, and a short run of every fuzz target.
# Usage: tools/test.sh   (FUZZ_SECONDS=N to fuzz longer or 0 to skip)
# Prints one line per stage; everything the builds and tests print goes to build/test/test.log,
# and a failure shows the end of it. Its builds live in build/test/, apart from a user's own.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
fp_need_packages "${FP_BASE_PACKAGES[@]}" clang libclang-rt-14-dev g++-multilib
fp_need_packages pkg-config dpkg-dev lintian help2man
cd "$FP_ROOT"
# The project's own builds treat every warning as an error; a user's build does not.
FP_BUILD_OPTIONS=(-DFP_WARNINGS_AS_ERRORS=ON)
B=build/test
jobs=$(nproc)

mkdir -p $B
log=$B/test.log
: >"$log"
echo "tools/test.sh: one line per stage; everything the stages print is in $log"
exec 3>&1 >>"$log" 2>&1
current=""
started=$SECONDS
# stage NAME: ends the stage before with its time and starts the next, on one line each.
stage() {
  [ -z "$current" ] || printf 'ok (%ds)\n' $((SECONDS - started)) >&3
  current=$1 started=$SECONDS
  printf '%s ... ' "$current" >&3
  echo "== $current"
}
# On a failure: the failing stage, the lines of the log that name failures, and its last lines.
finish() {
  local status=$?
  [ $status = 0 ] && return
  printf 'FAILED (status %d; the whole log is %s)\n' $status "$log" >&3
  grep -E 'FAILED|Failed|failed|error:|Error [0-9]' "$log" | tail -20 | sed 's/^/  | /' >&3 || true
  echo "  the log ends:" >&3
  tail -25 "$log" | sed 's/^/  | /' >&3
}
trap finish EXIT

# npm brings the scene studio's three.js into the normal build (Debian's nodejs comes without it).
fp_need_npm
stage "normal build"
fp_build $B/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir $B/release --output-on-failure -j "$jobs"

stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
fp_build $B/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$san" -DCMAKE_C_FLAGS="$san" \
  -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" -DCMAKE_MODULE_LINKER_FLAGS="$san" \
  -DFP_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir $B/asan --output-on-failure -j "$jobs"

stage "32-bit build"
m32="-m32 -msse2 -mfpmath=sse"
fp_build $B/m32 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$m32" -DCMAKE_C_FLAGS="$m32" \
  -DCMAKE_EXE_LINKER_FLAGS=-m32 -DCMAKE_SHARED_LINKER_FLAGS=-m32 -DCMAKE_MODULE_LINKER_FLAGS=-m32 \
  -DFP_GTEST_FROM_SOURCE=ON -DFP_BUILD_BENCH=OFF -DFP_BUILD_TOOLS=OFF
ctest --test-dir $B/m32 --output-on-failure -j "$jobs"

if [ -x tests/consumer/run.sh ]; then
  stage "installed packages used from outside the build"
  tests/consumer/run.sh $B/release $B/consumer
fi

# The WebAssembly build comes first: its studio page is installed and packaged with the tool.
stage "WebAssembly build"
fp_need_packages "${FP_WEB_PACKAGES[@]}" chromium
fp_build_web $B/wasm

stage "Release build with g++, and the packages made from it"
fp_build $B/package -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DFP_BUILD_BENCH=OFF -DFP_STUDIO_PAGE="$FP_ROOT/$B/wasm/studio"
ctest --test-dir $B/package --output-on-failure -j "$jobs"
rm -f $B/package/fluxpaint-stagewire[-_]*
(cd $B/package && cpack >/dev/null)
tests/package/check.sh $B/package

stage "WebAssembly tests, and the studio in headless Chromium"
ctest --test-dir $B/wasm --output-on-failure -j "$jobs"
node tools/studio/check_studio.mjs --tool $B/release/tools/fluxpaint/fluxpaint --page $B/wasm/studio \
  --examples examples/textures --out $B/studio
stage "the scene studio in headless Chromium"
node tools/studio/check_scene_studio.mjs --tool $B/release/tools/stagewire/stagewire \
  --scenes $B/release/examples/scenes --plugins $B/release/examples/plugins \
  --nudge $B/release/tools/stagewire/nudge1/Nudge.DLR $B/release/tools/stagewire/nudge2/Nudge.DLR --out $B/scene-studio

seconds=${FUZZ_SECONDS:-20}
if [ "$seconds" != 0 ] && ls fuzz/*.cpp >/dev/null 2>&1; then
  stage "fuzzing each target for ${seconds}s"
  fz="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all"
  fp_build $B/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$fz" -DCMAKE_C_FLAGS="$fz" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DFP_BUILD_FUZZ=ON -DFP_BUILD_TESTS=OFF -DFP_BUILD_BENCH=OFF -DFP_BUILD_TOOLS=OFF
  pids=() names=()
  for exe in $B/fuzz/fuzz/fuzz_*; do
    name=$(basename "$exe")
    corpus=$B/fuzz/corpus/$name
    mkdir -p "$corpus"
    seeds=fuzz/corpus/${name#fuzz_}
    [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
    (cd $B/fuzz && "$OLDPWD/$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
       "$OLDPWD/$corpus" >"$OLDPWD/$B/fuzz/$name.log" 2>&1) &
    pids+=($!) names+=("$name")
  done
  failed=0
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      echo "${names[$i]}: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' $B/fuzz/${names[$i]}.log | head -1)"
    else
      echo "${names[$i]}: FAILED, see $B/fuzz/${names[$i]}.log"; tail -30 $B/fuzz/${names[$i]}.log; failed=1
    fi
  done
  [ $failed = 0 ]
fi
printf 'ok (%ds)\n' $((SECONDS - started)) >&3
echo "all tests passed" >&3
