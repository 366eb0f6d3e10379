#!/usr/bin/env bash
# Drag and drop: a file dragged (as a text/uri-list, the way file managers offer it)
# from another program onto the source field becomes the source, the target beside
# it gets the format's extension, and Convert converts it.
set -uo pipefail
program=$1
source_dir=$2
work=$(mktemp -d)
. "$source_dir/tests/integration/gui_lib.bash"
gui_require "$program"
dnd_source="$(dirname "$program")/glyphmill_dnd_source"
[ -x "$dnd_source" ] || { echo "skipped: $dnd_source is not built"; exit 77; }
gui_start_server

mkdir "$work/my files"
"$(dirname "$program")/glyphmill_make_sample" "$work/my files/dropped.emf" >/dev/null || fail "the sample was not written"

"$program" >"$work/stdout" 2>"$work/stderr" &
gui_pids+=($!)
main=$(gui_wait_window "Merolith: glyphmill" 20) || fail "the main window did not open"
# A name with a blank, percent-encoded as in a real uri-list.
"$dnd_source" "file://${work// /%20}/my%20files/dropped.emf" &
gui_pids+=($!)
source_window=$(gui_wait_window "dnd source" 20) || fail "the drag source did not open"
xdotool windowmove "$source_window" 600 500
xdotool windowmove "$main" 0 0
sleep 0.5

# Press in the source window, move over the source field in steps (the drag
# protocol follows the pointer), release there.
xdotool mousemove --window "$source_window" 60 30 mousedown 1
sleep 0.3
read -r field_x field_y <<<"$SOURCE_EDIT"
for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((660 - step * 40)) $((530 - step * 55))
    sleep 0.1
done
xdotool mousemove --window "$main" "$field_x" "$field_y"
sleep 0.3
xdotool mousemove --window "$main" $((field_x + 2)) "$field_y"
sleep 0.3
xdotool mouseup 1
sleep 1

gui_click "$main" $CONVERT
box=$(gui_wait_window "glyphmill" 20) || fail "no \"Conversion completed\" box: the drop did not fill the fields"
[ -s "$work/my files/dropped.XLS" ] || fail "the dropped file was not converted beside itself"
gui_key "$box" Return
echo "drag-and-drop window test passed"
