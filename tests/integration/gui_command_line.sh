#!/usr/bin/env bash
# The command-line mode with a display: success converts without a window; a failure
# shows the error box first and then the window with the fields the command filled.
set -uo pipefail
program=$1
source_dir=$2
work=$(mktemp -d)
. "$source_dir/tests/integration/gui_lib.bash"
gui_require "$program"
gui_start_server

"$(dirname "$program")/glyphmill_make_sample" "$work/sample.emf" >/dev/null || fail "the sample was not written"
cd "$work"

# Success: silent, no window, status 0.
"$program" "$work/sample.emf" TXT >"$work/stdout" 2>"$work/stderr" &
app=$!
gui_pids+=("$app")
saw_window=0
for _ in $(seq 1 300); do
    kill -0 "$app" 2>/dev/null || break
    [ -n "$(xdotool search --onlyvisible --name "glyphmill" 2>/dev/null)" ] && saw_window=1
    sleep 0.1
done
gui_wait_exit "$app" 5 || fail "the successful command line did not end"
[ "$exit_status" = 0 ] || fail "exit status $exit_status: $(cat "$work/stderr")"
[ "$saw_window" = 0 ] || fail "a window opened for a successful command line"
[ -s "$work/sample.TXT" ] || fail "sample.TXT was not written"
[ ! -s "$work/stderr" ] && [ ! -s "$work/stdout" ] || fail "the command line was not silent"

# Failure: the error box while the main window is still hidden, then the window.
"$program" "$work/missing.emf" txt >"$work/stdout" 2>"$work/stderr" &
app=$!
gui_pids+=("$app")
box=$(gui_wait_window "Error" 20) || fail "no error box for a missing source"
import -window "$box" "$work/error.png"
gui_no_window_for "Merolith: glyphmill" 0 || fail "the main window showed before the error box was closed"
gui_key "$box" Return
gui_wait_gone "Error" "$box" || fail "the error box did not close"
main=$(gui_wait_window "Merolith: glyphmill" 20) || fail "the main window did not follow the error box"
sleep 0.5

# The fields hold what the command line put there: once the source exists, changing
# the source field (which enables Convert) and converting writes missing.TXT, the
# target that the keyword made, in the Text format that "txt" selected.
cp "$work/sample.emf" "$work/missing.emf"
gui_type_into "$main" "x" $SOURCE_EDIT
xdotool key BackSpace
sleep 0.2
gui_click "$main" $CONVERT
box=$(gui_wait_window "glyphmill" 30) || fail "no \"Conversion completed\" box"
[ -s "$work/missing.TXT" ] || fail "the window's fields were not the command line's"
cmp -s "$work/missing.TXT" "$work/sample.TXT" || fail "missing.TXT differs from the command line's output"
gui_key "$box" Return
gui_wait_gone "glyphmill" "$box" || fail "the message box did not close"

# The command line failed: closing the window ends the program with status 1.
gui_close "$main"
gui_wait_exit "$app" 15 || fail "the program did not end when its window closed"
[ "$exit_status" = 1 ] || fail "exit status $exit_status after a failed command line"
# The error went to standard error too, where the command was typed (a sanitizer
# build adds its own report after it).
[ "$(grep '^glyphmill' "$work/stderr")" = "glyphmill: Source file is not exists." ] \
    || fail "the failed command line with a display said on standard error: $(cat "$work/stderr")"

# --batch, or a display that does not answer, keeps the window away: the message
# goes to standard error.
for display in "$DISPLAY" ":65000"; do
    if [ "$display" = "$DISPLAY" ]; then args=(--batch); else args=(); fi
    DISPLAY=$display timeout 30 "$program" "${args[@]}" "$work/none.emf" TXT >"$work/stdout" 2>"$work/stderr"
    status=$?
    [ "$status" = 1 ] || fail "status $status with DISPLAY=$display ${args[*]}"
    [ "$(cat "$work/stderr")" = "glyphmill: Source file is not exists." ] \
        || fail "headless message: $(cat "$work/stderr")"
done
echo "command-line window test passed"
