// Conversions between the 16-bit Windows metafile format and the enhanced format.
#pragma once

#include "platform/format/metafile_container.h"
#include "platform/io/byte_sink.h"

#include <cstdint>
#include <span>
#include <vector>

namespace glyphmill {

/// Converts a placeable WMF (header already checked) into EMF bytes whose frame is
/// the placeable bounding box. Throws Error(InvalidGraphic) when the records are
/// unusable.
[[nodiscard]] std::vector<std::uint8_t> ConvertWmfToEmf(
    std::span<const std::uint8_t> wmf, const PlaceableHeader& header);

/// Writes a picture as a placeable WMF into a seekable sink, as it is drawn.
void ConvertEmfToWmf(const MetafileContainer& metafile, ByteSink& out);
/// The same, into memory.
[[nodiscard]] std::vector<std::uint8_t> ConvertEmfToWmf(const MetafileContainer& metafile);

} // namespace glyphmill
