#!/usr/bin/env python3
"""Measures how much of each known table the CSV export recovers.

For every NAME.emf with a NAME.truth.csv beside it in the corpus folder, converts the
metafile to CSV with the given glyphmill binary and counts the truth cells (non-empty)
that the CSV holds in the right row and column. Our grid may start lower or further
right than the truth (titles, page headers, a leading empty column), so the count is
taken at the row and column offset that matches the most cells, searched over
0..MAX_OFFSET rows and 0..MAX_OFFSET columns; "anywhere" counts the truth texts found
in any cell, which separates text extraction from layout. Writes a Markdown report.

Usage: corpus_truth.py GLYPHMILL CORPUS_GEN_DIR REPORT.md
"""
import csv
import os
import subprocess
import sys
import tempfile
import time
from collections import Counter

MAX_OFFSET = 12


def read_truth(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def read_ours(path):
    with open(path, newline="", encoding="cp1252") as f:
        return list(csv.reader(f, delimiter=";"))


def norm(text):
    return text.strip()


def score(truth, ours):
    cells = [(r, c, norm(v)) for r, row in enumerate(truth) for c, v in enumerate(row) if norm(v)]
    index = {}
    for r, row in enumerate(ours):
        for c, v in enumerate(row):
            if norm(v):
                index[(r, c)] = norm(v)
    best = (0, 0, 0)
    for dr in range(MAX_OFFSET + 1):
        for dc in range(MAX_OFFSET + 1):
            hits = sum(1 for r, c, v in cells if index.get((r + dr, c + dc)) == v)
            if hits > best[0]:
                best = (hits, dr, dc)
    texts = Counter(index.values())
    anywhere = 0
    for _, _, v in cells:
        if texts[v] > 0:
            texts[v] -= 1
            anywhere += 1
    return len(cells), best, anywhere, len(ours), max((len(r) for r in ours), default=0)


def measure(program, corpus, tolerance):
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for name in sorted(os.listdir(corpus)):
            if not name.endswith(".truth.csv") or name.endswith(".full.truth.csv"):
                continue
            base = name[: -len(".truth.csv")]
            emf = os.path.join(corpus, base + ".emf")
            if not os.path.exists(emf):
                continue
            out = os.path.join(work, base + ".csv")
            start = time.monotonic()
            run = subprocess.run([program, "--batch", "--horz-tolerance", str(tolerance), emf, "CSV", out],
                capture_output=True, text=True)
            seconds = time.monotonic() - start
            note = run.stderr.strip().replace("\n", " ")
            if run.returncode != 0:
                rows.append((base, 0, None, 0, 0, 0, seconds, note or "failed"))
                continue
            total, best, anywhere, our_rows, our_cols = score(read_truth(os.path.join(corpus, name)), read_ours(out))
            rows.append((base, total, best, anywhere, our_rows, our_cols, seconds, note))
    return rows


def write_table(f, rows):
    if True:
        f.write("| file | truth cells | right row and column | % | offset (rows, cols) | anywhere | our grid | seconds | notes |\n")
        f.write("|---|---|---|---|---|---|---|---|---|\n")
        sum_total = sum_hits = 0
        for base, total, best, anywhere, our_rows, our_cols, seconds, note in rows:
            if best is None:
                f.write("| %s | | | | | | | %.2f | %s |\n" % (base, seconds, note))
                continue
            hits, dr, dc = best
            sum_total += total
            sum_hits += hits
            pct = 100.0 * hits / total if total else 0.0
            f.write("| %s | %d | %d | %.1f | %d, %d | %d | %d x %d | %.2f | %s |\n"
                    % (base, total, hits, pct, dr, dc, anywhere, our_rows, our_cols, seconds, note))
        if sum_total:
            f.write("| all | %d | %d | %.1f | | | | | |\n" % (sum_total, sum_hits, 100.0 * sum_hits / sum_total))


def main():
    program, corpus, report = sys.argv[1:4]
    with open(report, "w", encoding="utf-8") as f:
        f.write("# Corpus: truth cells recovered by the CSV export\n\n")
        f.write("Command: `python3 bench/corpus_truth.py build/glyphmill ../shared/corpus/gen %s`\n\n" % report)
        f.write("A cell counts when the CSV holds its exact text (blanks trimmed) at its row and\n")
        f.write("column, after the best offset of at most %d rows and columns; \"anywhere\" counts\n" % MAX_OFFSET)
        f.write("truth texts found in any cell. The vertical tolerance is 5 throughout.\n")
        for tolerance, title in ((120, "the front end's horizontal tolerance, 120"),
                                 (1000, "a horizontal tolerance of 1000 (--horz-tolerance 1000)")):
            f.write("\n## With %s\n\n" % title)
            write_table(f, measure(program, corpus, tolerance))
    print(open(report, encoding="utf-8").read())


main()
