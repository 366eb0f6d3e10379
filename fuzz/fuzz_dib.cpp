// DecodeDib over hostile headers and bits; what decodes goes through a mirrored,
// clipped blit and back out through the DIB writer.
#include "platform/gdi/bitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace glyphmill;

// Input: a control byte (bit 0 the colour usage, the rest the raster operation and the
// written pixel format), the header's length (16 bits), the header, then the bits.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::uint8_t control = data[0];
    const std::size_t header_size = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
    std::span<const std::uint8_t> header(data + 3, header_size);
    std::span<const std::uint8_t> bits = std::span(data, size).subspan(3 + header_size);

    // Run-length pictures need no bits for the pixels they skip: keep them small, so
    // each input runs in a moment.
    if (header.size() >= 12) {
        auto u16 = [&](std::size_t at) { return std::int64_t(header[at] | (header[at + 1] << 8)); };
        auto i32 = [&](std::size_t at) { return std::int64_t(std::int32_t(u16(at) | (u16(at + 2) << 16))); };
        bool core = header[0] == 12;
        std::int64_t pixels = core ? u16(4) * u16(6) : i32(4) * i32(8);
        if (std::abs(pixels) > (1 << 16))
            return 0;
    }
    auto dib = DecodeDib(header, bits, control & 1);
    if (!dib)
        return 0;
    if (dib->Width <= 0 || dib->Height <= 0
        || dib->Pixels.size() != static_cast<std::size_t>(dib->Width) * static_cast<std::size_t>(dib->Height))
        std::abort();
    TBitmap dest(17, 9, static_cast<TPixelFormat>((control >> 1) % 8));
    StretchPixels(dest, 20, -2, -24, 13, *dib, -1, 1, dib->Width + 2, dib->Height - 1, std::uint32_t(control) << 16,
        0x5A3C96);
    auto again = DecodeDib(dest.DIBHeader(), dest.DIBBits());
    if (!again || again->Pixels.size() != 17 * 9)
        std::abort();
    return 0;
}
