"""Compares the cell texts that unrtf --text read from an RTF table with a reference:
the fields of the CSV export of the same grid (REFERENCE ending in .csv), or the
text groups of the RTF cells themselves as this system writes them (REFERENCE
ending in .rtf). Non-empty texts, in order, blanks collapsed. Exit status 1, with
the first difference, when they differ.

usage: rtf_cells.py UNRTF_TEXT REFERENCE
"""
import csv
import re
import sys

# unrtf --text writes the characters of the declared code page as single bytes.
CODE_PAGE = "cp1252"


def collapse(text):
    return " ".join(text.split())


def unrtf_texts(path):
    texts = []
    for line in open(path, encoding=CODE_PAGE, errors="replace"):
        if line.startswith("###") or line.startswith("-----------------"):
            continue
        for cell in line.rstrip("\n").split("\t"):
            cell = collapse(re.sub(r"### picture data found.*", "", cell))
            if cell and not re.fullmatch(r"pict\d+\.\w+", cell):
                texts.append(cell)
    return texts


def csv_texts(path):
    with open(path, encoding=CODE_PAGE, newline="") as f:
        return [t for t in (collapse(x) for row in csv.reader(f, delimiter=";") for x in row) if t]


# Readers map the bytes of these fonts to the symbols they show ("\\'b4" in Symbol
# is a multiplication sign): their characters above 127 match anything.
SYMBOL_FONTS = ("symbol", "wingdings", "webdings", "marlett")


def rtf_texts(path):
    data = open(path, "rb").read()
    fonts = {int(n): name.decode(CODE_PAGE, "replace") for n, name in re.findall(rb"\{\\f(\d+) ([^}]*)\}", data[:65536])}
    texts = []
    # A text cell: "{\f<n>\fs<n>" and style and colour words, a blank, the escaped
    # text, "}" and " \cell ".
    for m in re.finditer(rb"\{\\f(\d+)\\fs\d+(?:\\[a-z]+\d*)* ", data):
        symbols = any(f in fonts.get(int(m.group(1)), "").lower() for f in SYMBOL_FONTS)
        pos, out = m.end(), bytearray()
        while data[pos:pos + 1] != b"}":
            if data[pos:pos + 2] == b"\\'":
                out.append(int(data[pos + 2:pos + 4], 16))
                pos += 4
            elif data[pos:pos + 1] == b"\\":
                out += data[pos + 1:pos + 2]
                pos += 2
            else:
                out += data[pos:pos + 1]
                pos += 1
        if symbols:
            out = bytes(b if b < 128 else 0x81 for b in out)  # 0x81 decodes to U+FFFD
        text = collapse(out.decode(CODE_PAGE, errors="replace"))
        if text:
            texts.append(text)
    return texts


# unrtf replaces the characters of code page 1252 at 0x80 to 0x9F by approximations
# of up to two characters of its own ("\u2122" by a quotation mark, "\u2026" by
# "&&") or drops them (0x90); such a character matches any 0 to 2 characters.
SPECIAL = {bytes([b]).decode(CODE_PAGE, errors="replace") for b in range(0x80, 0xA0)}


def pattern(text):
    return "".join(".{0,2}" if c in SPECIAL else re.escape(c) for c in text)


def main():
    read = unrtf_texts(sys.argv[1])
    reference = rtf_texts(sys.argv[2]) if sys.argv[2].lower().endswith(".rtf") else csv_texts(sys.argv[2])
    # The positions in what unrtf read that the written texts so far can reach.
    reachable = {0}
    for i, written in enumerate(reference):
        expected = re.compile(pattern(written), re.S)
        step = {j + 1 for j in reachable if j < len(read) and expected.fullmatch(read[j])}
        if expected.fullmatch(""):
            step |= reachable
        if not step:
            j = min(reachable)
            print("cell %d: unrtf %r, written %r" % (i, read[j] if j < len(read) else None, written))
            sys.exit(1)
        reachable = step
    if len(read) not in reachable:
        print("unrtf read %d texts, %d were written" % (len(read), len(reference)))
        sys.exit(1)


if __name__ == "__main__":
    main()
