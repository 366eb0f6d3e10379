// Bitmaps: pixels in memory, the device-independent forms that metafile records
// carry and that BMP files and other writers need, and the raster operations of the
// block-transfer records.
#pragma once

#include "platform/format/gdi_constants.h"
#include "platform/gdi/color.h"
#include "platform/io/byte_sink.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace glyphmill {

enum class TPixelFormat : std::uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
enum class TBitmapHandleType : std::uint8_t { bmDIB, bmDDB };
enum class TTransparentMode : std::uint8_t { tmAuto, tmFixed };

/// Largest pixel count a bitmap may take (width x height); larger sizes are a clear
/// Error(Limit) before any memory is taken.
constexpr std::uint64_t MaxBitmapPixels = 1ull << 28; // 268 million pixels, 1 GiB at 32 bits

/// Bits per pixel of a pixel format's device-independent form (pfDevice: 32, the
/// virtual screen's depth; pfCustom: 24).
[[nodiscard]] int BitsPerPixel(TPixelFormat format);

/// The fixed colour table of a DIB of 1, 4 or 8 bits per pixel, as 0x00RRGGBB; empty
/// for other depths. 1 bit: black, white. 4 bits: the 16 standard VGA colours in the
/// Windows order (black, maroon, green, olive, navy, purple, teal, silver, grey, red,
/// lime, yellow, blue, fuchsia, aqua, white). 8 bits: a 6 x 6 x 6 colour cube (levels
/// 0, 51, 102, 153, 204, 255; entry 36 r + 6 g + b) followed by 40 greys evenly spaced
/// between black and white (entry 216 + k holds round((k + 1) x 255 / 41)).
[[nodiscard]] std::span<const std::uint32_t> DIBPalette(int bits_per_pixel);
/// The palette entry a colour becomes in a DIB of 1, 4 or 8 bits: for 1 bit, white
/// when the luma 0.299 R + 0.587 G + 0.114 B is at least 128, else black; otherwise the
/// nearest entry of DIBPalette by distance in RGB.
[[nodiscard]] std::uint8_t NearestPaletteIndex(int bits_per_pixel, std::uint32_t rgb);

/// A bitmap. Pixels are held as 0x00RRGGBB, top row first, whatever the pixel format;
/// the format decides the device-independent form (bit depth and palette) that
/// `DIBHeader`/`DIBBits` and `SaveToFile` produce. New pixels are white, as the
/// platform fills a new bitmap with its canvas brush.
class TBitmap {
public:
    TBitmap() = default;
    TBitmap(std::int32_t width, std::int32_t height, TPixelFormat format = TPixelFormat::pf24bit);

    [[nodiscard]] std::int32_t Width() const { return m_width; }
    [[nodiscard]] std::int32_t Height() const { return m_height; }
    /// Resizing keeps the overlapping pixels and fills new ones with white. A negative
    /// size counts as 0; a size past MaxBitmapPixels throws Error(Limit).
    void SetWidth(std::int32_t width);
    void SetHeight(std::int32_t height);
    void SetSize(std::int32_t width, std::int32_t height);
    [[nodiscard]] bool Empty() const { return m_width <= 0 || m_height <= 0; }

    // The stored settings of the platform's bitmap object.
    TPixelFormat PixelFormat = TPixelFormat::pfDevice;
    TBitmapHandleType HandleType = TBitmapHandleType::bmDIB;
    bool Monochrome = false; // true: the DIB form is 1 bit per pixel
    bool Transparent = false;
    TColor TransparentColor = clBlack;
    TTransparentMode TransparentMode = TTransparentMode::tmAuto;

    /// The pixel at (x, y) as 0x00RRGGBB; 0 outside the bitmap.
    [[nodiscard]] std::uint32_t Pixel(std::int32_t x, std::int32_t y) const;
    /// Sets a pixel; ignored outside the bitmap.
    void SetPixel(std::int32_t x, std::int32_t y, std::uint32_t rgb);
    void Fill(std::uint32_t rgb);
    [[nodiscard]] std::span<std::uint32_t> Row(std::int32_t y);
    [[nodiscard]] std::span<const std::uint32_t> Row(std::int32_t y) const;
    [[nodiscard]] std::vector<std::uint32_t>& Pixels() { return m_pixels; }
    [[nodiscard]] const std::vector<std::uint32_t>& Pixels() const { return m_pixels; }

    /// Bit depth of the device-independent form: 1 when Monochrome, else from PixelFormat.
    [[nodiscard]] int DIBBitsPerPixel() const;
    /// Sizes of the packed device-independent form: the 40-byte BITMAPINFOHEADER with
    /// its colour table, and the pixel data (bottom-up rows padded to 4 bytes).
    void GetDIBSizes(std::size_t& header_size, std::size_t& bits_size) const;
    /// The header with its colour table, as [MS-WMF] 2.2.2.3 lays it out: positive
    /// height (bottom-up), biSizeImage the bits' size, 3780 pixels per metre (96 dpi)
    /// both ways. 1, 4 and 8 bits: BI_RGB with DIBPalette's table, biClrUsed its entry
    /// count. pf15bit: 5-5-5 BI_RGB. pf16bit: 5-6-5 BI_BITFIELDS with the red, green and
    /// blue masks after the header. 24 bits: BGR; 32 bits (pfDevice, pf32bit): BGR and
    /// a zero byte; neither has a table.
    [[nodiscard]] std::vector<std::uint8_t> DIBHeader() const;
    /// The pixel data, quantised to the DIB's depth (NearestPaletteIndex for 1, 4 and
    /// 8 bits, the high bits of each component for 16 bits).
    [[nodiscard]] std::vector<std::uint8_t> DIBBits() const;
    /// Header followed by bits.
    [[nodiscard]] std::vector<std::uint8_t> PackedDIB() const;

    /// Writes a BMP file: BITMAPFILEHEADER ("BM", file size, two zero words, offset of
    /// the bits), then the packed DIB. An empty bitmap writes an empty file. Throws
    /// Error(FileCreate) when the file cannot be created and InOutError when a write
    /// fails.
    void SaveToFile(const std::string& file_name) const;
    void SaveToStream(ByteSink& sink) const;

private:
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::vector<std::uint32_t> m_pixels;
};

/// A device-independent bitmap decoded from a record: pixels as 0x00RRGGBB, top row
/// first.
struct DecodedDib {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::vector<std::uint32_t> Pixels;
    /// For 1-bit DIBs: the two palette colours (monochrome pattern brushes and
    /// text-colour blits need them).
    std::uint32_t Color0 = 0, Color1 = 0xFFFFFF;
    int BitCount = 0;
    /// True when the DIB stored its rows bottom-up (positive height): StretchPixels then
    /// measures the source y from the bottom row, as StretchDIBits does.
    bool BottomUp = false;
};

/// Decodes the BITMAPINFO at `header` with the pixel data at `bits`: 1, 4, 8, 16, 24
/// and 32 bits; BI_RGB, BI_BITFIELDS, BI_RLE4, BI_RLE8; top-down (negative height) and
/// bottom-up; BITMAPCOREHEADER, BITMAPINFOHEADER and the larger V4/V5 headers.
///
/// Nothing is read outside the two spans. nullopt, so that the caller skips the
/// picture, for: a header or colour table that does not fit in `header`, a width or
/// height of 0 or less, a size past MaxBitmapPixels, uncompressed bits shorter than
/// the rows need (stride x height), a top-down RLE DIB, a bit depth or compression
/// that is not drawn (JPEG, PNG, CMYK), and a usage other than the two above.
///
/// The colour table holds biClrUsed entries (2^bits when 0, and no more than 2^bits);
/// an index past it draws black. With DIB_PAL_COLORS the table holds 16-bit indexes
/// into the logical palette; with none selected, that is the default palette, so
/// indexes 0 to 19 give the 20 static system colours and others black. An RLE stream
/// ends at its end-of-bitmap mark, at the top row or where its data runs out; pixels
/// it never reaches (end of line, delta moves, an early end) stay black, and runs past
/// the right edge are cut.
[[nodiscard]] std::optional<DecodedDib> DecodeDib(
    std::span<const std::uint8_t> header, std::span<const std::uint8_t> bits, std::uint32_t usage = DIB_RGB_COLORS);

/// Ternary raster operation ([MS-WMF] 2.1.1.31): `rop` is the full 32-bit code (such as
/// SRCCOPY); its bits 16 to 23 are the operation index, whose bit (P << 2 | S << 1 | D)
/// is the result for pattern bit P, source bit S and destination bit D. Applied per bit
/// of 24-bit colours; the result has a zero high byte. Every one of the 256 codes
/// works; the common ones take fast paths.
[[nodiscard]] std::uint32_t ApplyRop3(std::uint32_t rop, std::uint32_t dest, std::uint32_t src, std::uint32_t pattern);

/// Whether a raster operation reads the source (BLACKNESS, PATCOPY, DSTINVERT, ... do not).
[[nodiscard]] bool Rop3UsesSource(std::uint32_t rop);

/// Copies a source rectangle onto a destination rectangle of `dest`, stretching with
/// the nearest pixel (the default stretch mode), mirroring when a destination extent
/// and the matching source extent differ in sign, and combining with `rop` (the full
/// 32-bit raster operation code). Destination pixel centres are mapped into the source
/// rectangle; those that fall outside the source bitmap, or outside `dest`, are left
/// alone. A raster operation that does not read the source covers the whole
/// destination rectangle whatever the source. `pattern` is the brush colour for ROPs
/// that use one. The work is bounded by the destination pixels inside `dest`.
///
/// The source y counts from the top row, except for a DecodedDib with BottomUp set,
/// whose y counts from the bottom row as in StretchDIBits ("the origin of a bottom-up
/// DIB is the lower-left corner"): the source rectangle is then rows sy to sy + sh - 1
/// counted from the bottom, drawn upright. Clear BottomUp to blit with y from the top.
void StretchPixels(TBitmap& dest, std::int32_t dx, std::int32_t dy, std::int32_t dw, std::int32_t dh,
    const DecodedDib& src, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh, std::uint32_t rop,
    std::uint32_t pattern = 0);

/// The same from a bitmap (y from the top row).
void StretchPixels(TBitmap& dest, std::int32_t dx, std::int32_t dy, std::int32_t dw, std::int32_t dh,
    const TBitmap& src, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh, std::uint32_t rop,
    std::uint32_t pattern = 0);

// Common raster operation codes.
constexpr std::uint32_t SRCCOPY = 0x00CC0020;
constexpr std::uint32_t SRCPAINT = 0x00EE0086;
constexpr std::uint32_t SRCAND = 0x008800C6;
constexpr std::uint32_t SRCINVERT = 0x00660046;
constexpr std::uint32_t SRCERASE = 0x00440328;
constexpr std::uint32_t NOTSRCCOPY = 0x00330008;
constexpr std::uint32_t NOTSRCERASE = 0x001100A6;
constexpr std::uint32_t MERGECOPY = 0x00C000CA;
constexpr std::uint32_t MERGEPAINT = 0x00BB0226;
constexpr std::uint32_t PATCOPY = 0x00F00021;
constexpr std::uint32_t PATPAINT = 0x00FB0A09;
constexpr std::uint32_t PATINVERT = 0x005A0049;
constexpr std::uint32_t DSTINVERT = 0x00550009;
constexpr std::uint32_t BLACKNESS = 0x00000042;
constexpr std::uint32_t WHITENESS = 0x00FF0062;

} // namespace glyphmill
