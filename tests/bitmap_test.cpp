/*
 * Pins down how bitmaps store pixels, turn into DIB bytes, come back from them, and are stretched
 * or combined by raster operations. Helpers near the top build small headers, palettes and
 * pictures byte by byte, so the expected results rest on literal numbers and not only on the code
 * under test. Pixels are held as 0xRRGGBB values, top row first, while the DIB bytes are mostly
 * bottom row first and blue-green-red; many expectations turn on that difference. The decoder
 * reports bad input with an empty result, and bitmap sizing and saving report failure by throwing
 * Error. The tests share no state, but within a stretching test the calls often draw on the same
 * destination, so their order matters there.
 */
#include "platform/gdi/bitmap.h"
#include "platform/io/byte_sink.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace glyphmill;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes a 32-bit value so that callers can pass header fields and masks without casts; the upper
// 16 bits are dropped.
void put16(Bytes& b, std::uint32_t v) { AppendSink(b).WriteU16(static_cast<std::uint16_t>(v)); }

void put32(Bytes& b, std::uint32_t v) { AppendSink(b).WriteU32(v); }

// Reads four bytes with the lowest first and checks no bounds, so `at + 4` must not pass the end.
// Callers assert the header size before they use it.
std::uint32_t get32(const Bytes& b, std::size_t at)
{
    // A byte is promoted to int before a shift. The top byte is made unsigned first because 0x80
    // shifted by 24 does not fit a signed 32-bit int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// A BITMAPINFOHEADER followed by a colour table of 0xRRGGBB entries.
Bytes info_header(std::int32_t width, std::int32_t height, int bits, std::uint32_t compression = 0,
    const std::vector<std::uint32_t>& palette = {}, std::uint32_t clr_used = 0)
{
    // The fields land at fixed offsets that the tests later patch or read: size at 0, bit count at
    // 14, compression at 16, image size at 20, colours used at 32, and the table or masks from 40
    // on.
    Bytes b;
    put32(b, 40);
    // A negative size keeps its two's complement bits, so a height of -2 is written as 0xFFFFFFFE
    // and reads back as -2, the mark of a top-down DIB.
    put32(b, static_cast<std::uint32_t>(width));
    put32(b, static_cast<std::uint32_t>(height));
    put16(b, 1);
    put16(b, static_cast<std::uint32_t>(bits));
    put32(b, compression);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    // The count is written as given and not taken from `palette`, so a test can declare 3 colours
    // and supply 2. Zero stands for the full table of the bit depth.
    put32(b, clr_used);
    put32(b, 0);
    // Pushing the low byte first gives the order blue, green, red, then the reserved zero:
    // 0x112233 becomes 33 22 11 00.
    for (std::uint32_t c : palette) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
        b.push_back(static_cast<std::uint8_t>(c >> 16));
        b.push_back(0);
    }
    return b;
}

std::vector<std::uint32_t> pixels_of(const TBitmap& bitmap) { return bitmap.Pixels(); }

// Replaces the whole pixel vector, so `pixels` must hold exactly w * h values, top row first. No
// check is made here.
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
    // The expected vectors show pixels moving within the storage. When the width grows from 2 to
    // 3, pixel (1, 1) goes from index 1 * 2 + 1 = 3 to index 1 * 3 + 1 = 4, so a resize has to
    // copy row by row.
    TBitmap bitmap(2, 2);
    EXPECT_EQ(bitmap.Pixels(), std::vector<std::uint32_t>(4, 0xFFFFFF));
    bitmap.SetPixel(0, 0, 0x112233);
    bitmap.SetPixel(1, 1, 0x445566);
    bitmap.SetSize(3, 3);
    EXPECT_EQ(pixels_of(bitmap),
        (std::vector<std::uint32_t> { 0x112233, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x445566, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
            0xFFFFFF }));
    // Narrowing to one column keeps the first pixel of each of the three rows; 0x445566 stood in
    // column 1 and is lost.
    bitmap.SetWidth(1);
    EXPECT_EQ(pixels_of(bitmap), (std::vector<std::uint32_t> { 0x112233, 0xFFFFFF, 0xFFFFFF }));
    // A negative size counts as 0 and does not throw. The bitmap becomes empty and gives up its
    // pixels.
    bitmap.SetHeight(-5);
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(bitmap.Height(), 0);
    EXPECT_TRUE(bitmap.Pixels().empty());
}

// The stray writes use black on a white bitmap, so one that landed on a neighbouring pixel would
// show. For a width of 2, x = 2 is the first column outside.
TEST(Bitmap, PixelsOutsideAreZeroAndWritesThereAreIgnored)
{
    TBitmap bitmap(2, 1);
    bitmap.SetPixel(-1, 0, 0);
    bitmap.SetPixel(2, 0, 0);
    bitmap.SetPixel(0, 1, 0);
    EXPECT_EQ(bitmap.Pixels(), std::vector<std::uint32_t>(2, 0xFFFFFF));
    EXPECT_EQ(bitmap.Pixel(0, 0), 0xFFFFFFu);
    // Reading outside gives 0, which is also the value of a black pixel, so the result alone
    // cannot tell the two apart. Row gives an empty range for a row outside.
    EXPECT_EQ(bitmap.Pixel(2, 0), 0u);
    EXPECT_EQ(bitmap.Pixel(0, -1), 0u);
    EXPECT_TRUE(bitmap.Row(1).empty());
    EXPECT_EQ(bitmap.Row(0).size(), 2u);
}

// The product 10^10 does not fit in 32 bits, so a check made on a wrapped product could let it
// pass. The message is compared in full because it must name both sizes.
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
    // The size is checked before any member changes, so a caller that catches the error still
    // holds the old 1 x 1 bitmap.
    EXPECT_EQ(bitmap.Width(), 1); // unchanged
    // The constructor keeps the same bound: 2^15 * (2^13 + 1) is 2^28 + 2^15 pixels, one row more
    // than 2^28.
    EXPECT_THROW(TBitmap(1 << 15, (1 << 13) + 1), Error);
}

// Bits here means storage, so the 15-bit format counts as 16. The device format is treated as 32
// bits and the custom one as 24.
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
        // The flag overrides the format for the DIB forms only: BitsPerPixel sees just the format,
        // while DIBBitsPerPixel answers 1 whatever the format is.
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
    // The bottom row starts with 0x010203, stored as 3, 2, 1. Nine bytes of pixels need three zero
    // bytes to reach a multiple of 4, which gives 12 a row and the 24 in biSizeImage.
    Bytes expected_bits = {
        3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0,        // bottom row
        0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0, // top row
    };
    EXPECT_EQ(bitmap.DIBBits(), expected_bits);
    std::size_t header_size = 0, bits_size = 0;
    // The sizes must agree with the bytes produced: 40 of header and 24 of bits make the 64 of the
    // packed form, whose bits begin right after the header.
    bitmap.GetDIBSizes(header_size, bits_size);
    EXPECT_EQ(header_size, 40u);
    EXPECT_EQ(bits_size, 24u);
    Bytes packed = bitmap.PackedDIB();
    EXPECT_EQ(packed.size(), 64u);
    EXPECT_TRUE(std::equal(expected_bits.begin(), expected_bits.end(), packed.begin() + 40));
}

// Four bytes a pixel always fill whole 32-bit units, so no row padding appears. The second pixel,
// 0xABCDEF, is the bottom row and comes first, with its unused fourth byte 0.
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
    // Only the 14-byte file header is spelled out; the rest is taken from PackedDIB. bfOffBits is
    // 14 + 40 = 54, since a 24-bit DIB has no colour table.
    Bytes packed = bitmap.PackedDIB();
    expected.insert(expected.end(), packed.begin(), packed.end());
    EXPECT_EQ(sink.Bytes(), expected);
    // Checks the pixel without help from PackedDIB: 0x102030 is stored as 30 20 10, then one byte
    // pads the row to 4.
    EXPECT_EQ(Bytes(sink.Bytes().end() - 4, sink.Bytes().end()), (Bytes { 0x30, 0x20, 0x10, 0 }));
}

// An empty bitmap writes nothing at all, not even a file header, and does not throw.
TEST(BitmapDib, EmptyBitmapWritesNoFileContent)
{
    TBitmap bitmap;
    MemorySink sink;
    bitmap.SaveToStream(sink);
    EXPECT_TRUE(sink.Bytes().empty());
}

TEST(BitmapDib, SaveToFileWritesTheStreamAndReportsCreateFailures)
{
    // The process id in the name keeps test programs that run at the same time out of each other's
    // directory.
    std::string dir = testing::TempDir() + "bitmap_save_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::string name = dir + "/a.bmp";
    TBitmap bitmap = picture(2, 1, TPixelFormat::pf32bit, { 0x000000, 0xFFFFFF });
    bitmap.SaveToFile(name);
    MemorySink sink;
    bitmap.SaveToStream(sink);
    EXPECT_EQ(ReadWholeFile(name), sink.Bytes());
    try {
        // The directory `missing` is never made, so creating the file fails and must surface as a
        // FileCreate error.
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
    // Five pixels of 24 bits take 15 bytes and one of padding, so the decoder has to skip padding
    // here, while the 32-bit forms have none.
    for (TPixelFormat format : { TPixelFormat::pf24bit, TPixelFormat::pf32bit, TPixelFormat::pfDevice }) {
        TBitmap bitmap = picture(5, 2, format, pixels);
        auto dib = DecodeDib(bitmap.DIBHeader(), bitmap.DIBBits());
        ASSERT_TRUE(dib);
        EXPECT_EQ(dib->Width, 5);
        EXPECT_EQ(dib->Height, 2);
        EXPECT_EQ(dib->BitCount, BitsPerPixel(format));
        // BottomUp records the order of the stored rows only. Pixels is top row first either way,
        // which is why it equals the input.
        EXPECT_TRUE(dib->BottomUp);
        EXPECT_EQ(dib->Pixels, pixels);
    }
}

// The palette maps index i to the grey i * 0x010101, so each index has a colour of its own and a
// wrong index cannot go unnoticed.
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
    // For 1 bit, 0xA0 starts with the bits 101 and is the bottom row, while 0x40 starts with 010
    // and is the top row. For 4 bits, 0x12 0x30 gives 1, 2, 3 and the last nibble is padding.
    const Case cases[] = {
        { 1, { 0xA0, 0, 0, 0, 0x40, 0, 0, 0 }, { 0, 1, 0, 1, 0, 1 } },
        { 4, { 0x12, 0x30, 0, 0, 0xAB, 0xC0, 0, 0 }, { 10, 11, 12, 1, 2, 3 } },
        { 8, { 7, 8, 9, 0, 200, 201, 202, 0 }, { 200, 201, 202, 7, 8, 9 } },
    };
    for (const Case& c : cases) {
        // The table holds exactly 2^bits entries because biClrUsed is 0 in these headers, which
        // asks for the full table.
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

// Color0 and Color1 are table entries 0 and 1 in that order. The pixel comes from the top bit of
// 0x80, so it has index 1 and takes the second colour.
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
    // The same eight bytes are decoded with height -2 and then with 2. The first stored row,
    // 0x030201, is the top one in the first case and the bottom one in the second.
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
    // Two rows of one 24-bit pixel, padded to 4 bytes each, need exactly these 8 bytes. That makes
    // the 7-byte case short by the smallest amount.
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
    // Each row spoils one thing about a header and bits that fit together, so a pass points at one
    // check. INT32_MIN is listed because its negation does not fit in 32 bits, and a decoder that
    // negates the height must refuse it first.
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
    // The usage argument takes DIB_RGB_COLORS (0) or DIB_PAL_COLORS (1). Another value is refused
    // even when header and bits are good.
    EXPECT_FALSE(DecodeDib(info_header(1, 2, 24), good_bits, 2)) << "usage 2";
}

// ---- stretching ----------------------------------------------------------------

namespace {

// Builds a decoded picture without going through DecodeDib, so the stretching tests do not depend
// on the decoder. BottomUp keeps its default, and `pixels` should hold w * h values, top row
// first.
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
    // The 2 x 2 block at (1, 1) in a width of 4 covers indexes 5, 6, 9 and 10; the white pixels
    // around it show that nothing else was written.
    EXPECT_EQ(dest.Pixels(), (std::vector<std::uint32_t> { W, W, W, W, W, 1, 2, W, W, 3, 4, W, W, W, W, W }));
    StretchPixels(dest, 0, 0, 4, 4, src, 0, 0, 2, 2, SRCCOPY);
    EXPECT_EQ(dest.Pixels(), (std::vector<std::uint32_t> { 1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4 }));
    // Shrinking takes the pixel under each destination pixel's centre.
    DecodedDib wide = source(4, 1, { 10, 11, 12, 13 });
    TBitmap small(2, 1);
    StretchPixels(small, 0, 0, 2, 1, wide, 0, 0, 4, 1, SRCCOPY);
    // Destination pixel 0 has its centre at 0.5, which is 0.5 * 4 / 2 = 1 in the source, hence 11.
    // Pixel 1 maps to 1.5 * 2 = 3, hence 13.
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
    // A negative extent runs back from its origin, so x = 3 with width -3 covers columns 0 to 2,
    // the same as x = 0 with width 3. Only a difference in sign between source and destination
    // mirrors the picture; two negative signs cancel.
    const Case cases[] = {
        { 0, 0, 3, 2, 0, 0, 3, 2, { 1, 2, 3, 4, 5, 6 }, "plain" },
        { 3, 0, -3, 2, 0, 0, 3, 2, { 3, 2, 1, 6, 5, 4 }, "negative destination width" },
        { 0, 0, 3, 2, 3, 0, -3, 2, { 3, 2, 1, 6, 5, 4 }, "negative source width" },
        { 0, 2, 3, -2, 0, 0, 3, 2, { 4, 5, 6, 1, 2, 3 }, "negative destination height" },
        { 3, 2, -3, -2, 3, 2, -3, -2, { 1, 2, 3, 4, 5, 6 }, "both negative: no mirror" },
    };
    for (const Case& c : cases) {
        // A fresh white bitmap for each case keeps pixels left by the previous one from hiding a
        // missed write.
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
    // Moving the picture by -1 in both directions leaves just source pixel (1, 1), value 4, on the
    // destination at (0, 0). Clipping must not restart the source at its first pixel.
    EXPECT_EQ(dest.Pixels(), (std::vector<std::uint32_t> { 4, W, W, W, W, W, W, W, W }));
    // Source rectangle partly outside the source: those pixels are left alone.
    TBitmap dest2(3, 3);
    StretchPixels(dest2, 0, 0, 3, 3, src, 1, 1, 3, 3, SRCCOPY);
    // The source rectangle starts at the last source pixel, so destination (0, 0) gets 4. The
    // other eight would read outside the source and stay white.
    EXPECT_EQ(dest2.Pixels(), (std::vector<std::uint32_t> { 4, W, W, W, W, W, W, W, W }));
    // Huge rectangles far outside do nothing and take no time.
    StretchPixels(dest2, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, src, INT32_MIN, 0, INT32_MAX, INT32_MAX, SRCCOPY);
    // One source pixel is stretched over 2^31 - 1 columns and rows. The work has to follow the
    // nine visible pixels, not the size asked for, and all nine become 1.
    StretchPixels(dest2, 0, 0, INT32_MAX, INT32_MAX, src, 0, 0, 1, 1, SRCCOPY);
    EXPECT_EQ(dest2.Pixels(), (std::vector<std::uint32_t>(9, 1)));
}

TEST(StretchPixels, BottomUpDibCountsSourceRowsFromTheBottom)
{
    // Rows top first: 1, 2, 3, 4. A bottom-up DIB's source row 0 is the bottom row.
    DecodedDib src = source(1, 4, { 1, 2, 3, 4 });
    // For a bottom-up source of height 4, the rectangle's top row is 4 - y - height. With y = 0
    // and height 2 that is row 2, so values 3 and 4 are drawn; y = 1 moves up one row to 2 and 3.
    src.BottomUp = true;
    TBitmap dest(1, 2);
    StretchPixels(dest, 0, 0, 1, 2, src, 0, 0, 1, 2, SRCCOPY); // the two bottom rows, upright
    EXPECT_EQ(dest.Pixels(), (std::vector<std::uint32_t> { 3, 4 }));
    StretchPixels(dest, 0, 0, 1, 2, src, 0, 1, 1, 2, SRCCOPY);
    EXPECT_EQ(dest.Pixels(), (std::vector<std::uint32_t> { 2, 3 }));
    // Starting at 2 with height -2 covers the same two bottom rows as y = 0 with height 2, and the
    // opposite sign turns them over.
    StretchPixels(dest, 0, 0, 1, 2, src, 0, 2, 1, -2, SRCCOPY); // mirrored
    EXPECT_EQ(dest.Pixels(), (std::vector<std::uint32_t> { 4, 3 }));
    // With the flag off the same rectangle counts from the top and gives 1 and 2. The flag changes
    // only how source rows are counted, not how Pixels is stored.
    src.BottomUp = false;
    StretchPixels(dest, 0, 0, 1, 2, src, 0, 0, 1, 2, SRCCOPY);
    EXPECT_EQ(dest.Pixels(), (std::vector<std::uint32_t> { 1, 2 }));
    // A whole decoded bottom-up DIB drawn with the source origin 0 comes out upright.
    TBitmap bitmap = picture(1, 3, TPixelFormat::pf24bit, { 7, 8, 9 });
    auto dib = DecodeDib(bitmap.DIBHeader(), bitmap.DIBBits());
    ASSERT_TRUE(dib);
    TBitmap out(1, 3);
    StretchPixels(out, 0, 0, 1, 3, *dib, 0, 0, 1, 3, SRCCOPY);
    EXPECT_EQ(out.Pixels(), (std::vector<std::uint32_t> { 7, 8, 9 }));
}

TEST(StretchPixels, OperationsWithoutSourceCoverTheDestinationWhateverTheSource)
{
    // This source has no pixels and the rectangles below have no extent or lie outside it. An
    // operation that does not read the source must therefore skip source clipping, or it would
    // draw nothing.
    DecodedDib empty;
    TBitmap dest(2, 2);
    StretchPixels(dest, 0, 0, 2, 2, empty, 0, 0, 0, 0, PATCOPY, 0x123456);
    EXPECT_EQ(dest.Pixels(), std::vector<std::uint32_t>(4, 0x123456));
    StretchPixels(dest, 1, 0, 1, 2, empty, 50, 50, 1, 1, DSTINVERT);
    // Only column 1 is inverted, so indexes 1 and 3 change: the complement of 0x123456 within 24
    // bits is 0xEDCBA9.
    EXPECT_EQ(dest.Pixels(), (std::vector<std::uint32_t> { 0x123456, 0xEDCBA9, 0x123456, 0xEDCBA9 }));
    StretchPixels(dest, 0, 0, 2, 2, empty, 0, 0, 2, 2, SRCCOPY); // reads a source that has no pixels
    EXPECT_EQ(dest.Pixels()[0], 0x123456u);
    // An operation depends on the source when its result can differ between source bit 0 and
    // source bit 1 for the same pattern and destination. PATINVERT never differs that way, while
    // SRCAND does wherever the destination bit is 1.
    EXPECT_FALSE(Rop3UsesSource(BLACKNESS));
    EXPECT_FALSE(Rop3UsesSource(PATINVERT));
    EXPECT_TRUE(Rop3UsesSource(SRCAND));
    EXPECT_TRUE(Rop3UsesSource(MERGECOPY));
}

// Source and destination overlap by one pixel. Copying in place from left to right would read
// pixel 1 after it was overwritten and give 1, 1, 1; the right answer needs the original values.
TEST(StretchPixels, BlitOfABitmapOntoItselfReadsTheOriginal)
{
    TBitmap bitmap = picture(3, 1, TPixelFormat::pf24bit, { 1, 2, 3 });
    StretchPixels(bitmap, 1, 0, 2, 1, bitmap, 0, 0, 2, 1, SRCCOPY);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<std::uint32_t> { 1, 1, 2 }));
}

// ---- raster operations -----------------------------------------------------------

namespace {

// The truth table applied one bit at a time.
std::uint32_t reference_rop3(std::uint8_t index, std::uint32_t d, std::uint32_t s, std::uint32_t p)
{
    std::uint32_t result = 0;
    for (int bit = 0; bit < 24; ++bit) {
        unsigned pb = (p >> bit) & 1, sb = (s >> bit) & 1, db = (d >> bit) & 1;
        // Pattern, source and destination bits form a number from 0 to 7 that picks one bit of the
        // index. SRCCOPY has index 0xCC, binary 11001100, with bits 2, 3, 6 and 7 set, which are
        // exactly the places where the source bit is 1.
        result |= ((index >> ((pb << 2) | (sb << 1) | db)) & 1u) << bit;
    }
    return result;
}

} // namespace

TEST(Rop3, EveryIndexMatchesItsTruthTableInApplyAndInBlits)
{
    // The columns are destination, source and pattern. The second sample alone contains all eight
    // combinations of the three bits, so a wrong entry anywhere in a truth table shows up.
    const std::uint32_t samples[][3] = { { 0x000000, 0xFFFFFF, 0x00FF00 }, { 0x0F0F0F, 0x00FF00, 0x3C3C3C },
        { 0x123456, 0xABCDEF, 0x55AA55 }, { 0xFFFFFF, 0x000000, 0xFF00FF }, { 0xC0FFEE, 0xBADF00, 0x0DDBA1 } };
    for (std::uint32_t index = 0; index < 256; ++index) {
        // The index sits in bits 16 to 23. The low word is left 0, so the result has to come from
        // the index alone.
        std::uint32_t rop = index << 16;
        for (const auto& t : samples) {
            std::uint32_t expected = reference_rop3(static_cast<std::uint8_t>(index), t[0], t[1], t[2]);
            ASSERT_EQ(ApplyRop3(rop, t[0], t[1], t[2]), expected) << std::hex << index;
            // The high byte of inputs never leaks into the result.
            ASSERT_EQ(ApplyRop3(rop, t[0] | 0xFF000000, t[1] | 0x7F000000, t[2] | 0x80000000), expected);
            // The same operation is run through a 1 x 1 blit too, so the drawing path must agree
            // with ApplyRop3 for each index.
            TBitmap dest = picture(1, 1, TPixelFormat::pf24bit, { t[0] });
            StretchPixels(dest, 0, 0, 1, 1, source(1, 1, { t[1] }), 0, 0, 1, 1, rop, t[2]);
            ASSERT_EQ(dest.Pixel(0, 0), expected) << std::hex << index;
        }
    }
}

TEST(Rop3, NamedCodesMeanWhatTheirNamesSay)
{
    // The top bytes 0x0F, 0x33 and 0x66 pass through all eight combinations of destination, source
    // and pattern bits, so two operations with different truth tables cannot give the same result
    // here.
    const std::uint32_t d = 0x0F33C6, s = 0x3355AA, p = 0x6699F0;
    // Inverting a 32-bit value also sets its high byte. The mask brings expected values back to 24
    // bits, the range that ApplyRop3 keeps to.
    const std::uint32_t m = 0xFFFFFF;
    struct Case {
        std::uint32_t rop;
        std::uint32_t expected;
        const char* name;
    };
    // The last two rows use codes without a short name. Both choose by the source bit: 0xB8 keeps
    // the destination where it is 1, and 0xE2 keeps the destination where it is 0.
    const Case cases[] = {
        { SRCCOPY, s, "SRCCOPY" },
        { SRCPAINT, s | d, "SRCPAINT" },
        { SRCAND, s & d, "SRCAND" },
        { SRCINVERT, s ^ d, "SRCINVERT" },
        { SRCERASE, s & ~d & m, "SRCERASE" },
        { NOTSRCCOPY, ~s & m, "NOTSRCCOPY" },
        { NOTSRCERASE, ~(s | d) & m, "NOTSRCERASE" },
        { MERGECOPY, p & s, "MERGECOPY" },
        { MERGEPAINT, (~s | d) & m, "MERGEPAINT" },
        { PATCOPY, p, "PATCOPY" },
        { PATPAINT, (p | ~s | d) & m, "PATPAINT" },
        { PATINVERT, p ^ d, "PATINVERT" },
        { DSTINVERT, ~d & m, "DSTINVERT" },
        { BLACKNESS, 0, "BLACKNESS" },
        { WHITENESS, m, "WHITENESS" },
        { 0x00B8074A, (s & d) | (~s & p & m), "PSDPxax (pattern where the source is 0)" },
        { 0x00E20746, (s & p) | (~s & d & m), "DSPDxax (pattern where the source is 1)" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ApplyRop3(c.rop, d, s, p), c.expected) << c.name;
        TBitmap dest = picture(1, 1, TPixelFormat::pf24bit, { d });
        StretchPixels(dest, 0, 0, 1, 1, source(1, 1, { s }), 0, 0, 1, 1, c.rop, p);
        EXPECT_EQ(dest.Pixel(0, 0), c.expected) << c.name;
    }
}

// ---- decoding: 16 and 32 bits, masks, header forms, palette usage ---------------

TEST(DibDecode, SixteenBitPixelsAreFiveFiveFiveUnlessMasksSayOtherwise)
{
    // One row of three pixels: white, pure red, a mid value.
    Bytes bits555;
    for (std::uint32_t v : { 0x7FFFu, 0x7C00u, 0x4210u })
        put16(bits555, v);
    // Three 16-bit pixels take 6 bytes, so one more word pads the row to 8.
    put16(bits555, 0);
    auto dib = DecodeDib(info_header(3, 1, 16), bits555);
    ASSERT_TRUE(dib);
    // 0x4210 holds 16 in each 5-bit field, and 16 * 255 / 31 is 131.6, rounded to 132 or 0x84.
    // Scaling this way sends 31 to exactly 255, which a plain shift by 3 would not.
    EXPECT_EQ(dib->Pixels, (std::vector<std::uint32_t> { 0xFFFFFF, 0xFF0000, 0x848484 }));

    // Compression 3 is BI_BITFIELDS: three masks in the order red, green, blue follow the 40-byte
    // header and replace the 5-5-5 layout.
    Bytes header565 = info_header(3, 1, 16, 3);
    for (std::uint32_t mask : { 0xF800u, 0x07E0u, 0x001Fu })
        put32(header565, mask);
    Bytes bits565;
    for (std::uint32_t v : { 0xFFFFu, 0x07E0u, 0x0020u })
        put16(bits565, v);
    put16(bits565, 0);
    dib = DecodeDib(header565, bits565);
    ASSERT_TRUE(dib);
    // The last pixel has a green value of 1 out of 63, which scales to 255 / 63, about 4.
    EXPECT_EQ(dib->Pixels, (std::vector<std::uint32_t> { 0xFFFFFF, 0x00FF00, 0x000400 }));

    // Our own 15- and 16-bit forms come back within their precision.
    for (TPixelFormat format : { TPixelFormat::pf15bit, TPixelFormat::pf16bit }) {
        // Black and white are the extremes of each field and so survive the loss of bits exactly,
        // which allows a plain comparison.
        TBitmap bitmap = picture(2, 1, format, { 0xFFFFFF, 0x000000 });
        auto back = DecodeDib(bitmap.DIBHeader(), bitmap.DIBBits());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Pixels, bitmap.Pixels());
    }
}

TEST(DibDecode, BitfieldMasksOfAnyWidthScaleToEightBits)
{
    // 32 bits, 10-10-10 with the red field highest; blue mask 0: no blue.
    Bytes header = info_header(2, 1, 32, 3);
    for (std::uint32_t mask : { 0x3FF00000u, 0x000FFC00u, 0u })
        put32(header, mask);
    Bytes bits;
    // Red is 1023 of 1023 and becomes 255. Green is 512, and 512 * 255 / 1023 is 127.6, rounded to
    // 0x80. The low ten bits are set on purpose: with a blue mask of 0 they must not reach the
    // result or cause a division by zero.
    put32(bits, 0x3FF00000u | (0x200u << 10) | 0x3FF);
    put32(bits, 0xFFFFFFFFu);
    auto dib = DecodeDib(header, bits);
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib->Pixels, (std::vector<std::uint32_t> { 0xFF8000, 0xFFFF00 }));
    // Masks missing from the span: nothing.
    Bytes no_masks = info_header(2, 1, 32, 3);
    EXPECT_FALSE(DecodeDib(no_masks, bits));
    // Bitfields are for 16 and 32 bits only.
    Bytes eight = info_header(1, 1, 8, 3, std::vector<std::uint32_t>(256));
    EXPECT_FALSE(DecodeDib(eight, Bytes(4, 0)));
}

TEST(DibDecode, VersionFourAndFiveHeadersCarryTheirMasksInside)
{
    for (std::uint32_t size : { 108u, 124u }) {
        Bytes header = info_header(1, -1, 32, 3);
        // Both sizes are below 256, so changing the lowest byte of biSize is enough.
        header[0] = static_cast<std::uint8_t>(size);
        // Red is given the lowest byte here, the reverse of the usual order. The bytes 11 22 33
        // then decode to 0x112233, and a decoder that ignored the masks would return 0x332211.
        for (std::uint32_t mask : { 0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u }) // R, G, B, A
            put32(header, mask);
        header.resize(size, 0);
        auto dib = DecodeDib(header, Bytes { 0x11, 0x22, 0x33, 0x44 });
        ASSERT_TRUE(dib) << size;
        EXPECT_EQ(dib->Pixels, (std::vector<std::uint32_t> { 0x112233 }));
        EXPECT_FALSE(dib->BottomUp);
        // The colour table of a palette DIB starts after the whole header.
        Bytes palette_header = info_header(1, 1, 1);
        palette_header[0] = static_cast<std::uint8_t>(size);
        // The filler is 0xEE and not 0, so a table read too early, at offset 40, would give
        // 0xEEEEEE instead of the expected colour.
        palette_header.resize(size, 0xEE);
        for (std::uint32_t c : { 0x000000u, 0x0000FFu }) {
            put32(palette_header, c);
        }
        auto indexed = DecodeDib(palette_header, Bytes { 0x80, 0, 0, 0 });
        ASSERT_TRUE(indexed) << size;
        EXPECT_EQ(indexed->Pixels, (std::vector<std::uint32_t> { 0x0000FF }));
    }
}

TEST(DibDecode, CoreHeaderHasSixteenBitSizesAndThreeBytePaletteEntries)
{
    Bytes header;
    put32(header, 12);
    put16(header, 2);  // bcWidth
    put16(header, 1);  // bcHeight
    put16(header, 1);  // bcPlanes
    put16(header, 1);  // bcBitCount
    for (std::uint8_t b : { 0x10, 0x20, 0x30, 0x40, 0x50, 0x60 }) // two RGBTRIPLEs (blue, green, red)
        header.push_back(b);
    // The bits 01 at the top of 0x40 select entry 0, then entry 1. The entries are three bytes
    // long, so the second starts at byte 3 of the table; stepping by 4 would mix colours.
    auto dib = DecodeDib(header, Bytes { 0x40, 0, 0, 0 });
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib->Pixels, (std::vector<std::uint32_t> { 0x302010, 0x605040 }));
    EXPECT_TRUE(dib->BottomUp);
    header.pop_back();
    EXPECT_FALSE(DecodeDib(header, Bytes { 0x40, 0, 0, 0 })) << "palette one byte short";
}

TEST(DibDecode, PaletteIndexesPastTheTableDrawBlack)
{
    // biClrUsed 2 on an 8-bit DIB: indexes 2 and up have no colour.
    auto dib = DecodeDib(info_header(4, 1, 8, 0, { 0x111111, 0x222222 }, 2), Bytes { 0, 1, 2, 255 });
    ASSERT_TRUE(dib);
    // Indexes 2 and 255 lie past the two declared colours and come out as 0, and the picture as a
    // whole is still accepted.
    EXPECT_EQ(dib->Pixels, (std::vector<std::uint32_t> { 0x111111, 0x222222, 0, 0 }));
    // biClrUsed past 2^bits reads only 2^bits entries, so a table of 2 suffices for 1 bit.
    dib = DecodeDib(info_header(2, 1, 1, 0, { 0x111111, 0x222222 }, 1000), Bytes { 0x40, 0, 0, 0 });
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib->Pixels, (std::vector<std::uint32_t> { 0x111111, 0x222222 }));
    // A huge biClrUsed on an 8-bit DIB asks for 256 entries and no more.
    EXPECT_FALSE(DecodeDib(info_header(1, 1, 8, 0, { 0x111111 }, 0xFFFFFFFF), Bytes(4, 0)));
}

TEST(DibDecode, PaletteColoursIndexTheDefaultPalette)
{
    Bytes header = info_header(4, 1, 4);
    // With DIB_PAL_COLORS the table holds 16-bit indexes into a palette instead of colours. The
    // default palette has 20 entries, so 19 is its last and 20 lies just past it and draws black.
    for (std::uint32_t index : { 0u, 13u, 19u, 20u })
        put16(header, index);
    header.resize(header.size() + 24, 0); // indexes 4 to 15: 0
    auto dib = DecodeDib(header, Bytes { 0x01, 0x23, 0, 0 }, DIB_PAL_COLORS);
    ASSERT_TRUE(dib);
    // The nibbles 0, 1, 2, 3 go through two lookups: nibble 1 finds table entry 13, which the
    // default palette holds as red.
    EXPECT_EQ(dib->Pixels, (std::vector<std::uint32_t> { 0x000000, 0xFF0000, 0xFFFFFF, 0x000000 }));
    // Two bytes an entry: a table of 16 needs 32 bytes.
    header.resize(40 + 31);
    EXPECT_FALSE(DecodeDib(header, Bytes { 0x01, 0x23, 0, 0 }, DIB_PAL_COLORS));
    // Usage does not matter past 8 bits.
    auto rgb = DecodeDib(info_header(1, 1, 24), Bytes { 1, 2, 3, 0 }, DIB_PAL_COLORS);
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->Pixels[0], 0x030201u);
}

// ---- run-length encoding ----------------------------------------------------------

namespace {

// Entry i has i in each of its colour bytes, so the low byte of a decoded pixel gives back its
// index. This works up to 256 entries.
std::vector<std::uint32_t> grey_palette(int entries)
{
    std::vector<std::uint32_t> palette;
    for (int i = 0; i < entries; ++i)
        palette.push_back(static_cast<std::uint32_t>(i) * 0x010101);
    return palette;
}

// Decodes an RLE stream onto a w x h DIB whose palette maps index i to grey i; the
// result as indexes, top row first (unreached pixels 0).
std::vector<std::uint32_t> rle(int bits, std::int32_t w, std::int32_t h, const Bytes& stream)
{
    // Compression 1 is RLE8 and 2 is RLE4; each must go with its own bit depth, so it is derived
    // from `bits`.
    auto dib = DecodeDib(info_header(w, h, bits, bits == 8 ? 1 : 2, grey_palette(1 << bits)), stream);
    // Indexes never exceed 255, so 0xDEAD cannot match an expected picture, and a refused stream
    // fails the comparison with a clear value.
    if (!dib)
        return { 0xDEAD };
    std::vector<std::uint32_t> indexes;
    for (std::uint32_t p : dib->Pixels)
        indexes.push_back(p & 0xFF);
    return indexes;
}

} // namespace

TEST(DibDecode, RunLengthEightBitStreams)
{
    struct Case {
        std::int32_t w, h;
        Bytes stream;
        std::vector<std::uint32_t> expected;
        const char* why;
    };
    const Case cases[] = {
        { 3, 2, { 3, 5, 0, 0, 2, 7, 1, 8, 0, 1 }, { 7, 7, 8, 5, 5, 5 }, "runs, end of line, end of bitmap" },
        { 4, 1, { 0, 3, 1, 2, 3, 0, 1, 9, 0, 1 }, { 1, 2, 3, 9 }, "absolute run of 3 with its pad byte" },
        { 4, 1, { 0, 4, 1, 2, 3, 4, 0, 1 }, { 1, 2, 3, 4 }, "absolute run of 4, no pad" },
        { 3, 3, { 0, 2, 1, 1, 1, 6, 0, 1 }, { 0, 0, 0, 0, 6, 0, 0, 0, 0 }, "delta right 1, up 1" },
        { 2, 1, { 5, 4, 0, 1 }, { 4, 4 }, "a run past the right edge is cut" },
        { 2, 2, { 2, 3, 0, 2, 0, 9, 1, 1, 0, 1 }, { 0, 0, 3, 3 }, "delta past the top ends the picture" },
        { 2, 2, { 1, 4 }, { 0, 0, 4, 0 }, "no end mark: stops where the data ends" },
        { 2, 2, { 0, 5, 1, 2 }, { 0, 0, 1, 2 }, "absolute run cut short: its bytes, then stop" },
        { 2, 2, { 0, 2, 1 }, { 0, 0, 0, 0 }, "delta cut short" },
        { 2, 1, { 0, 1, 2, 2 }, { 0, 0 }, "end of bitmap first" },
        { 1, 2, { 1, 1, 0, 0, 1, 2, 0, 0, 1, 3, 0, 0, 1, 4 }, { 2, 1 }, "rows past the top are dropped" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(rle(8, c.w, c.h, c.stream), c.expected) << c.why;
}

TEST(DibDecode, RunLengthFourBitStreams)
{
    struct Case {
        std::int32_t w, h;
        Bytes stream;
        std::vector<std::uint32_t> expected;
        const char* why;
    };
    // Literal runs count pixels, not bytes: 5 pixels take 3 bytes and need a pad, while 3 pixels
    // take 2 and need none. In the fourth case the end of line moves to the top row and the delta
    // goes 2 to the right, so 12 lands in its last column.
    const Case cases[] = {
        { 5, 1, { 5, 0x12, 0, 1 }, { 1, 2, 1, 2, 1 }, "a run alternates the two nibbles" },
        { 5, 1, { 0, 5, 0x12, 0x34, 0x50, 0, 0, 1 }, { 1, 2, 3, 4, 5 }, "absolute run of 5: 3 bytes and a pad" },
        { 4, 1, { 0, 3, 0x12, 0x30, 1, 0xFF, 0, 1 }, { 1, 2, 3, 15 }, "absolute run of 3: 2 bytes, no pad" },
        { 3, 2, { 2, 0xAB, 0, 0, 0, 2, 2, 0, 1, 0xCC, 0, 1 }, { 0, 0, 12, 10, 11, 0 }, "end of line, delta" },
        { 3, 1, { 9, 0x77 }, { 7, 7, 7 }, "cut at the edge, no end mark" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(rle(4, c.w, c.h, c.stream), c.expected) << c.why;
}

TEST(DibDecode, RunLengthHeadersMustMatchAndBeBottomUp)
{
    // The stream is just an end-of-picture mark, which is valid for both encodings, so these three
    // refusals come from the header alone.
    EXPECT_FALSE(DecodeDib(info_header(2, -2, 8, 1, grey_palette(256)), Bytes { 0, 1 })) << "top-down RLE";
    EXPECT_FALSE(DecodeDib(info_header(2, 2, 4, 1, grey_palette(16)), Bytes { 0, 1 })) << "RLE8 on 4 bits";
    EXPECT_FALSE(DecodeDib(info_header(2, 2, 8, 2, grey_palette(256)), Bytes { 0, 1 })) << "RLE4 on 8 bits";
    // An RLE DIB needs no bits for the pixels it leaves out, even none at all.
    auto dib = DecodeDib(info_header(2, 2, 8, 1, grey_palette(256)), Bytes {});
    ASSERT_TRUE(dib);
    // Pixels the stream does not reach take index 0, which this palette maps to black.
    EXPECT_EQ(dib->Pixels, std::vector<std::uint32_t>(4, 0));
}

// ---- palette and 16-bit DIB forms -------------------------------------------------

TEST(BitmapDib, PaletteFormsCarryTheirFixedTableAndCount)
{
    struct Case {
        TPixelFormat format;
        bool monochrome;
        int bits;
        std::size_t entries;
    };
    for (Case c : { Case { TPixelFormat::pf1bit, false, 1, 2 }, Case { TPixelFormat::pf24bit, true, 1, 2 },
             Case { TPixelFormat::pf4bit, false, 4, 16 }, Case { TPixelFormat::pf8bit, false, 8, 256 } }) {
        // Width 9 does not fill whole 32-bit units at these depths, so padding is counted too.
        TBitmap bitmap(9, 2, c.format);
        bitmap.Monochrome = c.monochrome;
        Bytes header = bitmap.DIBHeader();
        std::size_t header_size = 0, bits_size = 0;
        bitmap.GetDIBSizes(header_size, bits_size);
        ASSERT_EQ(header.size(), 40 + 4 * c.entries);
        EXPECT_EQ(header_size, header.size());
        EXPECT_EQ(header[14], c.bits);
        EXPECT_EQ(get32(header, 16), 0u);
        // Rounds the bits of a row up to whole 32-bit units: 9 pixels take 4 bytes at 1 bit, 8 at
        // 4 bits and 12 at 8 bits.
        std::size_t stride = (9 * static_cast<std::size_t>(c.bits) + 31) / 32 * 4;
        EXPECT_EQ(get32(header, 20), 2 * stride);
        EXPECT_EQ(bits_size, 2 * stride);
        EXPECT_EQ(get32(header, 32), c.entries); // biClrUsed
        auto palette = DIBPalette(c.bits);
        ASSERT_EQ(palette.size(), c.entries);
        for (std::size_t i = 0; i < c.entries; ++i) {
            // RGBQUAD: blue, green, red, 0, so the little-endian value is 0x00RRGGBB.
            EXPECT_EQ(get32(header, 40 + 4 * i), palette[i]) << i;
        }
        EXPECT_EQ(bitmap.DIBBits().size(), 2 * stride);
    }
    EXPECT_EQ(DIBPalette(1)[0], 0x000000u);
    EXPECT_EQ(DIBPalette(1)[1], 0xFFFFFFu);
    EXPECT_EQ(DIBPalette(4)[7], 0xC0C0C0u);
    EXPECT_EQ(DIBPalette(4)[9], 0xFF0000u);
    // The first 216 entries form a cube with six levels a channel, 0x33 apart, at index 36 * red +
    // 6 * green + blue. Levels 5, 2 and 1 give 0xFF, 0x66 and 0x33.
    EXPECT_EQ(DIBPalette(8)[36 * 5 + 6 * 2 + 1], 0xFF6633u);
    // Entries 216 to 255 are a ramp of greys that starts and ends just inside black and white,
    // both of which the cube already holds.
    EXPECT_EQ(DIBPalette(8)[216], 0x060606u);
    EXPECT_EQ(DIBPalette(8)[255], 0xF9F9F9u);
    EXPECT_TRUE(DIBPalette(24).empty());
}

TEST(BitmapDib, PaletteFormsPackIndexesMostSignificantFirst)
{
    // 1 bit: luma decides; left pixel in the top bit.
    TBitmap mono = picture(10, 1, TPixelFormat::pf1bit,
        { 0xFFFFFF, 0, 0x808080, 0x7F7F7F, 0x00FF00, 0xFF0000, 0x0000FF, 0xFFFF00, 0, 0xFFFFFF });
    // Grey 0x80 becomes white and 0x7F black, so the threshold lies between them. Pixels nine and
    // ten start a second byte, and two more zero bytes complete the 4-byte row.
    EXPECT_EQ(mono.DIBBits(), (Bytes { 0b10101001, 0b01000000, 0, 0 }));
    // 4 bits: nearest VGA colour; left pixel in the high nibble.
    TBitmap vga = picture(3, 1, TPixelFormat::pf4bit, { 0xFE0101, 0x7F7F7F, 0xC8C8C8 });
    // The nearest entries are 9, 8 and 7, packed as 0x98 and then 0x70 with an empty low nibble.
    EXPECT_EQ(vga.DIBBits(), (Bytes { 0x98, 0x70, 0, 0 }));
    // 8 bits: the cube or the grey ramp, whichever is nearer.
    TBitmap cube = picture(3, 1, TPixelFormat::pf8bit, { 0xFF6633, 0x070707, 0x000000 });
    // 0x070707 is one step a channel from the ramp's 0x060606 but seven from the cube's black, so
    // it takes index 216. Pure black stays at index 0.
    EXPECT_EQ(cube.DIBBits(), (Bytes { 36 * 5 + 6 * 2 + 1, 216, 0, 0 }));
}

TEST(BitmapDib, NearestPaletteIndexIsTheNearestEntry)
{
    auto distance = [](std::uint32_t a, std::uint32_t b) {
        int dr = int(a >> 16) - int(b >> 16), dg = int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF),
            db = int(a & 0xFF) - int(b & 0xFF);
        return dr * dr + dg * dg + db * db;
    };
    for (int bits : { 4, 8 }) {
        auto palette = DIBPalette(bits);
        for (std::uint32_t r = 0; r < 256; r += 5)
            for (std::uint32_t g = 0; g < 256; g += 3)
                for (std::uint32_t b = 0; b < 256; b += 7) {
                    std::uint32_t rgb = (r << 16) | (g << 8) | b;
                    // Larger than any possible distance, which is at most 3 * 255 * 255 = 195075.
                    int best = 1 << 30;
                    for (std::uint32_t entry : palette)
                        best = std::min(best, distance(rgb, entry));
                    // Compares distances and not indexes, because two entries can be equally near
                    // and either is then right. The uneven steps of the loops sample all three
                    // channels without trying each of the 2^24 colours.
                    ASSERT_EQ(distance(rgb, palette[NearestPaletteIndex(bits, rgb)]), best)
                        << bits << " bits, colour " << std::hex << rgb;
                }
    }
    EXPECT_EQ(NearestPaletteIndex(1, 0x808080), 1);
    EXPECT_EQ(NearestPaletteIndex(1, 0x7F7F7F), 0);
    // One bit follows luma and not distance, so it stays out of the loop above. Pure green is
    // nearer to black by squared distance, 65025 against 130050, yet its luma makes it white.
    EXPECT_EQ(NearestPaletteIndex(1, 0x00FF00), 1); // luma 150
    EXPECT_EQ(NearestPaletteIndex(1, 0xFF0000), 0); // luma 76
}

TEST(BitmapDib, SixteenBitFormsAreFiveFiveFiveOrFiveSixFiveWithMasks)
{
    TBitmap b15 = picture(1, 1, TPixelFormat::pf15bit, { 0xFF8040 });
    Bytes h15 = b15.DIBHeader();
    ASSERT_EQ(h15.size(), 40u);
    EXPECT_EQ(h15[14], 16);
    EXPECT_EQ(get32(h15, 16), 0u); // BI_RGB
    // The fields are 31, 0x80 >> 3 = 16 and 0x40 >> 3 = 8, which pack to 0x7E08 and are stored low
    // byte first, with two bytes of padding.
    EXPECT_EQ(b15.DIBBits(), (Bytes { 0x08, 0x7E, 0, 0 })); // 11111 10000 01000

    TBitmap b16 = picture(1, 1, TPixelFormat::pf16bit, { 0xFF8040 });
    Bytes h16 = b16.DIBHeader();
    // The three masks add 12 bytes to the 40-byte header. They are not a colour table, so
    // biClrUsed stays 0, and code that finds the bits must count the masks separately.
    ASSERT_EQ(h16.size(), 52u);
    EXPECT_EQ(get32(h16, 16), 3u); // BI_BITFIELDS
    EXPECT_EQ(get32(h16, 32), 0u); // no colour table
    EXPECT_EQ(get32(h16, 40), 0xF800u);
    EXPECT_EQ(get32(h16, 44), 0x07E0u);
    EXPECT_EQ(get32(h16, 48), 0x001Fu);
    EXPECT_EQ(b16.DIBBits(), (Bytes { 0x08, 0xFC, 0, 0 })); // 11111 100000 01000
    std::size_t header_size = 0, bits_size = 0;
    b16.GetDIBSizes(header_size, bits_size);
    EXPECT_EQ(header_size, 52u);
    EXPECT_EQ(bits_size, 4u);
}

TEST(BitmapDib, EveryFormDecodesBackToItsQuantisedPixels)
{
    std::vector<std::uint32_t> pixels;
    // Multiplying by a large odd constant spreads the 21 values over all three channels. At 7
    // pixels a row, each form except the 32-bit one needs padding.
    for (std::uint32_t i = 0; i < 7 * 3; ++i)
        pixels.push_back((i * 0x0B1D37u) & 0xFFFFFF);
    for (TPixelFormat format : { TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit,
             TPixelFormat::pf15bit, TPixelFormat::pf16bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit }) {
        TBitmap bitmap = picture(7, 3, format, pixels);
        Bytes packed = bitmap.PackedDIB();
        std::size_t header_size = 0, bits_size = 0;
        bitmap.GetDIBSizes(header_size, bits_size);
        ASSERT_EQ(packed.size(), header_size + bits_size);
        // The packed form has no mark between header and bits, so GetDIBSizes has to give the
        // exact place to split it.
        auto dib = DecodeDib(std::span(packed).first(header_size), std::span(packed).subspan(header_size));
        ASSERT_TRUE(dib);
        int bits = bitmap.DIBBitsPerPixel();
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            std::uint32_t p = pixels[i];
            std::uint32_t expected = p;
            if (bits <= 8)
                expected = DIBPalette(bits)[NearestPaletteIndex(bits, p)];
            else if (bits == 16) {
                // Scales a field of `width` bits to 0 to 255 with rounding to nearest, by adding
                // half the divisor. For 16 in 5 bits it gives (4080 + 15) / 31 = 132.
                auto expand = [](std::uint32_t v, int width) { return (v * 255 + ((1u << width) - 1) / 2) / ((1u << width) - 1); };
                // Both 16-bit formats report 16 bits, so the format itself decides whether green
                // has 6 bits or 5. The shift of 16 - gw then picks the top bits of the green byte.
                int gw = format == TPixelFormat::pf16bit ? 6 : 5;
                expected = (expand((p >> 19) & 31, 5) << 16) | (expand((p >> (16 - gw)) & ((1u << gw) - 1), gw) << 8)
                    | expand((p >> 3) & 31, 5);
            }
            ASSERT_EQ(dib->Pixels[i], expected) << "bits " << bits << " pixel " << i;
        }
    }
}

// ---- hostile inputs ---------------------------------------------------------------

TEST(DibDecode, HostileSizesAreRejectedBeforeAnyAllocation)
{
    struct Case {
        Bytes header;
        const char* why;
    };
    Bytes size_all_ones = info_header(1, 1, 24);
    size_all_ones[0] = size_all_ones[1] = size_all_ones[2] = size_all_ones[3] = 0xFF;
    Bytes size_between = info_header(1, 1, 24);
    // Small enough to fit the 40-byte span, so a test of size against span does not catch it; the
    // value itself has to be refused.
    size_between[0] = 20; // neither a core header (12) nor an info header (40 and up)
    Bytes core_cut;
    put32(core_cut, 12);
    put16(core_cut, 1);
    // The RLE rows matter most here: a short stream is legal for a large RLE picture, so its
    // length cannot give the size away and only the limit on pixels refuses it. The last of them
    // is 2^14 * (2^14 + 1), or 2^28 + 2^14 pixels.
    const Case cases[] = {
        { size_all_ones, "biSize 0xFFFFFFFF" },
        { size_between, "biSize 20" },
        { core_cut, "core header cut after its width" },
        { info_header(INT32_MAX, 1, 1), "width 2^31 - 1" },
        { info_header(INT32_MAX, INT32_MAX, 32), "both sizes 2^31 - 1" },
        { info_header(1, -INT32_MAX, 32), "top-down height 2^31 - 1" },
        { info_header(INT32_MAX, 1, 8, 1, grey_palette(256)), "RLE8 of 2^31 - 1 pixels" },
        { info_header(1 << 14, (1 << 14) + 1, 4, 2, grey_palette(16)), "RLE4 just past the bound" },
        { info_header(1, 1, 0), "0 bits per pixel" },
        { info_header(1, 1, 24, 5), "PNG" },
        { info_header(1, 1, 24, 11), "CMYK" },
        { info_header(1, 1, 24, 0xFFFFFFFF), "compression 0xFFFFFFFF" },
    };
    // 4096 bytes are more than the 1 x 1 cases would need, so a refusal there is due to the header
    // and not to missing bits.
    Bytes bits(1 << 12, 0);
    for (const Case& c : cases) {
        EXPECT_FALSE(DecodeDib(c.header, bits)) << c.why;
        // Palette usage changes how the table is sized and read, but must not open a way around
        // the size and format checks.
        EXPECT_FALSE(DecodeDib(c.header, bits, DIB_PAL_COLORS)) << c.why;
    }
}

TEST(DibDecode, RunLengthStreamsThatRunFarOffThePictureStayInside)
{
    // Long runs, deltas that leave the picture on either side and rows past the top:
    // all dropped, nothing written outside, and the pixels inside still land.
    Bytes stream;
    for (int i = 0; i < 200; ++i) {
        // The first of these runs already fills the three pixels of the bottom row with 1. Later
        // ones start outside and must leave no trace, although together with the deltas they ask
        // for 510 more columns on each pass.
        stream.insert(stream.end(), { 255, 1 });          // far past the right edge
        stream.insert(stream.end(), { 0, 2, 255, 0 });    // and further
    }
    // The end of line returns to column 0 of the top row, where two 3s land. The delta then goes
    // up 255 rows, so the 4 and the 5 fall outside, and the last pixel of the top row keeps 0.
    stream.insert(stream.end(), { 0, 0, 2, 3, 0, 2, 0, 255, 1, 4, 0, 0, 1, 5 });
    auto dib = DecodeDib(info_header(3, 2, 8, 1, grey_palette(256)), stream);
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib->Pixels, (std::vector<std::uint32_t> { 0x030303, 0x030303, 0, 0x010101, 0x010101, 0x010101 }));
}

TEST(StretchPixels, ExtremeRectanglesNeitherOverflowNorReachOutside)
{
    DecodedDib src = source(2, 2, { 1, 2, 3, 4 });
    // Sums such as INT32_MAX + INT32_MAX and the negation of INT32_MIN do not fit in 32 bits. The
    // small values mix in empty, mirrored and ordinary rectangles.
    const std::int32_t extremes[] = { INT32_MIN, INT32_MIN + 1, -1, 0, 1, 2, INT32_MAX };
    TBitmap dest(3, 3);
    for (std::int32_t a : extremes)
        for (std::int32_t b : extremes) {
            StretchPixels(dest, a, 0, b, 3, src, 0, a, 2, b, SRCCOPY);
            StretchPixels(dest, 0, a, 3, b, src, b, 0, a, 2, SRCINVERT);
            // Alternates the row order, so the flipped source arithmetic meets extreme values as
            // well.
            src.BottomUp = !src.BottomUp;
            // Index 0x99 gives 1 where source and destination bits are equal, which amounts to an
            // inverted exclusive or. The inversion could set the high byte, and the loop below
            // checks that it stays 0.
            StretchPixels(dest, b, b, a, a, src, a, b, b, a, 0x00990000);
        }
    for (std::uint32_t p : dest.Pixels())
        EXPECT_EQ(p & 0xFF000000u, 0u);
    // A source whose pixel vector is shorter than its size claims is not read.
    DecodedDib lying = source(100, 100, { 7 });
    TBitmap untouched(2, 2);
    StretchPixels(untouched, 0, 0, 2, 2, lying, 0, 0, 100, 100, SRCCOPY);
    EXPECT_EQ(untouched.Pixels(), std::vector<std::uint32_t>(4, 0xFFFFFF));
}
