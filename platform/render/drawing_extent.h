// Where a metafile's records draw, through its mapping: the check of a picture frame
// that holds none of the drawing (pstoedit writes its frame in logical units while
// its mapping shrinks the drawing fifteen times, so the drawing lies far outside).
#pragma once

#include "platform/gdi/region.h"
#include "platform/render/metafile.h"

#include <optional>

namespace glyphmill {

/// The smallest rectangle, in pixels of the picture at its own size (the frame at
/// 0, 0), that holds everything the records draw; empty when they draw nothing.
[[nodiscard]] std::optional<RectI> DrawingExtent(const TMetafile& metafile);

/// When the frame holds none of the drawing, replaces it by the drawing's extent and
/// returns true; a frame that holds part of the drawing stays.
bool MoveFrameOntoDrawing(TMetafile& metafile);

} // namespace glyphmill
