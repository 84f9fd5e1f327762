#!/usr/bin/env python3
"""Compares the world the ABI host printed right after loading SCENE with `stagewire show --json`
of the same scene: world name, ambient light, background, and each thing in order with its type,
name, position (as float bits), triple and the functions of its script lines.
usage: compare_walk.py SHOW.json HOST-OUTPUT SCENE"""
import json
import struct
import sys


def bits(value):
    return "%08x" % struct.unpack("<I", struct.pack("<f", value))[0]


def expected(show):
    rows = ['world "%s" ambient %s background %s' % (
        show["world"], " ".join(bits(v) for v in show["ambient"]), " ".join(str(v) for v in show["background"]))]
    for t in show["things"]:
        rows.append('  %s "%s" position %s triple %s lines%s' % (
            t["type"], t["name"], " ".join(bits(v) for v in t["position"]), " ".join(str(v) for v in t["triple"]),
            "".join(" [instruction]" if l.get("instruction") else " " + l["function"] for l in t["lines"])))
    return rows


def printed(lines, scene):
    marker = "LoadScene %s: 0" % scene
    if marker not in lines:
        sys.exit("compare_walk: the host did not load %s" % scene)
    rows = []
    for line in lines[lines.index(marker) + 1:]:
        if not (line.startswith("world ") or line.startswith("  ")):
            break
        rows.append(line)
    return rows


def main():
    show_file, host_file, scene = sys.argv[1:]
    want = expected(json.load(open(show_file)))
    got = printed(open(host_file).read().splitlines(), scene)
    if want != got:
        print("compare_walk: %s: the host's world differs from stagewire show" % scene)
        for w, g in zip(want + [""] * len(got), got + [""] * len(want)):
            if w != g:
                print("  show: %s\n  host: %s" % (w, g))
        sys.exit(1)
    print("%s: %d things as stagewire show gives them" % (scene, len(want) - 1))


main()
