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
for format in CSV HTML XML XLS WK1 WQ1 XLSX; do
    "$program" --batch --layout "$layout" table.emf "$format" "table.$format" || { echo "FAIL: $format conversion"; exit 1; }
done
status=0
# name, then "all" or "ascii" (cells with characters outside ASCII are not compared),
# then a command whose output is the grid as JSON. WK1 and WQ1 carry no code page:
# they are written in the DOS code pages their readers decode, so all cells compare.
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

if "$python" -c 'import openpyxl' 2>/dev/null; then
    check "XLSX (openpyxl)" all "$python" -c '
import json, openpyxl
s = openpyxl.load_workbook("table.XLSX").active
rows = [[("" if v is None else v) for v in r] for r in s.iter_rows(min_col=1, max_col=4, values_only=True)]
print(json.dumps(rows))'
    # The fonts and widths of the layout: the fixture's texts carry the default font.
    if "$python" -c '
import openpyxl, sys
s = openpyxl.load_workbook("table.XLSX").active
a = s["A1"]
ok = a.font.name == "MS Sans Serif" and a.font.sz == 8 and s.column_dimensions["A"].width > 20
sys.exit(0 if ok else 1)'; then echo "ok: XLSX fonts and widths (openpyxl)"; else echo "FAIL: XLSX fonts and widths"; status=1; fi
    # Fonts of their own: name, size, bold, italic, underline and colour per cell.
    "$python" "$source_dir/tests/integration/styled_fixture.py" styled.emf &&
        "$program" --batch --layout "$layout" styled.emf XLSX styled.XLSX || { echo "FAIL: styled XLSX conversion"; status=1; }
    if fonts=$("$python" -c '
import openpyxl
s = openpyxl.load_workbook("styled.XLSX").active
for ref in ("A1", "B1"):
    c = s[ref]
    f = c.font
    print(c.value, f.name, f.sz, bool(f.b), bool(f.i), f.u, f.color.rgb[-6:] if f.color is not None else None)
' 2>&1) && [ "$fonts" = "Heading Arial 16.0 True False None FF0000
note Times New Roman 10.0 False True single 0000FF" ]; then
        echo "ok: XLSX cell fonts (openpyxl)"
    else
        echo "FAIL: XLSX cell fonts: $fonts"
        status=1
    fi
else
    skip "python3-openpyxl is not installed"
fi

if command -v ssconvert >/dev/null; then
    check "XLSX (ssconvert)" all bash -c 'ssconvert table.XLSX xlsx.csv >/dev/null 2>&1 && '"$python"' -c '"'$sheet_rows'"' xlsx.csv utf-8'
    check "XLS (ssconvert)" all bash -c 'ssconvert table.XLS xls.csv >/dev/null 2>&1 && '"$python"' -c '"'$sheet_rows'"' xls.csv utf-8'
    check "WK1 (ssconvert)" all bash -c 'ssconvert table.WK1 wk1.csv >/dev/null 2>&1 && '"$python"' -c '"'$sheet_rows'"' wk1.csv utf-8'
else
    skip "gnumeric (ssconvert) is not installed"
fi

if command -v wks2csv >/dev/null; then
    # wks2csv writes a header line of column names, then the cells, in UTF-8.
    for format in WK1 WQ1; do
        check "$format (wks2csv)" all bash -c 'wks2csv table.'"$format"' 2>/dev/null | tail -n +2 > '"$format"'.wps.csv && '"$python"' -c '"'$sheet_rows'"' '"$format"'.wps.csv utf-8'
    done
else
    skip "libwps-tools (wks2csv) is not installed"
fi

# LibreOffice Calc, when installed: its sheet as UTF-8 CSV (filter options: comma,
# quotation mark, UTF-8).
if command -v soffice >/dev/null && [ -e /usr/lib/libreoffice/program/libscfiltlo.so ]; then
    for format in XLS XLSX WK1 WQ1; do
        check "$format (LibreOffice)" all bash -c 'rm -rf lo && timeout 300 soffice "-env:UserInstallation=file://'"$work"'/lo-profile" --headless --convert-to "csv:Text - txt - csv (StarCalc):44,34,76" --outdir lo table.'"$format"' >/dev/null 2>&1 && '"$python"' -c '"'$sheet_rows'"' lo/table.csv utf-8'
    done
else
    skip "LibreOffice Calc is not installed"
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

# Code page 65001: the same cells in UTF-8, found by readers that take the encoding
# from the file (html5lib from the meta element, ElementTree from the declaration).
for format in CSV HTML XML TXT; do
    "$program" --batch --layout "$layout" --code-page 65001 table.emf "$format" "utf8.$format" || { echo "FAIL: $format in UTF-8"; status=1; }
done
check "CSV in UTF-8" all "$python" -c '
import csv, json
print(json.dumps(list(csv.reader(open("utf8.CSV", newline="", encoding="utf-8", errors="strict"), delimiter=";"))))'
if "$python" -c 'import html5lib' 2>/dev/null; then
    check "HTML in UTF-8 (html5lib)" all "$python" -c '
import json, html5lib
doc = html5lib.parse(open("utf8.HTML", "rb").read(), namespaceHTMLElements=False)
print(json.dumps([["".join(td.itertext()).replace("\xa0", "") for td in tr.findall("td")] for tr in doc.iter("tr")]))'
fi
check "XML in UTF-8 (ElementTree)" all "$python" -c '
import json, xml.etree.ElementTree as ET
rows = ET.parse("utf8.XML").getroot().findall("RECORD/ROW")
print(json.dumps([[row.get("Column%d" % (c + 2), "") for c in range(4)] for row in rows]))'
if "$python" -c '
import json, sys
text = open("utf8.TXT", encoding="utf-8", errors="strict").read()
sys.exit(0 if all(cell in text for row in json.load(open("cells.json")) for cell in row) else 1)'; then
    echo "ok: TXT in UTF-8"
else
    echo "FAIL: TXT in UTF-8"
    status=1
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
