#!/usr/bin/env python3
"""Measures how much of each known table the CSV export recovers.

For every NAME.emf with a NAME.truth.csv beside it in the corpus folder, converts the
metafile to CSV with the given glyphmill binary and counts the truth cells (non-empty)
that the CSV holds in the right row and column. Our grid may start lower or further
right than the truth (titles, page headers, a leading empty column), so the count is
taken at the row and column offset that matches the most cells, searched over
0..MAX_OFFSET rows and 0..MAX_OFFSET columns; "anywhere" counts the truth texts found
in any cell, which separates text extraction from layout. Writes a Markdown report.

A truth row "@row TEXT" (one field) is a text that must come out as a row of its own,
its only non-empty cell, wherever it lands: a rotated text, whose place among the rows
is the writer's. Such a row of ours is matched first and taken out, so that it shifts
no other row; it counts as one truth cell. Truth files without such rows are measured
as before.

Each layout is measured: the grid as earlier versions read the files (--raw-units),
the grid with the units mended (the default), and the table layout (--layout table),
for NAME.emf and for its WMF twin NAME.wmf where one exists. Truth texts are taken
through code page 1252 as the CSV holds them (a character it lacks is "?"), so that
the figure measures places, not the code page. A summary per writer (the name's
first part: ink, lo_calc, gnuplot, ...) closes each table.

Usage: corpus_truth.py GLYPHMILL CORPUS_DIR[,CORPUS_DIR...] REPORT.md [--large DIR]
(--large adds the table layout's figures on DIR, made by make_table_corpus.py DIR
--large, in a section of its own: too large to keep, so not in the tables above.)
       corpus_truth.py --check FILE_MIN ALL_MIN GLYPHMILL CORPUS_DIR
(--check measures the table layout only, prints each file, and fails when a file
falls below FILE_MIN percent or all of them together below ALL_MIN.)
"""
import csv
import os
import subprocess
import sys
import tempfile
import time
from collections import Counter

MAX_OFFSET = 12
OWN_ROW = "@row "


def read_truth(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def read_ours(path):
    with open(path, newline="", encoding="cp1252") as f:
        return list(csv.reader(f, delimiter=";"))


def norm(text):
    return text.strip().encode("cp1252", errors="replace").decode("cp1252").strip()


def writer_of(base):
    parts = base.split("_")
    return "_".join(parts[:2]) if parts[0] == "lo" and len(parts) > 1 else parts[0]


def take_own_rows(truth, ours):
    """Splits the "@row" texts off the truth and the rows of ours that match them
    (a row whose only non-empty cell is the text); returns (truth, ours, texts, hits)."""
    own = [norm(row[0][len(OWN_ROW):]) for row in truth if len(row) == 1 and row[0].startswith(OWN_ROW)]
    if not own:
        return truth, ours, [], 0
    truth = [row for row in truth if not (len(row) == 1 and row[0].startswith(OWN_ROW))]
    wanted = Counter(own)
    rest, hits = [], 0
    for row in ours:
        filled = [norm(v) for v in row if norm(v)]
        if len(filled) == 1 and wanted[filled[0]] > 0:
            wanted[filled[0]] -= 1
            hits += 1
            continue
        rest.append(row)
    return truth, rest, own, hits


def score(truth, ours):
    our_rows, our_cols = len(ours), max((len(r) for r in ours), default=0)
    truth, ours, own, own_hits = take_own_rows(truth, ours)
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
    anywhere = own_hits
    for _, _, v in cells:
        if texts[v] > 0:
            texts[v] -= 1
            anywhere += 1
    best = (best[0] + own_hits, best[1], best[2])
    return len(cells) + len(own), best, anywhere, our_rows, our_cols


def measure(program, corpora, options, ext):
    rows = []
    with tempfile.TemporaryDirectory() as work:
        names = sorted((name, corpus) for corpus in corpora for name in os.listdir(corpus))
        for name, corpus in names:
            if not name.endswith(".truth.csv") or name.endswith(".full.truth.csv"):
                continue
            base = name[: -len(".truth.csv")]
            emf = os.path.join(corpus, base + "." + ext)
            if not os.path.exists(emf):
                continue
            out = os.path.join(work, base + ".csv")
            start = time.monotonic()
            run = subprocess.run([program, "--batch", *options, emf, "CSV", out],
                capture_output=True, text=True)
            seconds = time.monotonic() - start
            note = run.stderr.strip().replace("\n", " ")
            if run.returncode != 0:
                rows.append((base, 0, None, 0, 0, 0, seconds, note or "failed"))
                continue
            total, best, anywhere, our_rows, our_cols = score(read_truth(os.path.join(corpus, name)), read_ours(out))
            rows.append((base, total, best, anywhere, our_rows, our_cols, seconds, note))
    return rows


def write_table(f, rows, group=None, label="writer"):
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
        group = group or writer_of
        writers = {}
        for base, total, best, *_ in rows:
            if best is not None:
                t, h = writers.get(group(base), (0, 0))
                writers[group(base)] = (t + total, h + best[0])
        for writer in sorted(writers):
            t, h = writers[writer]
            f.write("| %s %s | %d | %d | %.1f | | | | | |\n" % (label, writer, t, h, 100.0 * h / t if t else 0.0))
        if sum_total:
            f.write("| all | %d | %d | %.1f | | | | | |\n" % (sum_total, sum_hits, 100.0 * sum_hits / sum_total))


def check(file_min, all_min, program, corpus):
    total = hits = 0
    failed = []
    for ext in ("emf", "wmf"):
        for base, cells, best, *_ in measure(program, [corpus], ["--layout", "table"], ext):
            got = best[0] if best else 0
            pct = 100.0 * got / cells if cells else 0.0
            print("%s.%s: %d of %d truth cells at their row and column (%.1f %%)" % (base, ext, got, cells, pct))
            total += cells
            hits += got
            if best is None or pct < file_min:
                failed.append("%s.%s" % (base, ext))
    overall = 100.0 * hits / total if total else 0.0
    print("all: %d of %d (%.1f %%)" % (hits, total, overall))
    if not total:
        failed.append("no truth files")
    if overall < all_min:
        failed.append("all")
    if failed:
        print("below the bound: " + ", ".join(failed))
        sys.exit(1)


def main():
    if sys.argv[1] == "--check":
        check(float(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5])
        return
    program, corpora, report = sys.argv[1:4]
    corpora = [c for c in corpora.split(",") if c]
    large = sys.argv[sys.argv.index("--large") + 1] if "--large" in sys.argv[4:] else None
    with open(report, "w", encoding="utf-8") as f:
        f.write("# Corpus: truth cells recovered by the CSV export\n\n")
        f.write("Command: `python3 bench/corpus_truth.py build/glyphmill %s %s%s`\n\n"
                % (sys.argv[2], report, " --large " + large if large else ""))
        f.write("A cell counts when the CSV holds its exact text (blanks trimmed) at its row and\n")
        f.write("column, after the best offset of at most %d rows and columns; \"anywhere\" counts\n" % MAX_OFFSET)
        f.write("truth texts found in any cell. The vertical tolerance is 5 throughout.\n")
        runs = (("the grid as stored (--raw-units), horizontal tolerance 120", ["--raw-units", "--horz-tolerance", "120"]),
                ("the grid as stored (--raw-units), horizontal tolerance 1000", ["--raw-units", "--horz-tolerance", "1000"]),
                ("the grid with mended units (default), horizontal tolerance 120", ["--horz-tolerance", "120"]),
                ("the table layout (--layout table)", ["--layout", "table"]))
        for title, options in runs:
            for ext in ("emf", "wmf"):
                rows = measure(program, corpora, options, ext)
                if rows:
                    f.write("\n## %s, %s\n\n" % (title[0].upper() + title[1:], ext.upper()))
                    write_table(f, rows)
        if large:
            f.write("\n## The --large route, the table layout (--layout table)\n\n")
            f.write("Made once with `python3 bench/make_table_corpus.py %s --large` (not in CI): a 2000-row\n"
                    "Calc table, one metafile a page, printed as Calc prints a CSV (lo_calc_large2000) and\n"
                    "with its header row repeated on every page (lo_calc_large2000rep). Without the header,\n"
                    "a page's columns have only its own rows for evidence: the right-aligned ID and the label\n"
                    "after it come as one run with an ordinary space (\"51 Item 357\"), and so do the amount\n"
                    "and the city (\"1887.51 Zurich\"). Such a run is cut where the rows show two columns:\n"
                    "numbers that end together beside words that start together, in runs that neither start,\n"
                    "end nor centre together; or, where the IDs and the labels each have one width and the run\n"
                    "reads as a text column does (\"12 months\"), whole numbers that count up by one from row\n"
                    "to row, unless the same word (a unit: \"1 year\", \"2 years\") follows every one of them\n"
                    "(export/table_split.h). Amount and city, and ID and label, are cut on every page.\n" % large)
            if not os.path.isdir(large):
                f.write("\n(not made on this run)\n")
            for ext in ("emf", "wmf") if os.path.isdir(large) else ():
                rows = [r for r in measure(program, [large], ["--layout", "table"], ext) if "_large" in r[0]]
                if rows:
                    f.write("\n### %s\n\n" % ext.upper())
                    write_table(f, rows, lambda base: base.rsplit("_p", 1)[0], "all of")
    print(open(report, encoding="utf-8").read())


if __name__ == "__main__":
    main()
