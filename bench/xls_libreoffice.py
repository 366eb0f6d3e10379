#!/usr/bin/env python3
"""Does LibreOffice read from the table layout's XLS the cells that the layout made?

For every NAME.truth.csv of the corpus folders, converts NAME.emf with --layout table
to CSV and to XLS, lets LibreOffice (headless) turn the XLS into CSV, and counts the
cells of our CSV that LibreOffice's holds at the same row and column (after the best
offset: the sheet starts at column B). Writes a Markdown report.

usage: xls_libreoffice.py GLYPHMILL CORPUS_DIR[,CORPUS_DIR...] REPORT.md
"""
import csv
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_truth import read_ours, score  # noqa: E402


def main():
    program, corpora, report = sys.argv[1:4]
    corpora = [c for c in corpora.split(",") if c]
    rows = []
    with tempfile.TemporaryDirectory() as work:
        names = []
        for corpus in corpora:
            for name in sorted(os.listdir(corpus)):
                if name.endswith(".truth.csv") and not name.endswith(".full.truth.csv"):
                    base = name[: -len(".truth.csv")]
                    if os.path.exists(os.path.join(corpus, base + ".emf")):
                        names.append((base, os.path.join(corpus, base + ".emf")))
        xls_files = []
        for base, emf in names:
            for fmt in ("CSV", "XLS"):
                subprocess.run([program, "--batch", "--layout", "table", emf, fmt,
                                os.path.join(work, base + "." + fmt.lower())], check=True)
            xls_files.append(os.path.join(work, base + ".xls"))
        out = os.path.join(work, "lo")
        subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(work, "profile"), "--headless",
                        "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", out, *xls_files],
                       check=True, capture_output=True, timeout=900)
        for base, _ in names:
            ours = read_ours(os.path.join(work, base + ".csv"))
            truth = [[v.encode("cp1252", errors="replace").decode("cp1252") for v in row] for row in ours]
            lo_path = os.path.join(out, base + ".csv")
            if not os.path.exists(lo_path):
                rows.append((base, 0, 0, "LibreOffice wrote no CSV"))
                continue
            with open(lo_path, newline="", encoding="utf-8") as f:
                theirs = list(csv.reader(f))
            total, best, _, _, _ = score(truth, theirs)
            rows.append((base, total, best[0], "offset %d, %d" % (best[1], best[2])))
    lines = ["# LibreOffice reads the table layout's XLS", "",
             "Command: `python3 bench/xls_libreoffice.py build/glyphmill %s %s`" % (sys.argv[2], report), "",
             "Cells of the table layout's CSV that LibreOffice Calc, reading the XLS of the same",
             "conversion, holds at the same row and column (after the best offset).", "",
             "| file | cells | read at their place | notes |", "|---|---|---|---|"]
    all_total = all_hits = 0
    for base, total, hits, note in rows:
        lines.append("| %s | %d | %d | %s |" % (base, total, hits, note))
        all_total += total
        all_hits += hits
    lines.append("| all | %d | %d | |" % (all_total, all_hits))
    with open(report, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
