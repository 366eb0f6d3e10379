#!/usr/bin/env bash
# PDF output opened by qpdf and poppler: the bundled sample, and a generated metafile
# whose texts run over fourteen pages (two page-tree nodes) with three fonts, rules
# and pictures. qpdf --check must find nothing, pdftotext must give back the texts
# on their pages, and a page rendered at 72 dpi must show the picture and the rules
# where the metafile drew them.
set -uo pipefail
program=$1
source_dir=$2
for tool in qpdf pdftotext pdfinfo pdfimages pdftoppm; do
    if ! command -v "$tool" >/dev/null; then
        echo "skip: $tool is not installed"
        exit 77
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

check_pdf() { # file: qpdf --check exits 0 only when it finds neither errors nor warnings
    if ! qpdf --check "$1" >"$work/qpdf.txt" 2>&1; then
        cat "$work/qpdf.txt"
        fail "qpdf --check $1"
    fi
}

# The sample.
"$(dirname "$program")/glyphmill_make_sample" "$work/sample.emf" || fail "making the sample"
"$program" --batch "$work/sample.emf" PDF "$work/sample.pdf" || fail "converting the sample"
check_pdf "$work/sample.pdf"
pdftotext -layout "$work/sample.pdf" "$work/sample.txt"
for text in "Invoice No. 2024-117" "Date: 2024-03-14" "Hex bolt M8 x 40, zinc plated" \
    'Bracket "L" 40 x 40 & screws' "Cable tie 200 mm; black" "67.20" "Payable within 30 days. Thank you!"; do
    grep -qF -- "$text" "$work/sample.txt" || fail "sample: pdftotext lost \"$text\""
done
[ "$(pdfimages -list "$work/sample.pdf" | tail -n +3 | wc -l)" = 1 ] || fail "sample: not one image"

# Fourteen pages.
/usr/bin/python3 "$source_dir/tests/integration/emf_pages.py" "$work/pages.emf" 14 500 || fail "making pages.emf"
# Its device has 254 pixels an inch: by default the page is in points at that
# resolution, 14 pages all the same; the checks below are of a point per pixel.
"$program" --batch "$work/pages.emf" PDF "$work/points.pdf" || fail "converting pages.emf"
check_pdf "$work/points.pdf"
[ "$(pdfinfo "$work/points.pdf" | awk '/^Pages:/ { print $2 }')" = 14 ] || fail "points.pdf: not 14 pages"
pdfinfo "$work/points.pdf" | grep -q "^Page size: *170 x 142 pts" || fail "points.pdf: page size"
pdftotext -f 14 -l 14 "$work/points.pdf" "$work/page.txt"
grep -qx "page 14 line 20" "$work/page.txt" || fail "points.pdf: page 14 lacks its line 20"
"$program" --batch --raw-units "$work/pages.emf" PDF "$work/pages.pdf" || fail "converting pages.emf"
check_pdf "$work/pages.pdf"
pages=$(pdfinfo "$work/pages.pdf" | awk '/^Pages:/ { print $2 }')
[ "$pages" = 14 ] || fail "pages.pdf has $pages pages, not 14"
pdfinfo "$work/pages.pdf" | grep -q "^Page size: *600 x 500 pts" || fail "pages.pdf: page size"
pdfinfo "$work/pages.pdf" | grep -q "^Producer: *Merolith Tessaro" || fail "pages.pdf: producer"
for page in $(seq 1 14); do
    pdftotext -f "$page" -l "$page" "$work/pages.pdf" "$work/page.txt"
    for line in 1 2 10 20; do
        grep -qx "page $page line $line" "$work/page.txt" || fail "page $page lacks \"page $page line $line\""
        grep -qx "$page.$line" "$work/page.txt" || fail "page $page lacks \"$page.$line\""
    done
    if grep -q "page $((page + 1)) line" "$work/page.txt"; then fail "page $page shows the next page's text"; fi
done
pdffonts "$work/pages.pdf" >"$work/fonts.txt" 2>/dev/null || true
for font in Helvetica Helvetica-Bold Times-Roman Courier; do
    grep -q "^$font " "$work/fonts.txt" || fail "pages.pdf lacks the font $font"
done
images=$(pdfimages -list "$work/pages.pdf" | tail -n +3 | wc -l)
[ "$images" = 5 ] || fail "pages.pdf has $images images, not 5"

# Page 1 at 72 dpi, one pixel per unit: the red picture hangs down from its top at
# 99 + 10 (rows 109 to 128), and both rules cover rows 101 to 200 whichever way
# they were drawn.
pdftoppm -r 72 -f 1 -l 1 "$work/pages.pdf" "$work/render"
/usr/bin/python3 - "$work"/render*.ppm <<'EOF' || fail "page 1 rendered wrong"
import sys
data = open(sys.argv[1], "rb").read()
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace():
        pos += 1
    end = pos
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[pos:end])
    pos = end
pos += 1
width = int(fields[1])
def pixel(x, y):
    i = pos + (y * width + x) * 3
    return tuple(data[i:i + 3])
checks = [
    ((118, 112), "red", lambda p: p[0] > 200 and p[1] < 60 and p[2] < 60),
    ((118, 126), "red", lambda p: p[0] > 200 and p[1] < 60 and p[2] < 60),
    ((118, 104), "white above the picture", lambda p: min(p) > 200),
    ((300, 110), "dark: rule drawn downward", lambda p: max(p) < 100),
    ((300, 190), "dark: rule drawn downward", lambda p: max(p) < 100),
    ((300, 90), "white above the rule", lambda p: min(p) > 200),
    ((320, 110), "dark: rule drawn upward", lambda p: max(p) < 100),
    ((320, 190), "dark: rule drawn upward", lambda p: max(p) < 100),
]
bad = [(xy, what, pixel(*xy)) for xy, what, ok in checks if not ok(pixel(*xy))]
for xy, what, p in bad:
    print("pixel", xy, p, "should be", what)
sys.exit(1 if bad else 0)
EOF

# LibreOffice's WMF twins of two pstoedit EMFs draw their tables in fonts of one or
# two pixels, in pieces of a few characters (groff) or a glyph a record: pdftotext
# must read their rows whole.
for name in groff_tbl pstoedit_pdf; do
    "$program" --batch "$source_dir/tests/table_corpus/$name.wmf" PDF "$work/$name.pdf" || fail "converting $name.wmf"
    check_pdf "$work/$name.pdf"
    pdftotext -layout "$work/$name.pdf" - | tr -s ' ' >"$work/$name.txt"
    for row in "P-001 Hex bolt M6 pcs 420 62.36" "P-002 Washer kg 7 1.50" "P-004 Wall plug pcs 1200 0.08"; do
        grep -qF -- "$row" "$work/$name.txt" || fail "$name.wmf: pdftotext lost \"$row\""
    done
done

# A metafile of no height: one page, no division by zero, still sound.
/usr/bin/python3 "$source_dir/tests/integration/emf_pages.py" "$work/flat.emf" 2 0 || fail "making flat.emf"
if "$program" --batch "$work/flat.emf" PDF "$work/flat.pdf" 2>"$work/flat.err"; then
    check_pdf "$work/flat.pdf"
    [ "$(pdfinfo "$work/flat.pdf" | awk '/^Pages:/ { print $2 }')" = 1 ] || fail "flat.pdf: not one page"
else
    grep -q "^glyphmill: " "$work/flat.err" || fail "flat.emf: no clear message"
fi

[ $status = 0 ] && echo "pdf readers: all checks passed"
exit $status
