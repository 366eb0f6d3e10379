// PNG output of a bitmap's pixels.
#pragma once

#include "platform/gdi/bitmap.h"
#include "platform/io/byte_sink.h"

#include <cstdint>
#include <optional>

namespace glyphmill {

/// Writes `bitmap` as a PNG image (ISO/IEC 15948) to `sink`: 8-bit RGB, or 8-bit RGBA
/// when `transparent_rgb` (0x00RRGGBB) is given, every pixel of that colour then fully
/// transparent and all others opaque. Throws Error(General) for an empty bitmap or
/// when the encoder fails; errors of the sink pass through.
void WritePng(const TBitmap& bitmap, std::optional<std::uint32_t> transparent_rgb, ByteSink& sink);

} // namespace glyphmill
