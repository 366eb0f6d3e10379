#!/usr/bin/env bash
# Every EMF of the real corpus drawn as BMP and TIFF and replayed as EMF, each within
# a time limit: no crash, no hang; a broken file is refused with status 1 and one
# clear message. The outputs are opened by readers nobody here wrote (ImageMagick's
# identify, libtiff's tiffinfo), the EMF output is loaded again by this program and,
# when Inkscape is installed, by Inkscape.
set -uo pipefail
program=$1
source_dir=$2
corpus=${GLYPHMILL_CORPUS:-$source_dir/../shared/corpus}
if [ ! -d "$corpus" ]; then
    echo "render_corpus: skipped: no corpus folder at $corpus"
    exit 77
fi
for tool in identify tiffinfo timeout; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "render_corpus: skipped: $tool is not installed"
        exit 77
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
manifest="$corpus/public/MANIFEST.tsv"

failures=0
files=0
peer_checks=0
fail() {
    echo "render_corpus: FAIL $1"
    failures=$((failures + 1))
}

# The files the corpus marks as broken on purpose may be refused: those its manifest
# calls invalid, and those its README names (the bad_corrupted_ series and 61294.emf).
broken() {
    local relative=${1#"$corpus/public/"}
    case $(basename "$1") in
    bad_corrupted_* | 61294.emf) return 0 ;;
    esac
    [ -f "$manifest" ] && awk -F'\t' -v f="$relative" '$1 == f && $6 == "invalid" { found = 1 } END { exit !found }' "$manifest"
}

while IFS= read -r -d '' file; do
    signature=$(dd if="$file" bs=1 skip=40 count=4 2>/dev/null | tr -d '\0')
    [ "$signature" = " EMF" ] || continue
    files=$((files + 1))
    name=$(basename "$file")
    for format in BMP TIFF EMF; do
        target="$work/out.$format"
        rm -f "$target"
        timeout 300 "$program" --batch "$file" "$format" "$target" >"$work/out.txt" 2>"$work/err.txt"
        status=$?
        message=$(cat "$work/err.txt")
        if [ $status -eq 124 ]; then
            fail "$name $format: no result within 300 s"
            continue
        elif [ $status -ne 0 ] && [ $status -ne 1 ]; then
            fail "$name $format: exit status $status: $message"
            continue
        elif [ $status -eq 1 ]; then
            lines=$(wc -l <"$work/err.txt")
            if [ "$lines" -ne 1 ] || [[ "$message" != "glyphmill: "* ]]; then
                fail "$name $format: refused without one clear message: $message"
            elif ! broken "$file" && [[ "$message" != *"too large"* ]]; then
                fail "$name $format: a valid file was refused: $message"
            fi
            continue
        fi
        case $format in
        BMP)
            if ! identify -ping "$target" >/dev/null 2>"$work/reader.txt"; then
                fail "$name BMP: identify cannot read it: $(head -c 300 "$work/reader.txt")"
            fi
            ;;
        TIFF)
            if [ ! -s "$target" ]; then
                fail "$name TIFF: empty file"
            elif ! tiffinfo "$target" >"$work/reader.txt" 2>&1 || grep -qi "error" "$work/reader.txt"; then
                fail "$name TIFF: tiffinfo: $(grep -i error "$work/reader.txt" | head -3)"
            fi
            ;;
        EMF)
            if ! "$program" --batch "$target" TXT "$work/again.txt" 2>"$work/reader.txt"; then
                fail "$name EMF: the output does not load again: $(cat "$work/reader.txt")"
            fi
            if command -v inkscape >/dev/null 2>&1 && [ $peer_checks -lt 8 ]; then
                peer_checks=$((peer_checks + 1))
                if ! timeout 120 inkscape "$target" --export-type=png --export-width=200 \
                    --export-filename="$work/peer.png" >/dev/null 2>&1 || [ ! -s "$work/peer.png" ]; then
                    fail "$name EMF: Inkscape cannot open the output"
                fi
                rm -f "$work/peer.png"
            fi
            ;;
        esac
        rm -f "$target"
    done
done < <(find "$corpus" -type f -print0 | sort -z)

echo "render_corpus: $files metafiles, $failures failures, $peer_checks opened by Inkscape"
[ $files -gt 0 ] || exit 77
[ $failures -eq 0 ]
