#!/usr/bin/env bash
# Checksums of every `--layout table` output of a set of metafiles, to compare two
# builds whose table layout must write the same bytes (the golden outputs cover the
# grid only for most formats):
#
#   bench/table_outputs.sh PROGRAM SUMS_FILE DIR...
#   diff before.sha256 after.sha256
#
# Every .emf and .wmf under each DIR is converted to each table format (TXT, CSV,
# XLS, HTML, XML, RTF, WK1, WQ1), four at a time; a refusal is recorded as its exit
# status and first line of standard error, so that refusing alike counts as alike.
# An HTML page names the pictures it writes beside itself at random: those names are
# masked before summing.
set -uo pipefail
program=${1:?usage: table_outputs.sh PROGRAM SUMS_FILE DIR...}
sums=${2:?usage: table_outputs.sh PROGRAM SUMS_FILE DIR...}
shift 2
[ $# -gt 0 ] || { echo "table_outputs: name at least one directory" >&2; exit 1; }
program=$(realpath "$program")
formats=${FORMATS:-TXT CSV XLS HTML XML RTF WK1 WQ1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

one() {
    local program=$1 work=$2 source=$3 format=$4
    local key here out err status
    key=$(printf '%s' "$source" | sha256sum | cut -c1-16)
    here="$work/$key.$format"
    mkdir -p "$here"
    out="$here/out.$format"
    err="$here/err"
    nice "$program" --batch --quiet --layout table "$source" "$format" "$out" 2>"$err"
    status=$?
    if [ "$status" -ne 0 ]; then
        printf '%s %s refused %s: %s\n' "$source" "$format" "$status" "$(head -n1 "$err")"
    elif [ "$format" = HTML ]; then
        printf '%s %s %s\n' "$source" "$format" \
            "$(sed -E 's/Vex[0-9A-Fa-f]+\.(bmp|png|jpe?g|gif)/PICTURE/g' "$out" | sha256sum | cut -d' ' -f1)"
    else
        printf '%s %s %s\n' "$source" "$format" "$(sha256sum <"$out" | cut -d' ' -f1)"
    fi
    rm -rf "$here"
}
export -f one

for dir in "$@"; do
    find "$dir" -type f \( -iname '*.emf' -o -iname '*.wmf' \)
done | sort | while read -r source; do
    for format in $formats; do
        printf '%s\0%s\0' "$source" "$format"
    done
done | xargs -0 -n2 -P4 bash -c 'one "$0" "$1" "$2" "$3"' "$program" "$work" | sort >"$sums"
echo "table_outputs: $(wc -l <"$sums") outputs in $sums"
