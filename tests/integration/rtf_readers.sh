#!/usr/bin/env bash
# RTF output read back by unrtf (and LibreOffice where installed): the cell texts
# must come back in the grid's row order, as the CSV export of the same grid lists
# them, and every embedded picture must decode as the bitmap it was (ImageMagick).
set -uo pipefail
program=$1
source_dir=$2
if ! command -v unrtf >/dev/null; then
    echo "skip: unrtf is not installed"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

# The non-empty cell texts that unrtf reads, in order, against the CSV fields.
same_texts() { # rtf csv
    (cd "$work" && unrtf --text "$1" >"$work/unrtf.txt" 2>"$work/unrtf.err") || {
        cat "$work/unrtf.err"
        return 1
    }
    /usr/bin/python3 "$source_dir/tests/integration/rtf_cells.py" "$work/unrtf.txt" "$2"
}

# Each \pict\dibitmap group written out as a BMP file: PICT-N.bmp.
extract_pictures() { # rtf prefix
    /usr/bin/python3 "$source_dir/tests/integration/rtf_pictures.py" "$1" "$2"
}

convert_rtf() { # emf rtf
    "$program" --batch "$1" RTF "$2" || fail "converting $1"
    "$program" --batch "$1" CSV "${2%.rtf}.csv" || fail "converting $1 to CSV"
    if ls "$(dirname "$2")"/*.'$$$' >/dev/null 2>&1; then fail "a body file was left beside $2"; fi
}

"$(dirname "$program")/glyphmill_make_sample" "$work/sample.emf" || fail "making the sample"
convert_rtf "$work/sample.emf" "$work/sample.rtf"
same_texts "$work/sample.rtf" "$work/sample.csv" || fail "sample: unrtf texts differ from the grid"

/usr/bin/python3 "$source_dir/tests/integration/emf_pages.py" "$work/pages.emf" 14 500 || fail "making pages.emf"
convert_rtf "$work/pages.emf" "$work/pages.rtf"
same_texts "$work/pages.rtf" "$work/pages.csv" || fail "pages: unrtf texts differ from the grid"

# The sample's logo (32 x 32, a blue band on white) and the pages' red square.
if command -v identify >/dev/null && [ -x /usr/bin/convert ]; then
    extract_pictures "$work/sample.rtf" "$work/sample-pict"
    identify -format "%m %wx%h\n" "$work/sample-pict-1.bmp" 2>&1 | grep -qE "^BMP3? 32x32$" || fail "sample: logo does not decode"
    [ "$(/usr/bin/convert "$work/sample-pict-1.bmp" -format '%[pixel:p{8,8}]' info:)" != "$(/usr/bin/convert "$work/sample-pict-1.bmp" -format '%[pixel:p{0,31}]' info:)" ] \
        || fail "sample: logo lost its band"
    extract_pictures "$work/pages.rtf" "$work/pages-pict"
    count=$(ls "$work"/pages-pict-*.bmp 2>/dev/null | wc -l)
    [ "$count" = 5 ] || fail "pages: $count pictures, not 5"
    pixel=$(/usr/bin/convert "$work/pages-pict-1.bmp" -format '%[pixel:p{5,5}]' info:)
    case "$pixel" in red | "srgb(255,0,0)") ;; *) fail "pages: first picture is $pixel, not red" ;; esac
else
    echo "note: ImageMagick is not installed; pictures not decoded"
fi

# LibreOffice (slow on large tables: small files only) must read every cell and
# every picture: the sample, whose rows hold more cells than the grid has columns,
# and a one-column table, which it used to drop whole.
if command -v soffice >/dev/null; then
    /usr/bin/python3 "$source_dir/tests/integration/emf_pages.py" "$work/column.emf" 3 500 one-column \
        || fail "making column.emf"
    convert_rtf "$work/column.emf" "$work/column.rtf"
    for name in sample column; do
        (cd "$work" && timeout 300 soffice "-env:UserInstallation=file://$work/lo-profile" --headless \
            --convert-to html "$name.rtf" >/dev/null 2>&1) || fail "LibreOffice could not read $name.rtf"
        /usr/bin/python3 "$source_dir/tests/integration/html_cells.py" "$work/$name.html" "$work/$name.rtf" \
            || fail "LibreOffice lost cells or pictures of $name.rtf"
    done
    tr -s "\n\r\t " " " <"$work/sample.html" | grep -qF "67.20" || fail "LibreOffice lost \"67.20\""
    tr -s "\n\r\t " " " <"$work/column.html" | grep -q "page 3 line 20" || fail "LibreOffice lost the one-column table"
else
    echo "note: LibreOffice is not installed; read with unrtf only"
fi

[ $status = 0 ] && echo "rtf readers: all checks passed"
exit $status
