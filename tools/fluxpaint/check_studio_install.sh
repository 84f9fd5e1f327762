#!/usr/bin/env bash
# The studio from an installed tree that has been moved: the tool finds the page beside itself
# (../share/fluxpaint-stagewire/studio) and serves it, or, installed without a page, says that
# this package has none and how to get one. No absolute path of the build is in the tool.
# Usage: check_studio_install.sh BUILD-DIR SOURCE-DIR
set -uo pipefail
build=$1 source=$2
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() { if [ "$1" = 0 ]; then echo "ok   $2"; else echo "FAIL $2"; failures=$((failures + 1)); fi; }

cmake --install "$build" --prefix "$work/first" >/dev/null || { echo "FAIL cmake --install"; exit 1; }
mv "$work/first" "$work/moved"
tool=$work/moved/bin/fluxpaint
textures=$work/moved/share/fluxpaint-stagewire/examples/textures
page=$work/moved/share/fluxpaint-stagewire/studio

! grep -aq "$source/build/wasm" "$tool"
check $? "the installed tool holds no absolute path to a page of the build tree"

if [ -f "$page/index.html" ]; then
  "$tool" studio "$textures" >"$work/out" 2>"$work/err" &
  server=$!
  url=
  for _ in $(seq 100); do
    url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$work/out" || true)
    [ -n "$url" ] && break
    sleep 0.05
  done
  # The page and the module as served, byte for byte the installed files.
  python3 - "$url" "$page" <<'PY'
import sys, urllib.request
url, page = sys.argv[1], sys.argv[2]
bad = 0
for path, name in [("", "index.html"), ("fluxpaint.wasm", "fluxpaint.wasm"), ("studio.js", "studio.js")]:
    with urllib.request.urlopen(url + path, timeout=5) as r:
        body = r.read()
    ok = body == open(page + "/" + name, "rb").read()
    print(("ok   " if ok else "FAIL ") + "the moved tree serves its page's " + name)
    bad += not ok
with urllib.request.urlopen(url + "files/water_tiles.txt", timeout=5) as r:
    ok = r.read().startswith(b"[ATEXTURE")
print(("ok   " if ok else "FAIL ") + "and the installed examples")
sys.exit(1 if bad or not ok else 0)
PY
  [ $? = 0 ] || failures=$((failures + 1))
  kill -INT "$server"
  wait "$server"
  check $? "it stops on SIGINT"
  server=
else
  "$tool" studio "$textures" >"$work/out" 2>"$work/err"
  status=$?
  grep -q "^fluxpaint studio: this package has no studio page (it was built without emscripten): build one with 'emcmake cmake -S . -B build/wasm && cmake --build build/wasm'" "$work/err"
  check $? "installed without a page, the tool says so and how to get one: $(cat "$work/err")"
  [ "$status" = 1 ]
  check $? "and exits 1"
fi
[ "$failures" = 0 ] && echo "all install checks passed"
[ "$failures" = 0 ]
