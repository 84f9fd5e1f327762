#!/usr/bin/env bash
# Runs a consumer host in a fresh folder holding the given plug-ins (the host loads every *.DLR of
# its current directory) and compares what it prints with expected.txt for the given version.
# usage: check_host.sh HOST VERSION PLUGIN...
set -euo pipefail
host=$1 version=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
run=$(mktemp -d /tmp/fp-consumer.XXXXXX)
trap 'rm -rf "$run"' EXIT
cp "$@" "$run/"
expected=$(sed "s/@VERSION@/$version/g" "$here/expected.txt")
actual=$(cd "$run" && "$host")
if [ "$actual" != "$expected" ]; then
  echo "consumer: $host: output differs from expected.txt (< expected, > printed)"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  exit 1
fi
echo "consumer: $(basename "$host") loaded $(printf '%s ' "${@##*/}")and printed what expected.txt gives"
