"""Writes an enhanced metafile holding a known 4 x 4 table, and the cells it holds.

Used by table_readers.sh: every table format made from it must show these cells to
a reader that nobody here wrote.
"""
import json
import struct
import sys

LEFTS = [50, 300, 550, 800]
TOPS = [100, 140, 180, 220]
CELLS = [
    ["Name", "Qty", "Price", "Note"],
    ["Bolt; M8", "12", "0.10", 'say "hi"'],
    ["Caf\u00e9", "7", "", "<a&b>"],
    ["Nut|x", "3", "2.50", "\u00b15\u00b0"],
]


def record(kind, body):
    body += b"\0" * (-len(body) % 4)
    return struct.pack("<II", kind, 8 + len(body)) + body


def text_w(left, top, text):
    units = text.encode("utf-16-le")
    off_string = 84
    body = struct.pack("<4i", left, top, left + 100, top + 20)  # bounds
    body += struct.pack("<Iff", 1, 0.0, 0.0)  # graphics mode, scales
    body += struct.pack("<2iIII", left, top, len(text), off_string, 0)  # reference, chars, offString, options
    body += struct.pack("<4iI", 0, 0, -1, -1, 0)  # clipping rectangle, offDx
    body += b"\0" * (off_string - 8 - len(body)) + units
    return record(84, body)


def header(size, count):
    body = struct.pack("<4i", 0, 0, 1000, 400)  # bounds
    body += struct.pack("<4i", 0, 0, 26458, 10583)  # frame, 0.01 mm
    body += struct.pack("<IIII", 0x464D4520, 0x10000, size, count)
    body += struct.pack("<HHIII", 1, 0, 0, 0, 0)
    body += struct.pack("<4i", 1000, 400, 265, 106)  # reference device
    body += struct.pack("<III", 0, 0, 0)
    return record(1, body)


def main():
    records = []
    for r, row in enumerate(CELLS):
        for c, text in enumerate(row):
            if text:
                records.append(text_w(LEFTS[c], TOPS[r], text))
    records.append(record(14, struct.pack("<III", 0, 16, 20)))
    size = 108 + sum(len(x) for x in records)
    data = header(size, len(records) + 1) + b"".join(records)
    with open(sys.argv[1], "wb") as out:
        out.write(data)
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        json.dump(CELLS, out)


if __name__ == "__main__":
    main()
