// Loads the window's module on first use.
#pragma once

#include "app/cli.h"

namespace glyphmill {

/// A TWindowRunner: loads glyphmill-window.so (beside the program in the build tree,
/// in the installed library folder otherwise) and runs its window. When the module
/// cannot be loaded, says why on standard error and runs without a window.
int RunWindowModule(const TCommandLine& command);

} // namespace glyphmill
