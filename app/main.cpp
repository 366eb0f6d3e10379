// Program entry: the command line, and the window where a display is available.
#include "app/cli.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const char* display = std::getenv("DISPLAY");
    bool has_display = display && *display;
    return glyphmill::RunProgram(args, has_display, std::cout, std::cerr);
}
