#!/usr/bin/env python3
"""Draws the remover's icon: a monochrome "no entry" ring with a bar, in the
eleven sizes Windows picks from, 32-bit with alpha. The 256-pixel image is
stored as PNG, the others as bitmaps, as Explorer expects.

    python3 tools/make_icon.py res/remover.ico
"""
import math
import struct
import sys
import zlib

SIZES = [256, 192, 128, 96, 64, 48, 40, 32, 24, 20, 16]
INK = (0x20, 0x20, 0x24)  # near-black; alpha carries the shape
SUPERSAMPLE = 4


def coverage(size, x, y):
    """Fraction of pixel (x, y) covered by the ring-and-bar symbol."""
    c = size / 2.0
    outer, inner = size * 0.47, size * 0.33
    half_bar = size * 0.075
    hits = 0
    for sy in range(SUPERSAMPLE):
        for sx in range(SUPERSAMPLE):
            px = x + (sx + 0.5) / SUPERSAMPLE - c
            py = y + (sy + 0.5) / SUPERSAMPLE - c
            r = math.hypot(px, py)
            ring = inner <= r <= outer
            # The bar runs from top-left to bottom-right inside the ring.
            bar = r < inner + 0.5 and abs(px - py) / math.sqrt(2) <= half_bar
            hits += ring or bar
    return hits / (SUPERSAMPLE * SUPERSAMPLE)


def rgba_rows(size):
    """Rows top to bottom, each a list of (r, g, b, a)."""
    return [[INK + (round(255 * coverage(size, x, y)),) for x in range(size)] for y in range(size)]


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def dib(size, rows):
    # BITMAPINFOHEADER with doubled height (colour + mask), BGRA bottom-up,
    # then a 1-bit AND mask whose rows are padded to 32 bits.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    stride = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + colour + mask


def main(out):
    images = []
    for size in SIZES:
        rows = rgba_rows(size)
        images.append((size, png(size, rows) if size == 256 else dib(size, rows)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    with open(out, "wb") as f:
        f.write(directory + body)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "res/remover.ico")
