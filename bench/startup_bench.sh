#!/usr/bin/env bash
# Start-up and small-file conversions against emf2svg-conv (Debian package emf2svg),
# with hyperfine: what the program loads (ldd, LD_DEBUG=libs) and whether it reads
# the icon theme, then the time of --version and of small corpus files.
#   bench/startup_bench.sh build/glyphmill [CORPUS_DIR]
# Not part of ctest (timings).
set -uo pipefail
program=${1:-build/glyphmill}
corpus=${2:-../shared/corpus/gen}
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (scripts/setup-bench.sh installs it)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "## what a command-line run loads"
echo "linked libraries (ldd): $(ldd "$program" | wc -l); toolkit among them: $(ldd "$program" | grep -c -e fltk -e Xft -e Xinerama)"
LD_DEBUG=libs "$program" --version 2>"$work/libs" >/dev/null
echo "libraries loaded by --version (LD_DEBUG=libs): $(grep -c 'calling init' "$work/libs")"
if [ -f "$corpus/ink_text.emf" ]; then
    for format in CSV SVG; do
        LD_DEBUG=libs "$program" --batch "$corpus/ink_text.emf" "$format" "$work/x.$format" 2>"$work/libs" >/dev/null
        echo "libraries loaded by a conversion to $format: $(grep -c 'calling init' "$work/libs")," \
            "drawing libraries among them: $(grep 'calling init' "$work/libs" | grep -c -e libcairo -e libfontconfig -e libX11)"
    done
fi
LD_DEBUG=statistics "$program" --version 2>"$work/stats" >/dev/null
echo "--version in the dynamic loader: $(grep -m1 'total startup time' "$work/stats" | sed 's/.*loader: //')"
if command -v strace >/dev/null; then
    strace -f -e trace=openat,stat,newfstatat,access -o "$work/trace" "$program" --batch "$corpus/ink_text.emf" CSV "$work/x.csv" >/dev/null 2>&1
    echo "icon-theme or MIME files read by a conversion: $(grep -c -e '/icons/' -e '/mime/' "$work/trace")"
fi

echo
echo "## time"
files=()
for name in ink_text lo_calc_invoice_5x4 lo_writer_report; do
    [ -f "$corpus/$name.emf" ] && files+=("$name")
done
args=(--warmup 5 -N --export-markdown "$work/version.md")
hyperfine "${args[@]}" "$program --version" \
    "$(command -v emf2svg-conv >/dev/null && echo "emf2svg-conv --version")" 2>/dev/null | grep -v '^$' || true
for name in "${files[@]}"; do
    commands=("$program --batch $corpus/$name.emf CSV $work/$name.csv"
              "$program --batch $corpus/$name.emf TXT $work/$name.txt"
              "$program --batch $corpus/$name.emf SVG $work/$name.svg")
    command -v emf2svg-conv >/dev/null && commands+=("emf2svg-conv -i $corpus/$name.emf -o $work/$name.svg")
    hyperfine --warmup 3 -N "${commands[@]}" 2>/dev/null | grep -E 'Time|±|^Benchmark' || true
done
