"""Writes an enhanced metafile whose texts run over several page heights, for the
readers' tests of the document writers: three fonts, rules drawn in both
directions and 24-bit pictures ([MS-EMF] 2.3.4.2, 2.3.5.8, 2.3.1.7, 2.3.5.26).

usage: emf_pages.py OUTPUT PAGES [PAGE_HEIGHT [one-column]]

Each page band holds "page P line L" texts (L = 1 to 20) at x 40 in Arial, and
"P.L" at x 400 in Courier New and Times New Roman. Page 1 also holds a 20 x 20 red
picture at (100, 100), a vertical rule drawn downward from (300, 100) to (300, 200)
and one drawn upward from (320, 200) to (320, 100); every third page a 30 x 10
picture with a gradient. With "one-column", only the Arial texts and the pictures.
"""
import struct
import sys


def record(kind, body):
    while len(body) % 4:
        body += b"\0"
    return struct.pack("<II", kind, 8 + len(body)) + body


def header(width, height, size, count):
    # 1 pixel = 0.1 mm on a device of 1000 x 1000 pixels over 100 x 100 mm.
    body = struct.pack("<4i", 0, 0, width - 1, height - 1)
    body += struct.pack("<4i", 0, 0, width * 10 - 1, height * 10 - 1)
    body += struct.pack("<IIIIHHIIIii ii", 0x464D4520, 0x10000, size, count, 8, 0, 0, 0, 0, 1000, 1000, 100, 100)
    body += struct.pack("<III", 0, 0, 0)
    body += struct.pack("<ii", 100000, 100000)
    return record(1, body)


def font(handle, height, face, weight=400):
    logfont = struct.pack("<5i8B", height, 0, 0, 0, weight, 0, 0, 0, 0, 0, 0, 0, 0)
    logfont += face.encode("utf-16-le").ljust(64, b"\0")
    return record(82, struct.pack("<I", handle) + logfont) + record(37, struct.pack("<I", handle))


def text(left, top, string):
    chars = string.encode("utf-16-le")
    n = len(string)
    right, bottom = left + 7 * n, top + 14
    offset = 8 + 16 + 12 + 40
    padded = chars + b"\0" * ((4 - len(chars) % 4) % 4)
    body = struct.pack("<4i", left, top, right, bottom)
    body += struct.pack("<Iff", 1, 1.0, 1.0)
    body += struct.pack("<iiIII4iI", left, top, n, offset, 0, left, top, right, bottom, offset + len(padded))
    body += padded + struct.pack("<%di" % n, *([7] * n))
    return record(84, body)


def line(x1, y1, x2, y2):
    return record(27, struct.pack("<ii", x1, y1)) + record(54, struct.pack("<ii", x2, y2))


def picture(x, y, width, height, pixel):
    stride = (width * 3 + 3) & ~3
    bits = b""
    for row in range(height - 1, -1, -1):  # bottom-up
        data = b"".join(struct.pack("<BBB", *reversed(pixel(col, row))) for col in range(width))
        bits += data.ljust(stride, b"\0")
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(bits), 0, 0, 0, 0)
    fixed = 8 + 16 + 14 * 4
    body = struct.pack("<4i", x, y, x + width - 1, y + height - 1)
    body += struct.pack("<iiiiii", x, y, 0, 0, width, height)
    body += struct.pack("<IIII", fixed, len(info), fixed + len(info), len(bits))
    body += struct.pack("<IIii", 0, 0x00CC0020, width, height)
    return record(81, body + info + bits)


def main():
    out, pages = sys.argv[1], int(sys.argv[2])
    page_height = int(sys.argv[3]) if len(sys.argv) > 3 else 500
    one_column = len(sys.argv) > 4 and sys.argv[4] == "one-column"
    width = 600
    records = [font(1, -13, "Arial")]
    records.append(picture(100, 100, 20, 20, lambda c, r: (255, 0, 0)))
    if not one_column:
        records.append(line(300, 100, 300, 200))
        records.append(line(320, 200, 320, 100))
    for page in range(pages):
        base = page * page_height
        for n in range(20):
            top = base + 20 + n * 22
            records.append(font(1, -13, "Arial", 700 if n == 0 else 400))
            records.append(text(40, top, "page %d line %d" % (page + 1, n + 1)))
            if not one_column:
                records.append(font(2, -12, "Courier New" if n % 2 else "Times New Roman"))
                records.append(text(400, top, "%d.%d" % (page + 1, n + 1)))
        if page % 3 == 2:
            records.append(picture(40 if one_column else 450, base + 211 if one_column else base + 200, 30, 10, lambda c, r: (c * 8, r * 25, 128)))
    records.append(record(14, struct.pack("<III", 0, 16, 20)))
    data = b"".join(records)
    count, pos = 1, 0
    while pos < len(data):
        pos += struct.unpack_from("<I", data, pos + 4)[0]
        count += 1
    with open(out, "wb") as f:
        f.write(header(width, page_height, 108 + len(data), count))
        f.write(data)


if __name__ == "__main__":
    main()
