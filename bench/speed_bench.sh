#!/usr/bin/env bash
# Speed and memory of the program beside its peers, in one run on the same files:
#
#   bench/speed_bench.sh BUILD_DIR [CORPUS_DIR] [RESULTS_DIR]
#
# Peers: `cat` of the file (reading it once), emf2svg-conv (EMF to SVG) and Inkscape
# (EMF to PNG); scripts/setup-bench.sh installs the last two. A peer that is missing
# is left out of the table, saying so.
#
# Parts, each a table in RESULTS_DIR/speed.md:
#  - start-up: `--version`, and a small corpus file to CSV, beside emf2svg-conv;
#  - the large table of the corpus (gen/ink_large_table_5000x10.emf, 12 MB, 50,000
#    texts) to TXT, CSV, EMF, WMF and, drawn small, BMP and TIFF, against cat,
#    emf2svg-conv and Inkscape;
#  - memory per text record: 10^6 texts on a regular and on a ragged grid (bench_layout
#    writes them), every table format, peak resident set over the record count;
#  - EMF and WMF output of 10^6 texts against the CSV of the same file.
# Times are the best of RUNS runs (default 10) of wall time: hyperfine's minimum when
# it is installed, else timed here around GNU time (which adds about a millisecond);
# peaks are GNU time's maximum resident set, from a run of their own. An output is
# deleted before each run, so every run writes a new file as a user's first
# conversion does (replacing a file makes ext4 write the new one out at the rename,
# 8 ms for the 7.7 MB text of the large table). Nothing here is asserted: these are
# measurements.
set -uo pipefail
build=${1:?usage: speed_bench.sh BUILD_DIR [CORPUS_DIR] [RESULTS_DIR]}
corpus=${2:-$(dirname "$0")/../../shared/corpus}
results=${3:-$(dirname "$0")/results}
runs=${RUNS:-10}
program="$build/glyphmill"
layout="$build/bench/bench_layout"
for need in "$program" "$layout"; do
    [ -x "$need" ] || { echo "speed_bench: build $need first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "speed_bench: GNU time (/usr/bin/time) is missing" >&2; exit 1; }
have_emf2svg=0; command -v emf2svg-conv >/dev/null 2>&1 && have_emf2svg=1
have_inkscape=0; command -v inkscape >/dev/null 2>&1 && have_inkscape=1
mkdir -p "$results"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$results/speed.md"

have_hyperfine=0; command -v hyperfine >/dev/null 2>&1 && have_hyperfine=1

# measure [--fresh FILE] COMMAND...: the best wall time in seconds (to the
# millisecond) and the peak KiB, as "seconds peak_kib status" in $measured. FILE, the
# command's output, is deleted before every run.
measure() {
    local fresh=""
    if [ "$1" = --fresh ]; then
        fresh=$2
        shift 2
    fi
    local best="" best_kib=0 status=0 start end seconds kib
    if [ "$have_hyperfine" = 1 ] && [ "$runs" -gt 1 ]; then
        local prepare=true
        [ -n "$fresh" ] && prepare="rm -f $(printf '%q' "$fresh")"
        if hyperfine -N -w 2 -r "$runs" -i --prepare "$prepare" --export-json "$work/hyperfine.json" \
            "$(printf '%q ' "$@")" >/dev/null 2>&1; then
            best=$(python3 -c 'import json,sys; print("%.3f" % min(json.load(open(sys.argv[1]))["results"][0]["times"]))' \
                "$work/hyperfine.json")
        fi
    fi
    if [ -n "$best" ]; then
        [ -n "$fresh" ] && rm -f "$fresh"
        /usr/bin/time -f "%M %x" -o "$work/time" "$@" >/dev/null 2>"$work/stderr"
        # GNU time writes "Command exited with non-zero status N" first on failure.
        read -r best_kib status < <(tail -1 "$work/time")
    else
        for _ in $(seq "$runs"); do
            [ -n "$fresh" ] && rm -f "$fresh"
            start=$(date +%s%N)
            /usr/bin/time -f "%M %x" -o "$work/time" "$@" >/dev/null 2>"$work/stderr"
            end=$(date +%s%N)
            read -r kib status < <(tail -1 "$work/time")
            seconds=$(awk "BEGIN{printf \"%.3f\", ($end - $start) / 1e9}")
            if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then
                best=$seconds; best_kib=$kib
            fi
        done
    fi
    measured="$best $best_kib $status"
}

mib() { awk "BEGIN{printf \"%.1f\", $1/1024}"; }
ratio() { awk "BEGIN{ if ($2 > 0) printf \"%.1f\", $1/$2; else print \"-\" }"; }

{
echo "# Speed and memory beside the peers"
echo
echo "\`bench/speed_bench.sh $build\` ($(nproc) cores, best of $runs runs$([ "$have_hyperfine" = 1 ] && echo ", timed by hyperfine"); load $(cut -d' ' -f1 /proc/loadavg) at the start; $(date -u +%Y-%m-%d))."
echo "Build type: $(grep -m1 '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt" 2>/dev/null | cut -d= -f2)."
[ "$have_emf2svg" = 1 ] || echo "emf2svg-conv is not installed (scripts/setup-bench.sh): its rows are left out."
[ "$have_inkscape" = 1 ] || echo "Inkscape is not installed (scripts/setup-bench.sh): its rows are left out."
echo

echo "## Start-up"
echo
echo "| command | seconds | peak MiB |"
echo "|---|---|---|"
measure "$program" --version
read -r s k _ <<<"$measured"; echo "| glyphmill --version | $s | $(mib "$k") |"
if [ "$have_emf2svg" = 1 ]; then
    measure emf2svg-conv --version
    read -r s k _ <<<"$measured"; echo "| emf2svg-conv --version | $s | $(mib "$k") |"
fi
small="$corpus/gen/lo_calc_invoice_5x4.emf"
if [ -f "$small" ]; then
    measure --fresh "$work/small.csv" "$program" --batch "$small" CSV "$work/small.csv"
    read -r s k _ <<<"$measured"; echo "| glyphmill $(basename "$small") CSV | $s | $(mib "$k") |"
    if [ "$have_emf2svg" = 1 ]; then
        measure --fresh "$work/small.svg" emf2svg-conv -i "$small" -o "$work/small.svg"
        read -r s k _ <<<"$measured"; echo "| emf2svg-conv $(basename "$small") SVG | $s | $(mib "$k") |"
    fi
fi
echo

large="$corpus/gen/ink_large_table_5000x10.emf"
if [ -f "$large" ]; then
    size=$(stat -c %s "$large")
    echo "## The large table: $(basename "$large") ($(mib $((size / 1024))) MiB, 50,000 texts)"
    echo
    echo "Pictures of its 12283 x 1181612 pixel page are drawn at \`--scale 0.05\`."
    echo
    echo "| command | seconds | x cat | peak MiB | status |"
    echo "|---|---|---|---|---|"
    cat "$large" >/dev/null
    measure cat "$large"
    read -r cat_s k st <<<"$measured"; echo "| cat | $cat_s | 1.0 | $(mib "$k") | $st |"
    for format in TXT CSV EMF WMF; do
        measure --fresh "$work/large.$format" "$program" --batch "$large" "$format" "$work/large.$format"
        read -r s k st <<<"$measured"; echo "| glyphmill $format | $s | $(ratio "$s" "$cat_s") | $(mib "$k") | $st |"
    done
    for format in BMP TIFF; do
        measure --fresh "$work/large.$format" "$program" --batch --scale 0.05 "$large" "$format" "$work/large.$format"
        read -r s k st <<<"$measured"; echo "| glyphmill --scale 0.05 $format | $s | $(ratio "$s" "$cat_s") | $(mib "$k") | $st |"
    done
    rm -f "$work"/large.*
    if [ "$have_emf2svg" = 1 ]; then
        measure --fresh "$work/large.svg" emf2svg-conv -i "$large" -o "$work/large.svg"
        read -r s k st <<<"$measured"; echo "| emf2svg-conv SVG | $s | $(ratio "$s" "$cat_s") | $(mib "$k") | $st |"
        rm -f "$work/large.svg"
    fi
    if [ "$have_inkscape" = 1 ]; then
        # One run: Inkscape takes long on this file.
        saved=$runs; runs=1
        measure timeout 600 inkscape "$large" --export-type=png --export-width=614 --export-filename="$work/large.png"
        runs=$saved
        read -r s k st <<<"$measured"; echo "| inkscape PNG 614 px wide (1 run) | $s | $(ratio "$s" "$cat_s") | $(mib "$k") | $st |"
        rm -f "$work/large.png"
    fi
    echo
else
    echo "The corpus ($corpus) is not here: the large-table rows are left out."
    echo
fi

records=${SPEED_BENCH_RECORDS:-1000000}
echo "## Memory per text record ($records texts)"
echo
echo "| layout | metafile MiB | format | seconds | peak MiB | bytes per record | status |"
echo "|---|---|---|---|---|---|---|"
for kind in grid ragged; do
    source=$("$layout" write "$work" "$records" "$kind")
    size=$(stat -c %s "$source")
    for format in CSV HTML XML XLS WK1 WQ1 RTF PDF; do
        saved=$runs; runs=1
        measure "$program" --batch "$source" "$format" "$work/out.$format"
        runs=$saved
        read -r s k st <<<"$measured"
        echo "| $kind | $(mib $((size / 1024))) | $format | $s | $(mib "$k") | $(awk "BEGIN{printf \"%.0f\", $k*1024/$records}") | $st |"
        rm -f "$work/out.$format"
    done
    if [ "$kind" = grid ]; then
        grid_source=$source
    else
        rm -f "$source"
    fi
done
echo
echo "Status 1 is a refusal of the format, not a failure of the run: XLS, WK1 and WQ1 hold"
echo "at most 65535 rows here, and the ragged grid of 10^6 texts has 95,151."
echo

size=$(stat -c %s "$grid_source")
echo "## EMF and WMF output ($records texts, grid; source $(mib $((size / 1024))) MiB)"
echo
echo "| format | seconds | x CSV | peak MiB | x source size | output MiB | status |"
echo "|---|---|---|---|---|---|---|"
saved=$runs; runs=1
measure "$program" --batch "$grid_source" CSV "$work/out.csv"
read -r csv_s k st <<<"$measured"
echo "| CSV | $csv_s | 1.0 | $(mib "$k") | $(awk "BEGIN{printf \"%.2f\", $k*1024/$size}") | $(mib $(($(stat -c %s "$work/out.csv") / 1024))) | $st |"
for format in EMF WMF; do
    measure "$program" --batch "$grid_source" "$format" "$work/out.$format"
    read -r s k st <<<"$measured"
    echo "| $format | $s | $(ratio "$s" "$csv_s") | $(mib "$k") | $(awk "BEGIN{printf \"%.2f\", $k*1024/$size}") | $(mib $(($(stat -c %s "$work/out.$format" 2>/dev/null || echo 0) / 1024))) | $st |"
    rm -f "$work/out.$format"
done
runs=$saved
} | tee "$out"
