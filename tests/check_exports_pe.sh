#!/usr/bin/env bash
# The Windows form of check_exports.sh: compares the demangled export table of a DLL with the
# expected list, in which the C library's FILE (struct _IO_FILE on Linux) is struct _iobuf.
# usage: check_exports_pe.sh OBJDUMP DLL EXPECTED
set -euo pipefail
objdump=$1 dll=$2 expected=$3
actual=$("$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' |
         c++filt | sort -u)
if ! diff <(sed 's/\b_IO_FILE\b/_iobuf/g' "$expected" | sort -u) <(printf '%s\n' "$actual"); then
  echo "$dll: exported symbols differ from $expected (< missing, > extra)"
  exit 1
fi
echo "$dll: $(printf '%s\n' "$actual" | wc -l) exports as expected"
