#!/usr/bin/env bash
# Every corpus metafile (gen/ and public/, EMF and WMF) converted to PNG, SVG and
# XLSX. Each converts whenever the older format of its kind does (BMP for the
# pictures, XLS for the workbook), and is refused with that format's own message
# otherwise; the older formats' results come from the golden list, so they are not
# run again. Outputs are opened by readers nobody here wrote: pngcheck, xmllint and
# Python's zipfile with openpyxl, where installed.
set -uo pipefail
program=$(realpath "$1")
source_dir=$2
corpus=${GLYPHMILL_CORPUS:-$source_dir/../shared/corpus}
golden=$source_dir/tests/golden/corpus_outputs.sha256
python=/usr/bin/python3
if [ ! -d "$corpus/gen" ] || [ ! -d "$corpus/public" ]; then
    echo "new_formats_corpus: skipped: no corpus folder at $corpus"
    exit 77
fi
for tool in timeout xargs; do
    command -v "$tool" >/dev/null 2>&1 || { echo "new_formats_corpus: skipped: $tool is not installed"; exit 77; }
done
corpus=$(realpath "$corpus")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY
have() { command -v "$1" >/dev/null 2>&1; }
have_openpyxl=0
[ -x "$python" ] && "$python" -c 'import openpyxl' 2>/dev/null && have_openpyxl=1

# The refusal (exit status and message) of the older format, or nothing when it converts.
reference() {
    awk -F'\t' -v f="$1" -v k="$2" '$1 == f && $2 == k && $3 ~ /^exit/ { print $3 "\t" $4; exit }' "$golden"
}

check_one() {
    local relative=$1 format=$2 older=$3
    local key
    key=$(printf '%s_%s' "$relative" "$format" | tr '/.' '__')
    local target=$work/$key.${format,,}
    local message status
    message=$(timeout 600 "$program" --batch "$corpus/$relative" "$format" "$target" 2>&1 >/dev/null)
    status=$?
    local expected
    expected=$(reference "$relative" "$older")
    if [ "$status" -ne 0 ]; then
        message=${message//"$corpus"/CORPUS}
        # The one refusal of its own: a PNG is encoded whole, and cairo holds at most
        # 32767 rows, where BMP and TIFF draw a taller picture in strips.
        if [ "$format" = PNG ] && [[ $message == *"too tall for a PNG image here"* ]]; then
            return
        fi
        if [ "$(printf 'exit %d\t%s' "$status" "$message")" != "$expected" ]; then
            echo "FAIL: $relative $format: exit $status: $message (the $older output: ${expected:-converts})"
        fi
        return
    fi
    if [ -n "$expected" ]; then
        echo "FAIL: $relative $format converts where $older is refused ($expected)"
    fi
    case $format in
    PNG)
        if have pngcheck && ! pngcheck -q "$target" >/dev/null 2>&1; then
            echo "FAIL: $relative PNG: pngcheck: $(pngcheck "$target" 2>&1 | head -1)"
        fi
        ;;
    SVG)
        if have xmllint && ! xmllint --noout --nonet --huge "$target" 2>/dev/null; then
            echo "FAIL: $relative SVG is not well-formed XML"
        fi
        ;;
    XLSX)
        if [ "$have_openpyxl" -eq 1 ] && ! "$python" -c '
import sys, openpyxl
openpyxl.load_workbook(sys.argv[1], read_only=True).active.max_row' "$target" 2>/dev/null; then
            echo "FAIL: $relative XLSX: openpyxl cannot read it"
        fi
        ;;
    esac
    rm -f "$target"
}
export -f check_one reference have
export program corpus golden work python have_openpyxl

list=$work/list
(cd "$corpus" && find gen public -type f \( -iname '*.emf' -o -iname '*.wmf' \) | LC_ALL=C sort) > "$list"
files=$(wc -l < "$list")
jobs=${GLYPHMILL_GOLDEN_JOBS:-$(nproc)}
start=$(date +%s)
while IFS= read -r relative; do
    printf '%s\0PNG\0BMP\0%s\0SVG\0BMP\0%s\0XLSX\0XLS\0' "$relative" "$relative" "$relative"
done < "$list" | xargs -0 -n 3 -P "$jobs" bash -c 'check_one "$0" "$1" "$2"' > "$work/report"
failures=$(grep -c '^FAIL' "$work/report")
cat "$work/report"
echo "new_formats_corpus: $files files x 3 formats in $(( $(date +%s) - start )) s with $jobs jobs, $failures failures"
[ "$failures" -eq 0 ]
