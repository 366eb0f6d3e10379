// The main window on FLTK, built as a module of its own (glyphmill-window.so) that
// the program loads only when a window is to open, so that a command-line run
// loads no toolkit at all.
#pragma once

namespace glyphmill {
struct TCommandLine;
}

/// The module's entry point, found with dlsym: runs the main window for `command`
/// (its command-line mode, or --open) and returns the exit status.
extern "C" int glyphmill_run_window(const glyphmill::TCommandLine* command);
