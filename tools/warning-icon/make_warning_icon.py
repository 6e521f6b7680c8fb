#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the program's warning icon: a yellow warning triangle with a dark rim and an exclamation
mark, on a transparent background, as a 56 x 55 RGBA PNG (8 bits per channel, not interlaced).

    tools/warning-icon/make_warning_icon.py App/Binary/images/warning.png

Shapes are sampled 8 x 8 times per pixel, so edges are smooth when the panel stretches the icon
to 64 x 64. Only the standard library is used."""

import math
import struct
import sys
import zlib

WIDTH, HEIGHT, SAMPLES = 56, 55, 8

RIM = (40, 40, 40)
FILL = (255, 204, 0)
MARK = (20, 20, 20)

# The triangle's corners, rounded by drawing it as the set of points within RADIUS of a smaller
# triangle.
RADIUS = 4.0
APEX = (28.0, 3.0 + RADIUS)
LEFT = (2.0 + RADIUS, 52.0 - RADIUS)
RIGHT = (54.0 - RADIUS, 52.0 - RADIUS)
RIM_WIDTH = 2.6


def inside_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    d1, d2, d3 = side(a, b), side(b, c), side(c, a)
    return (d1 >= 0 and d2 >= 0 and d3 >= 0) or (d1 <= 0 and d2 <= 0 and d3 <= 0)


def distance_to_segment(x, y, p, q):
    px, py = q[0] - p[0], q[1] - p[1]
    t = max(0.0, min(1.0, ((x - p[0]) * px + (y - p[1]) * py) / (px * px + py * py)))
    return math.hypot(x - (p[0] + t * px), y - (p[1] + t * py))


def distance_to_triangle(x, y):
    if inside_triangle(x, y, APEX, LEFT, RIGHT):
        return 0.0
    return min(distance_to_segment(x, y, APEX, LEFT),
               distance_to_segment(x, y, LEFT, RIGHT),
               distance_to_segment(x, y, RIGHT, APEX))


def inside_mark(x, y):
    # The bar narrows towards the bottom; the dot sits below it.
    top, bottom = 18.0, 38.0
    if top <= y <= bottom:
        half = 3.2 - 1.1 * (y - top) / (bottom - top)
        return abs(x - 28.0) <= half
    return math.hypot(x - 28.0, y - 44.0) <= 3.2


def sample(x, y):
    """Colour of one sample point, or None outside the sign."""
    d = distance_to_triangle(x, y)
    if d > RADIUS:
        return None
    if inside_mark(x, y):
        return MARK
    # How far the point lies inside the rounded outline; the rim is the outermost band.
    if d > 0.0:
        depth = RADIUS - d
    else:
        depth = RADIUS + min(distance_to_segment(x, y, APEX, LEFT), distance_to_segment(x, y, LEFT, RIGHT),
                             distance_to_segment(x, y, RIGHT, APEX))
    return RIM if depth <= RIM_WIDTH else FILL


def render():
    rows = []
    for py in range(HEIGHT):
        row = bytearray([0])  # filter type 0 for every row
        for px in range(WIDTH):
            r = g = b = covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = sample(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        covered += 1
            if covered:
                row += bytes([round(r / covered), round(g / covered), round(b / covered),
                              round(255 * covered / (SAMPLES * SAMPLES))])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)  # 8 bits, RGBA, not interlaced
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(render(), 9)) + \
        chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
