#!/usr/bin/env bash
# A command-line run loads no toolkit and reads no icon theme: --version, a
# conversion and --batch with a display in the environment. The window's module
# (and FLTK with it) is loaded only when a window opens.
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
