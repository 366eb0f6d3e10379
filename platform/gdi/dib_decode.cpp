// Decoding of the device-independent bitmaps that metafile records carry: the
// BITMAPINFO ([MS-WMF] 2.2.2.9) in one span, the pixel data in another.
#include "platform/gdi/bitmap.h"

#include "platform/format/gdi_constants.h"
#include "platform/io/byte_reader.h"

#include <algorithm>
#include <array>
#include <bit>

namespace glyphmill {

namespace {

constexpr std::uint32_t CoreHeaderSize = 12;
constexpr std::uint32_t InfoHeaderSize = 40;

// The 20 static colours of the default system palette: the first ten and the last
// ten entries of the 256-colour palette, which is all a DIB_PAL_COLORS table can
// refer to when no logical palette has been selected.
constexpr std::array<std::uint32_t, 20> static_colors = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0,
    0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

struct DibInfo {
    std::int32_t width = 0;
    std::int32_t height = 0; // rows, always positive
    bool top_down = false;
    int bits = 0;
    std::uint32_t compression = BI_RGB;
    std::uint32_t header_size = 0; // where the colour table starts
    std::uint32_t colors_used = 0;
    bool core = false;
};

// [MS-WMF] 2.2.2.2 BitmapCoreHeader and 2.2.2.3 BitmapInfoHeader; the V4 and V5
// headers ([MS-WMF] 2.2.2.4, 2.2.2.5) begin with the same fields.
std::optional<DibInfo> read_header(std::span<const std::uint8_t> header)
{
    ByteReader r(header);
    DibInfo info;
    info.header_size = r.u32();
    if (!r.ok() || info.header_size > header.size())
        return std::nullopt;
    if (info.header_size == CoreHeaderSize) {
        info.core = true;
        info.width = r.u16();  // bcWidth
        info.height = r.u16(); // bcHeight: unsigned, so always bottom-up
        (void)r.u16();         // bcPlanes
        info.bits = r.u16();   // bcBitCount
    } else if (info.header_size >= InfoHeaderSize) {
        info.width = r.i32();                // biWidth
        std::int32_t height = r.i32();       // biHeight: negative for top-down rows
        (void)r.u16();                       // biPlanes
        info.bits = r.u16();                 // biBitCount
        info.compression = r.u32();          // biCompression
        (void)r.u32();                       // biSizeImage
        (void)r.u32();                       // biXPelsPerMeter
        (void)r.u32();                       // biYPelsPerMeter
        info.colors_used = r.u32();          // biClrUsed
        if (height == INT32_MIN)
            return std::nullopt;
        info.top_down = height < 0;
        info.height = height < 0 ? -height : height;
    } else {
        return std::nullopt;
    }
    if (!r.ok() || info.width <= 0 || info.height <= 0)
        return std::nullopt;
    if (static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(info.height) > MaxBitmapPixels)
        return std::nullopt;

    switch (info.compression) {
    case BI_RGB:
        if (info.bits != 1 && info.bits != 4 && info.bits != 8 && info.bits != 16 && info.bits != 24 && info.bits != 32)
            return std::nullopt;
        break;
    case BI_RLE8:
    case BI_RLE4:
        // "A top-down DIB cannot be compressed" (BITMAPINFOHEADER, biHeight).
        if (info.bits != (info.compression == BI_RLE8 ? 8 : 4) || info.top_down)
            return std::nullopt;
        break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
        if (info.bits != 16 && info.bits != 32)
            return std::nullopt;
        break;
    default: // JPEG, PNG and CMYK forms are not drawn
        return std::nullopt;
    }
    return info;
}

// The colour table: for DIB_RGB_COLORS RGBQUADs (RGBTRIPLEs after a core header), for
// DIB_PAL_COLORS 16-bit indexes into the logical palette, resolved through the static
// colours. The table always has 2^bits entries; those the DIB does not define stay
// black, so an index past the table draws black.
std::optional<std::vector<std::uint32_t>> read_palette(
    std::span<const std::uint8_t> header, const DibInfo& info, std::uint32_t usage)
{
    std::size_t entries = std::size_t(1) << info.bits;
    std::size_t defined = entries;
    if (!info.core && info.colors_used != 0)
        defined = std::min<std::size_t>(info.colors_used, entries);
    std::size_t entry_size = usage == DIB_PAL_COLORS ? 2 : info.core ? 3 : 4;

    ByteReader r(header);
    r.seek(info.header_size);
    ByteReader table = r.sub(defined * entry_size);
    if (!r.ok())
        return std::nullopt;
    std::vector<std::uint32_t> palette(entries, 0);
    for (std::size_t i = 0; i < defined; ++i) {
        if (usage == DIB_PAL_COLORS) {
            std::uint16_t index = table.u16();
            palette[i] = index < static_colors.size() ? static_colors[index] : 0;
        } else {
            std::uint32_t b = table.u8();
            std::uint32_t g = table.u8();
            std::uint32_t red = table.u8();
            if (!info.core)
                (void)table.u8(); // rgbReserved
            palette[i] = (red << 16) | (g << 8) | b;
        }
    }
    return palette;
}

// One colour channel of a 16- or 32-bit pixel: the bits under the mask, scaled to
// 0..255. Masks need not be contiguous or 8 bits wide.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint64_t max = 0;

    explicit Channel(std::uint32_t m)
        : mask(m)
    {
        if (mask != 0) {
            shift = std::countr_zero(mask);
            max = mask >> shift;
        }
    }
    [[nodiscard]] std::uint32_t operator()(std::uint32_t v) const
    {
        std::uint64_t value = (v & mask) >> shift;
        if (max == 255)
            return static_cast<std::uint32_t>(value);
        if (max == 0)
            return 0;
        return static_cast<std::uint32_t>((value * 255 + max / 2) / max);
    }
};

struct Masks {
    Channel red, green, blue;
    [[nodiscard]] std::uint32_t operator()(std::uint32_t v) const { return (red(v) << 16) | (green(v) << 8) | blue(v); }
};

std::optional<Masks> read_masks(std::span<const std::uint8_t> header, const DibInfo& info)
{
    if (info.compression == BI_RGB) {
        if (info.bits == 16)
            return Masks { Channel(0x7C00), Channel(0x03E0), Channel(0x001F) };
        return Masks { Channel(0xFF0000), Channel(0x00FF00), Channel(0x0000FF) };
    }
    // The masks follow a 40-byte header and sit inside the larger headers, at the same
    // offset either way.
    ByteReader r(header);
    r.seek(InfoHeaderSize);
    std::uint32_t red = r.u32();
    std::uint32_t green = r.u32();
    std::uint32_t blue = r.u32();
    if (!r.ok())
        return std::nullopt;
    return Masks { Channel(red), Channel(green), Channel(blue) };
}

std::size_t stride_of(const DibInfo& info)
{
    return (static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.bits) + 31) / 32 * 4;
}

std::span<std::uint32_t> output_row(DecodedDib& dib, const DibInfo& info, std::size_t stream_row)
{
    std::size_t width = static_cast<std::size_t>(info.width);
    std::size_t y = info.top_down ? stream_row : static_cast<std::size_t>(info.height) - 1 - stream_row;
    return std::span<std::uint32_t>(dib.Pixels).subspan(y * width, width);
}

void decode_uncompressed(DecodedDib& dib, const DibInfo& info, std::span<const std::uint8_t> bits,
    const std::vector<std::uint32_t>& palette, const std::optional<Masks>& masks)
{
    std::size_t stride = stride_of(info);
    std::size_t width = static_cast<std::size_t>(info.width);
    // Large 16-bit pictures look their colours up instead of scaling each pixel.
    std::vector<std::uint32_t> table16;
    if (info.bits == 16 && width * static_cast<std::size_t>(info.height) > 65536) {
        table16.resize(65536);
        for (std::uint32_t v = 0; v < 65536; ++v)
            table16[v] = (*masks)(v);
    }
    for (std::size_t row = 0; row < static_cast<std::size_t>(info.height); ++row) {
        const std::uint8_t* in = bits.data() + row * stride;
        std::span<std::uint32_t> out = output_row(dib, info, row);
        switch (info.bits) {
        case 1:
            for (std::size_t x = 0; x < width; ++x)
                out[x] = palette[(in[x / 8] >> (7 - x % 8)) & 1];
            break;
        case 4:
            for (std::size_t x = 0; x < width; ++x)
                out[x] = palette[x % 2 == 0 ? in[x / 2] >> 4 : in[x / 2] & 0x0F];
            break;
        case 8:
            for (std::size_t x = 0; x < width; ++x)
                out[x] = palette[in[x]];
            break;
        case 16:
            if (!table16.empty()) {
                for (std::size_t x = 0; x < width; ++x)
                    out[x] = table16[static_cast<std::size_t>(in[2 * x] | (in[2 * x + 1] << 8))];
            } else {
                for (std::size_t x = 0; x < width; ++x)
                    out[x] = (*masks)(static_cast<std::uint32_t>(in[2 * x] | (in[2 * x + 1] << 8)));
            }
            break;
        case 24:
            for (std::size_t x = 0; x < width; ++x)
                out[x] = (std::uint32_t(in[3 * x + 2]) << 16) | (std::uint32_t(in[3 * x + 1]) << 8) | in[3 * x];
            break;
        default: // 32
            if (info.compression == BI_RGB) {
                for (std::size_t x = 0; x < width; ++x)
                    out[x] = (std::uint32_t(in[4 * x + 2]) << 16) | (std::uint32_t(in[4 * x + 1]) << 8) | in[4 * x];
            } else {
                for (std::size_t x = 0; x < width; ++x)
                    out[x] = (*masks)(std::uint32_t(in[4 * x]) | (std::uint32_t(in[4 * x + 1]) << 8)
                        | (std::uint32_t(in[4 * x + 2]) << 16) | (std::uint32_t(in[4 * x + 3]) << 24));
            }
            break;
        }
    }
}

// [MS-WMF] 2.1.1.7: runs of a count and a value; a zero count escapes to end of line
// (0), end of bitmap (1), a delta move right and up (2, dx, dy) or an absolute run of
// n literal pixels padded to a 16-bit boundary (n >= 3). Rows count from the bottom.
// Pixels outside the bitmap are dropped, pixels never written stay black, and the
// stream ends at its end-of-bitmap mark, at the top row or where the data runs out.
void decode_rle(DecodedDib& dib, const DibInfo& info, std::span<const std::uint8_t> bits,
    const std::vector<std::uint32_t>& palette)
{
    const bool rle4 = info.compression == BI_RLE4;
    const std::uint64_t width = static_cast<std::uint64_t>(info.width);
    const std::uint64_t height = static_cast<std::uint64_t>(info.height);
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    ByteReader r(bits);

    // Writes `count` pixels, the index of pixel k given by `index(k)`, from (x, y).
    auto put = [&](std::uint64_t count, auto index) {
        if (y < height && x < width) {
            std::uint32_t* row = dib.Pixels.data() + (height - 1 - y) * width;
            std::uint64_t n = std::min(count, width - x);
            for (std::uint64_t k = 0; k < n; ++k)
                row[x + k] = palette[index(k)];
        }
        x += count;
    };

    while (y < height && r.remaining() >= 2) {
        std::uint8_t count = r.u8();
        std::uint8_t value = r.u8();
        if (count > 0) {
            if (rle4)
                put(count, [value](std::uint64_t k) { return k % 2 == 0 ? value >> 4 : value & 0x0F; });
            else
                put(count, [value](std::uint64_t) { return value; });
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1: // end of bitmap
            return;
        case 2: { // delta
            std::uint8_t dx = r.u8();
            std::uint8_t dy = r.u8();
            if (!r.ok())
                return;
            x += dx;
            y += dy;
            break;
        }
        default: { // absolute run of `value` pixels
            std::size_t bytes = rle4 ? (value + 1u) / 2 : value;
            std::size_t padded = bytes + (bytes & 1);
            std::span<const std::uint8_t> data = r.bytes(std::min(padded, r.remaining()));
            std::uint64_t pixels = value;
            if (data.size() < bytes) // cut short: draw what is there, then stop
                pixels = rle4 ? 2 * data.size() : data.size();
            if (rle4)
                put(pixels, [data](std::uint64_t k) { return k % 2 == 0 ? data[k / 2] >> 4 : data[k / 2] & 0x0F; });
            else
                put(pixels, [data](std::uint64_t k) { return data[k]; });
            if (data.size() < padded)
                return;
            break;
        }
        }
    }
}

} // namespace

std::optional<DecodedDib> DecodeDib(
    std::span<const std::uint8_t> header, std::span<const std::uint8_t> bits, std::uint32_t usage)
{
    if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)
        return std::nullopt;
    std::optional<DibInfo> info = read_header(header);
    if (!info)
        return std::nullopt;

    std::vector<std::uint32_t> palette;
    std::optional<Masks> masks;
    if (info->bits <= 8) {
        auto table = read_palette(header, *info, usage);
        if (!table)
            return std::nullopt;
        palette = std::move(*table);
    } else {
        masks = read_masks(header, *info);
        if (!masks)
            return std::nullopt;
    }

    bool compressed = info->compression == BI_RLE8 || info->compression == BI_RLE4;
    // Run-length data needs no bytes for the pixels it skips, so a few bytes could ask
    // for a gigabyte; such pictures are held to a size a scanned page still fits in.
    constexpr std::uint64_t max_compressed_pixels = 1ull << 24;
    if (compressed && static_cast<std::uint64_t>(info->width) * static_cast<std::uint64_t>(info->height) > max_compressed_pixels)
        return std::nullopt;
    if (!compressed) {
        std::size_t needed = 0;
        if (!checked_multiply(stride_of(*info), static_cast<std::size_t>(info->height), needed) || needed > bits.size())
            return std::nullopt;
    }

    DecodedDib dib;
    dib.Width = info->width;
    dib.Height = info->height;
    dib.BitCount = info->bits;
    dib.BottomUp = !info->top_down;
    if (info->bits == 1) {
        dib.Color0 = palette[0];
        dib.Color1 = palette[1];
    }
    dib.Pixels.assign(static_cast<std::size_t>(info->width) * static_cast<std::size_t>(info->height), 0);
    if (compressed)
        decode_rle(dib, *info, bits, palette);
    else
        decode_uncompressed(dib, *info, bits, palette, masks);
    return dib;
}

} // namespace glyphmill
