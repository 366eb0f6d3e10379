#!/usr/bin/env bash
# WMF loading speed: our CSV conversion of the corpus's large WMFs beside their EMF
# twins, through the embedded EMF and through the 16-bit records alone (the chunks
# stripped), and, in the same run on the same files, ImageMagick's WMF reading and
# libwmf's wmf2svg. Seconds are the best of five for glyphmill, one run for the
# others (ImageMagick takes minutes); memory is the peak resident size.
# Usage: bench/wmf_bench.sh build/glyphmill [CORPUS] > bench/results/wmf_speed.md
set -uo pipefail
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
corpus=${2:-$here/../../shared/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
best() { # runs command...: best wall time of the runs, and the peak memory of the last
    local runs=$1 best_ms="" mem=""
    shift
    for ((i = 0; i < runs; i++)); do
        local start end ms
        start=$(date +%s%N)
        /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>&1
        local rc=$?
        end=$(date +%s%N)
        if [ $rc -eq 124 ]; then
            echo "stopped after 300 s"
            return
        elif [ $rc -ne 0 ]; then
            echo "failed (status $rc)"
            return
        fi
        ms=$(((end - start) / 1000000))
        if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
        mem=$(tail -1 "$work/time")
    done
    echo "$(awk "BEGIN{printf \"%.3f\", $best_ms / 1000}") s, $((mem / 1024)) MB"
}
echo "# WMF loading speed"
echo
echo "Machine: $(nproc) cores, $(uname -sr). Command: \`bench/wmf_bench.sh build/glyphmill\`."
echo
echo "| file | size | glyphmill CSV of .emf | of .wmf (embedded EMF) | of .wmf records only | ImageMagick .wmf to PNG | wmf2svg .wmf |"
echo "|---|---|---|---|---|---|---|"
files=()
for name in lo_calc_large_20000x10 lo_calc_table_40x8 lo_draw_shapes lo_writer_report ink_text_paths ink_text; do
    [ -f "$corpus/gen/$name.wmf" ] && files+=("$corpus/gen/$name.wmf")
done
# The 5000-row Inkscape table has no WMF of Inkscape's (its WMF export crashed); ours,
# with the chunks stripped, gives the record player 50,000 texts.
if [ -f "$corpus/gen/ink_large_table_5000x10.emf" ]; then
    "$program" --batch "$corpus/gen/ink_large_table_5000x10.emf" WMF "$work/ink_large_table_5000x10.wmf" \
        && cp "$corpus/gen/ink_large_table_5000x10.emf" "$work/" && files+=("$work/ink_large_table_5000x10.wmf")
fi
for wmf in "${files[@]}"; do
    name=$(basename "$wmf" .wmf)
    emf="${wmf%.wmf}.emf"
    python3 "$here/strip_wmf_chunks.py" "$wmf" "$work/$name.records.wmf"
    size=$(( $(stat -c %s "$wmf") / 1024 ))
    e=$([ -f "$emf" ] && best 5 "$program" --batch "$emf" CSV "$work/e.csv" || echo "-")
    w=$(best 5 "$program" --batch "$wmf" CSV "$work/w.csv")
    r=$(best 5 "$program" --batch "$work/$name.records.wmf" CSV "$work/r.csv")
    if command -v convert >/dev/null && convert -list format 2>/dev/null | grep -q '^ *WMF'; then
        m=$(best 1 timeout 300 convert "$wmf" "$work/m.png")
    else
        m="not installed"
    fi
    s=$(command -v wmf2svg >/dev/null && best 1 timeout 120 wmf2svg -o "$work/s.svg" "$wmf" || echo "not installed")
    echo "| $name | $size KB | $e | $w | $r | $m | $s |"
done
