// Program entry: the command line, and the window where a display is available.
#include "app/cli.h"
#include "platform/io/file_stream.h"
#ifdef GLYPHMILL_WINDOW
#include "app/window_module.h"
#endif

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Past the file size limit (ulimit -f) a write then fails with EFBIG, which is
    // reported as such, instead of the signal ending the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    // A source cut short by another program while it is read: a message and status 1.
    glyphmill::ExitOnSourceChange("glyphmill");
#ifdef GLYPHMILL_WINDOW
    glyphmill::SetWindowRunner(&glyphmill::RunWindowModule);
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    const char* display = std::getenv("DISPLAY");
    bool has_display = display && *display;
    // The units start in order (VexCnst, VexUtils, VexExprt, then Main, the window's
    // unit) and stop in reverse when `units` goes out of scope.
    try {
        glyphmill::TLibraryInit units({ &glyphmill::MainUnit(), 1 });
        return glyphmill::RunProgram(args, has_display, std::cout, std::cerr);
    } catch (const std::exception& error) {
        // Only a unit that cannot start gets here; RunProgram reports its own errors.
        std::cerr << "glyphmill: " << error.what() << "\n";
        return 1;
    }
}
