// What a metafile holds, for a user who wants to see why a table came out as it
// did: --info and --texts.
#pragma once

#include "platform/render/metafile.h"

#include <string>

namespace glyphmill {

/// The --info report, one "name: value" line each: type, size in pixels, frame,
/// reference device, record count, text count, whether EMF+ records are present, and
/// the writer's description string.
[[nodiscard]] std::string DescribeMetafile(const TMetafile& metafile);

/// The --texts listing: one line per text record as the table formats see it, in
/// file order, fields separated by tabs: left and top in device units, font name,
/// size in points, text (UTF-8; a tab, CR, LF or backslash in it escaped as \t, \r,
/// \n, \\ so that a record stays one line).
[[nodiscard]] std::string ListTexts(const TMetafile& metafile);

} // namespace glyphmill
