#!/usr/bin/env bash
# Renders every bundled description with the fluxpaint tool and checks each preview and raw dump,
# the render options against what the raw frames say they must give, where pictures are looked
# for, and the one-line failure of each kind of broken description or output.
# usage: check_render.sh TOOL EXAMPLES-FOLDER
set -euo pipefail
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
examples=$(cd "$2" && pwd)
pixels="python3 $(cd "$(dirname "$0")" && pwd)/pixels.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_render: $*"; exit 1; }

# Run from the examples' parent folder: pictures are found in the description's folder.
cd "$examples/.."
ex=$(basename "$examples")
for d in "$ex"/*.txt; do
  [ "$d" = "$ex/CMakeLists.txt" ] && continue
  name=$(basename "$d" .txt)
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
  else
    [ ! -e "$work/$name.webp" ] && [ ! -s "$work/$name.raw" ] || fail "$d: SKY wrote a preview"
  fi
done

cd "$work"
tiles=$examples/water_tiles.txt puddle=$examples/water_puddle.txt fire=$examples/pal_fire_64.txt

# Options may come in any order after the subcommand.
"$tool" render --raw a.raw --frames 3 "$tiles" -o a.webp >/dev/null
"$tool" render "$tiles" -o b.webp --raw b.raw --frames=3 >/dev/null
cmp -s a.raw b.raw && [ "$(stat -c %s a.raw)" = $((3 * 128 * 128 * 2)) ] || fail "options in another order differ"

# A render is quiet on standard error unless it is long (more than 8 million texels in all): then
# a line every quarter of the frames, and one for the last. 123 frames of 256 x 256 are 8.06
# million texels; a quarter is 30 frames.
"$tool" render "$tiles" --frames 3 --hash 2>err >/dev/null
[ ! -s err ] || fail "a short render printed on stderr: $(cat err)"
"$tool" render "$examples/water_pebbles.txt" --frames 123 --hash 2>err >/dev/null
[ "$(sed -E 's|.*: frame ([0-9]+)/123$|\1|' err | paste -sd' ')" = "30 60 90 120 123" ] || fail "progress: $(cat err)"
# On a terminal (script(1) gives it one) the line is rewritten every 10 frames and at the last,
# then ended: one line break in all.
script -qec "'$tool' render '$examples/water_pebbles.txt' --frames 123 --hash >/dev/null" /dev/null >tty.txt
[ "$(tr '\r' '\n' <tty.txt | sed -nE 's|.*: frame ([0-9]+)/123.*|\1|p' | paste -sd' ')" = \
  "10 20 30 40 50 60 70 80 90 100 110 120 123" ] && [ "$(tr -cd '\n' <tty.txt | wc -c)" = 1 ] ||
  fail "progress on a terminal: $(od -c tty.txt | head)"

# --skip 3 --frames 2 writes frames 4 and 5 of a render of 5.
"$tool" render "$fire" --frames 5 --raw five.raw -o five.webp >/dev/null
"$tool" render "$fire" --skip 3 --frames 2 --raw skip.raw -o skip.webp >/dev/null
tail -c $((2 * 64 * 64 * 2)) five.raw | cmp -s - skip.raw || fail "--skip 3 --frames 2 are not frames 4 and 5"

# Each WebP frame lasts GetSpeed() ms (99 - Speed), but at least 20: pebbles has Speed 70 and
# lasts 29 ms, tiles Speed 80 (19 ms) and lasts 20; Speed 78 gives 21 ms, Speed 79 20.
"$tool" render "$examples/water_pebbles.txt" --frames 3 -o d.webp >/dev/null
[ "$($pixels durations d.webp | paste -sd' ')" = "29 29 29" ] || fail "pebbles: frame durations $($pixels durations d.webp)"
[ "$($pixels durations a.webp | paste -sd' ')" = "20 20 20" ] || fail "tiles: frame durations $($pixels durations a.webp)"
for c in "78 21" "79 20"; do
  read -r speed ms <<<"$c"
  sed "s/^Speed 80$/Speed $speed/" "$tiles" >speed.txt
  "$tool" render speed.txt --pictures "$examples" --frames 2 -o d.webp >/dev/null
  [ "$($pixels durations d.webp | paste -sd' ')" = "$ms $ms" ] || fail "Speed $speed: durations $($pixels durations d.webp)"
done

# --png writes the written frames as frame_0000.png on, the same pictures as the still: here
# frames 3 to 5 of the texture.
"$tool" render "$fire" --skip 2 --frames 3 --png frames3 --still s3.png --raw s3.raw -o s3.webp >/dev/null
[ "$(ls frames3 | paste -sd' ')" = "frame_0000.png frame_0001.png frame_0002.png" ] || fail "--png wrote $(ls frames3)"
cmp -s frames3/frame_0002.png s3.png || fail "--png: the last frame differs from the still"
head -c $((64 * 64 * 2)) s3.raw >first.raw
$pixels picture frames3/frame_0000.png first.raw 64 64 1 565 || fail "--png: frame_0000.png is not the first frame written"

# The still is the last raw frame, channels widened and every pixel a SCALE x SCALE block; the
# WebP canvas (VP8X bytes 24..29: width - 1 and height - 1, 24 bits each) is as large.
for c in "$puddle 565 3" "$fire 555 2" "$tiles 565 1"; do
  read -r d format scale <<<"$c"
  read -r w h <<<"$("$tool" info "$d" | sed -E 's/.*, ([0-9]+)x([0-9]+),.*/\1 \2/')"
  "$tool" render "$d" --frames 2 --format "$format" --scale "$scale" --still s.png --raw s.raw -o s.webp >/dev/null
  $pixels picture s.png s.raw "$w" "$h" "$scale" "$format" || fail "$d --format $format --scale $scale: wrong still"
  read -r cw ch <<<"$(od -An -tu1 -j24 -N6 s.webp | awk '{print $1 + 256 * $2 + 65536 * $3 + 1, $4 + 256 * $5 + 65536 * $6 + 1}')"
  [ "$cw $ch" = "$((w * scale)) $((h * scale))" ] || fail "$d --scale $scale: WebP canvas ${cw}x$ch"
done

# --hash prints only the FNV-1a hash of the last frame drawn, the same as the reference worked out
# from the raw frames, writes no WebP unless -o names one, and differs between the two formats.
mkdir hashes && cd hashes
for c in "$tiles 565 7 0" "$tiles 555 7 0" "$fire 565 2 3" "$examples/water_sky.txt 565 1 0"; do
  read -r d format frames skip <<<"$c"
  read -r w h <<<"$("$tool" info "$d" | sed -E 's/.*, ([0-9]+)x([0-9]+),.*/\1 \2/')"
  got=$("$tool" render "$d" --frames "$frames" --skip "$skip" --format "$format" --hash --still ../h.png)
  [ -z "$(ls)" ] || fail "--hash without -o wrote $(ls)"
  "$tool" render "$d" --frames "$frames" --skip "$skip" --format "$format" --raw ../h.raw -o ../h.webp >/dev/null
  want=$($pixels hash ../h.raw $((w * h * 2)))
  $pixels picture ../h.png ../h.raw "$w" "$h" 1 "$format" || fail "$d $format: the still beside --hash is wrong"
  [[ $got =~ ^[0-9a-f]{16}$ ]] && [ "$got" = "$want" ] || fail "$d $format: --hash gives '$got', expected $want"
  eval "hash_${format}_$(basename "$d" .txt)=$got"
done
[ "$hash_565_water_tiles" != "$hash_555_water_tiles" ] || fail "--hash is the same for 565 and 555"
# A SKY texture has no pixels, so its hash is FNV-1a's offset basis, the hash of no bytes.
[ "$("$tool" render "$examples/sky.txt" --hash)" = cbf29ce484222325 ] || fail "SKY: wrong --hash"
cd ..

# Pictures: a copy of a description without its picture fails; --pictures names the folder; the
# relative outputs still land in the folder the tool was started in, so it gave that back.
mkdir copy
cp "$tiles" copy/tiles.txt
err=$("$tool" info copy/tiles.txt 2>&1 >/dev/null) && fail "copy/tiles.txt loaded without its picture"
# The loader stops behind the picture's name: line 9, "Picture tiles.pcx", is 17 bytes long.
[[ $err == "fluxpaint: copy/tiles.txt:9:18: picture tiles.PCX missing from $work/copy"* ]] || fail "wrong reason: $err"
"$tool" render copy/tiles.txt --pictures "$examples" --frames 3 --raw p.raw -o p.webp >/dev/null
cmp -s p.raw a.raw && [ -s p.webp ] || fail "--pictures: not the same frames, or not written here"
[ ! -e "$examples/p.raw" ] && [ ! -e "$examples/p.webp" ] || fail "outputs written into the picture folder"

# A picture whose name differs only in letter case loads; so the reason given for a description
# that fails after its picture is the later one. Two such names are refused, and said to be.
mkdir anycase
sed 's/^Picture .*/Picture Tiles.bmp/' "$tiles" >anycase/tiles.txt
cp "$examples/tiles.PCX" anycase/tiles.pcx
"$tool" render anycase/tiles.txt --frames 3 --raw c.raw -o c.webp >/dev/null
cmp -s c.raw a.raw || fail "anycase/tiles.txt: not the frames of water_tiles.txt"
sed '/^PointCount/,$d' anycase/tiles.txt >anycase/cut.txt
err=$("$tool" info anycase/cut.txt 2>&1 >/dev/null) && fail "anycase/cut.txt loaded"
# Twelve whole lines are left: the loader reads to the end, line 13, column 1.
[[ $err == "fluxpaint: anycase/cut.txt:13:1: the description ends early"* ]] || fail "anycase/cut.txt: $err"
cp "$examples/tiles.PCX" anycase/TILES.PCX
err=$("$tool" info anycase/tiles.txt 2>&1 >/dev/null) && fail "anycase/tiles.txt loaded with two pictures"
[[ $err == *"picture Tiles.PCX in $work/anycase is ambiguous: "*" differ only in letter case" ]] || fail "two: $err"
rm anycase/TILES.PCX anycase/tiles.pcx
mkdir anycase/tiles.pcx
err=$("$tool" info anycase/tiles.txt 2>&1 >/dev/null) && fail "anycase/tiles.txt loaded a folder as its picture"
[[ $err == *"picture Tiles.PCX in $work/anycase (as tiles.pcx) is not a regular file that opens" ]] || fail "folder: $err"

# Each failure: exit status 1 and one line "fluxpaint: FILE: reason".
expect_failure() {
  local file=$1 reason=$2
  shift 2
  local err status=0
  err=$("$tool" "$@" 2>&1 >/dev/null) || status=$?
  [ "$status" = 1 ] || fail "$*: status $status, expected 1"
  [ "$(printf '%s\n' "$err" | wc -l)" = 1 ] || fail "$*: more than one line: $err"
  # A description error names the line and column where reading stopped (pinned below).
  [[ $err == "fluxpaint: $file: "*"$reason"* || $err =~ ^"fluxpaint: $file:"[0-9]+:[0-9]+": ".*"$reason" ]] ||
    fail "$*: expected 'fluxpaint: $file: ...$reason', got: $err"
}
head=$'[ATEXTURE FILE]\nWATER\nSpeed 50\nMode 1\n'
tail=$'ScrollX 0\nScrollY 0\nPicture missing.bmp\n'
printf 'just text\n' >plain.txt
printf '[ATEXTURE FILE]\nFIRE\nSpeed 1\n' >fire.txt
printf '%sWidth 100\nHeight 64\n%s' "$head" "$tail" >size.txt
printf '%sWidth 64\nHeight 64\n%s' "$head" "$tail" >picture.txt
sed -e 's/^Width 64/Width 1/' -e 's/^Height 64/Height 32768/' "$fire" >tall.txt
sed -e 's/^Width 64/Width 256/' -e 's/^Height 64/Height 32768/' "$fire" >big.txt
touch notafolder
mkdir frames
# Where reading stopped, FILE:LINE:COLUMN: "just text" stops behind its second word (byte 9);
# "FIRE" behind the type word on line 2; picture.txt behind line 9's "Picture missing.bmp" (19
# bytes). A file that does not open has no place.
for c in "plain.txt|plain.txt:1:10: not a texture description" "fire.txt|fire.txt:2:5: unknown type word" \
         "picture.txt|picture.txt:9:20: picture missing.PCX missing" "none.txt|none.txt: cannot open"; do
  IFS='|' read -r file line <<<"$c"
  err=$("$tool" info "$file" 2>&1 >/dev/null) && fail "$file loaded"
  [[ $err == "fluxpaint: $line"* ]] || fail "$file: expected 'fluxpaint: $line...', got: $err"
done
expect_failure none.txt "cannot open" render none.txt -o x.webp
expect_failure none.txt "cannot open" info none.txt
expect_failure "$examples" "is a folder, not a texture description" info "$examples"
expect_failure plain.txt "not a texture description" render plain.txt -o x.webp
expect_failure fire.txt "unknown type word" render fire.txt -o x.webp
expect_failure size.txt "outside the format" render size.txt -o x.webp
expect_failure picture.txt "picture missing.PCX missing" render picture.txt -o x.webp
# A picture name of two characters gets the last two letters of PCX: "ab" becomes "CX".
printf '%sWidth 64\nHeight 64\nScrollX 0\nScrollY 0\nPicture ab\n' "$head" >short.txt
expect_failure short.txt "picture CX missing" render short.txt -o x.webp
# Type words in any letter case reach the reasons behind the type word.
sed 's/^WATER$/water/' picture.txt >lower.txt
printf '[ATEXTURE FILE]\npAl\nSpeed 1\nWidth 3\nHeight 8\n' >pal.txt
expect_failure lower.txt "picture missing.PCX missing" render lower.txt -o x.webp
expect_failure pal.txt "size 3x8 outside the format" render pal.txt -o x.webp
# Sizes at the edges of the format get past the size check to the missing picture; one beyond does not.
for c in "1 32768 picture missing.PCX missing" "256 1 picture missing.PCX missing" "512 64 outside the format" \
         "64 65536 outside the format" "0 64 outside the format" "64 48 outside the format"; do
  read -r w h reason <<<"$c"
  printf '%sWidth %s\nHeight %s\n%s' "$head" "$w" "$h" "$tail" >edge.txt
  expect_failure edge.txt "$reason" render edge.txt -o x.webp
done
expect_failure "$examples" "is a folder, not a texture description" render "$examples" -o x.webp
expect_failure nowhere "cannot use as the picture folder" render "$tiles" --pictures nowhere -o x.webp
# An output that cannot be written is found before the first frame: no PNG frame is written, and
# the outputs opened before it are removed again.
expect_failure notafolder/x.webp "cannot write" render "$tiles" -o notafolder/x.webp --png frames
expect_failure notafolder/x.raw "cannot write" render "$tiles" -o y.webp --raw notafolder/x.raw --png frames
expect_failure notafolder/x.png "cannot write" render "$tiles" -o y.webp --still notafolder/x.png
expect_failure notafolder/f "cannot make the folder" render "$tiles" -o y.webp --png notafolder/f
[ -z "$(ls frames)" ] && [ ! -e y.webp ] || fail "a failed render left files: $(ls frames y.webp 2>&1)"
# A write that fails midway or at the end removes the files written, whole or not, and leaves a
# device alone. Midway: the raw frames (32 KiB each) pass a file-size limit of 40 KiB that this
# check sets for the tool alone, with SIGXFSZ ignored so that the write fails instead.
(trap '' XFSZ && ulimit -f 40 && expect_failure y.raw "cannot write" render "$tiles" --frames 4 --raw y.raw -o y.webp --still y.png)
expect_failure /dev/full "cannot write" render "$tiles" -o /dev/full --raw y.raw --still y.png
[ ! -e y.webp ] && [ ! -e y.png ] && [ ! -e y.raw ] && [ -c /dev/full ] || fail "a failed write left files: $(ls y.*)"
expect_failure tall.webp "at most 16383 pixels on a side" render tall.txt
# 768 x 98304 pixels (256 x 32768 enlarged 3 times) are more than 2^26: refused before drawing.
expect_failure big.txt "preview pixels are too many" render big.txt --scale 3 --png frames
# Without a WebP to write, the tall texture renders.
got=$("$tool" render tall.txt --frames 1 --hash --raw tall.raw)
[ "$got" = "$($pixels hash tall.raw $((32768 * 2)))" ] || fail "tall.txt: --hash gives '$got'"

# No output may be an input or another output, by which file it is rather than its name; the
# refusal (status 2) comes before any file is touched.
mkdir keep && cp "$tiles" keep/same.txt && cp "$examples/tiles.PCX" keep/ && ln keep/tiles.PCX keep/linked.pcx
ln -s same.txt keep/alias.txt
ln -s keep linked  # the same folder by another name: two names not yet written there are one file
before=$(cd keep && sha256sum * | sort)
# ARGUMENTS | the one line on stderr
refusals=(
  "render keep/same.txt -o keep/same.txt|-o keep/same.txt is the description being read"
  "render keep/same.txt -o keep/alias.txt|-o keep/alias.txt is the description being read"
  "render keep/same.txt --hash --raw keep/same.txt|--raw keep/same.txt is the description being read"
  "render keep/same.txt --still keep/tiles.PCX|--still keep/tiles.PCX is the picture the description uses"
  "render keep/same.txt --raw keep/linked.pcx|--raw keep/linked.pcx is the picture the description uses"
  "render keep/same.txt -o keep/x.webp --still keep/x.webp|--still keep/x.webp is also written by -o"
  "render keep/same.txt -o keep/x.webp --raw ./keep/../keep/x.webp|--raw ./keep/../keep/x.webp is also written by -o"
  "render keep/same.txt -o keep/y.webp --still linked/y.webp|--still linked/y.webp is also written by -o"
  "render keep/same.txt -o - --raw -|--raw - is also written by -o"
  "render keep/same.txt --hash -o -|--hash - is also written by -o"
  "render keep/same.txt -o keep/f/frame_0002.png --png keep/f --frames 3|--png keep/f/frame_0002.png is also written by -o"
)
for c in "${refusals[@]}"; do
  IFS='|' read -r args line <<<"$c"
  read -ra argv <<<"$args"
  status=0
  "$tool" "${argv[@]}" >out 2>err || status=$?
  [ "$status" = 2 ] || fail "'$args': status $status, expected 2 ($(cat err))"
  [ "$(cat err)" = "fluxpaint: $line" ] || fail "'$args': stderr '$(cat err)', expected 'fluxpaint: $line'"
  [ ! -s out ] || fail "'$args': wrote to stdout"
done
[ "$(cd keep && sha256sum * | sort)" = "$before" ] || fail "a refused render changed keep/: $(ls -a keep)"

# "-" is standard output, and the summary then goes to standard error: the pixels on stdout are
# exactly those written to a file. The same for /dev/stdout.
"$tool" render "$tiles" --frames 2 --raw file.raw -o /dev/null >/dev/null
"$tool" render "$tiles" --frames 2 --raw - -o /dev/null >piped.raw 2>summary
cmp -s file.raw piped.raw || fail "--raw - does not give the bytes of --raw FILE"
grep -q "2 frames of 128x128" summary || fail "no summary on stderr with --raw -: $(cat summary)"
"$tool" render "$tiles" --frames 2 --raw /dev/stdout -o /dev/null >piped.raw 2>/dev/null
cmp -s file.raw piped.raw || fail "--raw /dev/stdout mixes the summary into the pixels"

# "-" is standard input too: the same frames as from the file, the picture from --pictures (or
# the current folder), messages naming "-". Standard input redirected from a file is that file.
"$tool" render - --pictures "$examples" --frames 3 --raw stdin.raw -o /dev/null <"$tiles" >/dev/null
cmp -s stdin.raw a.raw || fail "render - does not give the frames of the file"
[ "$("$tool" info - --pictures "$examples" <"$tiles")" = "-: WATER, 128x128, speed 19 (a new frame every 19 ms), 16-bit frames" ] ||
  fail "info - names the description otherwise"
status=0
"$tool" render - --pictures "$examples" -o keep/same.txt <keep/same.txt 2>err || status=$?
[ $status = 2 ] && [ "$(cat err)" = "fluxpaint: -o keep/same.txt is the description being read" ] ||
  fail "render - onto the file read as standard input: status $status, $(cat err)"
status=0
"$tool" render - <"$tiles" 2>err || status=$?
[ $status = 2 ] && grep -q "names the WebP when the description is standard input" err || fail "render - without -o: $(cat err)"
# "FOG" is not a type word: reading stops behind it, line 2, column 4.
[ "$(printf '[ATEXTURE FILE]\nFOG\n' | "$tool" info - 2>&1)" = 'fluxpaint: -:2:4: unknown type word "FOG" (expected WATER, PAL or SKY)' ] ||
  fail "a description error from standard input"

# A write that fails leaves the file it was to replace whole, and nothing beside it: here the
# file size limit (ulimit -f, in 1024-byte blocks) stops the WebP of 120 frames midway.
printf 'precious' >old.webp
status=0
(trap '' XFSZ; ulimit -f 2; "$tool" render "$tiles" -o old.webp 2>err >/dev/null) || status=$?
[ "$status" = 1 ] || fail "a render past the size limit gave status $status: $(cat err)"
[ "$(cat old.webp)" = precious ] || fail "a failed render changed old.webp"
[ -z "$(ls -A | grep -F .old.webp)" ] || fail "a failed render left a temporary file: $(ls -A)"
# A render that succeeds replaces the file and keeps its permissions.
chmod 640 old.webp
"$tool" render "$tiles" --frames 2 -o old.webp >/dev/null
[ "$(stat -c %a old.webp)" = 640 ] && [ "$(head -c 4 old.webp)" = RIFF ] || fail "old.webp not replaced as it was"

# A FIFO nobody reads and a folder are refused at once as outputs, and stay.
mkfifo fifo && mkdir folder.webp
expect_failure fifo "nobody reads" render "$tiles" -o x.webp --raw fifo
expect_failure folder.webp "is a folder" render "$tiles" -o folder.webp
[ -p fifo ] && [ -d folder.webp ] && [ ! -e x.webp ] || fail "a refused output was changed or left files"
echo "check_render: every bundled description renders; options and failures behave"
