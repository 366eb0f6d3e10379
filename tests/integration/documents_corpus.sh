#!/usr/bin/env bash
# The real metafiles of ../shared/corpus through the RTF and PDF writers: each file
# converts (status 0) or is rejected with one clear message (status 1), never a
# crash; every PDF passes qpdf --check; every RTF is read by unrtf with the cell
# texts that were written, in order; no body file is left behind.
set -uo pipefail
program=$1
source_dir=$2
corpus=${GLYPHMILL_CORPUS:-$source_dir/../shared/corpus}
if [ ! -d "$corpus" ]; then
    echo "skip: no corpus at $corpus"
    exit 77
fi
for tool in qpdf unrtf; do
    if ! command -v "$tool" >/dev/null; then
        echo "skip: $tool is not installed"
        exit 77
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
converted=0
rejected=0
fail() {
    echo "FAIL: $*"
    status=1
}

while IFS= read -r -d '' file; do
    name=${file#"$corpus"/}
    for format in PDF RTF; do
        target="$work/out.$format"
        "$program" --batch "$file" "$format" "$target" >"$work/out.txt" 2>"$work/err.txt"
        code=$?
        if [ $code = 1 ]; then
            if [ "$(wc -l <"$work/err.txt")" != 1 ] || ! grep -q '^glyphmill: .*\.$' "$work/err.txt"; then
                fail "$name $format: rejected without one clear message: $(head -c 300 "$work/err.txt")"
            fi
            rejected=$((rejected + 1))
            continue
        fi
        if [ $code != 0 ]; then
            fail "$name $format: exit status $code: $(head -c 300 "$work/err.txt")"
            continue
        fi
        converted=$((converted + 1))
        if [ $format = PDF ]; then
            qpdf --check "$target" >"$work/qpdf.txt" 2>&1 || fail "$name: qpdf --check: $(tail -n 3 "$work/qpdf.txt")"
        else
            if (cd "$work" && unrtf --text "$target" >"$work/unrtf.txt" 2>"$work/unrtf.err"); then
                /usr/bin/python3 "$source_dir/tests/integration/rtf_cells.py" "$work/unrtf.txt" "$target" \
                    >"$work/cells.txt" || fail "$name: unrtf: $(cat "$work/cells.txt")"
            else
                fail "$name: unrtf failed: $(head -c 300 "$work/unrtf.err")"
            fi
        fi
        rm -f "$target" "$work"/pict*.* 2>/dev/null
        if ls "$work"/*.'$$$' >/dev/null 2>&1; then fail "$name: a body file was left behind"; fi
    done
done < <(find "$corpus" -path "$corpus/gen/src" -prune -o -type f \( -iname '*.emf' -o -iname '*.wmf' \) -print0 | sort -z)

echo "documents corpus: $converted outputs checked, $rejected conversions rejected with a message"
exit $status
