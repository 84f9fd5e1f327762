#!/usr/bin/env bash
# Builds the fluxpaint tool and the studio page (the WebAssembly build), then serves FOLDER with
# `fluxpaint studio`: open the address it prints in a web browser; Ctrl-C stops it.
# Usage: tools/studio.sh [FOLDER]   (default: examples/textures)
set -euo pipefail
source "$(dirname "$0")/setup.sh"
fp_need_packages "${FP_BASE_PACKAGES[@]}" "${FP_WEB_PACKAGES[@]}"
folder=$(cd "${1:-$FP_ROOT/examples/textures}" && pwd)
cd "$FP_ROOT"
# Its own build folders, apart from a user's build/release and build/wasm.
fp_build build/studio-run/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fp_build_web build/studio-run/wasm >/dev/null
exec build/studio-run/release/tools/fluxpaint/fluxpaint studio "$folder" --page build/studio-run/wasm/studio
