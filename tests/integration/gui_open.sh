#!/usr/bin/env bash
# The desktop entry's case: `glyphmill --open FILE` opens the window with the source
# (and the target beside it) filled in, shows no error and converts nothing until
# Convert is clicked.
set -uo pipefail
program=$1
source_dir=$2
work=$(mktemp -d)
. "$source_dir/tests/integration/gui_lib.bash"
gui_require "$program"
gui_start_server

"$(dirname "$program")/glyphmill_make_sample" "$work/sample.emf" >/dev/null || fail "the sample was not written"
grep -qx 'Exec=glyphmill --open %f' "$source_dir/packaging/glyphmill.desktop" \
    || fail "the desktop entry does not open the window with --open"

"$program" --open "$work/sample.emf" >"$work/stdout" 2>"$work/stderr" &
app=$!
gui_pids+=("$app")
main=$(gui_wait_window "Merolith: glyphmill" 20) || fail "the main window did not open"
gui_no_window_for "Error" 2 || fail "an error box greeted the user"
[ ! -e "$work/sample.XLS" ] || fail "--open converted before Convert was clicked"

# Source and target are filled and Convert is enabled: one click writes the default
# format (Excel) beside the source.
gui_click "$main" $CONVERT
box=$(gui_wait_window "glyphmill" 30) || fail "no \"Conversion completed\" box after Convert"
[ -s "$work/sample.XLS" ] || fail "Convert did not write sample.XLS"
gui_key "$box" Return
gui_wait_gone "glyphmill" "$box" || fail "the message box did not close"
gui_close "$main"
gui_wait_exit "$app" 15 || fail "the program did not end when its window closed"
[ "$exit_status" = 0 ] || fail "exit status $exit_status"
# (A sanitizer build adds its own report; only the program's lines count.)
[ -z "$(grep '^glyphmill' "$work/stderr")" ] || fail "--open printed: $(cat "$work/stderr")"
echo "--open window test passed"
