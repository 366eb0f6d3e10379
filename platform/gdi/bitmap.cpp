/*
 * Stores a picture as one vector of 0x00RRGGBB values and turns it into DIB and BMP bytes at a
 * chosen bit depth. Drawing calls touch the 32-bit pixels alone; colours are reduced when DIBBits
 * or SaveToStream passes rows to encode_row, so changing PixelFormat or Monochrome loses nothing.
 * GetDIBSizes, DIBHeader and encode_row each derive the layout from DIBBitsPerPixel and
 * PixelFormat, and must agree on it byte for byte, since the file header's offsets come from the
 * first and the content from the other two. An IndexCache made for one output spares repeated
 * palette searches.
 */
#include "platform/gdi/bitmap.h"

#include "platform/format/gdi_constants.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace glyphmill {

namespace {

constexpr std::uint32_t White = 0xFFFFFF;
constexpr std::size_t InfoHeaderSize = 40;
constexpr std::size_t FileHeaderSize = 14;
// 96 pixels per inch, the virtual screen's resolution, in pixels per metre.
constexpr std::int32_t PelsPerMeter96Dpi = 3780;

// These take red from bits 16 to 23, the reverse of TColor, where GetRValue reads the low byte, so
// the two sets of helpers cannot be swapped. The cast drops higher bits, so a stray high byte has
// no effect.
std::uint8_t red(std::uint32_t rgb) { return static_cast<std::uint8_t>(rgb >> 16); }
std::uint8_t green(std::uint32_t rgb) { return static_cast<std::uint8_t>(rgb >> 8); }
std::uint8_t blue(std::uint32_t rgb) { return static_cast<std::uint8_t>(rgb); }

constexpr std::uint32_t rgb_of(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return (r << 16) | (g << 8) | b; }

// The 16 colours of the standard VGA palette, in the order of the Windows 16-colour
// palette.
constexpr std::array<std::uint32_t, 16> vga_palette = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// The levels are 51 apart, which nearest_palette_8 relies on to find a level by division instead
// of a search.
constexpr std::array<std::uint32_t, 6> cube_levels = { 0x00, 0x33, 0x66, 0x99, 0xCC, 0xFF };

// Grey entry k (0 to 39) of the 8-bit palette: 40 greys between black and white,
// none equal to a level of the cube, so the ramp adds 40 distinct colours.
constexpr std::uint32_t grey_level(int k) { return static_cast<std::uint32_t>((k + 1) * 255 / 41 + ((k + 1) * 255 % 41 >= 21)); }

// The nesting order fixes the index: red varies slowest and blue fastest, so (r, g, b) lands at 36
// r + 6 g + b, the sum nearest_palette_8 computes. Changing the loop order would break that
// lookup.
constexpr std::array<std::uint32_t, 256> make_palette_8()
{
    std::array<std::uint32_t, 256> palette {};
    int i = 0;
    for (std::uint32_t r : cube_levels)
        for (std::uint32_t g : cube_levels)
            for (std::uint32_t b : cube_levels)
                palette[i++] = rgb_of(r, g, b);
    // The cube has filled entries 0 to 215, so the greys take 216 to 255. They run from 6 (255 /
    // 41 rounded) to 249 (10200 / 41 rounded); black and white come from the cube.
    for (int k = 0; k < 40; ++k)
        palette[i++] = rgb_of(grey_level(k), grey_level(k), grey_level(k));
    return palette;
}

constexpr std::array<std::uint32_t, 256> palette_8 = make_palette_8();
constexpr std::array<std::uint32_t, 2> palette_1 = { 0x000000, 0xFFFFFF };

// The square root is left out because comparing squares gives the same order. Components become
// int before subtracting so that differences can be negative; the largest result is 3 x 255 x 255
// = 195075.
int squared_distance(std::uint32_t a, std::uint32_t b)
{
    int dr = int(red(a)) - int(red(b));
    int dg = int(green(a)) - int(green(b));
    int db = int(blue(a)) - int(blue(b));
    return dr * dr + dg * dg + db * db;
}

std::uint8_t nearest_vga(std::uint32_t rgb)
{
    std::uint8_t best = 0;
    int best_distance = squared_distance(rgb, vga_palette[0]);
    for (std::uint8_t i = 1; i < vga_palette.size(); ++i) {
        int d = squared_distance(rgb, vga_palette[i]);
        // The strict comparison lets the lower index win a tie: 0x404040 is 12288 away from both
        // black and 0x808080, and becomes black.
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return best;
}

// The nearest cube entry is the per-component nearest level, since the cube is a
// grid; the nearest grey is the one nearest the components' mean. The better of the
// two is the nearest of all 256 entries.
std::uint8_t nearest_palette_8(std::uint32_t rgb)
{
    // Adding 25 before dividing by 51 rounds to the nearest level: 25 gives level 0, 26 gives
    // level 1, and 255 gives level 5.
    auto level = [](std::uint32_t c) { return (c + 25) / 51; };
    std::uint32_t cube = level(red(rgb)) * 36 + level(green(rgb)) * 6 + level(blue(rgb));
    // The grey nearest in RGB is the one nearest the exact mean: compare 3 x level
    // with the sum of the components, around the level the mean falls on.
    int sum = int(red(rgb)) + int(green(rgb)) + int(blue(rgb));
    // Inverts the grey formula in whole numbers, with 765 being the sum for white. The result can
    // be one step off and runs from -1 to 40, so the loop tries both neighbours and clamps to 0 to
    // 39, which leaves at least one candidate. For 0x808080 the sum is 384 and around is 19; of
    // greys 18 to 20, number 20 (level 131) wins with |393 - 384| = 9.
    int around = sum * 41 / 765 - 1;
    int grey = 0;
    int grey_distance = 1 << 30;
    for (int k = std::max(around - 1, 0); k <= std::min(around + 1, 39); ++k) {
        int d = std::abs(3 * int(grey_level(k)) - sum);
        if (d < grey_distance) {
            grey_distance = d;
            grey = k;
        }
    }
    std::uint32_t grey_index = 216 + static_cast<std::uint32_t>(grey);
    // On a tie the cube entry is kept. For 0x808080 the grey 131 is at distance 27 and the cube's
    // 153 at 1875, so the index is 236.
    if (squared_distance(rgb, palette_8[grey_index]) < squared_distance(rgb, palette_8[cube]))
        return static_cast<std::uint8_t>(grey_index);
    return static_cast<std::uint8_t>(cube);
}

// Pictures hold few distinct colours: remember the palette index of recent ones
// (direct-mapped by a hash of the colour).
class IndexCache {
public:
    template<typename Nearest>
    std::uint8_t get(std::uint32_t rgb, Nearest nearest)
    {
        // The product wraps at 32 bits and its top 12 bits pick one of 4096 slots. A colour that
        // falls on an occupied slot replaces the one there, which costs a new search later but
        // never a wrong index, since the full colour is compared.
        std::size_t slot = (rgb * 0x9E3779B1u) >> (32 - SlotBits);
        if (m_keys[slot] != rgb) {
            // The key holds the colour alone, not the search used, so one cache must serve a
            // single bit depth.
            m_keys[slot] = rgb;
            m_values[slot] = nearest(rgb);
        }
        return m_values[slot];
    }

private:
    static constexpr int SlotBits = 12;
    // Keys start at 0xFFFFFFFF, which no 24-bit colour equals, so an unused slot cannot match.
    // Callers must therefore mask off the high byte first, as encode_row does.
    std::vector<std::uint32_t> m_keys = std::vector<std::uint32_t>(std::size_t(1) << SlotBits, 0xFFFFFFFF);
    std::vector<std::uint8_t> m_values = std::vector<std::uint8_t>(std::size_t(1) << SlotBits, 0);
};

// ITU-R BT.601 luma, the usual weight of a colour's brightness.
std::uint8_t threshold_1(std::uint32_t rgb)
{
    // The weights add up to 1000, so luma is scaled by 1000 and the limit is 128000. Pure green
    // scores 149685 and turns white; pure red scores 76245 and turns black.
    std::uint32_t luma = 299 * red(rgb) + 587 * green(rgb) + 114 * blue(rgb);
    return luma >= 128 * 1000 ? 1 : 0;
}

// Rounds the row's bits up to whole 32-bit words, then counts bytes: 3 pixels of 24 bits are 72
// bits, so 3 words or 12 bytes. A negative width counts as 0.
std::size_t dib_stride(std::int32_t width, int bits)
{
    return (static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
}

std::size_t palette_entries(int bits) { return bits <= 8 ? std::size_t(1) << bits : 0; }

// One row of pixels in the DIB's depth, the padding bytes zero. `out` holds the
// stride's bytes.
void encode_row(std::span<const std::uint32_t> row, int bits, TPixelFormat format, IndexCache& cache,
    std::span<std::uint8_t> out)
{
    // The clearing is needed for more than padding: the 1-bit and 4-bit cases OR pixels into
    // shared bytes, the 32-bit case leaves its fourth byte alone, and SaveToStream passes the same
    // buffer for each row.
    std::fill(out.begin(), out.end(), std::uint8_t(0));
    std::size_t n = row.size();
    switch (bits) {
    case 1:
        // The leftmost pixel goes into the highest bit of the byte, so x = 0 shifts by 7 and x = 7
        // by 0.
        for (std::size_t x = 0; x < n; ++x)
            out[x / 8] |= static_cast<std::uint8_t>(threshold_1(row[x]) << (7 - x % 8));
        break;
    case 4:
        for (std::size_t x = 0; x < n; ++x) {
            std::uint8_t index = cache.get(row[x] & 0xFFFFFF, nearest_vga);
            // Even pixels take the high half of the byte and odd pixels the low half; with an odd
            // width the last low half stays 0.
            out[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
        }
        break;
    case 8:
        for (std::size_t x = 0; x < n; ++x)
            out[x] = cache.get(row[x] & 0xFFFFFF, nearest_palette_8);
        break;
    case 16:
        for (std::size_t x = 0; x < n; ++x) {
            std::uint32_t c = row[x];
            // Low bits are cut, not rounded. 0xFF8040 becomes 0xFC08 as 5-6-5 and 0x7E08 as 5-5-5,
            // where the top bit stays 0. The shifts must match the masks that DIBHeader writes.
            std::uint32_t v = format == TPixelFormat::pf16bit
                ? ((red(c) >> 3u) << 11) | ((green(c) >> 2u) << 5) | (blue(c) >> 3u)
                : ((red(c) >> 3u) << 10) | ((green(c) >> 3u) << 5) | (blue(c) >> 3u);
            // Low byte first, so 0xFC08 is stored as 08 FC.
            out[2 * x] = static_cast<std::uint8_t>(v);
            out[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        break;
    case 24:
        for (std::size_t x = 0; x < n; ++x) {
            out[3 * x] = blue(row[x]);
            out[3 * x + 1] = green(row[x]);
            out[3 * x + 2] = red(row[x]);
        }
        break;
    default: // 32
        for (std::size_t x = 0; x < n; ++x) {
            out[4 * x] = blue(row[x]);
            out[4 * x + 1] = green(row[x]);
            out[4 * x + 2] = red(row[x]);
        }
        break;
    }
}

// Expects sizes of 0 or more, since a negative one would turn into a huge unsigned number; SetSize
// clamps before calling. Multiplying in 64 bits keeps the product of two 32-bit sizes from
// wrapping. Exactly MaxBitmapPixels is still accepted.
void check_size(std::int32_t width, std::int32_t height)
{
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > MaxBitmapPixels)
        throw Error(ErrorCategory::Limit, fmt::format("Bitmap of {} x {} pixels is too large", width, height));
}

} // namespace

int BitsPerPixel(TPixelFormat format)
{
    switch (format) {
    case TPixelFormat::pf1bit:
        return 1;
    case TPixelFormat::pf4bit:
        return 4;
    case TPixelFormat::pf8bit:
        return 8;
    // Both formats report 16, so code that must tell 5-5-5 from 5-6-5 has to look at PixelFormat
    // as well as the depth.
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit:
        return 16;
    case TPixelFormat::pf24bit:
    case TPixelFormat::pfCustom:
        return 24;
    case TPixelFormat::pfDevice:
    case TPixelFormat::pf32bit:
        return 32;
    }
    // Reached when the value is none of the enumerators, for example after a cast from an integer.
    return 24;
}

// The spans point at constant tables with static lifetime, so a caller may keep them.
std::span<const std::uint32_t> DIBPalette(int bits_per_pixel)
{
    switch (bits_per_pixel) {
    case 1:
        return palette_1;
    case 4:
        return vga_palette;
    case 8:
        return palette_8;
    default:
        return {};
    }
}

std::uint8_t NearestPaletteIndex(int bits_per_pixel, std::uint32_t rgb)
{
    switch (bits_per_pixel) {
    case 1:
        return threshold_1(rgb);
    case 4:
        return nearest_vga(rgb);
    // Depths other than 1 and 4 are all treated as 8 bits here, while DIBPalette returns an empty
    // table for those that have none.
    default:
        return nearest_palette_8(rgb);
    }
}

TBitmap::TBitmap(std::int32_t width, std::int32_t height, TPixelFormat format)
    : PixelFormat(format)
{
    SetSize(width, height);
}

void TBitmap::SetWidth(std::int32_t width) { SetSize(width, m_height); }

void TBitmap::SetHeight(std::int32_t height) { SetSize(m_width, height); }

void TBitmap::SetSize(std::int32_t width, std::int32_t height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == m_width && height == m_height)
        return;
    check_size(width, height);
    // The row length changes with the width, so the pixels are laid out in a new vector instead of
    // resizing the old one. The members change only after the allocation and the copy, which still
    // need the old width; if the size check or the allocation throws, the bitmap stays as it was.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), White);
    std::int32_t keep_w = std::min(width, m_width);
    std::int32_t keep_h = std::min(height, m_height);
    for (std::int32_t y = 0; y < keep_h; ++y) {
        auto from = m_pixels.begin() + static_cast<std::ptrdiff_t>(y) * m_width;
        std::copy(from, from + keep_w, pixels.begin() + static_cast<std::ptrdiff_t>(y) * width);
    }
    m_pixels = std::move(pixels);
    m_width = width;
    m_height = height;
}

std::uint32_t TBitmap::Pixel(std::int32_t x, std::int32_t y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    return m_pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x)];
}

void TBitmap::SetPixel(std::int32_t x, std::int32_t y, std::uint32_t rgb)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    // Masking keeps the high byte of stored pixels zero. Writes through Row or Pixels bypass this.
    m_pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x)] = rgb & 0xFFFFFF;
}

void TBitmap::Fill(std::uint32_t rgb) { std::fill(m_pixels.begin(), m_pixels.end(), rgb & 0xFFFFFF); }

// Gives an empty span for a row outside the bitmap. The span points into m_pixels, so a later
// change of size leaves it dangling.
std::span<std::uint32_t> TBitmap::Row(std::int32_t y)
{
    if (y < 0 || y >= m_height)
        return {};
    return std::span<std::uint32_t>(m_pixels).subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width),
        static_cast<std::size_t>(m_width));
}

std::span<const std::uint32_t> TBitmap::Row(std::int32_t y) const
{
    if (y < 0 || y >= m_height)
        return {};
    return std::span<const std::uint32_t>(m_pixels).subspan(
        static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width), static_cast<std::size_t>(m_width));
}

int TBitmap::DIBBitsPerPixel() const { return Monochrome ? 1 : BitsPerPixel(PixelFormat); }

void TBitmap::GetDIBSizes(std::size_t& header_size, std::size_t& bits_size) const
{
    int bits = DIBBitsPerPixel();
    header_size = InfoHeaderSize + 4 * palette_entries(bits);
    // Monochrome overrides the depth, so a monochrome pf16bit bitmap has a two-entry table and no
    // masks; hence both tests.
    if (bits == 16 && PixelFormat == TPixelFormat::pf16bit)
        header_size += 12; // the three colour masks
    // A 3 x 2 bitmap at 24 bits needs 12 bytes per row, so 24 bytes.
    bits_size = dib_stride(m_width, bits) * static_cast<std::size_t>(m_height);
}

// [MS-WMF] 2.2.2.3 BITMAPINFOHEADER, then the colour table ([MS-WMF] 2.2.2.20 RGBQuad)
// or, for 5-6-5 pixels, the three BI_BITFIELDS masks.
std::vector<std::uint8_t> TBitmap::DIBHeader() const
{
    std::size_t header_size = 0;
    std::size_t bits_size = 0;
    GetDIBSizes(header_size, bits_size);
    int bits = DIBBitsPerPixel();
    bool bitfields = bits == 16 && PixelFormat == TPixelFormat::pf16bit;
    std::uint32_t entries = static_cast<std::uint32_t>(palette_entries(bits));

    MemorySink out;
    out.WriteU32(static_cast<std::uint32_t>(InfoHeaderSize));                         // biSize
    out.WriteU32(static_cast<std::uint32_t>(m_width));    // biWidth
    out.WriteU32(static_cast<std::uint32_t>(m_height));   // biHeight: positive, rows bottom-up
    out.WriteU16(1);                                      // biPlanes
    out.WriteU16(static_cast<std::uint16_t>(bits));       // biBitCount
    out.WriteU32(bitfields ? BI_BITFIELDS : BI_RGB);        // biCompression
    // A row takes at most 4 bytes per pixel even with its padding, so MaxBitmapPixels holds this
    // to 1 GiB and the cast loses nothing.
    out.WriteU32(static_cast<std::uint32_t>(bits_size));  // biSizeImage
    out.WriteU32(PelsPerMeter96Dpi);                      // biXPelsPerMeter
    out.WriteU32(PelsPerMeter96Dpi);                      // biYPelsPerMeter
    out.WriteU32(entries);                                // biClrUsed
    out.WriteU32(0);                                      // biClrImportant: all
    if (bitfields) {
        out.WriteU32(0xF800); // red mask
        out.WriteU32(0x07E0); // green mask
        out.WriteU32(0x001F); // blue mask
    }
    // The span is empty above 8 bits, so the loop then writes nothing, matching the zero entries
    // counted in GetDIBSizes.
    for (std::uint32_t color : DIBPalette(bits)) {
        out.WriteU8(blue(color));
        out.WriteU8(green(color));
        out.WriteU8(red(color));
        out.WriteU8(0); // rgbReserved
    }
    return out.Take();
}

std::vector<std::uint8_t> TBitmap::DIBBits() const
{
    int bits = DIBBitsPerPixel();
    std::size_t stride = dib_stride(m_width, bits);
    std::vector<std::uint8_t> out(stride * static_cast<std::size_t>(m_height));
    IndexCache cache;
    for (std::int32_t y = 0; y < m_height; ++y) {
        // Row 0 of the bitmap is the top one and goes last: with a height of 3, y = 0 fills stored
        // row 2.
        std::size_t row = static_cast<std::size_t>(m_height - 1 - y);
        encode_row(Row(y), bits, PixelFormat, cache, std::span<std::uint8_t>(out).subspan(row * stride, stride));
    }
    return out;
}

std::vector<std::uint8_t> TBitmap::PackedDIB() const
{
    std::vector<std::uint8_t> out = DIBHeader();
    std::vector<std::uint8_t> bits = DIBBits();
    out.insert(out.end(), bits.begin(), bits.end());
    return out;
}

// An empty bitmap writes nothing, as the platform's bitmap does: a BMP file of no
// pixels is one that no reader opens.
void TBitmap::SaveToStream(ByteSink& sink) const
{
    if (Empty())
        return;
    std::size_t header_size = 0;
    std::size_t bits_size = 0;
    GetDIBSizes(header_size, bits_size);
    // Sizes are worked out before any output because bfSize and bfOffBits stand at the front. A 2
    // x 2 bitmap at 24 bits gives 14 + 40 + 16 = 70 bytes, with the pixels at offset 54.
    std::uint64_t file_size = FileHeaderSize + header_size + bits_size;
    if (file_size > 0xFFFFFFFFu)
        throw Error(ErrorCategory::Limit, fmt::format("Bitmap of {} x {} pixels is too large", m_width, m_height));

    // BITMAPFILEHEADER.
    sink.Write(std::string_view("BM"));                                  // bfType
    sink.WriteU32(static_cast<std::uint32_t>(file_size));               // bfSize
    sink.WriteU16(0);                                                    // bfReserved1
    sink.WriteU16(0);                                                    // bfReserved2
    sink.WriteU32(static_cast<std::uint32_t>(FileHeaderSize + header_size)); // bfOffBits
    sink.Write(DIBHeader());

    // Row by row, bottom row first, so a large bitmap is not held twice.
    int bits = DIBBitsPerPixel();
    std::vector<std::uint8_t> row(dib_stride(m_width, bits));
    IndexCache cache;
    // Counting down yields the same byte order as DIBBits, which places rows by index instead.
    for (std::int32_t y = m_height - 1; y >= 0; --y) {
        encode_row(Row(y), bits, PixelFormat, cache, row);
        sink.Write(row);
    }
}

void TBitmap::SaveToFile(const std::string& file_name) const
{
    TFileStream file(file_name, TFileStream::Mode::Create);
    SaveToStream(file);
    file.Close();
}

} // namespace glyphmill
