#!/usr/bin/env python3
"""How much of each known table the PDF shows on its pages, and how large its fonts are.

For every NAME.truth.csv of the corpus folder, converts NAME.emf and NAME.wmf (when
present) to PDF, once as the program writes it by default and once with --raw-units,
and counts the truth cells (non-empty) that pdftotext finds on the pages: a cell counts
when its text occurs among the words of the page text, each occurrence used once.
The largest font size is read from the content streams' Tf operators. Writes a
Markdown report.

usage: pdf_units.py GLYPHMILL CORPUS_GEN_DIR REPORT.md [PREFIX]
(PREFIX, say lo_, keeps only the files whose name starts with it.)
"""
import csv
import os
import re
import subprocess
import sys
import tempfile
import zlib
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_truth import OWN_ROW  # noqa: E402


def encodable(text):
    try:
        text.encode("cp1252")
        return True
    except UnicodeEncodeError:
        return False


def truth_cells(path):
    """The non-empty truth cells that the default code page, 1252, can hold (the PDF's
    standard fonts carry that code page; others come out as "?")."""
    with open(path, newline="", encoding="utf-8") as f:
        # A row of its own ("@row TEXT", see corpus_truth.py) is its text.
        cells = [v.strip()[len(OWN_ROW):] if v.startswith(OWN_ROW) else v.strip() for row in csv.reader(f) for v in row]
        return [v for v in cells if v and encodable(v)]


def largest_font(pdf):
    data = open(pdf, "rb").read()
    sizes = [float(m.group(1)) for m in re.finditer(rb"/F\d+\s+(-?[\d.]+)\s+Tf", data)]
    for m in re.finditer(rb"stream\r?\n(.*?)endstream", data, re.S):
        try:
            text = zlib.decompress(m.group(1))
        except zlib.error:
            continue
        sizes += [float(s.group(1)) for s in re.finditer(rb"/F\d+\s+(-?[\d.]+)\s+Tf", text)]
    return max((abs(s) for s in sizes), default=0.0)


def found_on_pages(pdf, cells):
    text = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True, text=True).stdout
    words = Counter(text.split())
    hits = 0
    for cell in cells:
        parts = cell.split()
        if all(words[p] > 0 for p in parts):
            for p in parts:
                words[p] -= 1
            hits += 1
    return hits


def main():
    program, corpus, report = sys.argv[1:4]
    prefix = sys.argv[4] if len(sys.argv) > 4 else ""
    # As given, relative to the source tree, so the report names no folder of one machine.
    corpus_label = os.path.relpath(corpus) if os.path.isabs(corpus) else corpus
    lines = ["# PDF pages: truth cells on the page and the largest font", "",
             "Command: `python3 bench/pdf_units.py build/glyphmill %s %s %s`" % (corpus_label, report, prefix), "",
             "A truth cell counts when pdftotext finds its words on the pages; cells outside code",
             "page 1252 (Cyrillic, Polish) are left out, since the PDF shows them as \"?\". \"raw\" is",
             "`--raw-units` (the stored bounds and font heights, as earlier versions read them).", "",
             "| file | truth cells | on the page | % | largest font (pt) | raw: on the page | raw % | raw: largest font |",
             "|---|---|---|---|---|---|---|---|"]
    worst = 100.0
    biggest = 0.0
    with tempfile.TemporaryDirectory() as work:
        for name in sorted(os.listdir(corpus)):
            if not name.endswith(".truth.csv") or name.endswith(".full.truth.csv"):
                continue
            base = name[: -len(".truth.csv")]
            if not base.startswith(prefix):
                continue
            cells = truth_cells(os.path.join(corpus, name))
            for ext in ("emf", "wmf"):
                source = os.path.join(corpus, base + "." + ext)
                if not os.path.exists(source):
                    continue
                row = []
                for extra in ([], ["--raw-units"]):
                    out = os.path.join(work, base + ".pdf")
                    run = subprocess.run([program, "--batch", *extra, source, "PDF", out], capture_output=True, text=True)
                    if run.returncode != 0:
                        row += [0, 0.0, 0.0]
                        continue
                    hits = found_on_pages(out, cells)
                    row += [hits, 100.0 * hits / len(cells), largest_font(out)]
                worst = min(worst, row[1])
                biggest = max(biggest, row[2])
                lines.append("| %s.%s | %d | %d | %.1f | %.0f | %d | %.1f | %.0f |"
                             % (base, ext, len(cells), row[0], row[1], row[2], row[3], row[4], row[5]))
    lines += ["", "Default: every file at least %.1f %% of its cells on the page; largest font %.0f pt." % (worst, biggest)]
    with open(report, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


main()
