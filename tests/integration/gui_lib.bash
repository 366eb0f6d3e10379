# Shared by the window tests: a private virtual X server, waiting for windows by
# title, clicking and typing with xdotool, closing a window as a window manager would.
# Source it after setting `work` to a scratch folder; it cleans up on exit.

gui_pids=()

# In a sanitizer build, leaks of the desktop libraries are theirs, not ours; and the
# count of suppressed ones is no output of the program (the tests want silence).
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "${BASH_SOURCE[0]}")/gui_lsan.supp:print_suppressions=0"

gui_cleanup() {
    local pid
    for pid in "${gui_pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${gui_pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap gui_cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Skips the test (exit 77) unless the tools are installed and program $1 has a
# window: its module glyphmill-window.so beside it (a build with -DGLYPHMILL_GUI=OFF
# has none).
gui_require() {
    local tool
    for tool in Xvfb xdotool xprop import convert readelf /usr/bin/python3; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "skipped: $tool is not installed (scripts/setup.sh installs it)"
            exit 77
        fi
    done
    if ! readelf -d "$(dirname "$1")/glyphmill-window.so" 2>/dev/null | grep -q "libfltk"; then
        echo "skipped: $1 is built without the window"
        exit 77
    fi
}

# Starts Xvfb on a display number it finds free itself, so parallel tests never meet.
gui_start_server() {
    local fifo="$work/displayfd"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fifo" >"$work/xvfb.log" 2>&1 &
    gui_pids+=($!)
    local number
    if ! read -r -t 20 number <"$fifo"; then
        cat "$work/xvfb.log" >&2
        fail "Xvfb did not start"
    fi
    export DISPLAY=":$number"
    unset WAYLAND_DISPLAY
}

# Prints the id of the visible window whose title is exactly $1, waiting up to $2 s.
gui_wait_window() {
    local title=$1 timeout=${2:-15} id
    local deadline=$((SECONDS + timeout))
    while [ $SECONDS -le $deadline ]; do
        id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1)
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Succeeds when no visible window titled exactly $1 exists for $2 whole seconds
# (0: looks once).
gui_no_window_for() {
    local title=$1 seconds=$2
    local deadline=$((SECONDS + seconds))
    while :; do
        if [ -n "$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null)" ]; then
            return 1
        fi
        [ $SECONDS -ge $deadline ] && return 0
        sleep 0.1
    done
}

# Waits until window $2, titled $1, is no longer visible.
gui_wait_gone() {
    local title=$1 id=$2 timeout=${3:-10}
    local deadline=$((SECONDS + timeout))
    while [ $SECONDS -le $deadline ]; do
        if ! xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | grep -qx "$id"; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Clicks at x, y inside window $1.
gui_click() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
    sleep 0.2
}

# Types $2 at the end of the edit of window $1 at x, y ($3, $4).
gui_type_into() {
    gui_click "$1" "$3" "$4"
    xdotool key End
    xdotool type --delay 5 "$2"
    sleep 0.2
}

# Presses a key with the pointer inside window $1 (with no window manager the
# keyboard follows the pointer).
gui_key() {
    xdotool mousemove --window "$1" 10 10
    sleep 0.1
    xdotool key "$2"
    sleep 0.2
}

# Sends WM_DELETE_WINDOW to window $1, as the close box of a window manager does.
gui_close() {
    /usr/bin/python3 - "$1" <<'EOF'
import ctypes
import sys

x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
window = int(sys.argv[1])
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x.XFlush(display)
x.XCloseDisplay(display)
EOF
}

# Waits for process $1 to end (up to $2 s) and sets exit_status to its status. Not
# in a subshell: only the shell that started the process can wait for it.
gui_wait_exit() {
    local pid=$1 timeout=${2:-15}
    local deadline=$((SECONDS + timeout))
    while kill -0 "$pid" 2>/dev/null; do
        [ $SECONDS -gt $deadline ] && return 1
        sleep 0.1
    done
    wait "$pid"
    exit_status=$?
}

# The window's controls, as window-relative points to click.
SOURCE_EDIT="300 42"
TARGET_EDIT="300 74"
CONVERT="413 242"
LINK="54 240"
# Radio item i of the format group: columns of five, 93 pixels wide, 17 high.
format_item() {
    local i=$1
    echo "$((161 + (i / 5) * 93 + 8 + 20)) $((104 + (i % 5) * 17 + 15 + 8))"
}
