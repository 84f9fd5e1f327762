#!/usr/bin/env bash
# Builds the libraries, the stand-ins, the plug-ins (*.DLR) and the test suites as 32-bit Windows
# programs with mingw-w64, and runs the suites under Wine in a fresh Wine prefix.
# Usage: tools/test-windows.sh
set -euo pipefail
source "$(dirname "$0")/setup.sh"
# wine32 is an i386 package: dpkg must know the architecture before apt can find it.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "adding the i386 architecture"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo dpkg --add-architecture i386
fi
fp_need_packages cmake ninja-build googletest binutils g++-mingw-w64-i686 wine wine32 libcli11-dev python3
cd "$FP_ROOT"
B=build/test/windows
FP_BUILD_OPTIONS=(-DFP_WARNINGS_AS_ERRORS=ON)

# A prefix of this run's own, removed at the end, so that runs share no Wine state. Mono and
# Gecko are not wanted (their install prompts would stall a headless run).
wine_root=$(mktemp -d /tmp/fp-wine.XXXXXX)
export WINEPREFIX=$wine_root/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
finish() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$wine_root"
}
trap finish EXIT

echo "== preparing a fresh Wine prefix"
# One server for the whole run instead of one per test program.
mkdir -p "$WINEPREFIX"
wineserver -p
wine wineboot --init >/dev/null 2>&1

status=0
echo "== cross build for 32-bit Windows"
fp_build $B -DCMAKE_TOOLCHAIN_FILE="$FP_ROOT/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFP_GTEST_FROM_SOURCE=ON -DFP_BUILD_TOOLS=OFF -DFP_BUILD_BENCH=OFF -DFP_BUILD_FUZZ=OFF || status=1

if [ $status = 0 ]; then
  echo "== test suites under Wine"
  ctest --test-dir $B --output-on-failure -j "$(nproc)" || status=1
fi

# tests/consumer/'s host and plug-in, built for Windows from the installed packages alone, with the
# installed example plug-ins: the host must load them with LoadDLRs and print exactly what
# tests/consumer/expected.txt gives, as on Linux.
consumer_check() {
  local work=$FP_ROOT/$B/consumer
  rm -rf "$work"
  mkdir -p "$work/run"
  cmake --install $B --prefix "$work/prefix" >/dev/null || return 1
  # CMAKE_STAGING_PREFIX is searched as it stands, where the toolchain re-roots other prefixes.
  local project
  for project in tests/windows/consumer:build "$work/prefix/share/fluxpaint-stagewire/examples/plugins:plugins"; do
    cmake -S "${project%:*}" -B "$work/${project##*:}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$FP_ROOT/cmake/mingw-i686.cmake" -DCMAKE_STAGING_PREFIX="$work/prefix" >/dev/null &&
      cmake --build "$work/${project##*:}" >/dev/null || return 1
  done
  local bin=$work/build/consumer
  cp "$work"/prefix/bin/*.dll "$bin/" && cp "$bin/Hello.DLR" "$work/plugins/Template.DLR" "$work/run/" || return 1
  local actual expected version
  version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  expected=$(sed "s/@VERSION@/$version/g" tests/consumer/expected.txt)
  actual=$(cd "$work/run" && wine "$bin/host.exe" | tr -d '\r')
  if [ -z "$expected" ] || [ "$actual" != "$expected" ]; then
    echo "consumer: the Windows host's output differs from tests/consumer/expected.txt"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
    return 1
  fi
  echo "consumer: Hello.DLR and Template.DLR, built with stagewire_add_plugin, found and loaded by LoadDLRs"
}
if [ $status = 0 ] && [ -d tests/consumer/project ]; then
  echo "== host and plug-in built from the installed packages, under Wine"
  consumer_check || status=1
fi

# The .zip of the install tree: the DLLs under their Windows names beside the programs, the SDK.
package_check() {
  rm -f $B/fluxpaint-stagewire-*.zip
  (cd $B && cpack -G ZIP >/dev/null) || return 1
  local zip files f
  zip=$(ls $B/fluxpaint-stagewire-*-win32.zip) || return 1
  files=$(cmake -E tar tf "$zip" | sed 's|^[^/]*/||')
  for f in bin/fluxpaint.dll bin/stagewire.dll bin/3VAD.dll bin/DuviRO.dll bin/RivuVO.dll \
           lib/fluxpaint.dll.a lib/stagewire.dll.a lib/cmake/Stagewire/StagewirePlugin.cmake \
           lib/cmake/Stagewire/dlr_plugin.def lib/fluxpaint-stagewire/plugins/Say.DLR \
           include/stagewire/version.h share/doc/fluxpaint-stagewire/LICENSE; do
    grep -qx "$f" <<<"$files" || { echo "package: $(basename "$zip") has no $f"; return 1; }
  done
  echo "package: $(basename "$zip"): $(wc -l <<<"$files") entries"
}
if [ $status = 0 ]; then
  echo "== the .zip package"
  package_check || status=1
fi

if [ $status = 0 ]; then
  echo "== Windows tests passed (mingw-w64 i686 under $(wine --version))"
else
  echo "== Windows tests FAILED"
fi
exit $status
