#!/usr/bin/env bash
# A command-line run loads no toolkit and reads no icon theme: --version, a
# conversion and --batch with a display in the environment. The window's module
# (and FLTK with it) is loaded only when a window opens, the drawing libraries only
# by the formats that draw, each picture decoder by the first picture of its format.
set -uo pipefail
program=$1
status=0
fail() { echo "FAIL: $*"; status=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$(dirname "$program")/glyphmill_make_sample" "$work/sample.emf" >/dev/null || exit 1

[[ "$(ldd "$program")" != *libfltk* ]] || fail "the program links FLTK"
runs=("--version" "--batch $work/sample.emf CSV $work/out.csv" "--info $work/sample.emf")
for run in "${runs[@]}"; do
    # shellcheck disable=SC2086
    loaded=$(DISPLAY=:0 LD_DEBUG=libs "$program" $run 2>&1 >/dev/null)
    [[ "$loaded" != *libfltk* && "$loaded" != *glyphmill-window* && "$loaded" != *libXft* ]] \
        && echo "ok: glyphmill $run loads no toolkit" || fail "glyphmill $run loads the toolkit"
done
# The drawing libraries (cairo and the X11 client libraries it brings, fontconfig,
# FreeType, each on its own) and libxlsxwriter (with zlib and libcrypto) are loaded by the formats that
# use them, and by no other.
# The picture decoders (libtiff with its compression libraries) likewise, by the
# first EMF+ picture of their format.
heavy=(libcairo libX11 libxcb libfontconfig libfreetype libxlsxwriter libcrypto libpng16 libjpeg libgif libtiff)
loads_heavy() {
    local loaded=$1 library
    for library in "${heavy[@]}"; do
        [[ "$loaded" == *"$library"* ]] && { echo "$library"; return; }
    done
}
for format in TXT CSV HTML XML XLS WK1 WQ1 RTF PDF; do
    loaded=$(LD_DEBUG=libs "$program" --batch "$work/sample.emf" "$format" "$work/out.$format" 2>&1 >/dev/null)
    found=$(loads_heavy "$loaded")
    [ -z "$found" ] && echo "ok: $format loads no drawing library" || fail "$format loads $found"
done
for check in "--version:" "--info $work/sample.emf:"; do
    run=${check%:}
    # shellcheck disable=SC2086
    found=$(loads_heavy "$(LD_DEBUG=libs "$program" $run 2>&1 >/dev/null)")
    [ -z "$found" ] && echo "ok: glyphmill $run loads no drawing library" || fail "glyphmill $run loads $found"
done
# The other half: the formats that draw or zip do load theirs, and convert. A program
# built with FreeType linked in (GLYPHMILL_STATIC_FREETYPE) has no FreeType to load:
# its EMF, which measures text, then loads no drawing library at all (its SVG, below).
linked_freetype=false
[[ "$(nm -D --defined-only "$program" 2>/dev/null)" == *" FT_Init_FreeType"* ]] && linked_freetype=true
pairs=(BMP:libcairo XLSX:libxlsxwriter)
if $linked_freetype; then
    loaded=$(LD_DEBUG=libs "$program" --batch "$work/sample.emf" EMF "$work/drawn.emf" 2>&1 >/dev/null)
    found=$(loads_heavy "$loaded")
    [ -z "$found" ] && [ -s "$work/drawn.emf" ] && echo "ok: EMF measures with the program's own FreeType" \
        || fail "EMF loads ${found:-nothing} or wrote nothing"
else
    pairs+=(SVG:libfreetype EMF:libfreetype)
fi
for pair in "${pairs[@]}"; do
    format=${pair%%:*} library=${pair#*:}
    loaded=$(LD_DEBUG=libs "$program" --batch "$work/sample.emf" "$format" "$work/drawn.$format" 2>&1 >/dev/null)
    if [[ "$loaded" == *"$library"* ]] && [ -s "$work/drawn.$format" ]; then
        echo "ok: $format loads $library when it needs it"
    else
        fail "$format did not load $library or wrote nothing"
    fi
done

# SVG writes its text from FreeType's outlines and its pictures with libpng: a drawing
# of text and lines (the WMF sample) loads neither cairo nor fontconfig, and FreeType
# only when it is not linked in; one with a picture (the EMF sample) libpng, not cairo.
"$(dirname "$program")/glyphmill_make_sample_wmf" "$work/sample.wmf" >/dev/null || exit 1
loaded=$(LD_DEBUG=libs "$program" --batch "$work/sample.wmf" SVG "$work/text.svg" 2>&1 >/dev/null)
if $linked_freetype; then freetype_right=$([[ "$loaded" != *libfreetype* ]] && echo true || echo false)
else freetype_right=$([[ "$loaded" == *libfreetype* ]] && echo true || echo false); fi
if [[ "$loaded" != *libcairo* && "$loaded" != *libfontconfig* ]] && $freetype_right && grep -q "<use" "$work/text.svg"; then
    echo "ok: an SVG of text without pictures needs FreeType alone"
else
    fail "an SVG of text without pictures loaded cairo or fontconfig (or FreeType in vain), or drew no glyph"
fi
loaded=$(LD_DEBUG=libs "$program" --batch "$work/sample.emf" SVG "$work/picture.svg" 2>&1 >/dev/null)
if [[ "$loaded" != *libcairo* && "$loaded" == *libpng16* ]] && grep -q "data:image/png;base64," "$work/picture.svg"; then
    echo "ok: an SVG with a picture encodes it with libpng alone"
else
    fail "an SVG with a picture loaded cairo, or embedded no picture"
fi

# Each decoder comes with the first picture of its format, and only then: a drawing
# with no such picture loads none of them (libpng comes with cairo, whatever it draws).
mkdir -p "$work/export" "$work/records"
"$(dirname "$program")/glyphmill_make_emfplus_seeds" "$work" "$work/export" "$work/records" >/dev/null || exit 1
loaded=$(LD_DEBUG=libs "$program" --batch "$work/sample.emf" BMP "$work/plain.bmp" 2>&1 >/dev/null)
for library in libjpeg libgif libtiff; do
    [[ "$loaded" != *"$library"* ]] && echo "ok: a drawing without pictures loads no $library" \
        || fail "a drawing without pictures loads $library"
done
for pair in png:libpng16 jpeg:libjpeg gif:libgif tiff:libtiff; do
    kind=${pair%%:*} library=${pair#*:}
    loaded=$(LD_DEBUG=libs "$program" --batch "$work/emfplus_draw_image_$kind.emf" BMP "$work/$kind.bmp" 2>&1 >/dev/null)
    if [[ "$loaded" == *"$library"* ]] && [ -s "$work/$kind.bmp" ]; then
        echo "ok: a $kind picture loads $library"
    else
        fail "a $kind picture did not load $library or wrote nothing"
    fi
done
# A decoder that cannot be bound (here a giflib without its functions, first on the
# library path) leaves the picture out with a warning that names it; the rest converts.
stubs="$(dirname "$program")/stub_codecs"
if LD_LIBRARY_PATH="$stubs" "$program" --batch "$work/emfplus_draw_image_gif.emf" BMP "$work/no_gif.bmp" \
    >/dev/null 2>"$work/no_gif.err"; then
    if grep -q "libgif.so.7" "$work/no_gif.err" && [ -s "$work/no_gif.bmp" ] && ! cmp -s "$work/no_gif.bmp" "$work/gif.bmp"; then
        echo "ok: without its decoder a gif picture is left out with a warning"
    else
        fail "without its decoder: no warning naming libgif.so.7, or the picture drawn anyway: $(cat "$work/no_gif.err")"
    fi
else
    fail "without its decoder the conversion failed: $(cat "$work/no_gif.err")"
fi

if command -v strace >/dev/null; then
    for run in "${runs[@]}"; do
        # shellcheck disable=SC2086
        strace -f -qq -e trace=%file -o "$work/trace" env DISPLAY=:0 "$program" $run >/dev/null 2>&1
        if grep -q -e '/icons/' -e '/mime/globs' "$work/trace"; then
            grep -e '/icons/' -e '/mime/' "$work/trace" | head -3
            fail "glyphmill $run reads the icon theme or the MIME database"
        else
            echo "ok: glyphmill $run reads no icon theme"
        fi
    done
else
    echo "strace is not installed: the icon-theme half is left out"
fi
exit $status
