// Metafiles inside EMF+ image objects ([MS-EMFPLUS] 2.2.2.27 EmfPlusMetafile): a
// WMF, placeable WMF, EMF or EMF+ file, drawn as the outer picture's player draws,
// once into a recording in device units that the converter places where the image
// goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace glyphmill {

/// How deep metafiles may nest inside each other, and how many bytes of embedded
/// recordings one outer conversion may take in all: a picture that draws itself, or
/// draws a picture a thousand times that draws another a thousand times, ends there.
constexpr int MaxEmbeddingDepth = 4;
constexpr std::size_t MaxEmbeddedBytes = std::size_t { 64 } << 20;
/// The largest embedded metafile taken (its own bytes).
constexpr std::size_t MaxEmbeddedMetafileBytes = std::size_t { 64 } << 20;

/// Draws an embedded metafile of [MS-EMFPLUS] 2.1.1.21 MetafileDataType `type` (1 WMF
/// without its placeable header, 2 placeable WMF, 3 EMF, 4 EMF+ only, 5 EMF+ dual)
/// with its frame onto a `width` x `height` device, recorded as a new EMF of device
/// units (the EMF recorder's). nullopt with `why` set when the bytes are no
/// metafile, nest too deep or cannot be drawn; never throws. `inner` gets the
/// warnings of the embedded metafile's own EMF+ pictures.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> RecordEmbeddedMetafile(std::uint32_t type,
    std::span<const std::uint8_t> bytes, std::int32_t width, std::int32_t height, std::string& why,
    std::vector<std::string>& inner);

/// The nesting depth of the conversion running on this thread (0 for a file itself),
/// and the bytes of embedded recordings its outermost conversion has used.
[[nodiscard]] int EmbeddingDepth();
[[nodiscard]] std::size_t& EmbeddedBytesSpent();

} // namespace glyphmill
