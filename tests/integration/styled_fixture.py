"""Writes an enhanced metafile of two texts in fonts of their own, for the check that
the XLSX writer keeps a cell's font: name, size, bold, italic, underline, colour.

Cell A1: "Heading" in Arial 16 points, bold, red. Cell B1: "note" in Times New Roman
10 points, italic, underlined, blue (the second text lies 400 units to the right).
"""
import struct
import sys

sys.path.insert(0, __import__("os").path.dirname(__file__))
from table_fixture import header, record, text_w  # noqa: E402


def font(handle, height, face, weight, italic, underline):
    name = face.encode("utf-16-le").ljust(64, b"\0")
    logfont = struct.pack("<5i8B", height, 0, 0, 0, weight, italic, underline, 0, 0, 0, 0, 0, 0) + name
    return record(82, struct.pack("<I", handle) + logfont + b"\0" * (332 - 8 - 4 - len(logfont)))


def main():
    records = [
        font(1, -21, "Arial", 700, 0, 0),  # 21 pixels = 16 points at 96 per inch
        record(37, struct.pack("<I", 1)),
        record(24, struct.pack("<I", 0x0000FF)),  # red (COLORREF: red in the low byte)
        text_w(50, 100, "Heading"),
        font(2, -13, "Times New Roman", 400, 1, 1),  # 10 points
        record(37, struct.pack("<I", 2)),
        record(24, struct.pack("<I", 0xFF0000)),  # blue
        text_w(450, 100, "note"),
    ]
    records.append(record(14, struct.pack("<III", 0, 16, 20)))
    size = 108 + sum(len(x) for x in records)
    with open(sys.argv[1], "wb") as out:
        out.write(header(size, len(records) + 1) + b"".join(records))


main()
