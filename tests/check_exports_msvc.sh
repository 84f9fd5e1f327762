#!/usr/bin/env bash
# The Microsoft-ABI form of check_exports.sh: compares the export table of a DLL with the decorated
# names tools/msvc-names.sh lists for it, each second spelling included.
# usage: check_exports_msvc.sh DLL NAMES ALIASES
set -euo pipefail
dll=$1 names=$2 aliases=$3
actual=$(llvm-objdump -p "$dll" | sed -n '/^ *Ordinal  *RVA  *Name$/,/^$/p' | awk 'NF == 3 && $1 ~ /^[0-9]+$/ {print $3}' | sort)
expected=$( (cat "$names"; sed 's/=.*//' "$aliases") | sort)
if [ -z "$expected" ] || ! diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual"); then
  echo "$dll: exported names differ from $names and $aliases (< missing, > extra)"
  exit 1
fi
echo "$dll: $(printf '%s\n' "$actual" | wc -l) exports as listed"
