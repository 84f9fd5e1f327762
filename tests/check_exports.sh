#!/usr/bin/env bash
# Compares the demangled dynamic symbols a shared library defines with the expected list.
# usage: check_exports.sh LIBRARY EXPECTED
set -euo pipefail
lib=$1 expected=$2
actual=$(nm -D --defined-only -C "$lib" | cut -d' ' -f3- | grep -vE '^(_init|_fini|_edata|_end|__bss_start)$' | sort -u)
if ! diff <(sort -u "$expected") <(printf '%s\n' "$actual"); then
  echo "$lib: exported symbols differ from $expected (< missing, > extra)"
  exit 1
fi
echo "$lib: $(printf '%s\n' "$actual" | wc -l) exports as expected"
