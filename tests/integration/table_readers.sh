#!/usr/bin/env bash
# Converts a metafile holding a known table into every table format and opens each
# result with a reader that nobody here wrote: Python's csv module, xlrd, gnumeric's
# ssconvert and libwps's wks2csv, xmllint and ElementTree, html5lib. Each must find
# the cells of the table where the metafile shows them. GLYPHMILL_LAYOUT (grid or
# table) chooses the layout; integration.table_readers_table_layout runs it so.
set -uo pipefail
layout=${GLYPHMILL_LAYOUT:-grid}
program=$1
source_dir=$2
python=/usr/bin/python3
[ -x "$python" ] || { echo "skipped: /usr/bin/python3 is missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
"$python" "$source_dir/tests/integration/table_fixture.py" table.emf cells.json || exit 1
for format in CSV HTML XML XLS WK1 WQ1; do
    "$program" --batch --layout "$layout" table.emf "$format" "table.$format" || { echo "FAIL: $format conversion"; exit 1; }
done
status=0
# name, then "all" or "ascii" (cells with characters outside ASCII are not compared:
# WK1 and WQ1 carry no code page, and their readers take the bytes as a DOS code
# page), then a command whose output is the grid as JSON.
check() {
    local name=$1 mode=$2
    shift 2
    if ! output=$("$@" 2>"$work/err"); then
        echo "FAIL: $name reader: $(cat "$work/err")"
        status=1
        return
    fi
    if "$python" -c '
import json, sys
a = json.load(open("cells.json"))
b = json.loads(sys.argv[1])
if sys.argv[2] == "ascii":
    b = [[y if x.isascii() else x for x, y in zip(ra, rb)] if len(ra) == len(rb) else rb for ra, rb in zip(a, b)] + b[len(a):]
sys.exit(0 if a == b else 1)' "$output" "$mode"; then
        echo "ok: $name"
    else
        echo "FAIL: $name read $output"
        status=1
    fi
}
skip() { echo "skipped: $1"; }

# Rows of a sheet read by a reader, with sheet column A (empty: the grid starts at
# column B) removed and trailing empty cells dropped.
sheet_rows='
import csv, json, sys
rows = [r for r in csv.reader(open(sys.argv[1], newline="", encoding=sys.argv[2])) if any(r)]
if all(not r[0] for r in rows):
    rows = [r[1:] for r in rows]
rows = [r + [""] * (4 - len(r)) for r in rows]
print(json.dumps([r[:4] for r in rows]))'

check CSV all "$python" -c '
import csv, json
print(json.dumps(list(csv.reader(open("table.CSV", newline="", encoding="cp1252"), delimiter=";"))))'

if "$python" -c 'import xlrd' 2>/dev/null; then
    check "XLS (xlrd)" all "$python" -c '
import json, xlrd
s = xlrd.open_workbook("table.XLS", encoding_override="cp1252").sheet_by_index(0)
print(json.dumps([[s.cell_value(r, c) for c in range(1, 5)] for r in range(s.nrows)]))'
else
    skip "python3-xlrd is not installed"
fi

if command -v ssconvert >/dev/null; then
    check "WK1 (ssconvert)" ascii bash -c 'ssconvert table.WK1 wk1.csv >/dev/null 2>&1 && '"$python"' -c '"'$sheet_rows'"' wk1.csv utf-8'
else
    skip "gnumeric (ssconvert) is not installed"
fi

if command -v wks2csv >/dev/null; then
    # wks2csv writes a header line of column names, then the cells, in UTF-8.
    for format in WK1 WQ1; do
        check "$format (wks2csv)" ascii bash -c 'wks2csv table.'"$format"' 2>/dev/null | tail -n +2 > '"$format"'.wps.csv && '"$python"' -c '"'$sheet_rows'"' '"$format"'.wps.csv utf-8'
    done
else
    skip "libwps-tools (wks2csv) is not installed"
fi

if command -v xmllint >/dev/null; then
    if xmllint --noout table.XML; then echo "ok: XML well-formed (xmllint)"; else echo "FAIL: xmllint"; status=1; fi
    check "XML (ElementTree)" all "$python" -c '
import json, xml.etree.ElementTree as ET
rows = ET.parse("table.XML").getroot().findall("RECORD/ROW")
print(json.dumps([[row.get("Column%d" % (c + 2), "") for c in range(4)] for row in rows]))'
else
    skip "libxml2-utils (xmllint) is not installed"
fi

if "$python" -c 'import html5lib' 2>/dev/null; then
    check "HTML (html5lib)" all "$python" -c '
import json, html5lib
doc = html5lib.parse(open("table.HTML", "rb").read(), namespaceHTMLElements=False)
rows = [["".join(td.itertext()).replace("\xa0", "") for td in tr.findall("td")] for tr in doc.iter("tr")]
print(json.dumps(rows))'
else
    skip "python3-html5lib is not installed"
fi

# Pictures of an HTML page lie beside it and are named bare, so the page shows them
# from wherever it was written.
sample=$(dirname "$program")/glyphmill_make_sample
if [ -x "$sample" ] && "$python" -c 'import html5lib' 2>/dev/null; then
    mkdir -p elsewhere/page
    "$sample" sample.emf && "$program" --batch sample.emf HTML elsewhere/page/sample.html || status=1
    if "$python" -c '
import html5lib, os, sys
doc = html5lib.parse(open("elsewhere/page/sample.html", "rb").read(), namespaceHTMLElements=False)
sources = [img.get("src") for img in doc.iter("img")]
ok = bool(sources) and all("/" not in s and open(os.path.join("elsewhere/page", s), "rb").read(2) == b"BM" for s in sources)
sys.exit(0 if ok else 1)'; then
        echo "ok: HTML pictures beside the page"
    else
        echo "FAIL: HTML pictures"
        status=1
    fi
else
    skip "no sample maker or html5lib for the picture check"
fi
exit $status
