#!/usr/bin/env python3
"""Draws the desktop icon: a windmill in front of a page of table rows, on a blue
tile. One list of shapes gives both files, so they cannot drift apart:

    packaging/glyphmill.svg      the scalable icon
    packaging/glyphmill-48.png   48 x 48 pixels, for themes without SVG support

Usage: scripts/gen_icon.py [OUTPUT_DIR]   (default: packaging)
The PNG is rasterised here (4 x 4 samples per pixel), so no SVG renderer is needed.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 48


def blade(angle_degrees, length=13.0, near=2.5, width=4.2, hub=(24.0, 21.0)):
    """A sail as a polygon: a lattice blade from `near` to `length` from the hub."""
    a = math.radians(angle_degrees)
    ux, uy = math.cos(a), math.sin(a)
    vx, vy = -uy, ux
    cx, cy = hub
    return [
        (cx + ux * near, cy + uy * near),
        (cx + ux * length, cy + uy * length),
        (cx + ux * length + vx * width, cy + uy * length + vy * width),
        (cx + ux * (near + 2) + vx * width, cy + uy * (near + 2) + vy * width),
    ]


# Paint order: later shapes cover earlier ones. Colours are RGB hex.
SHAPES = [
    ("roundrect", (2, 2, 46, 46, 8), "#1f4e8c"),
    ("polygon", [(9, 5), (31, 5), (39, 13), (39, 43), (9, 43)], "#ffffff"),
    ("polygon", [(31, 5), (31, 13), (39, 13)], "#c5d3e8"),
    # Table rows at the foot of the page.
    ("rect", (12, 33, 36, 35), "#3b6fb6"),
    ("rect", (12, 37, 21, 38.5), "#9fb6d9"),
    ("rect", (23, 37, 36, 38.5), "#9fb6d9"),
    ("rect", (12, 40, 21, 41.5), "#9fb6d9"),
    ("rect", (23, 40, 36, 41.5), "#9fb6d9"),
    # The mill: tower, sails, hub.
    ("polygon", [(20.5, 31), (27.5, 31), (26, 21), (22, 21)], "#8a5a2b"),
    ("polygon", blade(-45), "#5a3a1e"),
    ("polygon", blade(45), "#5a3a1e"),
    ("polygon", blade(135), "#5a3a1e"),
    ("polygon", blade(225), "#5a3a1e"),
    ("circle", (24, 21, 2.6), "#d64541"),
]


def inside(shape, x, y):
    kind, geometry, _ = shape
    if kind == "rect":
        x0, y0, x1, y1 = geometry
        return x0 <= x <= x1 and y0 <= y <= y1
    if kind == "roundrect":
        x0, y0, x1, y1, r = geometry
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    if kind == "circle":
        cx, cy, r = geometry
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    # Polygon, even-odd rule.
    result = False
    points = geometry
    for i in range(len(points)):
        (xa, ya), (xb, yb) = points[i], points[i - 1]
        if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
            result = not result
    return result


def rgb(colour):
    return tuple(int(colour[i : i + 2], 16) for i in (1, 3, 5))


def rasterise(size, samples=4):
    scale = SIZE / size
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            total = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    colour = None
                    for shape in SHAPES:
                        if inside(shape, x, y):
                            colour = shape[2]
                    if colour:
                        r, g, b = rgb(colour)
                        total[0] += r
                        total[1] += g
                        total[2] += b
                        total[3] += 255
            n = samples * samples
            alpha = total[3] // n
            if alpha:
                # Colour averaged over the covered samples only (straight alpha).
                covered = total[3] // 255
                row += bytes((total[0] // covered, total[1] // covered, total[2] // covered, alpha))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def number(value):
    return ("%.2f" % value).rstrip("0").rstrip(".")


def svg():
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">' % (SIZE, SIZE, SIZE, SIZE),
        "  <title>glyphmill</title>",
    ]
    for kind, geometry, colour in SHAPES:
        if kind == "rect":
            x0, y0, x1, y1 = geometry
            lines.append('  <rect x="%s" y="%s" width="%s" height="%s" fill="%s"/>'
                         % (number(x0), number(y0), number(x1 - x0), number(y1 - y0), colour))
        elif kind == "roundrect":
            x0, y0, x1, y1, r = geometry
            lines.append('  <rect x="%s" y="%s" width="%s" height="%s" rx="%s" fill="%s"/>'
                         % (number(x0), number(y0), number(x1 - x0), number(y1 - y0), number(r), colour))
        elif kind == "circle":
            cx, cy, r = geometry
            lines.append('  <circle cx="%s" cy="%s" r="%s" fill="%s"/>' % (number(cx), number(cy), number(r), colour))
        else:
            points = " ".join("%s,%s" % (number(x), number(y)) for x, y in geometry)
            lines.append('  <polygon points="%s" fill="%s"/>' % (points, colour))
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "packaging"
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "glyphmill.svg"), "w") as f:
        f.write(svg())
    with open(os.path.join(out, "glyphmill-48.png"), "wb") as f:
        f.write(png(rasterise(48), 48))


if __name__ == "__main__":
    main()
