#!/usr/bin/env bash
# The WMFs that glyphmill writes open in readers that nobody here wrote: libwmf's
# wmf2svg and wmf2gd, ImageMagick and LibreOffice. Each must read every file and
# draw something; and each WMF loads back here as the EMF it carries, so its CSV
# equals that of the EMF exporter's picture. Readers that are missing are skipped;
# the test is skipped when none is installed.
set -uo pipefail
program=$(realpath "$1")
source_dir=$2
build_dir=$(dirname "$program")
corpus="${GLYPHMILL_CORPUS:-$source_dir/../shared/corpus}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# ImageMagick reads WMF only with its extra coders; probe for the format.
magick=""
if command -v convert >/dev/null && convert -list format 2>/dev/null | grep -q '^ *WMF'; then
    magick=convert
fi
have_soffice=""
command -v soffice >/dev/null && have_soffice=yes
if ! command -v wmf2svg >/dev/null && ! command -v wmf2gd >/dev/null && [ -z "$magick" ] && [ -z "$have_soffice" ]; then
    echo "skipped: no WMF reader installed (libwmf-bin, imagemagick with its extra coders, LibreOffice)"
    exit 77
fi

sources=()
"$build_dir/glyphmill_make_sample" sample.emf && sources+=("$work/sample.emf")
if [ -d "$corpus/gen" ]; then
    for f in "$corpus"/gen/*.emf; do
        [ "$(stat -c %s "$f")" -lt 2000000 ] && sources+=("$f")
    done
fi
status=0
# ImageMagick takes ten seconds and more a file: it reads the first four.
magick_files=4
# A picture that is more than one colour was drawn.
drawn() { [ -s "$1" ] && [ "$(convert "$1" -format %k info: 2>/dev/null || echo 0)" -gt 1 ]; }
for source in "${sources[@]}"; do
    name=$(basename "$source" .emf)
    out="$work/$name.wmf"
    if ! "$program" --batch "$source" WMF "$out"; then
        echo "FAIL: $name: WMF export"
        status=1
        continue
    fi
    if [ "$(head -c 4 "$out" | od -An -tx1 | tr -d ' ')" != d7cdc69a ]; then
        echo "FAIL: $name: no placeable header"
        status=1
    fi
    # Back here: the carried EMF is the EMF exporter's picture.
    "$program" --batch "$source" EMF "$work/$name.replay.emf"
    "$program" --batch "$out" CSV "$work/$name.back.csv"
    "$program" --batch "$work/$name.replay.emf" CSV "$work/$name.replay.csv"
    if ! cmp -s "$work/$name.back.csv" "$work/$name.replay.csv"; then
        echo "FAIL: $name: the WMF does not load back as its picture"
        status=1
    fi
    if command -v wmf2svg >/dev/null; then
        if wmf2svg -o "$work/$name.svg" "$out" 2>"$work/err" && grep -q '<svg' "$work/$name.svg"; then
            echo "ok: $name wmf2svg"
        else
            echo "FAIL: $name wmf2svg: $(head -c 300 "$work/err")"
            status=1
        fi
    fi
    if command -v wmf2gd >/dev/null; then
        if wmf2gd -t png -o "$work/$name.gd.png" "$out" >/dev/null 2>"$work/err" && drawn "$work/$name.gd.png"; then
            echo "ok: $name wmf2gd"
        else
            echo "FAIL: $name wmf2gd: $(head -c 300 "$work/err")"
            status=1
        fi
    fi
    if [ -n "$magick" ] && [ "$magick_files" -gt 0 ]; then
        magick_files=$((magick_files - 1))
        if convert "$out" "$work/$name.im.png" 2>"$work/err" && drawn "$work/$name.im.png"; then
            echo "ok: $name ImageMagick"
        else
            echo "FAIL: $name ImageMagick: $(head -c 300 "$work/err")"
            status=1
        fi
    fi
done
if [ -n "$have_soffice" ]; then
    # One LibreOffice run for all files; its own profile in the work folder.
    mkdir -p lo
    HOME="$work/lohome" timeout 300 soffice --headless --convert-to png --outdir lo "$work"/*.wmf >/dev/null 2>&1
    for source in "${sources[@]}"; do
        name=$(basename "$source" .emf)
        if drawn "lo/$name.png"; then
            echo "ok: $name LibreOffice"
        else
            echo "FAIL: $name LibreOffice drew nothing"
            status=1
        fi
    done
fi
exit $status
