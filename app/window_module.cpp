/*
 * Finds the window's shared module, loads it and hands the command to its entry point. Candidate
 * paths are tried in order until one yields that entry; if none does, the last failure is printed
 * as a warning and the same command runs headless.
 */
#include "app/window_module.h"

#include "app/fltk_window.h"

#include <dlfcn.h>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace glyphmill {

namespace {

constexpr const char* ModuleName = "glyphmill-window.so";

std::vector<std::filesystem::path> module_candidates()
{
    std::error_code error;
    // The link names the running program itself, so the search does not depend on the working
    // directory or PATH.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    std::filesystem::path folder = program.parent_path();
    // The build tree keeps the module beside the program; an installation in the
    // library folder, at the same place relative to the program however it moved.
    return { folder / ModuleName, folder / GLYPHMILL_WINDOW_MODULE_DIR / ModuleName };
}

} // namespace

int RunWindowModule(const TCommandLine& command)
{
    // Kept between calls, so a later call skips loading. The module stays open because this
    // pointer leads into it.
    static decltype(&glyphmill_run_window) entry = nullptr;
    std::string why = "no module found";
    for (const std::filesystem::path& candidate : module_candidates()) {
        if (entry)
            break;
        if (!std::filesystem::exists(candidate))
            continue;
        // RTLD_NOW resolves the functions at once, so an unresolved one fails here, where headless
        // running is still possible.
        void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* message = dlerror();
            why = message ? message : candidate.string();
            continue;
        }
        entry = reinterpret_cast<decltype(entry)>(dlsym(module, "glyphmill_run_window"));
        if (!entry)
            why = candidate.string() + " has no window";
    }
    if (entry)
        return entry(&command);
    PrintWarning(std::cerr, "The window is not available (" + why + "), so the program runs without one");
    return RunHeadless(command, std::cout, std::cerr);
}

} // namespace glyphmill
