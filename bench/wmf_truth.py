#!/usr/bin/env python3
"""Rows of the truth files that glyphmill's CSV of each Inkscape WMF recovers, beside
the same count for its EMF twin. A truth row (of NAME.truth.csv, or a line of
NAME.truth.txt) is recovered when some CSV row, its fields joined by spaces and its
spaces collapsed, is that row. Usage: wmf_truth.py build/glyphmill CORPUS"""
import csv
import io
import os
import subprocess
import sys
import tempfile

program, corpus = sys.argv[1], os.path.join(sys.argv[2], "gen")


def norm(cells):
    return " ".join(" ".join(cells).split())


def rows_of(path, code_page):
    with tempfile.TemporaryDirectory() as work:
        target = os.path.join(work, "out.csv")
        subprocess.run([program, "--batch", "--code-page", str(code_page), path, "CSV", target], check=True)
        text = open(target, "rb").read().decode(f"cp{code_page}")
    return {norm(row) for row in csv.reader(io.StringIO(text), delimiter=";")}


print("| file | truth rows | recovered from the .wmf | from the .emf twin |")
print("|---|---|---|---|")
for name in sorted(os.listdir(corpus)):
    if not (name.startswith("ink_") and name.endswith(".wmf")):
        continue
    base = os.path.join(corpus, name[:-4])
    if os.path.exists(base + ".truth.csv"):
        truth = [norm(r) for r in csv.reader(open(base + ".truth.csv", encoding="utf-8"), delimiter=";")]
    elif os.path.exists(base + ".truth.txt"):
        truth = [norm([line]) for line in open(base + ".truth.txt", encoding="utf-8")]
    else:
        continue
    truth = [t for t in truth if t]
    # The Cyrillic of ink_text needs cp1251 to survive the ANSI output.
    wmf = rows_of(base + ".wmf", 1251)
    emf = rows_of(base + ".emf", 1251) if os.path.exists(base + ".emf") else set()
    print(f"| {name} | {len(truth)} | {sum(t in wmf for t in truth)} | {sum(t in emf for t in truth)} |")
