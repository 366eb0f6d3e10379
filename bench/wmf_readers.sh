#!/usr/bin/env bash
# How like the source our WMFs look in readers that nobody here wrote. For each
# source EMF, the reference is glyphmill's own BMP of it (the renderer of the BMP
# exporter); the WMF written from it is drawn by wmf2gd, ImageMagick, wmf2svg (its
# SVG drawn by ImageMagick) and LibreOffice, and, with its chunks stripped, by
# glyphmill's record player, and by Inkscape. A gnuplot chart (`set terminal emf`, when
# gnuplot is installed) joins the sources: its frame, ticks, key and markers are
# one-pixel pens. Each picture and the reference are trimmed of their
# white margins and brought to one size (at most 1200 pixels a side); similarity is 1 - RMSE over all channels
# (1 = the same pixels).
# Usage: bench/wmf_readers.sh build/glyphmill [CORPUS] > bench/results/wmf_readers.md
set -uo pipefail
program=$(realpath "$1")
build_dir=$(dirname "$program")
here=$(cd "$(dirname "$0")" && pwd)
corpus=${2:-$here/../../shared/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
similarity() { # reference candidate
    [ -s "$2" ] || { echo "-"; return; }
    convert "$1" -background white -alpha remove -trim +repage -resize '1200x1200>' ref.png 2>/dev/null
    read -r w h < <(identify -format "%w %h" ref.png)
    convert "$2" -background white -alpha remove -trim +repage -resize "${w}x${h}!" cand.png 2>/dev/null || { echo "-"; return; }
    compare -metric RMSE ref.png cand.png null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p' | awk '{ printf "%.3f", 1 - $1 }'
}
echo "# Our WMFs in other readers"
echo
echo "Similarity to glyphmill's BMP of the source EMF (1 - RMSE after trimming margins and"
echo "scaling to one size). Command: \`bench/wmf_readers.sh build/glyphmill\`."
echo
echo "| source | wmf2gd | ImageMagick | wmf2svg | LibreOffice | Inkscape | glyphmill, records only |"
echo "|---|---|---|---|---|---|---|"
sources=()
"$build_dir/glyphmill_make_sample" sample.emf && sources+=("$work/sample.emf")
if command -v gnuplot >/dev/null 2>&1; then
    printf '%s\n' "set terminal emf size 800,600" "set output 'gnuplot_chart.emf'" "set key box" \
        "plot [0:10] sin(x) with linespoints pt 4, cos(x) with points pt 6" | gnuplot 2>/dev/null \
        && sources+=("$work/gnuplot_chart.emf")
fi
for f in "$corpus"/gen/*.emf; do
    [ "$(stat -c %s "$f")" -lt 2000000 ] && sources+=("$f")
done
for source in "${sources[@]}"; do
    name=$(basename "$source" .emf)
    "$program" --batch "$source" BMP "$name.ref.bmp" || continue
    "$program" --batch "$source" WMF "$name.wmf" || continue
    wmf2gd -t png -o "$name.gd.png" "$name.wmf" >/dev/null 2>&1
    timeout 120 convert "$name.wmf" "$name.im.png" >/dev/null 2>&1
    wmf2svg -o "$name.svg" "$name.wmf" >/dev/null 2>&1 && convert "$name.svg" "$name.svg.png" >/dev/null 2>&1
    python3 "$here/strip_wmf_chunks.py" "$name.wmf" "$name.records.wmf"
    "$program" --batch "$name.records.wmf" BMP "$name.own.bmp"
    command -v inkscape >/dev/null 2>&1 && timeout 300 inkscape "$name.wmf" --export-type=png \
        --export-filename="$name.ink.png" >/dev/null 2>&1
done
if command -v soffice >/dev/null; then
    mkdir -p lo
    HOME="$work/lohome" timeout 600 soffice --headless --convert-to png --outdir lo ./*.wmf >/dev/null 2>&1
fi
for source in "${sources[@]}"; do
    name=$(basename "$source" .emf)
    [ -f "$name.ref.bmp" ] || continue
    echo "| $name | $(similarity "$name.ref.bmp" "$name.gd.png") | $(similarity "$name.ref.bmp" "$name.im.png") |" \
        "$(similarity "$name.ref.bmp" "$name.svg.png") | $(similarity "$name.ref.bmp" "lo/$name.png") |" \
        "$(similarity "$name.ref.bmp" "$name.ink.png") | $(similarity "$name.ref.bmp" "$name.own.bmp") |"
done
