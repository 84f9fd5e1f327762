#!/usr/bin/env bash
# Builds the libraries, the stand-ins, the plug-ins (*.DLR) and the test suites as 32-bit Windows
# programs with mingw-w64, and runs the suites under Wine in a fresh Wine prefix. Builds the
# libraries, stand-ins and plug-ins again in the Microsoft C++ ABI (clang and lld-link), against
# msvcrt.dll and against ucrtbase.dll, checks their export tables against the names the headers
# give, and runs one host source, built for Linux, with mingw-w64 and in the Microsoft ABI with
# each runtime, against each: all must print the same, and the frames must hash as `fluxpaint
# render --hash` gives them.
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
# The Microsoft-ABI build: clang, lld-link, llvm-dlltool and Wine's Microsoft-style C headers. The
# Linux reference build of the tools: libpng and libwebp.
fp_need_packages clang lld llvm libwine-dev g++ libpng-dev zlib1g-dev libwebp-dev
cd "$FP_ROOT"
B=build/test/windows
M=build/test/windows-msvc
U=build/test/windows-msvc-ucrt
L=build/test/windows-linux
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
# consumer_check BUILD TOOLCHAIN
consumer_check() {
  local build=$1 toolchain=$2
  local work=$FP_ROOT/$build/consumer
  rm -rf "$work"
  mkdir -p "$work/run"
  cmake --install $build --prefix "$work/prefix" >/dev/null || return 1
  # CMAKE_STAGING_PREFIX is searched as it stands, where the toolchain re-roots other prefixes.
  local project
  for project in tests/windows/consumer:build "$work/prefix/share/fluxpaint-stagewire/examples/plugins:plugins"; do
    cmake -S "${project%:*}" -B "$work/${project##*:}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$FP_ROOT/cmake/$toolchain" -DCMAKE_STAGING_PREFIX="$work/prefix" >/dev/null &&
      cmake --build "$work/${project##*:}" >/dev/null || return 1
  done
  local bin=$work/build/consumer
  cp "$work"/prefix/bin/*.dll "$bin/" && cp "$bin/Hello.DLR" "$work/plugins/Template.DLR" "$work/run/" || return 1
  local actual expected version
  version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  expected=$(sed "s/@VERSION@/$version/g" tests/consumer/expected.txt)
  actual=$(cd "$work/run" && wine "$bin/host.exe" | tr -d '\r')
  if [ -z "$expected" ] || [ "$actual" != "$expected" ]; then
    echo "consumer ($toolchain): the Windows host's output differs from tests/consumer/expected.txt"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
    return 1
  fi
  echo "consumer ($toolchain): Hello.DLR and Template.DLR, built with stagewire_add_plugin, found and loaded by LoadDLRs"
}
if [ $status = 0 ] && [ -d tests/consumer/project ]; then
  echo "== host and plug-in built from the installed packages, under Wine"
  consumer_check $B mingw-i686.cmake || status=1
fi

# The Microsoft ABI: the names the headers give (committed, regenerated here), the DLLs' export
# tables, and the consumer project built with that toolchain.
if [ $status = 0 ]; then
  echo "== cross build for 32-bit Windows in the Microsoft C++ ABI, against msvcrt.dll and ucrtbase.dll"
  fp_build $M -DCMAKE_TOOLCHAIN_FILE="$FP_ROOT/cmake/clang-msvc-i686.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
  [ $status = 0 ] && { fp_build $U -DCMAKE_TOOLCHAIN_FILE="$FP_ROOT/cmake/clang-msvc-i686.cmake" -DFP_MSVC_CRT=ucrt \
                         -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1; }
fi
if [ $status = 0 ]; then
  echo "== decorated names of the public headers and the DLLs' export tables"
  bash tools/msvc-names.sh --check || status=1
  for build in $M $U; do
    for lib in fluxpaint stagewire; do
      bash tests/check_exports_msvc.sh $build/bin/$lib.dll platform/win32/msabi/exports/$lib.txt \
        platform/win32/msabi/exports/$lib.aliases || status=1
    done
    # What the build's C++ headers supply where the runtime DLL differs (round, strtof, snprintf, ...).
    checked=$(wine $build/bin/msabi_runtime_check.exe | tr -d '\r') || status=1
    echo "$build: $checked"
  done
fi
if [ $status = 0 ] && [ -d tests/consumer/project ]; then
  echo "== host and plug-in built in the Microsoft ABI from the installed packages, under Wine"
  consumer_check $M clang-msvc-i686.cmake || status=1
fi

# tests/windows/host/'s host, built three ways from the installed packages. Its texture lines must
# agree with `fluxpaint render --hash` of the Linux build, its scene walk with `stagewire show
# --json`, and all three builds' whole output with each other.
abi_host_check() {
  local work=$FP_ROOT/build/test/windows-abi-host
  rm -rf "$work"
  mkdir -p "$work"
  local kind build toolchain crt
  for kind in linux mingw msvc ucrt; do
    crt=msvcrt
    case $kind in
      linux) build=$L toolchain= ;;
      mingw) build=$B toolchain=$FP_ROOT/cmake/mingw-i686.cmake ;;
      msvc) build=$M toolchain=$FP_ROOT/cmake/clang-msvc-i686.cmake ;;
      ucrt) build=$U toolchain=$FP_ROOT/cmake/clang-msvc-i686.cmake crt=ucrt ;;
    esac
    cmake --install $build --prefix "$work/$kind/prefix" >/dev/null || return 1
    if [ -n "$toolchain" ]; then
      # The host's streams come from the runtime its DLLs import (FP_MSVC_CRT; mingw-w64: msvcrt.dll).
      cmake -S tests/windows/host -B "$work/$kind/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DFP_MSVC_CRT=$crt -DCMAKE_STAGING_PREFIX="$work/$kind/prefix" >/dev/null || return 1
    else
      cmake -S tests/windows/host -B "$work/$kind/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/$kind/prefix" >/dev/null ||
        return 1
    fi
    cmake --build "$work/$kind/build" >/dev/null || return 1
    # The programs beside their DLLs; the scenes' folder with its files and the plug-ins.
    mkdir -p "$work/$kind/bin" "$work/$kind/scenes"
    cp "$work/$kind/build"/abi_host* "$work/$kind/bin/"
    [ $kind = linux ] || cp "$work/$kind/prefix"/bin/*.dll "$work/$kind/bin/"
    cp $L/examples/scenes/*.scn examples/scenes/*.obj examples/scenes/*.spr examples/scenes/*.act "$work/$kind/scenes/"
    find "$work/$kind/prefix" -path '*/plugins/*.DLR' -exec cp {} "$work/$kind/scenes/" \;
    cp "$work/$kind/build/Mover.DLR" "$work/$kind/scenes/"
  done
  # KIND ARGS...: the host's output, without carriage returns, the folders of paths, or the third
  # exponent digit msvcrt.dll's printf gives (the engine stand-in's log of its calls).
  run_host() {
    local kind=$1; shift
    local exe=$work/$kind/bin/abi_host
    if [ $kind = linux ]; then
      LD_LIBRARY_PATH=$linux_libs "$exe" "$@"
    else
      wine "$exe.exe" "$@"
    fi | tr -d '\r' | sed 's|"[^"]*[\\/]\([^"\\/]*\)"|"\1"|g; s/\([0-9]e[-+]\)0\([0-9][0-9]\)/\1\2/g'
  }
  # The Linux host finds the libraries and the stand-ins, in folders of their own, by the path.
  local linux_libs
  linux_libs=$(find "$work/linux/prefix" -name 'lib*.so*' -printf '%h\n' | sort -u | paste -sd:)
  # The bundled textures as the package installs them, pictures beside the descriptions.
  local textures=$work/linux/prefix/share/fluxpaint-stagewire/examples/textures
  local frames=40 texture format out kind_out count=0
  for texture in "$textures"/*.txt; do
    texture=$(basename "$texture")
    for format in 565 555; do
      out=$(cd "$textures" && run_host linux textures $frames $format "$texture") || { echo "abi host (linux): $texture $format failed"; echo "$out"; return 1; }
      for kind in mingw msvc ucrt; do
        kind_out=$(cd "$textures" && run_host $kind textures $frames $format "$texture") ||
          { echo "abi host ($kind): $texture $format failed"; echo "$kind_out"; return 1; }
        if [ "$kind_out" != "$out" ]; then
          echo "abi host ($kind): $texture $format differs from the Linux build"
          diff <(printf '%s\n' "$out") <(printf '%s\n' "$kind_out") || true
          return 1
        fi
      done
      local want
      want=$(cd "$textures" && "$FP_ROOT/$L/tools/fluxpaint/fluxpaint" render "$texture" --frames $frames --format $format --hash) || return 1
      grep -q " hash $want\$" <<<"$out" || { echo "abi host: $texture $format: not the hash fluxpaint render gives ($want)"; echo "$out"; return 1; }
      count=$((count + 1))
    done
  done
  local scene
  for scene in harbour.scn hall.scn; do
    out=$(cd "$work/linux/scenes" && run_host linux scenes $scene) || { echo "abi host (linux): $scene failed"; echo "$out"; return 1; }
    for kind in mingw msvc ucrt; do
      kind_out=$(cd "$work/$kind/scenes" && run_host $kind scenes $scene) ||
        { echo "abi host ($kind): $scene failed"; echo "$kind_out"; return 1; }
      if [ "$kind_out" != "$out" ]; then
        echo "abi host ($kind): the run of $scene differs from the Linux build"
        diff <(printf '%s\n' "$out") <(printf '%s\n' "$kind_out") || true
        return 1
      fi
    done
    (cd "$work/linux/scenes" && "$FP_ROOT/$L/tools/stagewire/stagewire" show --json "$scene") >"$work/$scene.json" || return 1
    python3 tests/windows/host/compare_walk.py "$work/$scene.json" <(printf '%s\n' "$out") "$scene" || return 1
  done
  echo "abi host: $count texture runs and both scene runs equal on Linux, mingw-w64 and the Microsoft ABI (msvcrt.dll, ucrtbase.dll); frames as fluxpaint render gives them, worlds as stagewire show"
}
if [ $status = 0 ]; then
  echo "== the ABI host on Linux, with mingw-w64 and in the Microsoft ABI with each runtime"
  fp_build $L -DFP_BUILD_TESTS=OFF -DFP_BUILD_BENCH=OFF || status=1
  [ $status = 0 ] && { abi_host_check || status=1; }
fi

# The .zip of the install tree: the DLLs under their Windows names beside the programs, the SDK.
# package_check BUILD SYSTEM-NAME FILE...: the .zip holds each FILE.
package_check() {
  local build=$1 system=$2; shift 2
  rm -f $build/fluxpaint-stagewire-*.zip
  (cd $build && cpack -G ZIP >/dev/null) || return 1
  local zip files f
  zip=$(ls $build/fluxpaint-stagewire-*-$system.zip) || return 1
  files=$(cmake -E tar tf "$zip" | sed 's|^[^/]*/||')
  for f in bin/fluxpaint.dll bin/stagewire.dll bin/3VAD.dll bin/DuviRO.dll bin/RivuVO.dll \
           lib/cmake/Stagewire/StagewirePlugin.cmake lib/fluxpaint-stagewire/plugins/Say.DLR \
           include/stagewire/version.h share/doc/fluxpaint-stagewire/LICENSE "$@"; do
    grep -qx "$f" <<<"$files" || { echo "package: $(basename "$zip") has no $f"; return 1; }
  done
  echo "package: $(basename "$zip"): $(wc -l <<<"$files") entries"
}
if [ $status = 0 ]; then
  echo "== the .zip packages"
  # The Microsoft-ABI DLLs with Microsoft-format import libraries; the mingw-w64 ones with theirs.
  for build in $M:win32 $U:win32-ucrt; do
    package_check ${build%:*} ${build#*:} lib/fluxpaint.lib lib/stagewire.lib lib/fluxpaint-stagewire/3VAD.lib \
      lib/fluxpaint-stagewire/DuviRO.lib lib/fluxpaint-stagewire/RivuVO.lib ||
      status=1
  done
  package_check $B win32-mingw lib/fluxpaint.dll.a lib/stagewire.dll.a lib/cmake/Stagewire/dlr_plugin.def || status=1
fi

if [ $status = 0 ]; then
  echo "== Windows tests passed (mingw-w64 i686 and clang i686-pc-windows-msvc under $(wine --version))"
else
  echo "== Windows tests FAILED"
fi
exit $status
