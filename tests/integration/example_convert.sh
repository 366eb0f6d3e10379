#!/usr/bin/env bash
# The library example (examples/convert.cpp), built in the tree against the shared
# and the static library, converts the bundled sample to the same bytes as the
# program does, and lists the formats the program lists.
set -uo pipefail
program=$1
build_dir=$(dirname "$program")
example=$build_dir/examples/glyphmill_convert
[ -x "$example" ] || { echo "skipped: the examples are not built (GLYPHMILL_EXAMPLES=OFF)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build_dir/glyphmill_make_sample" "$work/sample.emf" || exit 1
status=0

listed=$("$program" --list-formats | awk '{print $1}' | paste -sd' ')
for variant in glyphmill_convert glyphmill_convert_static; do
    binary=$build_dir/examples/$variant
    [ -x "$binary" ] || continue
    example_listed=$("$binary" --list | awk '{print $1}' | paste -sd' ')
    if [ "$example_listed" = "$listed" ]; then echo "ok: $variant lists $listed"; else
        echo "FAIL: $variant lists '$example_listed', the program '$listed'"; status=1; fi
    # Text and CSV carry no document properties, so both must be byte for byte equal.
    for format in TXT CSV; do
        "$program" --batch "$work/sample.emf" "$format" "$work/program.$format" || { echo "FAIL: program $format"; status=1; continue; }
        if ! "$binary" "$work/sample.emf" "$format" "$work/$variant.$format"; then
            echo "FAIL: $variant $format"; status=1
        elif cmp -s "$work/program.$format" "$work/$variant.$format"; then
            echo "ok: $variant $format equals the program's"
        else
            echo "FAIL: $variant $format differs from the program's"; status=1
        fi
    done
    # A broken input is the library's error, reported by the example.
    printf 'not a metafile' >"$work/bad.emf"
    message=$("$binary" "$work/bad.emf" CSV "$work/bad.csv" 2>&1)
    if [ $? -eq 1 ] && [[ "$message" == *"Metafile is not valid"* ]]; then echo "ok: $variant reports the loader's error"; else
        echo "FAIL: $variant on a bad file: $message"; status=1; fi
done
[[ "$(ldd "$example")" == *"libglyphmill.so.0 => $build_dir/"* ]] || { echo "FAIL: $example does not use libglyphmill.so.0 of the build"; status=1; }
exit $status
