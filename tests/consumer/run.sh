#!/usr/bin/env bash
# Installs a build into a prefix and uses the installed tree alone, as a project outside this one
# would: builds a small host and a plug-in with the CMake packages (the plug-in with
# stagewire_add_plugin), builds the installed example plug-ins with their installed
# CMakeLists.txt, builds the same host once more with the pkg-config line of docs/building.md, and
# runs both hosts on the plug-ins with no library path set: the run paths the CMake packages and
# that line give must find the libraries and the stand-ins. Then installs the libraries and the
# development files alone, without the stand-ins, and builds both hosts once more as a host on the
# real engine does, linking an engine of its own in the stand-ins' place, and checks that they load
# that engine. All must print expected.txt.
# usage: tests/consumer/run.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
prefix=$work/prefix
fail() { echo "consumer: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
configure() { cmake -S "$1" -B "$2" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release "${@:3}" >/dev/null; }
configure "$here/project" "$work/build" && cmake --build "$work/build" >/dev/null
configure "$prefix/share/fluxpaint-stagewire/examples/plugins" "$work/plugins" && cmake --build "$work/plugins" >/dev/null
for p in Motion Blink Say Template; do
  [ -f "$work/plugins/$p.DLR" ] || fail "the installed examples built no $p.DLR"
done

pc=$(find "$prefix" -name stagewire.pc)
[ -n "$pc" ] && [ -f "$(dirname "$pc")/fluxpaint.pc" ] || fail "no pkg-config files installed"
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
version=$(pkg-config --modversion stagewire)
major=${version%%.*}
[ "$(pkg-config --modversion fluxpaint)" = "$version" ] || fail "the two pkg-config files give different versions"
# shellcheck disable=SC2046  # the flags are words
${CXX:-c++} -std=c++20 -o "$work/host-pc" "$here/project/host.cpp" \
  $(pkg-config --cflags --libs fluxpaint stagewire fluxpaint-stagewire-standins) -Wl,-rpath,"$(pkg-config --variable=libdir stagewire)"

for host in "$work/build/host" "$work/host-pc"; do
  env -u LD_LIBRARY_PATH "$here/check_host.sh" "$host" "$version" "$work/build/Hello.DLR" "$work/plugins/Template.DLR"
done

# A host on the real engine: a prefix with the libraries and the development files alone, without
# the stand-ins, and the engine's libraries in a folder of their own (copies of the stand-ins,
# which behave alike).
libdir=$(pkg-config --variable=libdir stagewire)
standins=$libdir/fluxpaint-stagewire
engine=$work/engine
mkdir -p "$engine"
for l in 3VAD DuviRO RivuVO; do
  cp "$standins/lib$l.so.$version" "$engine/"
  ln -s "lib$l.so.$version" "$engine/lib$l.so.$major"
  ln -s "lib$l.so.$major" "$engine/lib$l.so"
done
prefix=$work/prefix-dev
for component in libfluxpaint libstagewire dev; do
  cmake --install "$build" --prefix "$prefix" --component $component >/dev/null
done
[ -z "$(find "$prefix" -name 'lib3VAD*')" ] || fail "the development files install a stand-in"
# Without the engine's targets the packages say what is missing rather than failing later.
if out=$(configure "$here/project" "$work/build-no-engine" 2>&1); then
  fail "find_package succeeded with neither the stand-ins nor the engine's targets"
fi
grep -q "define them for the engine's libraries" <<<"$out" || fail "find_package without an engine does not say why: $out"
configure "$here/project" "$work/build-engine" -DENGINE_DIR="$engine" && cmake --build "$work/build-engine" >/dev/null
export PKG_CONFIG_PATH=$prefix/${libdir#"$work/prefix/"}/pkgconfig
devlibdir=$(pkg-config --variable=libdir stagewire)
[ "$devlibdir" -ef "$prefix/${libdir#"$work/prefix/"}" ] || fail "pkg-config does not read the development prefix"
# shellcheck disable=SC2046  # the flags are words
${CXX:-c++} -std=c++20 -o "$work/host-engine-pc" "$here/project/host.cpp" $(pkg-config --cflags --libs fluxpaint stagewire) \
  -L"$engine" -Wl,-rpath,"$engine" -l3VAD -lDuviRO -lRivuVO -Wl,-rpath,"$devlibdir"
for host in "$work/build-engine/host" "$work/host-engine-pc"; do
  loaded=$(env -u LD_LIBRARY_PATH ldd "$host")
  for l in 3VAD DuviRO RivuVO; do
    grep -q "lib$l.so.$major => $engine/" <<<"$loaded" || fail "$(basename "$host") does not load lib$l from the host's engine: $(grep "lib$l" <<<"$loaded")"
  done
  grep -q "libstagewire.so.$major => $prefix/" <<<"$loaded" || fail "$(basename "$host") does not load libstagewire from the development prefix"
  env -u LD_LIBRARY_PATH "$here/check_host.sh" "$host" "$version" "$work/build/Hello.DLR" "$work/plugins/Template.DLR"
done
echo "consumer: hosts built from the CMake packages and from pkg-config $version loaded plug-ins built with stagewire_add_plugin, on the stand-ins and, from the development files alone, on an engine of the host's own"
