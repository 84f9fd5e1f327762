#!/usr/bin/env bash
# Lists the Microsoft-decorated name of every function and member that Fluxpaint's and Stagewire's
# public headers mark for import, as clang names them for i686-pc-windows-msvc, into
# platform/win32/msabi/exports/<library>.txt (sorted, one a line), and the second spellings the
# DLLs also export into <library>.aliases.
# Usage: tools/msvc-names.sh          write the lists
#        tools/msvc-names.sh --check  fail when the committed lists differ from the headers
#
# A host's own headers may declare the engine's INSTRUCTION and the value type PT2D as classes,
# where ours declare them as structs; the decorated name spells that key (U struct, V class), so
# every name that takes one of them is exported under both spellings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/platform/win32/msabi/exports
mode=${1:-write}
case $mode in write | --check) ;; *) echo "usage: $0 [--check]" >&2; exit 2 ;; esac
command -v clang++ >/dev/null || { echo "$0: clang++ is needed" >&2; exit 1; }
wine_include=/usr/include/wine/wine
[ -f $wine_include/msvcrt/stdio.h ] || { echo "$0: $wine_include/msvcrt is missing: install libwine-dev" >&2; exit 1; }

work=$(mktemp -d /tmp/fp-msvc-names.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
for lib in fluxpaint stagewire; do
  : >"$work/$lib.cpp"
  for h in "$root/$lib"/*.h; do echo "#include <$lib/$(basename "$h")>" >>"$work/$lib.cpp"; done
  # The headers as a host includes them: every exported declaration carries dllimport.
  clang++ --target=i686-pc-windows-msvc -std=c++20 -D_MSVCR_VER=0 -nostdlibinc \
    -isystem "$root/platform/win32/msabi/include" -isystem $wine_include/msvcrt -isystem $wine_include/windows \
    -I"$root" -I"$work" -fsyntax-only -Xclang -ast-dump=json "$work/$lib.cpp" >"$work/$lib.json"
  python3 - "$work/$lib.json" "$root/$lib/" "$work/$lib.txt" "$work/$lib.aliases" <<'EOF'
import json, re, sys
ast_file, header_dir, names_file, aliases_file = sys.argv[1:]
# The dump names a location's file only where it changes, so the walk carries the last one seen.
current = [""]
names = set()
def note_file(node):
    for key in ("loc", "range"):
        part = node.get(key) or {}
        for loc in (part, part.get("begin") or {}, part.get("end") or {}, part.get("spellingLoc") or {}, part.get("expansionLoc") or {}):
            if isinstance(loc, dict) and "file" in loc:
                current[0] = loc["file"]
def walk(node):
    note_file(node)
    kind = node.get("kind", "")
    if kind in ("FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl", "VarDecl") \
            and current[0].startswith(header_dir) and "mangledName" in node \
            and any(a.get("kind") == "DLLImportAttr" for a in node.get("inner", [])):
        name = node["mangledName"]
        # The dump names a destructor by its complete-object variant (??_D..., returning void); a
        # caller of a class without virtual bases, as all of ours are, calls the destructor itself
        # (??1..., no return type): access, this-qualifiers and convention, then "@".
        if kind == "CXXDestructorDecl":
            name = re.sub(r"^\?\?_D(.+@@[A-Z]{3})X", r"??1\1@", name)
        names.add(name)
    for child in node.get("inner", []):
        walk(child)
walk(json.load(open(ast_file)))
if not names:
    sys.exit("no exported declarations found in " + header_dir)
aliases = {}
for name in names:
    other = re.sub(r"U(INSTRUCTION|PT2D)@@", r"V\1@@", name)
    if other != name:
        aliases[other] = name
open(names_file, "w").write("".join(n + "\n" for n in sorted(names)))
open(aliases_file, "w").write("".join("%s=%s\n" % (a, aliases[a]) for a in sorted(aliases)))
EOF
  for kind in txt aliases; do
    if [ "$mode" = --check ]; then
      if ! diff -u "$out/$lib.$kind" "$work/$lib.$kind"; then
        echo "$out/$lib.$kind is stale: run tools/msvc-names.sh and commit the result"
        status=1
      fi
    else
      mkdir -p "$out"
      cp "$work/$lib.$kind" "$out/$lib.$kind"
    fi
  done
  [ "$mode" = --check ] || echo "$lib: $(wc -l <"$out/$lib.txt") names, $(wc -l <"$out/$lib.aliases") second spellings"
done
exit $status
