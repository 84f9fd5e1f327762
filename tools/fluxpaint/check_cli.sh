#!/usr/bin/env bash
# The fluxpaint tool's command line: help and version on standard output with status 0, and every
# usage error on standard error with status 2, naming what was wrong.
# usage: check_cli.sh TOOL VERSION
set -euo pipefail
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "check_cli: $*"; exit 1; }

# x.txt does not exist: a usage error (status 2) shows that the arguments are checked before any
# file is looked at, and "cannot open" (status 1) that the arguments were accepted.
# ARGUMENTS | STATUS | the stream that must hold TEXT (the other one stays empty) | TEXT
cases=(
  "--help|0|out|Usage: fluxpaint [OPTIONS] SUBCOMMAND"
  "-h|0|out|render"
  "render --help|0|out|Usage: fluxpaint render [OPTIONS] DESCRIPTION"
  "render x.txt -h|0|out|--scale"
  "info --help|0|out|--pictures FOLDER"
  "--version|0|out|fluxpaint $version"
  "|2|err|fluxpaint: a command is needed"
  "draw x.txt|2|err|unknown subcommand 'draw'"
  "draw|2|err|unknown subcommand 'draw' (expected info, render, studio)"
  "--frames 3 render x.txt|2|err|--frames: not an option of fluxpaint itself"
  "render|2|err|DESCRIPTION is required"
  "info|2|err|DESCRIPTION is required"
  "info a.txt b.txt|1|err|fluxpaint: b.txt: cannot open"
  "render x.txt --bogus|2|err|--bogus"
  "render x.txt --frames abc|2|err|--frames: expected a whole number from 1 to 100000, got 'abc'"
  "render x.txt --frames 0|2|err|--frames: expected a whole number from 1 to 100000, got '0'"
  "render x.txt --frames 100001|2|err|--frames: expected a whole number"
  "render x.txt --frames 2x|2|err|got '2x'"
  "render x.txt --frames 99999999999999999999|2|err|--frames: expected a whole number"
  "render x.txt --frames|2|err|fluxpaint: --frames: needs a value"
  "render x.txt y.txt|2|err|fluxpaint: unexpected argument y.txt"
  "render --help|0|out|--frames N "
  "render x.txt --skip -1|2|err|--skip: expected a whole number from 0 to 100000, got '-1'"
  "render x.txt --scale 17|2|err|--scale: expected a whole number from 1 to 16, got '17'"
  "render x.txt --format 444|2|err|--format: expected 555 or 565, got '444'"
  "render x.txt --frames 9 --skip 0 --scale 16 --format 555|1|err|fluxpaint: x.txt: cannot open"
  "render --frames 100000 --skip 100000 --scale 1 x.txt --format 565 --hash|1|err|fluxpaint: x.txt: cannot open"
  "info x.txt --pictures .|1|err|fluxpaint: x.txt: cannot open"
)
for c in "${cases[@]}"; do
  IFS='|' read -r args want stream text <<<"$c"
  read -ra argv <<<"$args"
  status=0
  "$tool" "${argv[@]}" >out 2>err || status=$?
  [ "$status" = "$want" ] || fail "'$args': status $status, expected $want (stderr: $(cat err))"
  other=err
  [ "$stream" = err ] && other=out
  grep -qF -- "$text" "$stream" || fail "'$args': std$stream lacks '$text': $(cat out err)"
  [ ! -s "$other" ] || fail "'$args': std$other is not empty: $(cat "$other")"
  [ "$want" = 0 ] || [[ $(head -1 err) == "fluxpaint: "* ]] || fail "'$args': the error does not start with 'fluxpaint: '"
  if [ "$want" = 2 ]; then
    sub=fluxpaint
    [[ $args == render* || $args == info* ]] && sub="fluxpaint ${argv[0]}"
    grep -qx "Try '$sub --help' for usage." err || fail "'$args': no pointer to the usage of $sub: $(cat err)"
  fi
done
echo "check_cli: help, version and usage errors behave"
