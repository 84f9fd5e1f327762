#!/usr/bin/env python3
"""What a frame written by `fluxpaint render` must be, worked out from its raw 16-bit frames
without the tool's own code. Used by check_render.sh.

  pixels.py hash RAW FRAME-BYTES
      prints the 64-bit FNV-1a hash of the last frame of RAW (FRAME-BYTES bytes a frame) as 16
      lowercase hex digits
  pixels.py durations WEBP
      prints the duration in milliseconds of each frame of an animated WebP, one line each
  pixels.py picture PNG RAW WIDTH HEIGHT SCALE FORMAT
      exits 1 with a reason unless PNG is the last WIDTH x HEIGHT frame of RAW (FORMAT 555 or
      565), each channel widened to 8 bits by repeating its top bits, every pixel enlarged to a
      SCALE x SCALE block
"""
import struct
import sys
import zlib


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


# Published FNV-1a test vectors, so that a wrong reference is not taken for a wrong tool.
assert fnv1a64(b"") == 0xCBF29CE484222325
assert fnv1a64(b"a") == 0xAF63DC4C8601EC8C
assert fnv1a64(b"foobar") == 0x85944171F73967E8


def read_png_rgba(path):
    """Width, height and rows of an 8-bit RGBA, non-interlaced PNG."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        sys.exit(f"{path}: not 8-bit RGBA without interlace")
    raw, stride, bpp = zlib.decompress(idat), width * 4, 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, row = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(row))
        prev = row
    return width, height, rows


def widen(pixel, is555):
    """A 16-bit pixel as 8-bit red, green, blue: 5 bits become (v << 3) | (v >> 2), 6 bits (v << 2) | (v >> 4)."""
    if is555:
        r, g, b = (pixel >> 10) & 31, (pixel >> 5) & 31, pixel & 31
        g = (g << 3) | (g >> 2)
    else:
        r, g, b = (pixel >> 11) & 31, (pixel >> 5) & 63, pixel & 31
        g = (g << 2) | (g >> 4)
    return (r << 3) | (r >> 2), g, (b << 3) | (b >> 2)


def last_frame(path, frame_bytes):
    data = open(path, "rb").read()
    if len(data) < frame_bytes or len(data) % frame_bytes:
        sys.exit(f"{path}: {len(data)} bytes is not a whole number of {frame_bytes}-byte frames")
    return data[-frame_bytes:]


def webp_durations(path):
    """The 24-bit duration of each ANMF chunk: after the 8-byte chunk header, x, y, width - 1 and
    height - 1 take 3 bytes each, then the duration."""
    data = open(path, "rb").read()
    pos, out = 12, []
    while pos + 8 <= len(data):
        kind, length = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if kind == b"ANMF":
            d = data[pos + 20:pos + 23]
            out.append(d[0] | d[1] << 8 | d[2] << 16)
        pos += 8 + length + (length & 1)
    return out


def main():
    if sys.argv[1] == "durations":
        print("\n".join(str(d) for d in webp_durations(sys.argv[2])))
        return
    if sys.argv[1] == "hash":
        print(f"{fnv1a64(last_frame(sys.argv[2], int(sys.argv[3]))):016x}")
        return
    png, raw = sys.argv[2], sys.argv[3]
    width, height, scale, fmt = (int(v) for v in sys.argv[4:8])
    frame = last_frame(raw, width * height * 2)
    pw, ph, rows = read_png_rgba(png)
    if (pw, ph) != (width * scale, height * scale):
        sys.exit(f"{png}: {pw}x{ph}, expected {width * scale}x{height * scale}")
    for y in range(ph):
        for x in range(pw):
            sx, sy = x // scale, y // scale
            pixel = frame[2 * (sy * width + sx)] | frame[2 * (sy * width + sx) + 1] << 8
            want = widen(pixel, fmt == 555) + (255,)
            got = tuple(rows[y][4 * x:4 * x + 4])
            if got != want:
                sys.exit(f"{png}: pixel ({x}, {y}) is {got}, expected {want} from pixel {pixel:#06x} at ({sx}, {sy})")


# Also imported by the stagewire tool's test for its PNG reader.
if __name__ == "__main__":
    main()
