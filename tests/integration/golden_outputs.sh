#!/usr/bin/env bash
# Every corpus metafile (gen/ and public/, EMF and WMF) converted to every format,
# each output's sha256 (HTML's side pictures too) or, for a refused file, the exit
# status and the message, compared with the list kept in tests/golden. A change of
# any output byte fails here; when the change is meant, scripts/update_golden.sh
# writes the list again and the commit says why.
#
# With GLYPHMILL_GOLDEN_WRITE=FILE the list is written to FILE instead of compared.
# GLYPHMILL_GOLDEN_JOBS sets the number of conversions run at once (default: nproc).
set -uo pipefail
program=$(realpath "$1")
source_dir=$2
corpus=${GLYPHMILL_CORPUS:-$source_dir/../shared/corpus}
expected=$source_dir/tests/golden/corpus_outputs.sha256
if [ ! -d "$corpus/gen" ] || [ ! -d "$corpus/public" ]; then
    echo "golden_outputs: skipped: no corpus folder at $corpus"
    exit 77
fi
for tool in sha256sum timeout xargs; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "golden_outputs: skipped: $tool is not installed"
        exit 77
    fi
done
corpus=$(realpath "$corpus")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lines" "$work/out"

formats="TXT CSV EMF WMF BMP HTML XML XLS WK1 WQ1 RTF PDF TIFF PNG SVG XLSX"
# The PDF's creation date is the only clock in any output; HTML's picture names are
# the only other thing that differs between runs (see normalise_pictures).
export SOURCE_DATE_EPOCH=0 GLYPHMILL_GOLDEN_PROGRAM=$program GLYPHMILL_GOLDEN_CORPUS=$corpus
export GLYPHMILL_GOLDEN_WORK=$work
unset DISPLAY WAYLAND_DISPLAY

# One conversion: its own folder (HTML writes its pictures beside the target), then
# one line per output file, or one line with the status and message of a refusal.
convert_one() {
    local relative=$1 format=$2
    local key
    key=$(printf '%s_%s' "$relative" "$format" | tr '/.' '__')
    local dir=$GLYPHMILL_GOLDEN_WORK/out/$key
    mkdir -p "$dir"
    local target=$dir/out.${format,,}
    local message status
    message=$(cd "$dir" && timeout 600 "$GLYPHMILL_GOLDEN_PROGRAM" --batch \
        "$GLYPHMILL_GOLDEN_CORPUS/$relative" "$format" "$target" 2>&1 >/dev/null)
    status=$?
    {
        if [ "$status" -ne 0 ]; then
            message=${message//"$dir"/OUT}
            message=${message//"$GLYPHMILL_GOLDEN_CORPUS"/CORPUS}
            printf '%s\t%s\texit %d\t%s\n' "$relative" "$format" "$status" "${message//$'\n'/ }"
        else
            if [ "$format" = HTML ]; then
                normalise_pictures "$dir" "$(basename "$target")"
            fi
            local file
            for file in $(cd "$dir" && find . -type f | LC_ALL=C sort); do
                printf '%s\t%s\t%s\t%s\n' "$relative" "$format" "${file#./}" \
                    "$(sha256sum <"$dir/$file" | cut -d' ' -f1)"
            done
        fi
    } >"$GLYPHMILL_GOLDEN_WORK/lines/$key"
    rm -rf "$dir"
}
# HTML's side pictures take temporary names that differ between processes: they are
# renamed by their order in the page (Vex#1.bmp, ...) and the page rewritten to match.
normalise_pictures() {
    /usr/bin/python3 - "$1" "$2" <<'PY'
import os, re, sys
folder, page = sys.argv[1], sys.argv[2]
path = os.path.join(folder, page)
text = open(path, "rb").read()
names = {}
for match in re.finditer(rb"Vex[0-9A-F]{1,4}\.bmp", text):
    if match.group(0) not in names and os.path.exists(os.path.join(folder, match.group(0).decode())):
        names[match.group(0)] = b"Vex#%d.bmp" % (len(names) + 1)
for old, new in names.items():
    os.rename(os.path.join(folder, old.decode()), os.path.join(folder, new.decode()))
text = re.sub(rb"Vex[0-9A-F]{1,4}\.bmp", lambda m: names.get(m.group(0), m.group(0)), text)
open(path, "wb").write(text)
PY
}
export -f convert_one normalise_pictures

jobs=${GLYPHMILL_GOLDEN_JOBS:-$(nproc)}
files=$(cd "$corpus" && find gen public -type f \( -iname '*.emf' -o -iname '*.wmf' \) | LC_ALL=C sort)
file_count=$(printf '%s\n' "$files" | grep -c .)
start=$SECONDS
for relative in $files; do
    for format in $formats; do
        printf '%s\0%s\0' "$relative" "$format"
    done
done | xargs -0 -n 2 -P "$jobs" bash -c 'convert_one "$1" "$2"' _
LC_ALL=C sort "$work"/lines/* >"$work/actual"
format_count=$(wc -w <<<"$formats")
echo "golden_outputs: $file_count files x $format_count formats in $((SECONDS - start)) s with $jobs jobs"

if [ -n "${GLYPHMILL_GOLDEN_WRITE:-}" ]; then
    cp "$work/actual" "$GLYPHMILL_GOLDEN_WRITE"
    echo "golden_outputs: wrote $(wc -l <"$work/actual") lines to $GLYPHMILL_GOLDEN_WRITE"
    exit 0
fi
if [ ! -f "$expected" ]; then
    echo "golden_outputs: FAIL no expected list at tests/golden/corpus_outputs.sha256"
    exit 1
fi
if ! diff -u "$expected" "$work/actual" >"$work/diff"; then
    echo "golden_outputs: FAIL outputs differ from tests/golden/corpus_outputs.sha256:"
    head -n 80 "$work/diff"
    echo "golden_outputs: (scripts/update_golden.sh writes the list again when a change is meant)"
    exit 1
fi
echo "golden_outputs: $(wc -l <"$work/actual") outputs unchanged"
