#!/usr/bin/env bash
# Installs a build into a prefix, then builds a small host and a plug-in outside the project from
# the installed headers and CMake packages alone, and runs the host on that plug-in.
# usage: tests/consumer/run.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$here/project" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" >/dev/null

# The host loads every *.DLR of its current directory.
mkdir -p "$work/run"
cp "$work/build/Hello.DLR" "$work/run/"
actual=$(cd "$work/run" && "$work/build/host")
expected="LoadDLRs: 0
Hello: 2 functions
  Greet(Who:22)
  Count(From:2, Step:2)
Greet: consumer, entry point called 2 times"
if [ "$actual" != "$expected" ]; then
  echo "consumer: host output differs"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  exit 1
fi
echo "consumer: host built from the installed packages loaded a plug-in built from the installed header"
