// The pictures that EMF+ image objects carry compressed ([MS-EMFPLUS] 2.2.2.2
// EmfPlusBitmap with BitmapDataTypeCompressed): whole PNG, JPEG, GIF, TIFF or BMP
// files, decoded with the well-kept libraries of each format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace glyphmill {

/// Decoded pixels: 0xAARRGGBB, not premultiplied, top row first.
struct ArgbPixels {
    std::int32_t Width = 0, Height = 0;
    std::vector<std::uint32_t> Argb;
};

/// The largest picture decoded, whatever its file declares: a side of 32768 pixels,
/// 2^25 pixels (128 MiB of pixels) in all. A file that declares more is refused
/// before its data is decompressed.
constexpr std::int32_t MaxDecodedSide = 1 << 15;
constexpr std::uint64_t MaxDecodedPixels = 1ull << 25;

/// Decodes a compressed picture, its format told by its signature. nullopt with
/// `why` set ("PNG: ...") for an unknown format, a declared size past the limits
/// above, or any error of the decoder; never throws for what the bytes hold.
[[nodiscard]] std::optional<ArgbPixels> DecodeCompressedImage(std::span<const std::uint8_t> bytes, std::string& why);

} // namespace glyphmill
