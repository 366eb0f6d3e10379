// The main window on FLTK.
#pragma once

namespace glyphmill {

/// Makes RunProgram open the main window where a display is available. Call once,
/// before RunProgram.
void RegisterWindow();

} // namespace glyphmill
