#!/usr/bin/env bash
# The main job on the bundled examples: builds the libraries and tools, then loads every bundled
# texture description as a host would and renders it into OUTPUT-FOLDER: NAME.webp (an animated
# preview a web browser plays) and NAME.png (its last frame); then loads the example scenes with
# the example plug-ins and runs their scripts for a few engine frames, keeping what each printed
# in OUTPUT-FOLDER. Ends with a summary of every file written and every scene run.
# Usage: tools/demo.sh [OUTPUT-FOLDER]   (default: out/)
set -euo pipefail
source "$(dirname "$0")/setup.sh"
fp_need_packages "${FP_BASE_PACKAGES[@]}"
cd "$FP_ROOT"
out=${1:-out}
mkdir -p "$out"
out=$(cd "$out" && pwd)
frames=120

# The build speaks only when it fails. It has a folder of its own, so that a hand build in
# build/release gets only the options it is given.
echo "building the libraries and tools in build/demo ..."
mkdir -p build
if ! fp_build build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/demo.log 2>&1; then
  cat build/demo.log
  echo "demo: the build failed (log: build/demo.log)"
  exit 1
fi
tool=$FP_ROOT/build/demo/tools/fluxpaint/fluxpaint
sw=$FP_ROOT/build/demo/tools/stagewire/stagewire

# One summary line for a written file: its name, what it holds, its size.
summary=()
note_file() {
  summary+=("$(printf '  %-28s %-26s %7s' "$(basename "$1")" "$2" "$(numfmt --to=iec --suffix=B "$(stat -c %s "$1")")")")
}

echo
echo "== textures: $frames frames of each bundled description into $out"
for d in examples/textures/*.txt; do
  [ "$(basename "$d")" = CMakeLists.txt ] && continue
  name=$(basename "$d" .txt)
  info=$("$tool" info "$d")
  echo "  ${info#examples/textures/}"
  if [[ $info == *": SKY, "* ]]; then
    summary+=("  $(printf '%-28s' "$name.txt") no preview: the library has no effect for SKY, so no frames")
    continue
  fi
  "$tool" render "$d" --frames $frames -o "$out/$name.webp" --still "$out/$name.png" >/dev/null
  size=$(sed -E 's/.*, ([0-9]+x[0-9]+),.*/\1/' <<<"$info")
  note_file "$out/$name.webp" "$frames frames of $size"
  note_file "$out/$name.png" "frame $frames of $size"
done

echo
echo "== scenes: the example scenes with the example plug-ins"
scenes=build/demo/examples/scenes plugins=build/demo/examples/plugins
results=()
run_scene() {
  local label=$1 log=$2 status=0
  shift 2
  "$@" >"$log" 2>&1 || status=$?
  if [ $status = 0 ]; then
    echo "  $label: ok"
    results+=("  $(printf '%-28s' "$label") ok, $(wc -l <"$log") lines in $(basename "$log")")
  else
    echo "  $label: FAILED (status $status):"
    sed 's/^/    /' "$log"
    results+=("  $(printf '%-28s' "$label") FAILED with status $status, see $log")
  fi
  return $status
}
failed=0
run_scene "harbour.scn, 6 frames" "$out/harbour.run.txt" \
  "$sw" run "$scenes/harbour.scn" --plugins "$plugins" --frames 6 || failed=1
run_scene "hall.scn, shown" "$out/hall.show.txt" \
  "$sw" show "$scenes/hall.scn" --plugins "$plugins" || failed=1

echo
echo "== summary: written into $out"
printf '%s\n' "${summary[@]}"
echo "scenes run (what each printed is kept beside the previews):"
printf '%s\n' "${results[@]}"
exit $failed
