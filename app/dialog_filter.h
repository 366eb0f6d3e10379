// File-dialog filters, from the dialogs' own syntax to FLTK's; no toolkit needed, so
// the translation is tested without a display.
#pragma once

#include <string>

namespace glyphmill {

/// FLTK's filter syntax ("Name\tPattern\n...") for a filter in the dialogs' own
/// syntax ("Name (Pattern)|Pattern|..."): the name without its pattern, which FLTK
/// shows itself, and "*.*" as "*", every file. FLTK matches patterns in either case,
/// as the dialogs' own system does.
[[nodiscard]] std::string FltkFilter(const std::string& filter);

} // namespace glyphmill
