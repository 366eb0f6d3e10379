// EMF+ playback by conversion: the EMF+ records of a metafile rewritten as GDI records
// of a new enhanced metafile with the same header, so that one player draws them into
// every picture format and the layout engine reads their texts as text records.
#pragma once

#include "platform/format/emfplus_records.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace glyphmill {

class MetafileContainer;

/// Decides which half of `metafile` is the picture: the EMF+ records when the EMF+
/// header says EMF+ only, or says dual but no GDI record draws anything; the GDI
/// records otherwise (and always when there is no EMF+ header). `info` says what was
/// found and chosen. Returns the converted EMF when the EMF+ half is chosen, nothing
/// otherwise; never throws for what the file holds (a record that cannot be read is
/// skipped and counted).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> ConvertEmfPlusHalf(const MetafileContainer& metafile, EmfPlusInfo& info);

/// Whether any of the metafile's GDI records draws (lines, shapes, text, bitmaps).
[[nodiscard]] bool GdiRecordsDraw(const MetafileContainer& metafile);

} // namespace glyphmill
