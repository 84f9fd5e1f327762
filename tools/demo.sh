#!/usr/bin/env bash
# The main job on the bundled examples: builds the libraries and tools, then loads every bundled
# texture description as a host would and renders it into OUTPUT-FOLDER: NAME.webp (an animated
# preview a web browser plays) and NAME.png (its last frame); then loads the example scenes with
# the example plug-ins and runs their scripts for a few engine frames.
# Usage: tools/demo.sh [OUTPUT-FOLDER]   (default: out/)
set -euo pipefail
source "$(dirname "$0")/setup.sh"
fp_need_packages "${FP_BASE_PACKAGES[@]}"
cd "$FP_ROOT"
out=${1:-out}
mkdir -p "$out"
out=$(cd "$out" && pwd)
fp_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
tool=$FP_ROOT/build/release/tools/fluxpaint/fluxpaint
# Picture names inside a description are opened from the current directory.
cd examples/textures
for d in *.txt; do
  [ "$d" = CMakeLists.txt ] && continue
  name=${d%.txt}
  "$tool" info "$d"
  "$tool" render "$d" --frames 120 -o "$out/$name.webp" --still "$out/$name.png"
done
echo "previews in $out"

cd "$FP_ROOT"
sw=build/release/tools/stagewire/stagewire
"$sw" run build/release/examples/scenes/harbour.scn --plugins build/release/examples/plugins --frames 6
"$sw" show build/release/examples/scenes/hall.scn --plugins build/release/examples/plugins
