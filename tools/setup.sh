#!/usr/bin/env bash
# Installs what the build needs on Debian 12 when it is missing. Sourced by demo.sh and test.sh.
fp_need_packages() {
  local missing=()
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # Another apt run may hold the package lock: wait for it instead of failing. apt-get update's
  # lock on the package lists is not covered by the timeout, so update is tried again a few times.
  local wait=(-o DPkg::Lock::Timeout=600) try
  for try in 1 2 3 4 5; do
    $sudo apt-get "${wait[@]}" update -qq && break
    [ "$try" = 5 ] && return 1
    echo "apt-get update failed; trying again in 20 s"
    sleep 20
  done
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" install -y -qq "${missing[@]}" >/dev/null
}

FP_BASE_PACKAGES=(cmake ninja-build g++ libgtest-dev libgmock-dev googletest libbenchmark-dev
                  libpng-dev zlib1g-dev libwebp-dev libcli11-dev python3)
# The studio: the WebAssembly build and its check in a browser (its server is the project's own).
FP_WEB_PACKAGES=(emscripten nodejs node-acorn)

# fp_build_web DIR: configures (once) and builds the WebAssembly build with Debian's emscripten,
# which uses the prebuilt library cache its package ships. Its JavaScript optimiser loads Debian's
# acorn module, which a node from elsewhere finds only through NODE_PATH.
fp_build_web() {
  local dir=$1 files acorn
  files=$(dpkg -L node-acorn)
  acorn=$(grep -m1 '/acorn/package.json$' <<<"$files")
  export NODE_PATH="$(dirname "$(dirname "$acorn")")${NODE_PATH:+:$NODE_PATH}"
  emcmake cmake -S "$FP_ROOT" -B "$dir" -G Ninja "${FP_BUILD_OPTIONS[@]}" >/dev/null
  cmake --build "$dir"
}

# fp_build DIR [cmake options...]: configure (once) and build, with FP_BUILD_OPTIONS (an array a
# script may set, e.g. to turn warnings into errors) before the options given.
FP_BUILD_OPTIONS=()
fp_build() {
  local dir=$1; shift
  cmake -S "$FP_ROOT" -B "$dir" -G Ninja "${FP_BUILD_OPTIONS[@]}" "$@" >/dev/null
  cmake --build "$dir"
}

FP_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
