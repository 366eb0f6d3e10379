#!/usr/bin/env bash
# Converts the bundled sample into every format this build has, into out/.
set -uo pipefail
program=${1:-build/glyphmill}
build_dir=$(dirname "$program")
mkdir -p out
rm -f out/Vex*.bmp # pictures of an earlier page; each run names its own anew
"$build_dir/glyphmill_make_sample" out/sample.emf || exit 1
status=0
for format in TXT CSV EMF WMF BMP HTML XML XLS WK1 WQ1 RTF PDF TIFF; do
    extension=$(echo "$format" | tr 'A-Z' 'a-z')
    target="out/sample.$extension"
    [ "$format" = EMF ] && target="out/sample-copy.emf"
    if message=$("$program" --batch out/sample.emf "$format" "$target" 2>&1); then
        echo "demo: $format -> $target"
    elif echo "$message" | grep -q "is not available in this build"; then
        echo "demo: $format not available yet"
    else
        echo "demo: $format failed: $message"
        status=1
    fi
done
# A WMF of our own, without an embedded EMF: loading it plays its 16-bit records.
if "$build_dir/glyphmill_make_sample_wmf" out/sample-wmf.wmf; then
    for format in CSV PDF BMP; do
        extension=$(echo "$format" | tr 'A-Z' 'a-z')
        target="out/sample-wmf.$extension"
        if message=$("$program" --batch out/sample-wmf.wmf "$format" "$target" 2>&1); then
            echo "demo: WMF sample $format -> $target"
        elif echo "$message" | grep -q "is not available in this build"; then
            echo "demo: WMF sample $format not available yet"
        else
            echo "demo: WMF sample $format failed: $message"
            status=1
        fi
    done
else
    status=1
fi
exit $status
