#!/usr/bin/env bash
# Checks the packages cpack made in a build folder:
# - the .deb set is exactly the five packages, each holding what it should and nothing else: the
#   stand-ins only in their private folder, never under a folder the loader searches;
# - versioned, stripped libraries, run paths relative to the file, no path of the build machine;
# - lintian finds neither an error nor a warning;
# - the .tar.gz holds the same files as the .deb set together;
# - the .deb set extracted into one fresh root that is then moved works from there: each tool runs
#   on the installed examples and gives what the build tree's tool gives, and the studio page is
#   served when the packages hold one.
# usage: tests/package/check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
major=${version%%.*}
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg --print-architecture)
work=$(mktemp -d /tmp/fp-package.XXXXXX)
studio_pid=
cleanup() {
  [ -n "$studio_pid" ] && kill "$studio_pid" 2>/dev/null && wait "$studio_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() { echo "package: $*"; status=1; }

name=fluxpaint-stagewire
lib=usr/lib/$ma
private=$lib/$name
doc() { echo "usr/share/doc/$1/(copyright|changelog\\.gz)"; }

# Each package: the files it may hold (one extended regular expression over paths) and the files
# it must hold.
declare -A allowed required
allowed[libfluxpaint$major]="$lib/libfluxpaint\\.so\\.$major(\\.[0-9]+\\.[0-9]+)?|$(doc libfluxpaint$major)"
required[libfluxpaint$major]="$lib/libfluxpaint.so.$major $lib/libfluxpaint.so.$version usr/share/doc/libfluxpaint$major/copyright"
allowed[libstagewire$major]="$lib/libstagewire\\.so\\.$major(\\.[0-9]+\\.[0-9]+)?|$(doc libstagewire$major)"
required[libstagewire$major]="$lib/libstagewire.so.$major $lib/libstagewire.so.$version usr/share/doc/libstagewire$major/copyright"
allowed[$name-dev]="usr/include/(fluxpaint|stagewire)/[a-z_]+\\.h|usr/include/$name/platform/[a-z_]+\\.h|$lib/lib(fluxpaint|stagewire)\\.so|$lib/cmake/(Fluxpaint|Stagewire)/[A-Za-z_-]+\\.(cmake|def)|$lib/pkgconfig/(fluxpaint|stagewire)\\.pc|$(doc $name-dev)"
required[$name-dev]="usr/include/fluxpaint/animated_texture.h usr/include/fluxpaint/version.h
  usr/include/stagewire/dlr_plugin.h usr/include/stagewire/version.h usr/include/$name/platform/engine.h
  $lib/libfluxpaint.so $lib/libstagewire.so $lib/pkgconfig/fluxpaint.pc $lib/pkgconfig/stagewire.pc
  $lib/cmake/Fluxpaint/FluxpaintConfig.cmake $lib/cmake/Fluxpaint/FluxpaintConfigVersion.cmake
  $lib/cmake/Stagewire/StagewireConfig.cmake $lib/cmake/Stagewire/StagewirePlugin.cmake
  $lib/cmake/Stagewire/dlr_plugin.def"
allowed[$name]="usr/bin/(fluxpaint|stagewire)|usr/share/man/man1/(fluxpaint|stagewire)\\.1\\.gz|usr/share/doc/$name/.+|usr/share/$name/studio/[^/]+"
required[$name]="usr/bin/fluxpaint usr/bin/stagewire usr/share/man/man1/fluxpaint.1.gz usr/share/man/man1/stagewire.1.gz
  usr/share/doc/$name/README.md usr/share/doc/$name/LICENSE usr/share/doc/$name/CHANGELOG.md
  usr/share/doc/$name/copyright usr/share/doc/$name/changelog.gz usr/share/doc/$name/docs/plugins.md"
allowed[$name-examples]="$private/lib(3VAD|DuviRO|RivuVO)\\.so(\\.$major(\\.[0-9]+\\.[0-9]+)?)?|$private/cmake/PlatformTargets[a-z-]*\\.cmake|$private/plugins/[A-Za-z]+\\.DLR|$lib/pkgconfig/$name-standins\\.pc|usr/share/$name/examples/(textures|scenes|plugins)/[^/]+|$(doc $name-examples)"
required[$name-examples]="$private/cmake/PlatformTargets.cmake $private/plugins/Say.DLR $lib/pkgconfig/$name-standins.pc
  usr/share/$name/examples/textures/water_pebbles.txt usr/share/$name/examples/textures/pebbles.PCX
  usr/share/$name/examples/scenes/harbour.txt usr/share/$name/examples/scenes/harbour.scn
  usr/share/$name/examples/plugins/template.cpp usr/share/$name/examples/plugins/CMakeLists.txt"
for s in 3VAD DuviRO RivuVO; do
  required[$name-examples]+=" $private/lib$s.so $private/lib$s.so.$major $private/lib$s.so.$version"
done

# Exactly these packages: a component without a package of its own would show up as one more.
mapfile -t debs < <(cd "$build" && ls -- *_"$version"_"$arch".deb)
[ "$(printf '%s\n' "${debs[@]}" | sed 's/_.*//' | sort)" = "$(printf '%s\n' "${!allowed[@]}" | sort)" ] ||
  fail "the .deb set is $(printf '%s ' "${debs[@]}")instead of one each of ${!allowed[*]}"

all=
for pkg in "${!allowed[@]}"; do
  deb=$build/${pkg}_${version}_$arch.deb
  [ -f "$deb" ] || { fail "no $(basename "$deb")"; continue; }
  [ "$(dpkg-deb -f "$deb" Package)" = "$pkg" ] || fail "$(basename "$deb") is not the package $pkg"
  dpkg-deb -x "$deb" "$work/$pkg"
  files=$(cd "$work/$pkg" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
  strays=$(grep -Evx "${allowed[$pkg]}" <<<"$files" || true)
  [ -z "$strays" ] || fail "$pkg holds what it should not: $(tr '\n' ' ' <<<"$strays")"
  for f in ${required[$pkg]}; do
    grep -qx "$f" <<<"$files" || fail "$pkg has no $f"
  done
  all+=$files$'\n'
done
all=$(sort <<<"$all" | sed '/^$/d')
dups=$(uniq -d <<<"$all")
[ -z "$dups" ] || fail "files in more than one package: $(tr '\n' ' ' <<<"$dups")"

# The tools and the documents depend on the libraries and the stand-ins of the same version; the
# libraries name the stand-ins in no dependency, since a host may bring the real engine instead.
depends=$(dpkg-deb -f "$build/${name}_${version}_$arch.deb" Depends)
for pkg in libfluxpaint$major libstagewire$major $name-examples; do
  grep -q "$pkg (= $version)" <<<"$depends" || fail "$name does not depend on $pkg (= $version)"
done
for pkg in libfluxpaint$major libstagewire$major; do
  dpkg-deb -f "$build/${pkg}_${version}_$arch.deb" Depends | grep -q "$name" && fail "$pkg depends on a package of this project"
  dpkg-deb --ctrl-tarfile "$build/${pkg}_${version}_$arch.deb" | tar -xO ./shlibs |
    grep -qx "${pkg%$major} $major $pkg (>= $version)" || fail "$pkg has no shlibs line for ${pkg%$major}.so.$major"
done

# Each library: the real file carries the full version, the SONAME the ABI number, and the
# development link points at it.
for l in $lib/libfluxpaint $lib/libstagewire $private/lib3VAD $private/libDuviRO $private/libRivuVO; do
  pkg=
  for p in "${!allowed[@]}"; do [ -f "$work/$p/$l.so.$version" ] && pkg=$p; done
  real=$work/$pkg/$l.so.$version
  [ -f "$real" ] || { fail "no $l.so.$version"; continue; }
  base=$(basename "$l")
  soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "$base.so.$major" ] || fail "$base.so.$version has SONAME '$soname', not $base.so.$major"
  [ "$(readlink "$work/$pkg/$l.so.$major")" = "$base.so.$version" ] || fail "$base.so.$major does not point at $base.so.$version"
  dev=$name-examples
  [ "$pkg" = "$name-examples" ] || dev=$name-dev
  [ "$(readlink "$work/$dev/$l.so")" = "$base.so.$major" ] || fail "$base.so does not point at $base.so.$major"
done
grep -q "#define FLUXPAINT_VERSION_STRING \"$version\"" "$work/$name-dev/usr/include/fluxpaint/version.h" ||
  fail "fluxpaint/version.h does not give $version"

# Stripped programs and libraries whose run paths start at their own folder, and nothing that
# names the folders it was built in.
for pkg in "${!allowed[@]}"; do
  while IFS= read -r f; do
    p=$work/$pkg/$f
    [ -L "$p" ] || [ ! -f "$p" ] && continue
    if [ "$(head -c 4 "$p" | od -An -c | tr -d ' ')" = '177ELF' ]; then
      readelf -S --wide "$p" | grep -q '\.symtab' && fail "$f is not stripped"
      runpath=$(readelf -d "$p" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
      tr ':' '\n' <<<"$runpath" | grep -v '^$' | grep -qv '^\$ORIGIN' && fail "$f has the run path $runpath"
      grep -qF "$build" "$p" && fail "$f names the build folder"
    elif grep -qF -e "$root" -e "$build" "$p"; then
      fail "$f names the build machine's folders"
    fi
  done < <(cd "$work/$pkg" && find . -type f | sed 's|^\./||')
done
for l in $lib/libfluxpaint.so.$version $lib/libstagewire.so.$version; do
  readelf -d "$work"/*/"$l" | grep -q 'R\(UN\)\{0,1\}PATH' && fail "$(basename "$l") has a run path: where the engine comes from is the host's choice"
done

# lintian as Debian maintainers run it: no error and no warning.
lintian_out=$(cd "$build" && lintian --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v 'running with root privileges' || true)
if grep -q '^[EW]:' <<<"$lintian_out"; then
  fail "lintian reports errors or warnings"; grep '^[EW]:' <<<"$lintian_out"
fi

# The archive is the same install tree, rooted in one folder.
tgz=$(ls "$build"/$name-"$version"-*.tar.gz)
tar_files=$(tar tzf "$tgz" | grep -v '/$' | sed 's|^[^/]*/||' | sort)
[ "$tar_files" = "$(sed 's|^usr/||' <<<"$all")" ] || {
  fail "$(basename "$tgz") holds other files than the .deb set"
  diff <(sed 's|^usr/||' <<<"$all") <(printf '%s\n' "$tar_files") | head -20 || true
}

# The whole set in one fresh root, moved after extraction: the run paths must hold wherever it lies.
for pkg in "${!allowed[@]}"; do
  dpkg-deb -x "$build/${pkg}_${version}_$arch.deb" "$work/root"
done
mkdir "$work/moved"
mv "$work/root" "$work/moved/elsewhere"
usr=$work/moved/elsewhere/usr
examples=$usr/share/$name/examples
unset LD_LIBRARY_PATH
for tool in fluxpaint stagewire; do
  [ "$("$usr/bin/$tool" --version 2>&1)" = "$tool $version" ] || fail "the moved $tool does not run or give its version"
  # Every library of this project comes from the moved root.
  ldd "$usr/bin/$tool" | grep -E 'lib(fluxpaint|stagewire|3VAD|DuviRO|RivuVO)\.' | grep -v "=> $usr/" &&
    fail "the moved $tool loads libraries of this project from elsewhere"
done
# The same frames as the build tree's tool draws from the source tree's descriptions.
for txt in "$examples"/textures/*.txt; do
  want=$("$build/tools/fluxpaint/fluxpaint" render "$root/examples/textures/$(basename "$txt")" --frames 3 --hash 2>&1) || true
  got=$("$usr/bin/fluxpaint" render "$txt" --frames 3 --hash 2>&1) || true
  [ "$got" = "$want" ] || fail "moved fluxpaint render $(basename "$txt"): '$got', the build tree's tool '$want'"
done
# The installed scenes run their scripts with the installed plug-ins, as the build tree's do.
for scn in "$examples"/scenes/*.scn; do
  n=$(basename "$scn")
  want=$("$build/tools/stagewire/stagewire" run "$build/examples/scenes/$n" --frames 4 \
           --plugins "$build/examples/plugins" 2>&1 | sed -e "s|$build/examples/scenes|SCENES|g" -e "s|$build/examples/plugins|PLUGINS|g") ||
    fail "the build tree's stagewire run $n failed"
  got=$("$usr/bin/stagewire" run "$scn" --frames 4 --plugins "$usr/lib/$ma/$name/plugins" 2>&1 |
          sed -e "s|$examples/scenes|SCENES|g" -e "s|$usr/lib/$ma/$name/plugins|PLUGINS|g") || fail "moved stagewire run $n failed"
  [ "$got" = "$want" ] || {
    fail "moved stagewire run $n differs from the build tree's (< build tree, > moved root)"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | head -10 || true
  }
done
# Every relative link of an installed document, pictures included, leads to an installed file.
while IFS= read -r md; do
  dir=$(dirname "$md")
  while IFS= read -r target; do
    t=${target%%#*}
    [ -z "$t" ] && continue
    [ -e "$dir/$t" ] || fail "${md#"$usr"/} links to $t, which is not installed"
  done < <(grep -o '](\([^)]*\))' "$md" | sed 's/^](\(.*\))$/\1/' | grep -v '^[a-z]*:' || true)
done < <(find "$usr/share/doc/$name" -name '*.md')

page=$usr/share/$name/studio
if [ -f "$page/index.html" ]; then
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$usr/bin/fluxpaint" studio "$examples/textures" --port "$port" >"$work/studio.log" 2>&1 &
  studio_pid=$!
  if python3 - "$port" "$page/index.html" <<'EOF'
import sys, time, urllib.request
port, page = sys.argv[1], open(sys.argv[2], 'rb').read()
for _ in range(100):
    try:
        body = urllib.request.urlopen(f'http://127.0.0.1:{port}/', timeout=2).read()
        sys.exit(0 if body == page else 1)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
EOF
  then
    echo "package: the moved fluxpaint studio serves the installed page"
  else
    fail "the moved fluxpaint studio does not serve the installed page"; cat "$work/studio.log"
  fi
else
  echo "package: the packages hold no studio page (a build without emscripten): serving it is not checked"
fi

[ $status = 0 ] && echo "package: ${#debs[@]} .debs and $(basename "$tgz"): $(wc -l <<<"$all") files where they belong; lintian clean; the moved root runs both tools"
exit $status
