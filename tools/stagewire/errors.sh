#!/usr/bin/env bash
# usage: errors.sh STAGEWIRE SCENES_DIR PLUGINS_DIR: each failure gives one line and exit status 1.
set -u
tool=$1 scenes=$2 plugins=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expect() {  # expect MESSAGE ARGS...
  local want=$1; shift
  local out rc
  out=$("$tool" "$@" 2>&1 >/dev/null); rc=$?
  if [ $rc -ne 1 ] || [ "$out" != "$want" ]; then
    echo "stagewire $*: exit $rc, said: $out (wanted: $want)"; exit 1
  fi
}
expect "stagewire: $work/none.scn: cannot open the scene" show "$work/none.scn"
printf 'vorl_SCN_09.90\0' > "$work/bad.scn"
expect "stagewire: $work/bad.scn: not a scene: unknown version tag" show "$work/bad.scn"
head -c 300 "$scenes/harbour.scn" > "$work/cut.scn"
cp "$scenes"/*.obj "$scenes"/*.act "$scenes"/*.spr "$work"/
expect "stagewire: $work/cut.scn: the scene stops early or names a file that does not open" \
  show "$work/cut.scn" --plugins "$plugins"
mkdir "$work/plugins" && echo junk > "$work/plugins/Junk.DLR"
expect "stagewire: $work/plugins/Junk.DLR: the library does not load" show "$scenes/harbour.scn" --plugins "$work/plugins"
echo "every failure named its file"
