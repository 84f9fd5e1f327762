#!/usr/bin/env bash
# Renders every bundled description with the fluxpaint tool and checks each preview and raw dump,
# then checks the one-line failure of each kind of broken description.
# usage: check_render.sh TOOL EXAMPLES-FOLDER
set -euo pipefail
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
examples=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$examples"
fail() { echo "check_render: $*"; exit 1; }

for d in *.txt; do
  [ "$d" = CMakeLists.txt ] && continue
  name=${d%.txt}
  info=$("$tool" info "$d")
  "$tool" render "$d" --frames 4 -o "$work/$name.webp" --raw "$work/$name.raw" --still "$work/$name.png" >/dev/null
  if [[ $info != *"SKY, draws nothing"* ]]; then
    [ "$(head -c 4 "$work/$name.webp")" = RIFF ] && [ "$(head -c 16 "$work/$name.webp" | tail -c 8)" = WEBPVP8X ] ||
      fail "$d: the preview is not a WebP file"
    grep -q ANIM "$work/$name.webp" || fail "$d: the preview is not animated"
    [ "$(head -c 4 "$work/$name.png" | tail -c 3)" = PNG ] || fail "$d: the still is not a PNG file"
    read -r w h <<<"$(sed -E 's/.*, ([0-9]+)x([0-9]+),.*/\1 \2/' <<<"$info")"
    [ "$(stat -c %s "$work/$name.raw")" = $((4 * w * h * 2)) ] || fail "$d: the raw dump has the wrong size"
    "$tool" render "$d" --frames 4 -o "$work/again.webp" --raw "$work/again.raw" >/dev/null
    cmp -s "$work/$name.raw" "$work/again.raw" || fail "$d: two renders differ"
  fi
done

# Each failure: exit status 1 and one line naming the file and the reason.
expect_failure() {
  local file=$1 reason=$2
  local err
  if err=$("$tool" render "$file" -o "$work/x.webp" 2>&1 >/dev/null); then fail "$file: rendered though broken"; fi
  [ "$(printf '%s\n' "$err" | wc -l)" = 1 ] || fail "$file: more than one line: $err"
  [[ $err == *"$file"*"$reason"* ]] || fail "$file: expected '$reason', got: $err"
}
head=$'[ATEXTURE FILE]\nWATER\nSpeed 50\nMode 1\n'
tail=$'ScrollX 0\nScrollY 0\nPicture missing.bmp\n'
printf 'just text\n' >"$work/plain.txt"
printf '[ATEXTURE FILE]\nFIRE\nSpeed 1\n' >"$work/fire.txt"
printf '%sWidth 100\nHeight 64\n%s' "$head" "$tail" >"$work/size.txt"
printf '%sWidth 64\nHeight 64\n%s' "$head" "$tail" >"$work/picture.txt"
expect_failure "$work/none.txt" "cannot open"
expect_failure "$work/plain.txt" "not a texture description"
expect_failure "$work/fire.txt" "unknown type word"
expect_failure "$work/size.txt" "outside the format"
expect_failure "$work/picture.txt" "picture missing.PCX missing"

if "$tool" render >/dev/null 2>&1 || "$tool" render water_tiles.txt --frames 0 >/dev/null 2>&1; then
  fail "wrong arguments accepted"
fi
echo "check_render: every bundled description renders; failures are reported"
