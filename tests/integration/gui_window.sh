#!/usr/bin/env bash
# The desktop window, run for real under a virtual X server and used as a person
# would: type the fields, choose a format, convert, follow the home-page link.
# GLYPHMILL_SCREENSHOT=FILE keeps a screenshot of the fresh window;
# GLYPHMILL_TEST_DIALOGS=fltk uses FLTK's own file dialogs instead of GTK's.
set -uo pipefail
program=$1
source_dir=$2
work=$(mktemp -d)
. "$source_dir/tests/integration/gui_lib.bash"
gui_require "$program"
gui_start_server

"$(dirname "$program")/glyphmill_make_sample" "$work/sample.emf" >/dev/null || fail "the sample was not written"

# A stand-in for the desktop's opener that records the arguments it is given. The
# address carries shell syntax that would leave a file behind if a shell saw it.
mkdir "$work/bin"
cat >"$work/bin/xdg-open" <<'EOF'
#!/bin/sh
{ echo "$#"; for argument in "$@"; do echo "$argument"; done; } >"$GLYPHMILL_TEST_OPENED"
EOF
chmod +x "$work/bin/xdg-open"
address='https://example.net/a?b=c;d&e=$(touch${IFS}'"$work"'/by-shell)`touch${IFS}'"$work"'/by-shell`'

# GTK's dialog keeps a list of recent files: in a home of the test's own.
mkdir -p "$work/home/.local/share" "$work/home/.fltk/fltk.org"
# GLYPHMILL_TEST_DIALOGS=fltk: FLTK's own file dialogs, as on a desktop without GTK.
if [ "${GLYPHMILL_TEST_DIALOGS:-}" = fltk ]; then
    printf '; FLTK preferences file format 1.0\n; vendor: fltk.org\n; application: fltk\n\n[.]\n\n[./options]\nFNFCUsesGTK:0\n' \
        >"$work/home/.fltk/fltk.org/fltk.prefs"
fi
cd "$work"
HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
    GLYPHMILL_TEST_OPENED="$work/opened" GLYPHMILL_HOMEPAGE="$address" PATH="$work/bin:$PATH" \
    "$program" >"$work/stdout" 2>"$work/stderr" &
app=$!
gui_pids+=("$app")

main=$(gui_wait_window "Merolith: glyphmill" 20) || fail "the main window did not appear"
sleep 0.5

# Size and place: a 484 x 276 client area, centred on the 1024 x 768 screen, with
# equal minimum and maximum sizes (not resizable).
geometry=$(xdotool getwindowgeometry "$main")
echo "$geometry" | grep -q "Geometry: 484x276" || fail "window geometry: $geometry"
echo "$geometry" | grep -q "Position: 270,246" || fail "window not centred: $geometry"
hints=$(xprop -id "$main" WM_NORMAL_HINTS)
echo "$hints" | grep -q "minimum size: 484 by 276" || fail "minimum size: $hints"
echo "$hints" | grep -q "maximum size: 484 by 276" || fail "maximum size: $hints"

# Colours where the controls are: the navy labels, the blue link, the logo. (Each
# listing is read whole: grep -q would stop convert early under pipefail.)
colours() { convert "$work/window.png" -crop "$1" +repage -unique-colors txt:- 2>/dev/null; }
has_colour() { [[ "$(colours "$1")" == *"$2"* ]]; }
drawn() {
    import -window "$main" "$work/window.png" || return 1
    has_colour 90x13+107+36 "#000080" || { echo "\"Source file:\" is not navy"; return 1; }
    has_colour 90x13+107+68 "#000080" || { echo "\"Target file:\" is not navy"; return 1; }
    has_colour 107x49+1+225 "#0000FF" || { echo "the link is not blue"; return 1; }
    [ "$(colours 95x206+5+11 | wc -l)" -gt 20 ] || { echo "no logo"; return 1; }
}
for attempt in 1 2 3 4 5; do
    problem=$(drawn) && break
    [ $attempt = 5 ] && fail "${problem:-no screenshot}"
    sleep 1 # a busy machine may not have drawn the window yet
done
[ -n "${GLYPHMILL_SCREENSHOT:-}" ] && cp "$work/window.png" "$GLYPHMILL_SCREENSHOT"

# Typing the source and then the target leaves Convert disabled: a click does nothing.
gui_type_into "$main" "$work/sample.emf" $SOURCE_EDIT
gui_type_into "$main" "$work/out.txt" $TARGET_EDIT
gui_click "$main" $CONVERT
gui_no_window_for "glyphmill" 2 || fail "Convert was enabled after typing the target by hand"
gui_no_window_for "Error" 0 || fail "an error box appeared"
[ ! -e "$work/out.txt" ] && [ ! -e "$work/out.TXT" ] || fail "a disabled Convert converted"

# Changing the source runs the enable rule; choosing Text rewrites the extension.
gui_type_into "$main" "x" $SOURCE_EDIT
xdotool key BackSpace
sleep 0.2
gui_click "$main" $(format_item 0)
gui_click "$main" $CONVERT
box=$(gui_wait_window "glyphmill" 30) || {
    gui_no_window_for "Error" 0 || fail "Convert showed an error box"
    fail "no \"Conversion completed\" box"
}
import -window "$box" "$work/completed.png"
[ -s "$work/out.TXT" ] || fail "out.TXT was not written"
grep -q "Invoice" "$work/out.TXT" || fail "out.TXT does not hold the sample's text"
gui_key "$box" Return
gui_wait_gone "glyphmill" "$box" || fail "the message box did not close"

# An empty target becomes the bare extension when a format is chosen.
gui_click "$main" $TARGET_EDIT
xdotool key ctrl+a BackSpace
sleep 0.2
gui_click "$main" $(format_item 1)
gui_click "$main" $(format_item 0)
gui_click "$main" $CONVERT
box=$(gui_wait_window "glyphmill" 30) || fail "no box after converting to the bare extension"
[ -s "$work/.TXT" ] || fail "the target .TXT was not written"
gui_key "$box" Return
gui_wait_gone "glyphmill" "$box" || fail "the message box did not close"

# Browsing: a cancelled dialog changes nothing; choosing a file in a folder with a
# dot in its name (and none in the file's) gives the target the format's extension.
mkdir "$work/my.dir"
cp "$work/sample.emf" "$work/my.dir/pic"
# Keys go to a dialog once it has the focus and has drawn itself; on a busy machine
# that can take a while, so each step is tried again until the dialog closes.
dialog_keys() {
    local title=$1 dialog=$2 attempt
    shift 2
    for attempt in 1 2 3; do
        # The pointer goes to a corner that the main window does not cover.
        xdotool mousemove --window "$dialog" 20 20
        xdotool windowfocus "$dialog" 2>/dev/null
        sleep $attempt
        "$@"
        gui_wait_gone "$title" "$dialog" 5 && return 0
    done
    return 1
}
cancel() { xdotool key Escape; }
# GTK's dialogs take a typed path in their location field (Ctrl+L). FLTK's own
# dialog, used where GTK is missing, completes names while they are typed, which
# keys sent this fast defeat; there the typed-name steps are left out.
gtk_dialog() { [[ "$(xprop -id "$1" WM_WINDOW_ROLE)" == *GtkFileChooserDialog* ]]; }
choose() {
    xdotool key ctrl+l
    sleep 0.5
    xdotool key ctrl+a
    xdotool type --delay 20 "$1"
    sleep 0.8
    xdotool key Return
}
gui_click "$main" 461 42
dialog=$(gui_wait_window "Open" 20) || fail "no open dialog"
dialog_keys Open "$dialog" cancel || fail "the open dialog did not cancel"
gui_click "$main" 461 42
dialog=$(gui_wait_window "Open" 20) || fail "no open dialog"
if gtk_dialog "$dialog"; then
    dialog_keys Open "$dialog" choose "$work/my.dir/pic" || fail "the open dialog did not take the typed name"
    gui_click "$main" $CONVERT
    box=$(gui_wait_window "glyphmill" 30) || fail "no box after converting the browsed source"
    [ -s "$work/my.dir/pic.TXT" ] || fail "the browsed source did not give the target my.dir/pic.TXT"
    gui_key "$box" Return
    gui_wait_gone "glyphmill" "$box" || fail "the message box did not close"

    # The save dialog puts its name into the target as it is.
    gui_click "$main" 461 74
    dialog=$(gui_wait_window "Save As" 20) || fail "no save dialog"
    dialog_keys "Save As" "$dialog" choose "$work/saved.data" || fail "the save dialog did not take the typed name"
    gui_click "$main" $CONVERT
    box=$(gui_wait_window "glyphmill" 30) || fail "no box after converting to the saved name"
    [ -s "$work/saved.data" ] || fail "the target chosen in the save dialog was not written"
    gui_key "$box" Return
    gui_wait_gone "glyphmill" "$box" || fail "the message box did not close"
else
    echo "note: FLTK's own file dialog (no GTK): choosing a typed name is not tried"
    dialog_keys Open "$dialog" cancel || fail "the open dialog did not cancel"
fi

# The link hands the address to the opener as one argument, past no shell.
gui_click "$main" $LINK
for _ in $(seq 1 100); do
    [ -s "$work/opened" ] && break
    sleep 0.1
done
[ -s "$work/opened" ] || fail "the link did not start xdg-open"
[ "$(sed -n 1p "$work/opened")" = 1 ] || fail "xdg-open got $(sed -n 1p "$work/opened") arguments"
[ "$(sed -n 2p "$work/opened")" = "$address" ] || fail "xdg-open got $(sed -n 2p "$work/opened")"
[ ! -e "$work/by-shell" ] || fail "a shell saw the address"
gui_no_window_for "Error" 1 || fail "an error box appeared after the link"

# Closing the window ends the program with status 0.
gui_close "$main"
gui_wait_exit "$app" 15 || fail "the program did not end when its window closed"
[ "$exit_status" = 0 ] || fail "exit status $exit_status after closing the window: $(tail -n 30 "$work/stderr")"
# Toolkit warnings may come; the program itself has nothing to say.
! grep -q "^glyphmill:" "$work/stderr" || fail "unexpected output: $(cat "$work/stderr")"
echo "window test passed"
