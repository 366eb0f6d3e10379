#include "platform/bitmap.h"
#include "platform/errors.h"
#include "platform/file_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace glyphmill;

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get32(const Bytes& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// A BITMAPINFOHEADER followed by a colour table of 0xRRGGBB entries.
Bytes info_header(std::int32_t width, std::int32_t height, int bits, std::uint32_t compression = 0,
    const std::vector<std::uint32_t>& palette = {}, std::uint32_t clr_used = 0)
{
    Bytes b;
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(width));
    put32(b, static_cast<std::uint32_t>(height));
    put16(b, 1);
    put16(b, static_cast<std::uint32_t>(bits));
    put32(b, compression);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, clr_used);
    put32(b, 0);
    for (std::uint32_t c : palette) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
        b.push_back(static_cast<std::uint8_t>(c >> 16));
        b.push_back(0);
    }
    return b;
}

std::vector<std::uint32_t> pixels_of(const TBitmap& bitmap) { return bitmap.Pixels(); }

TBitmap picture(std::int32_t w, std::int32_t h, TPixelFormat format, const std::vector<std::uint32_t>& pixels)
{
    TBitmap bitmap(w, h, format);
    bitmap.Pixels() = pixels;
    return bitmap;
}

} // namespace

// ---- TBitmap --------------------------------------------------------------------

TEST(Bitmap, NewAndEnlargedAreasAreWhiteAndResizingKeepsTheOverlap)
{
    TBitmap bitmap(2, 2);
    EXPECT_EQ(bitmap.Pixels(), std::vector<std::uint32_t>(4, 0xFFFFFF));
    bitmap.SetPixel(0, 0, 0x112233);
    bitmap.SetPixel(1, 1, 0x445566);
    bitmap.SetSize(3, 3);
    EXPECT_EQ(pixels_of(bitmap),
        (std::vector<std::uint32_t> { 0x112233, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x445566, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
            0xFFFFFF }));
    bitmap.SetWidth(1);
    EXPECT_EQ(pixels_of(bitmap), (std::vector<std::uint32_t> { 0x112233, 0xFFFFFF, 0xFFFFFF }));
    bitmap.SetHeight(-5);
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(bitmap.Height(), 0);
    EXPECT_TRUE(bitmap.Pixels().empty());
}

TEST(Bitmap, PixelsOutsideAreZeroAndWritesThereAreIgnored)
{
    TBitmap bitmap(2, 1);
    bitmap.SetPixel(-1, 0, 0);
    bitmap.SetPixel(2, 0, 0);
    bitmap.SetPixel(0, 1, 0);
    EXPECT_EQ(bitmap.Pixels(), std::vector<std::uint32_t>(2, 0xFFFFFF));
    EXPECT_EQ(bitmap.Pixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(bitmap.Pixel(2, 0), 0u);
    EXPECT_EQ(bitmap.Pixel(0, -1), 0u);
    EXPECT_TRUE(bitmap.Row(1).empty());
    EXPECT_EQ(bitmap.Row(0).size(), 2u);
}

TEST(Bitmap, SizePastTheBoundIsALimitErrorBeforeAnyAllocation)
{
    TBitmap bitmap(1, 1);
    try {
        bitmap.SetSize(100000, 100000);
        FAIL() << "accepted 10^10 pixels";
    } catch (const Error& error) {
        EXPECT_EQ(error.category(), ErrorCategory::Limit);
        EXPECT_STREQ(error.what(), "Bitmap of 100000 x 100000 pixels is too large");
    }
    EXPECT_EQ(bitmap.Width(), 1); // unchanged
    EXPECT_THROW(TBitmap(1 << 15, (1 << 13) + 1), Error);
}

TEST(Bitmap, BitsPerPixelOfEachFormat)
{
    struct Case {
        TPixelFormat format;
        int bits;
    };
    for (Case c : { Case { TPixelFormat::pfDevice, 32 }, Case { TPixelFormat::pf1bit, 1 },
             Case { TPixelFormat::pf4bit, 4 }, Case { TPixelFormat::pf8bit, 8 }, Case { TPixelFormat::pf15bit, 16 },
             Case { TPixelFormat::pf16bit, 16 }, Case { TPixelFormat::pf24bit, 24 },
             Case { TPixelFormat::pf32bit, 32 }, Case { TPixelFormat::pfCustom, 24 } }) {
        EXPECT_EQ(BitsPerPixel(c.format), c.bits);
        TBitmap bitmap(1, 1, c.format);
        EXPECT_EQ(bitmap.DIBBitsPerPixel(), c.bits);
        bitmap.Monochrome = true;
        EXPECT_EQ(bitmap.DIBBitsPerPixel(), 1);
    }
}

// ---- the DIB forms ------------------------------------------------------------

TEST(BitmapDib, TwentyFourBitHeaderAndBitsAreExact)
{
    // 3 x 2: rows of 9 bytes padded to 12, bottom row first, blue-green-red.
    TBitmap bitmap = picture(3, 2, TPixelFormat::pf24bit, { 0xFF0000, 0x00FF00, 0x0000FF, 0x010203, 0x040506, 0x070809 });
    Bytes header = bitmap.DIBHeader();
    Bytes expected_header = {
        40, 0, 0, 0,     // biSize
        3, 0, 0, 0,      // biWidth
        2, 0, 0, 0,      // biHeight (bottom-up)
        1, 0,            // biPlanes
        24, 0,           // biBitCount
        0, 0, 0, 0,      // biCompression BI_RGB
        24, 0, 0, 0,     // biSizeImage
        0xC4, 0x0E, 0, 0, // biXPelsPerMeter 3780
        0xC4, 0x0E, 0, 0, // biYPelsPerMeter 3780
        0, 0, 0, 0,      // biClrUsed
        0, 0, 0, 0,      // biClrImportant
    };
    EXPECT_EQ(header, expected_header);
    Bytes expected_bits = {
        3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0,        // bottom row
        0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0, // top row
    };
    EXPECT_EQ(bitmap.DIBBits(), expected_bits);
    std::size_t header_size = 0, bits_size = 0;
    bitmap.GetDIBSizes(header_size, bits_size);
    EXPECT_EQ(header_size, 40u);
    EXPECT_EQ(bits_size, 24u);
    Bytes packed = bitmap.PackedDIB();
    EXPECT_EQ(packed.size(), 64u);
    EXPECT_TRUE(std::equal(expected_bits.begin(), expected_bits.end(), packed.begin() + 40));
}

TEST(BitmapDib, ThirtyTwoBitFormsAreBgrxWithoutTable)
{
    for (TPixelFormat format : { TPixelFormat::pfDevice, TPixelFormat::pf32bit }) {
        TBitmap bitmap = picture(1, 2, format, { 0x123456, 0xABCDEF });
        Bytes header = bitmap.DIBHeader();
        ASSERT_EQ(header.size(), 40u);
        EXPECT_EQ(header[14], 32);
        EXPECT_EQ(get32(header, 16), 0u); // BI_RGB
        EXPECT_EQ(get32(header, 20), 8u); // biSizeImage
        EXPECT_EQ(bitmap.DIBBits(), (Bytes { 0xEF, 0xCD, 0xAB, 0, 0x56, 0x34, 0x12, 0 }));
    }
}

TEST(BitmapDib, BmpFileHasFileHeaderThenPackedDib)
{
    TBitmap bitmap = picture(1, 1, TPixelFormat::pf24bit, { 0x102030 });
    MemorySink sink;
    bitmap.SaveToStream(sink);
    Bytes expected = {
        'B', 'M',         // bfType
        58, 0, 0, 0,      // bfSize: 14 + 40 + 4
        0, 0, 0, 0,       // bfReserved1, bfReserved2
        54, 0, 0, 0,      // bfOffBits
    };
    Bytes packed = bitmap.PackedDIB();
    expected.insert(expected.end(), packed.begin(), packed.end());
    EXPECT_EQ(sink.Bytes(), expected);
    EXPECT_EQ(Bytes(sink.Bytes().end() - 4, sink.Bytes().end()), (Bytes { 0x30, 0x20, 0x10, 0 }));
}

TEST(BitmapDib, EmptyBitmapWritesNoFileContent)
{
    TBitmap bitmap;
    MemorySink sink;
    bitmap.SaveToStream(sink);
    EXPECT_TRUE(sink.Bytes().empty());
}

TEST(BitmapDib, SaveToFileWritesTheStreamAndReportsCreateFailures)
{
    std::string dir = testing::TempDir() + "bitmap_save_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::string name = dir + "/a.bmp";
    TBitmap bitmap = picture(2, 1, TPixelFormat::pf32bit, { 0x000000, 0xFFFFFF });
    bitmap.SaveToFile(name);
    MemorySink sink;
    bitmap.SaveToStream(sink);
    EXPECT_EQ(ReadWholeFile(name), sink.Bytes());
    try {
        bitmap.SaveToFile(dir + "/missing/b.bmp");
        FAIL() << "no error for a file that cannot be created";
    } catch (const Error& error) {
        EXPECT_EQ(error.category(), ErrorCategory::FileCreate);
    }
    std::filesystem::remove_all(dir);
}

// ---- decoding ------------------------------------------------------------------

TEST(DibDecode, RoundTripsOwnTwentyFourAndThirtyTwoBitForms)
{
    std::vector<std::uint32_t> pixels = { 0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0x000000, 0xFFFFFF, 0x7F7F7F, 0xFEDCBA,
        0x010101, 0x808080 };
    for (TPixelFormat format : { TPixelFormat::pf24bit, TPixelFormat::pf32bit, TPixelFormat::pfDevice }) {
        TBitmap bitmap = picture(5, 2, format, pixels);
        auto dib = DecodeDib(bitmap.DIBHeader(), bitmap.DIBBits());
        ASSERT_TRUE(dib);
        EXPECT_EQ(dib->Width, 5);
        EXPECT_EQ(dib->Height, 2);
        EXPECT_EQ(dib->BitCount, BitsPerPixel(format));
        EXPECT_TRUE(dib->BottomUp);
        EXPECT_EQ(dib->Pixels, pixels);
    }
}

TEST(DibDecode, PaletteDepthsReadTheirIndexesMostSignificantFirst)
{
    // 3 x 2, bottom-up; each row padded to 4 bytes.
    std::vector<std::uint32_t> palette(256);
    for (std::uint32_t i = 0; i < 256; ++i)
        palette[i] = i * 0x010101;
    struct Case {
        int bits;
        Bytes bits_data;
        std::vector<std::uint32_t> expected; // indexes, top row first
    };
    const Case cases[] = {
        { 1, { 0xA0, 0, 0, 0, 0x40, 0, 0, 0 }, { 0, 1, 0, 1, 0, 1 } },
        { 4, { 0x12, 0x30, 0, 0, 0xAB, 0xC0, 0, 0 }, { 10, 11, 12, 1, 2, 3 } },
        { 8, { 7, 8, 9, 0, 200, 201, 202, 0 }, { 200, 201, 202, 7, 8, 9 } },
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> table(palette.begin(), palette.begin() + (1 << c.bits));
        auto dib = DecodeDib(info_header(3, 2, c.bits, 0, table), c.bits_data);
        ASSERT_TRUE(dib) << c.bits;
        std::vector<std::uint32_t> expected;
        for (std::uint32_t i : c.expected)
            expected.push_back(palette[i]);
        EXPECT_EQ(dib->Pixels, expected) << c.bits;
        EXPECT_EQ(dib->BitCount, c.bits);
    }
}

TEST(DibDecode, OneBitDibReportsItsTwoColours)
{
    auto dib = DecodeDib(info_header(1, 1, 1, 0, { 0x00FF00, 0x0000FF }), Bytes { 0x80, 0, 0, 0 });
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib->Color0, 0x00FF00u);
    EXPECT_EQ(dib->Color1, 0x0000FFu);
    EXPECT_EQ(dib->Pixels, (std::vector<std::uint32_t> { 0x0000FF }));
}

TEST(DibDecode, NegativeHeightIsTopDown)
{
    Bytes bits = { 1, 2, 3, 0, 4, 5, 6, 0 }; // two rows of one 24-bit pixel
    auto dib = DecodeDib(info_header(1, -2, 24), bits);
    ASSERT_TRUE(dib);
    EXPECT_FALSE(dib->BottomUp);
    EXPECT_EQ(dib->Pixels, (std::vector<std::uint32_t> { 0x030201, 0x060504 }));
    auto bottom_up = DecodeDib(info_header(1, 2, 24), bits);
    ASSERT_TRUE(bottom_up);
    EXPECT_EQ(bottom_up->Pixels, (std::vector<std::uint32_t> { 0x060504, 0x030201 }));
}

TEST(DibDecode, ShortOrMalformedInputsGiveNothing)
{
    Bytes good_bits(8, 0);
    struct Case {
        Bytes header;
        Bytes bits;
        const char* why;
    };
    Bytes cut = info_header(1, 2, 24);
    cut.resize(39);
    Bytes huge_size = info_header(1, 2, 24);
    huge_size[0] = 0x40; // biSize 64 in a 40-byte span
    const Case cases[] = {
        { {}, good_bits, "no header" },
        { cut, good_bits, "header cut short" },
        { huge_size, good_bits, "header size past the span" },
        { info_header(1, 2, 24), Bytes(7, 0), "bits one byte short" },
        { info_header(0, 2, 24), good_bits, "width 0" },
        { info_header(1, 0, 24), good_bits, "height 0" },
        { info_header(-1, 2, 24), good_bits, "negative width" },
        { info_header(1, INT32_MIN, 24), good_bits, "height that has no magnitude" },
        { info_header(1 << 16, 1 << 13, 24), good_bits, "2^29 pixels" },
        { info_header(1, 2, 7), good_bits, "7 bits per pixel" },
        { info_header(1, 2, 24, 4), good_bits, "JPEG" },
        { info_header(1, 2, 8, 0, { 0, 0 }, 3), good_bits, "palette of 3 with 2 present" },
        { info_header(1, 2, 1, 0, { 0 }), good_bits, "palette of 2 (by default) with 1 present" },
    };
    for (const Case& c : cases)
        EXPECT_FALSE(DecodeDib(c.header, c.bits)) << c.why;
    EXPECT_FALSE(DecodeDib(info_header(1, 2, 24), good_bits, 2)) << "usage 2";
}

// ---- stretching ----------------------------------------------------------------

namespace {

DecodedDib source(std::int32_t w, std::int32_t h, std::vector<std::uint32_t> pixels)
{
    DecodedDib dib;
    dib.Width = w;
    dib.Height = h;
    dib.Pixels = std::move(pixels);
    dib.BitCount = 24;
    return dib;
}

} // namespace

TEST(StretchPixels, CopiesOneToOneAndDoublesWithTheNearestPixel)
{
    DecodedDib src = source(2, 2, { 1, 2, 3, 4 });
    TBitmap dest(4, 4);
    StretchPixels(dest, 1, 1, 2, 2, src, 0, 0, 2, 2, SRCCOPY);
    const std::uint32_t W = 0xFFFFFF;
    EXPECT_EQ(dest.Pixels(), (std::vector<std::uint32_t> { W, W, W, W, W, 1, 2, W, W, 3, 4, W, W, W, W, W }));
    StretchPixels(dest, 0, 0, 4, 4, src, 0, 0, 2, 2, SRCCOPY);
    EXPECT_EQ(dest.Pixels(), (std::vector<std::uint32_t> { 1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4 }));
    // Shrinking takes the pixel under each destination pixel's centre.
    DecodedDib wide = source(4, 1, { 10, 11, 12, 13 });
    TBitmap small(2, 1);
    StretchPixels(small, 0, 0, 2, 1, wide, 0, 0, 4, 1, SRCCOPY);
    EXPECT_EQ(small.Pixels(), (std::vector<std::uint32_t> { 11, 13 }));
}

TEST(StretchPixels, ExtentsOfDifferentSignMirror)
{
    DecodedDib src = source(3, 2, { 1, 2, 3, 4, 5, 6 });
    struct Case {
        std::int32_t dx, dy, dw, dh, sx, sy, sw, sh;
        std::vector<std::uint32_t> expected;
        const char* why;
    };
    const Case cases[] = {
        { 0, 0, 3, 2, 0, 0, 3, 2, { 1, 2, 3, 4, 5, 6 }, "plain" },
        { 3, 0, -3, 2, 0, 0, 3, 2, { 3, 2, 1, 6, 5, 4 }, "negative destination width" },
        { 0, 0, 3, 2, 3, 0, -3, 2, { 3, 2, 1, 6, 5, 4 }, "negative source width" },
        { 0, 2, 3, -2, 0, 0, 3, 2, { 4, 5, 6, 1, 2, 3 }, "negative destination height" },
        { 3, 2, -3, -2, 3, 2, -3, -2, { 1, 2, 3, 4, 5, 6 }, "both negative: no mirror" },
    };
    for (const Case& c : cases) {
        TBitmap dest(3, 2);
        StretchPixels(dest, c.dx, c.dy, c.dw, c.dh, src, c.sx, c.sy, c.sw, c.sh, SRCCOPY);
        EXPECT_EQ(dest.Pixels(), c.expected) << c.why;
    }
}

TEST(StretchPixels, ClipsToBothBitmaps)
{
    DecodedDib src = source(2, 2, { 1, 2, 3, 4 });
    const std::uint32_t W = 0xFFFFFF;
    TBitmap dest(3, 3);
    // Destination partly off the left and top edges.
    StretchPixels(dest, -1, -1, 2, 2, src, 0, 0, 2, 2, SRCCOPY);
    EXPECT_EQ(dest.Pixels(), (std::vector<std::uint32_t> { 4, W, W, W, W, W, W, W, W }));
    // Source rectangle partly outside the source: those pixels are left alone.
    TBitmap dest2(3, 3);
    StretchPixels(dest2, 0, 0, 3, 3, src, 1, 1, 3, 3, SRCCOPY);
    EXPECT_EQ(dest2.Pixels(), (std::vector<std::uint32_t> { 4, W, W, W, W, W, W, W, W }));
    // Huge rectangles far outside do nothing and take no time.
    StretchPixels(dest2, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, src, INT32_MIN, 0, INT32_MAX, INT32_MAX, SRCCOPY);
    StretchPixels(dest2, 0, 0, INT32_MAX, INT32_MAX, src, 0, 0, 1, 1, SRCCOPY);
    EXPECT_EQ(dest2.Pixels(), (std::vector<std::uint32_t>(9, 1)));
}
