#!/usr/bin/env bash
# The main job on the bundled examples: builds the libraries and tools, then shows every bundled
# texture description. Usage: tools/demo.sh [OUTPUT-FOLDER]   (default: out/)
set -euo pipefail
source "$(dirname "$0")/setup.sh"
fp_need_packages "${FP_BASE_PACKAGES[@]}"
cd "$FP_ROOT"
out=${1:-out}
mkdir -p "$out"
fp_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
tool=build/release/tools/fluxpaint/fluxpaint
for d in examples/textures/*.txt; do
  "$tool" info "$d"
done
