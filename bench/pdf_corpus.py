"""For each metafile of the corpus: converts it to PDF and counts its texts, those
whose position lies on the page, and those that pdftotext finds on their page.
Texts whose bounds rectangle in the metafile was empty (rebuilt by the layout
engine from the reference point) are counted apart. Writes a Markdown table.

usage: pdf_corpus.py GLYPHMILL CORPUS_DIR REPORT.md
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

CODE_PAGE = "cp1252"


def unescape(raw):
    out, i = bytearray(), 0
    while i < len(raw):
        if raw[i] == 0x5C and i + 1 < len(raw):
            out.append(raw[i + 1])
            i += 2
        else:
            out.append(raw[i])
            i += 1
    return bytes(out)


def placed_texts(pdf):
    """[(page, x, y, text)] from the content streams, and the page box (left, bottom,
    right, top). A Td after the first in a BT block moves from the one before (texts
    in small fonts are written so, to the thousandth of a point)."""
    data = open(pdf, "rb").read()
    box = re.search(rb"/MediaBox \[(-?\d+) (-?\d+) (-?\d+) (-?\d+)\]", data)
    page_box = tuple(int(v) for v in box.groups())
    texts, page, x, y = [], 0, 0.0, 0.0
    for line in data.split(b"\r\n"):
        if line.startswith(b"/Contents "):
            page += 1
        if line == b"BT":
            x = y = 0.0
        m = re.fullmatch(rb"(-?[\d.]+) (-?[\d.]+) Td \((.*)\) Tj ", line)
        if m:
            x += float(m.group(1))
            y += float(m.group(2))
            texts.append((page, x, y, unescape(m.group(3)).decode(CODE_PAGE, "replace")))
    return texts, page_box


def empty_bounds_texts(emf):
    """Texts of EMR_EXTTEXTOUTA/W records whose bounds rectangle is empty."""
    data = open(emf, "rb").read()
    if data[40:44] != b" EMF":
        return []
    found, pos = [], 0
    while pos + 8 <= len(data):
        kind, size = struct.unpack_from("<II", data, pos)
        if size < 8 or pos + size > len(data):
            break
        if kind in (83, 84) and size >= 76:
            left, top, right, bottom = struct.unpack_from("<4i", data, pos + 8)
            count, offset = struct.unpack_from("<II", data, pos + 44)
            if right <= left or bottom <= top:
                width = 2 if kind == 84 else 1
                raw = data[pos + offset:pos + offset + count * width] if offset + count * width <= size else b""
                text = raw.decode("utf-16-le", "replace") if kind == 84 else raw.decode(CODE_PAGE, "replace")
                text = text.encode(CODE_PAGE, "replace").decode(CODE_PAGE)
                if text.strip(" \t\r\n\x00"):
                    found.append(text)
        if kind == 14:
            break
        pos += size
    return found


def squash(text):
    return "".join(text.split())


def main():
    program, corpus, report = sys.argv[1:4]
    rows = []
    with tempfile.TemporaryDirectory() as work:
        files = []
        for root, dirs, names in os.walk(corpus):
            dirs[:] = [d for d in dirs if d != "src"]
            files += [os.path.join(root, n) for n in names if n.lower().endswith((".emf", ".wmf"))]
        for path in sorted(files):
            name = os.path.relpath(path, corpus)
            pdf = os.path.join(work, "out.pdf")
            run = subprocess.run([program, "--batch", path, "PDF", pdf], capture_output=True, text=True)
            if run.returncode != 0:
                rows.append((name, None, run.stderr.strip().removeprefix("glyphmill: ")))
                continue
            texts, (left, bottom, right, top) = placed_texts(pdf)
            width, height = right - left, top - bottom
            pages = max([t[0] for t in texts], default=1)
            page_text = {}
            for p in range(1, pages + 1):
                # Raw order: the layout analysis takes minutes on pages of 50,000 texts.
                out = subprocess.run(["pdftotext", "-raw", "-f", str(p), "-l", str(p), pdf, "-"], capture_output=True,
                    timeout=600)
                page_text[p] = squash(out.stdout.decode("utf-8", "replace"))
            on_page = found = 0
            found_texts = []
            # Longer texts first, each found occurrence taken away, so that a short
            # text is not counted inside a longer one.
            for page, x, y, text in sorted(texts, key=lambda t: -len(t[3])):
                if left <= x < right and bottom <= y <= top:
                    on_page += 1
                key = squash(text)
                if key and key in page_text[page]:
                    page_text[page] = page_text[page].replace(key, "\x00", 1)
                    found += 1
                    found_texts.append(text)
            empty = empty_bounds_texts(path)
            empty_found = sum(1 for t in empty if t in found_texts or squash(t) in map(squash, found_texts))
            rows.append((name, (len(texts), on_page, found, pages, width, height, len(empty), empty_found), ""))
            os.remove(pdf)
    with open(report, "w") as f:
        f.write("# PDF corpus: texts that pdftotext finds on the pages\n\n")
        f.write("`bench/pdf_corpus.sh` converts each corpus file to PDF. *texts*: text runs written; ")
        f.write("*on page*: runs whose position lies inside the page box; *found*: runs that `pdftotext` ")
        f.write("gives back on their page; *empty bounds*: texts whose bounds rectangle was empty in the ")
        f.write("metafile (placed by the layout engine from the reference point), and how many of them ")
        f.write("were found.\n\n")
        f.write("| file | page (units) | pages | texts | on page | found | empty bounds (found) |\n")
        f.write("|---|---|---|---|---|---|---|\n")
        for name, counts, message in rows:
            if counts is None:
                f.write("| %s | rejected: %s | | | | | |\n" % (name, message.replace("|", "/")))
            else:
                texts, on_page, found, pages, width, height, empty, empty_found = counts
                empty_cell = "%d (%d)" % (empty, empty_found) if empty else ""
                f.write("| %s | %d x %d | %d | %d | %d | %d | %s |\n" % (name, width, height, pages, texts, on_page,
                                                                     found, empty_cell))


if __name__ == "__main__":
    main()
