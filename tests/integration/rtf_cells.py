"""Compares the cell texts that unrtf --text read from an RTF table with the fields
of the CSV export of the same grid: the non-empty texts, in order, blanks
collapsed. Exit status 1, with the first difference, when they differ.

usage: rtf_cells.py UNRTF_TEXT CSV
"""
import csv, re, sys
rtf = []
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    if line.startswith("###") or line.startswith("-----------------"):
        continue
    for cell in line.rstrip("\n").split("\t"):
        cell = re.sub(r"### picture data found.*", "", cell).strip()
        if cell and not re.fullmatch(r"pict\d+\.\w+", cell):
            rtf.append(" ".join(cell.split()))
with open(sys.argv[2], encoding="cp1252", newline="") as f:
    fields = [" ".join(x.split()) for row in csv.reader(f, delimiter=";") for x in row]
fields = [x for x in fields if x]
if rtf != fields:
    for i, (a, b) in enumerate(zip(rtf, fields)):
        if a != b:
            print("cell %d: unrtf %r, grid %r" % (i, a, b))
            break
    print("unrtf read %d texts, the grid has %d" % (len(rtf), len(fields)))
    sys.exit(1)
