#!/usr/bin/env python3
"""Writes the palette-effect example descriptions pal_*.txt next to this script.

Each palette is a few colour stops blended linearly over the 256 intensities and stored as 5-5-5
pixels. Positions, lengths and steps are on the 0..255 scale of a texture 256 texels wide; the
loader rescales them to the width written in the description.
Usage: python3 examples/textures/make_pal.py
"""
import os


def ramp(stops):
    """256 5-5-5 pixels blended between (intensity, (r, g, b)) stops, colours 0..255."""
    out = []
    for i in range(256):
        for (i0, c0), (i1, c1) in zip(stops, stops[1:]):
            if i0 <= i <= i1:
                t = (i - i0) / (i1 - i0) if i1 > i0 else 0.0
                r, g, b = (round(a + (b - a) * t) for a, b in zip(c0, c1))
                break
        out.append(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3))
    return out


def description(speed, width, height, drift, decay, palette, rects=(), rect_rate=100, rect_intensity=255,
                lines=(), line_rate=100, line_intensity=255, walks=(), walk_jitter=0, walk_intensity=255,
                groups=0, particle_intensity=255, start=(128, 128), accel=(0.0, 0.0)):
    out = ["[ATEXTURE FILE]", "PAL", f"Speed {speed}", f"Width {width}", f"Height {height}",
           f"DriftX {drift[0]}", f"DriftY {drift[1]}", f"Decay {decay}", "Palette RGB555"]
    out += [" ".join(str(v) for v in palette[i:i + 16]) for i in range(0, 256, 16)]
    out += [f"RectRate {rect_rate}", f"RectIntensity {rect_intensity}", f"RectCount {len(rects)}"]
    out += ["Rect X1={} Y1={} X2={} Y2={} Count={}".format(*r) for r in rects]
    out += [f"LineRate {line_rate}", f"LineIntensity {line_intensity}", f"LineCount {len(lines)}"]
    out += ["Line X={} Y={} DX={} DY={} Count={}".format(*l) for l in lines]
    out += [f"WalkJitter {walk_jitter}", f"WalkIntensity {walk_intensity}", f"WalkCount {len(walks)}"]
    out += ["Walk X1={} Y1={} X2={} Y2={} Steps={} Mode={}".format(*w) for w in walks]
    out += [f"ParticleGroups {groups}", f"ParticleIntensity {particle_intensity}",
            f"ParticleStartX {start[0]}", f"ParticleStartY {start[1]}",
            f"ParticleAccelX {accel[0]}", f"ParticleAccelY {accel[1]}"]
    return "\n".join(out) + "\n"


FIRE = ramp([(0, (0, 0, 0)), (40, (80, 0, 0)), (90, (200, 30, 0)), (140, (255, 120, 0)),
             (200, (255, 220, 40)), (255, (255, 255, 220))])
EMBERS = ramp([(0, (0, 0, 0)), (60, (60, 8, 0)), (120, (200, 60, 0)), (180, (255, 170, 20)), (255, (255, 250, 200))])
PLASMA = ramp([(0, (0, 0, 30)), (32, (60, 0, 120)), (64, (200, 0, 160)), (96, (255, 90, 40)),
               (128, (255, 220, 0)), (160, (60, 220, 90)), (192, (0, 160, 230)), (224, (90, 40, 220)),
               (255, (255, 255, 255))])
SPARKS = ramp([(0, (0, 0, 0)), (20, (40, 0, 0)), (60, (180, 50, 0)), (120, (255, 180, 40)), (255, (255, 255, 255))])
CIRCUIT = ramp([(0, (0, 10, 0)), (60, (0, 60, 20)), (140, (30, 170, 60)), (210, (160, 255, 120)), (255, (240, 255, 230))])

EXAMPLES = {
    # A fire rising from a line emitter along the bottom row, with two hot coals and tongues of
    # flame that walk upward; the field drifts up one row a frame and cools as it goes.
    "pal_fire_256.txt": description(
        80, 256, 256, (0, 1), 2, FIRE,
        rects=[(50, 248, 60, 252, 6), (180, 248, 192, 252, 6)], rect_intensity=255,
        lines=[(0, 250, 255, 0, 500)], line_intensity=220,
        walks=[(64, 250, 70, 170, 80, 1), (128, 250, 120, 150, 100, 1), (192, 250, 200, 175, 80, 1)],
        walk_jitter=120, walk_intensity=255),
    # The same kind of fire as a small torch, 64 texels wide: drifts and coordinates are written
    # on the 256 scale, so DriftY 4 is one row a frame here.
    "pal_fire_64.txt": description(
        80, 64, 64, (0, 4), 4, EMBERS,
        lines=[(60, 240, 136, 0, 400)],
        walks=[(128, 240, 128, 160, 48, 1)], walk_jitter=150, walk_intensity=255),
    # A plasma of walk emitters: four walks wander toward fixed points in one-texel steps with a
    # strong jitter, smeared by the blur and drifting diagonally.
    "pal_plasma_128.txt": description(
        70, 128, 128, (2, 2), 2, PLASMA,
        walks=[(20, 30, 200, 220, 160, 0), (230, 40, 30, 200, 160, 0), (128, 10, 128, 240, 120, 0),
               (10, 128, 245, 128, 120, 0)],
        walk_jitter=140, walk_intensity=255),
    # Sparks: 80 particles thrown from the middle, falling under gravity and bouncing off the
    # edges for ever, their trails kept short by a fast decay.
    "pal_sparks_128.txt": description(
        90, 128, 128, (0, 0), 4, SPARKS,
        groups=32, particle_intensity=255, start=(128, 64), accel=(0.0, 0.3)),
    # Rectangles with drift: bright blocks flicker in three places and the field slides right
    # and up, leaving green trails across the wrap.
    "pal_rects_64.txt": description(
        75, 64, 64, (4, 4), 3, CIRCUIT,
        rects=[(20, 20, 60, 60, 40), (150, 100, 220, 130, 60), (90, 200, 110, 250, 30)], rect_intensity=255),
}

if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, text in EXAMPLES.items():
        with open(os.path.join(here, name), "w") as f:
            f.write(text)
        print(name)
