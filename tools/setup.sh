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
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

FP_BASE_PACKAGES=(cmake ninja-build g++ libgtest-dev libgmock-dev googletest libbenchmark-dev
                  libpng-dev zlib1g-dev libwebp-dev)
# The stagewire tool's argument parser (header-only, also used by the Windows build) and the
# interpreter of the tool's tests.
FP_BASE_PACKAGES+=(libcli11-dev python3)

# fp_build DIR [cmake options...]: configure (once) and build.
fp_build() {
  local dir=$1; shift
  cmake -S "$FP_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
}

FP_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
