#!/usr/bin/env bash
# Converts the bundled sample into every format this build has, into out/.
set -uo pipefail
program=${1:-build/glyphmill}
build_dir=$(dirname "$program")
mkdir -p out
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
exit $status
