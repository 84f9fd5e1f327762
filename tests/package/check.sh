#!/usr/bin/env bash
# Checks the packages cpack made in a build folder: the .deb holds the install tree under /usr
# with versioned, stripped libraries and no path of the build machine, lintian finds no error in
# it, and the .tar.gz holds the same files.
# usage: tests/package/check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
major=${version%%.*}
deb=$(ls "$build"/fluxpaint-stagewire_"$version"_*.deb)
tgz=$(ls "$build"/fluxpaint-stagewire-"$version"-*.tar.gz)
work=$(mktemp -d /tmp/fp-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "package: $*"; status=1; }

dpkg-deb -x "$deb" "$work/deb"
files=$(cd "$work/deb" && find . -type f -o -type l | sed 's|^\./||' | sort)

# What a user of the package reaches for first.
for f in usr/bin/fluxpaint usr/bin/stagewire \
         usr/include/fluxpaint/animated_texture.h usr/include/fluxpaint/version.h \
         usr/include/stagewire/dlr_plugin.h usr/include/stagewire/version.h usr/include/platform/engine.h \
         usr/lib/pkgconfig/fluxpaint.pc usr/lib/pkgconfig/stagewire.pc \
         usr/lib/cmake/Fluxpaint/FluxpaintConfig.cmake usr/lib/cmake/Fluxpaint/FluxpaintConfigVersion.cmake \
         usr/lib/cmake/Stagewire/StagewireConfig.cmake usr/lib/cmake/Stagewire/StagewirePlugin.cmake \
         usr/lib/cmake/Stagewire/dlr_plugin.def usr/lib/cmake/Platform/PlatformTargets.cmake \
         usr/lib/fluxpaint-stagewire/plugins/Say.DLR \
         usr/share/fluxpaint-stagewire/examples/textures/water_pebbles.txt \
         usr/share/fluxpaint-stagewire/examples/textures/pebbles.PCX \
         usr/share/fluxpaint-stagewire/examples/scenes/harbour.txt \
         usr/share/fluxpaint-stagewire/examples/scenes/harbour.scn \
         usr/share/fluxpaint-stagewire/examples/plugins/template.cpp \
         usr/share/fluxpaint-stagewire/examples/plugins/CMakeLists.txt \
         usr/share/doc/fluxpaint-stagewire/README.md usr/share/doc/fluxpaint-stagewire/LICENSE \
         usr/share/doc/fluxpaint-stagewire/CHANGELOG.md usr/share/doc/fluxpaint-stagewire/copyright \
         usr/share/doc/fluxpaint-stagewire/changelog.gz usr/share/doc/fluxpaint-stagewire/docs/plugins.md; do
  grep -qx "$f" <<<"$files" || fail "$deb has no $f"
done
grep -v '^usr/' <<<"$files" && fail "$deb has files outside /usr"

# Each library: the real file carries the full version, the SONAME the ABI number, and the
# development link points at it.
for lib in fluxpaint stagewire 3VAD DuviRO RivuVO; do
  real=$work/deb/usr/lib/lib$lib.so.$version
  [ -f "$real" ] || { fail "no lib$lib.so.$version"; continue; }
  soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.$major" ] || fail "lib$lib.so.$version has SONAME '$soname', not lib$lib.so.$major"
  [ "$(readlink "$work/deb/usr/lib/lib$lib.so.$major")" = "lib$lib.so.$version" ] || fail "lib$lib.so.$major does not point at lib$lib.so.$version"
  [ "$(readlink "$work/deb/usr/lib/lib$lib.so")" = "lib$lib.so.$major" ] || fail "lib$lib.so does not point at lib$lib.so.$major"
done
grep -q "#define FLUXPAINT_VERSION_STRING \"$version\"" "$work/deb/usr/include/fluxpaint/version.h" ||
  fail "fluxpaint/version.h does not give $version"

# Stripped programs and libraries, and nothing that names the folders it was built in.
while IFS= read -r f; do
  p=$work/deb/$f
  [ -L "$p" ] && continue
  if [ "$(head -c 4 "$p" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    readelf -S --wide "$p" | grep -q '\.symtab' && fail "$f is not stripped"
  elif grep -qF -e "$root" -e "$build" "$p"; then
    fail "$f names the build machine's folders"
  fi
done <<<"$files"

# lintian as Debian maintainers run it: warnings are reported, errors fail.
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
if grep -q '^E:' <<<"$lintian_out"; then
  fail "lintian reports errors"; grep '^E:' <<<"$lintian_out"
fi
echo "package: lintian: $(grep -c '^W:' <<<"$lintian_out" || true) warnings, no error"

# The archive is the same install tree, rooted in one folder.
tar_files=$(tar tzf "$tgz" | grep -v '/$' | sed 's|^[^/]*/||' | sort)
[ "$tar_files" = "$(sed 's|^usr/||' <<<"$files")" ] || {
  fail "$(basename "$tgz") holds other files than the .deb"
  diff <(sed 's|^usr/||' <<<"$files") <(printf '%s\n' "$tar_files") | head -20 || true
}

[ $status = 0 ] && echo "package: $(basename "$deb") and $(basename "$tgz"): $(wc -l <<<"$files") files as expected"
exit $status
