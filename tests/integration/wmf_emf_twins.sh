#!/usr/bin/env bash
# LibreOffice's WMFs carry their EMF in comment chunks, byte for byte the EMF it
# writes beside them. Every text format converted from NAME.wmf must therefore equal
# the same format converted from NAME.emf: the creation date of a PDF aside, and the
# random names of HTML pictures (whose contents must match).
#
# The one difference allowed: the picture's size in pixels comes from the placeable
# header for a WMF and from the EMF header for an EMF, and LibreOffice writes these
# one unit apart, so where the PDF pages differ in size the PDF's text strings are
# compared in order instead.
set -uo pipefail
program=$(realpath "$1")
source_dir=$2
# GLYPHMILL_CORPUS names another corpus folder (for a worktree outside the project).
corpus="${GLYPHMILL_CORPUS:-$source_dir/../shared/corpus}/gen"
[ -d "$corpus" ] || { echo "skipped: no corpus folder beside the project"; exit 77; }
python=/usr/bin/python3
[ -x "$python" ] || { echo "skipped: /usr/bin/python3 is missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
compared=0
for wmf in "$corpus"/lo_*.wmf; do
    name=$(basename "$wmf" .wmf)
    emf="$corpus/$name.emf"
    [ -f "$emf" ] || continue
    for format in TXT CSV HTML XML XLS WK1 WQ1 RTF PDF; do
        rm -rf "$work/w" "$work/e"
        mkdir -p "$work/w" "$work/e"
        # HTML pictures land in the current folder.
        if ! message=$(cd "$work/w" && "$program" --batch "$wmf" "$format" "out" 2>&1); then
            if echo "$message" | grep -q "is not available in this build"; then
                continue
            fi
            echo "FAIL: $name.wmf $format: $message"
            status=1
            continue
        fi
        if ! message=$(cd "$work/e" && "$program" --batch "$emf" "$format" "out" 2>&1); then
            echo "FAIL: $name.emf $format: $message"
            status=1
            continue
        fi
        if result=$("$python" - "$work/w" "$work/e" "$format" <<'PY'
import os, re, sys
w, e, fmt = sys.argv[1:4]
a = open(os.path.join(w, "out"), "rb").read()
b = open(os.path.join(e, "out"), "rb").read()
if fmt == "PDF":
    date = re.compile(rb"/CreationDate \(D:[0-9]+\)")
    a, b = date.sub(b"", a), date.sub(b"", b)
    if a != b:
        box = re.compile(rb"/MediaBox \[[^\]]*\]")
        if box.findall(a) != box.findall(b):
            strings = re.compile(rb"\((?:[^()\\]|\\.)*\) Tj")
            sa, sb = strings.findall(a), strings.findall(b)
            print(f"page sizes differ; {len(sa)} text strings compared")
            sys.exit(0 if sa == sb else 1)
        sys.exit(1)
if fmt == "HTML":
    pictures = re.compile(rb"Vex[0-9A-Za-z]+\.bmp")
    pa, pb = pictures.findall(a), pictures.findall(b)
    if len(pa) != len(pb):
        sys.exit(1)
    for x, y in zip(pa, pb):
        if open(os.path.join(w, x.decode()), "rb").read() != open(os.path.join(e, y.decode()), "rb").read():
            print(f"picture {x.decode()} differs")
            sys.exit(1)
    a, b = pictures.sub(b"PICTURE", a), pictures.sub(b"PICTURE", b)
sys.exit(0 if a == b else 1)
PY
        ); then
            echo "ok: $name $format ${result}"
            compared=$((compared + 1))
        else
            echo "FAIL: $name $format differs between the WMF and the EMF ${result}"
            status=1
        fi
    done
done
# Inkscape's WMFs carry no EMF: their records are played. Their text must come out in
# the rows and columns that the EMF twin gives (the WMF's own damage aside: Inkscape
# writes the Cyrillic of ink_text as "?" in both).
for wmf in "$corpus"/ink_*.wmf; do
    name=$(basename "$wmf" .wmf)
    emf="$corpus/$name.emf"
    [ -f "$emf" ] || continue
    "$program" --batch "$wmf" CSV "$work/w.csv" && "$program" --batch "$emf" CSV "$work/e.csv" || {
        echo "FAIL: $name CSV conversion"
        status=1
        continue
    }
    if cmp -s "$work/w.csv" "$work/e.csv"; then
        echo "ok: $name CSV rows and columns as the EMF's"
        compared=$((compared + 1))
    else
        echo "FAIL: $name CSV differs between the WMF and the EMF"
        diff "$work/w.csv" "$work/e.csv" | head -5
        status=1
    fi
done
[ "$compared" -gt 0 ] || { echo "FAIL: nothing compared"; exit 1; }
exit $status
