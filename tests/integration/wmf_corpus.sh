#!/usr/bin/env bash
# Every WMF of the real corpus (other projects' test files, broken ones included, and
# the LibreOffice and Inkscape files) converts to text, and to BMP where this build
# has it, within a time limit and a memory limit, or is refused with status 1 and a
# one-line message. A crash, a hang, a signal or a silent failure fails the test.
set -uo pipefail
program=$(realpath "$1")
source_dir=$2
# GLYPHMILL_CORPUS names another corpus folder (for a worktree outside the project).
corpus="${GLYPHMILL_CORPUS:-$source_dir/../shared/corpus}"
[ -d "$corpus" ] || { echo "skipped: no corpus folder beside the project"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=10
memory_kb=$((2 * 1024 * 1024))
formats=(TXT)
probe=$(find "$corpus" -iname '*.wmf' | sort | head -1)
probe_message=$("$program" --batch "$probe" BMP "$work/probe.bmp" 2>&1)
if ! echo "$probe_message" | grep -q "is not available in this build"; then
    formats+=(BMP)
else
    echo "note: BMP is not in this build; text only"
fi
status=0
converted=0
refused=0
while IFS= read -r -d '' wmf; do
    name=${wmf#"$corpus"/}
    for format in "${formats[@]}"; do
        target="$work/out.$format"
        rm -f "$target"
        # The sanitizers reserve terabytes of address space, which a limit on it refuses.
        message=$( ([ -n "${GLYPHMILL_SANITIZED:-}" ] || ulimit -v "$memory_kb"; timeout "$seconds" "$program" --batch "$wmf" "$format" "$target") 2>&1)
        rc=$?
        if [ $rc -eq 0 ]; then
            if [ ! -s "$target" ] && [ "$format" != TXT ]; then
                echo "FAIL: $name $format: success without output"
                status=1
            fi
            converted=$((converted + 1))
        elif [ $rc -eq 1 ] && [ "$(echo "$message" | wc -l)" -eq 1 ] && echo "$message" | grep -q '^glyphmill: .'; then
            echo "refused: $name $format: $message"
            refused=$((refused + 1))
        elif [ $rc -eq 124 ]; then
            echo "FAIL: $name $format: no answer within $seconds s"
            status=1
        else
            echo "FAIL: $name $format: status $rc: $message"
            status=1
        fi
    done
done < <(find "$corpus" -iname '*.wmf' -print0 | sort -z)
echo "converted $converted, refused $refused"
[ $((converted + refused)) -gt 0 ] || { echo "FAIL: no WMF found"; exit 1; }
exit $status
