#!/usr/bin/env python3
"""Draws the main window's logo, a 95 x 206 picture: a drawing page goes through a
mill and comes out as a table. Writes it as XPM (C source), so the program carries
it without an image library. Run once; the output is kept in resources/logo.xpm.

    python3 scripts/gen_logo.py resources/logo.xpm
"""
import math
import sys

W, H = 95, 206
SS = 4  # samples per pixel in each direction

NAVY = (0, 0, 128)
WHITE = (255, 255, 255)


def lerp(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def background(x, y):
    return lerp((16, 32, 112), (70, 120, 200), y / H)


def in_poly(px, py, pts):
    inside = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def rotated_rect(cx, cy, angle, along0, along1, half_width):
    """A rectangle from `along0` to `along1` out of (cx, cy) in direction `angle`."""
    ca, sa = math.cos(angle), math.sin(angle)

    def test(px, py):
        dx, dy = px - cx, py - cy
        u = dx * ca + dy * sa
        v = -dx * sa + dy * ca
        return along0 <= u <= along1 and abs(v) <= half_width

    return test


# Painter's order: later shapes cover earlier ones. Each is (test, colour).
shapes = []

# The page with a folded corner.
page = [(12, 10), (58, 10), (70, 22), (70, 72), (12, 72)]
shapes.append((lambda x, y: in_poly(x, y, [(p[0] + 2, p[1] + 2) for p in page]), (8, 16, 60)))  # shadow
shapes.append((lambda x, y: in_poly(x, y, page), WHITE))
shapes.append((lambda x, y: in_poly(x, y, [(58, 10), (58, 22), (70, 22)]), (190, 196, 214)))
# What is drawn on it: a circle, a triangle, a bar and lines of text.
shapes.append((lambda x, y: (x - 28) ** 2 + (y - 32) ** 2 <= 10 ** 2, (214, 48, 40)))
shapes.append((lambda x, y: in_poly(x, y, [(40, 44), (52, 24), (64, 44)]), (240, 170, 20)))
for i, top in enumerate((50, 56, 62)):
    right = (62, 54, 60)[i]
    shapes.append((lambda x, y, t=top, r=right: 18 <= x <= r and t <= y <= t + 2.6, (70, 80, 110)))

# The arrow from the page into the mill.
shapes.append((lambda x, y: 38 <= x <= 44 and 76 <= y <= 84, (250, 220, 90)))
shapes.append((lambda x, y: in_poly(x, y, [(33, 84), (49, 84), (41, 92)]), (250, 220, 90)))

# The mill: a tower and four sails about a hub.
HUB = (47.5, 116)
shapes.append((lambda x, y: in_poly(x, y, [(40, 116), (55, 116), (61, 158), (34, 158)]), (222, 208, 178)))
shapes.append((lambda x, y: in_poly(x, y, [(44, 146), (51, 146), (51, 158), (44, 158)]), (110, 80, 50)))
for k in range(4):
    angle = math.radians(20 + 90 * k)
    frame = rotated_rect(HUB[0], HUB[1], angle, 3, 36, 6.5)
    cloth = rotated_rect(HUB[0], HUB[1], angle, 7, 34, 4.8)
    spar = rotated_rect(HUB[0], HUB[1], angle, 0, 38, 1.1)
    shapes.append((frame, (120, 84, 46)))
    shapes.append((cloth, (246, 240, 226)))
    shapes.append((spar, (120, 84, 46)))
shapes.append((lambda x, y: (x - HUB[0]) ** 2 + (y - HUB[1]) ** 2 <= 3.6 ** 2, (60, 40, 24)))

# The table that comes out: a header row and a grid of cells.
TABLE = (12, 166, 82, 198)
shapes.append((lambda x, y: TABLE[0] + 2 <= x <= TABLE[2] + 2 and TABLE[1] + 2 <= y <= TABLE[3] + 2, (8, 16, 60)))
shapes.append((lambda x, y: TABLE[0] <= x <= TABLE[2] and TABLE[1] <= y <= TABLE[3], WHITE))
shapes.append((lambda x, y: TABLE[0] <= x <= TABLE[2] and TABLE[1] <= y <= TABLE[1] + 8, (0, 0, 128)))


def grid_line(x, y):
    if not (TABLE[0] <= x <= TABLE[2] and TABLE[1] <= y <= TABLE[3]):
        return False
    on_column = any(abs(x - c) <= 0.6 for c in (TABLE[0] + 0.6, 35.5, 59, TABLE[2] - 0.6))
    on_row = any(abs(y - r) <= 0.6 for r in (TABLE[1] + 8, 174 + 8, TABLE[3] - 0.6))
    return on_column or on_row


shapes.append((grid_line, (120, 130, 160)))
# Cell contents: short bars, the numbers right-aligned as a spreadsheet shows them.
for row_top in (176.5, 184.5, 192.5):
    shapes.append((lambda x, y, t=row_top: 15 <= x <= 30 and t <= y <= t + 2.2, (70, 80, 110)))
    shapes.append((lambda x, y, t=row_top: 46 <= x <= 56 and t <= y <= t + 2.2, (70, 80, 110)))
    shapes.append((lambda x, y, t=row_top: 68 <= x <= 79 and t <= y <= t + 2.2, (200, 40, 40)))


def sample(x, y):
    colour = background(x, y)
    for test, c in shapes:
        if test(x, y):
            colour = c
    return colour


def render():
    pixels = []
    for py in range(H):
        row = []
        for px in range(W):
            acc = [0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    c = sample(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    for i in range(3):
                        acc[i] += c[i]
            n = SS * SS
            # Quantise to steps of 5 so the palette stays small.
            row.append(tuple(min(255, round(a / n / 5) * 5) for a in acc))
        pixels.append(row)
    return pixels


def write_xpm(path, pixels):
    palette = sorted({c for row in pixels for c in row})
    chars = "".join(chr(c) for c in range(35, 127) if chr(c) not in '"\\')
    if len(palette) > len(chars) ** 2:
        raise SystemExit("too many colours")
    code = {c: chars[i // len(chars)] + chars[i % len(chars)] for i, c in enumerate(palette)}
    with open(path, "w", newline="\n") as out:
        out.write("/* XPM */\n")
        out.write("/* The main window's logo, drawn by scripts/gen_logo.py. */\n")
        out.write("static const char* const logo_xpm[] = {\n")
        out.write(f'"{W} {H} {len(palette)} 2",\n')
        for c in palette:
            out.write(f'"{code[c]} c #{c[0]:02X}{c[1]:02X}{c[2]:02X}",\n')
        for i, row in enumerate(pixels):
            line = "".join(code[c] for c in row)
            out.write(f'"{line}"' + (",\n" if i + 1 < len(pixels) else "\n"))
        out.write("};\n")


if __name__ == "__main__":
    write_xpm(sys.argv[1] if len(sys.argv) > 1 else "resources/logo.xpm", render())
