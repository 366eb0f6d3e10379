/*
 * Checks the TIFF writer byte by byte on pictures of a few pixels. A test draws a TBitmap, tiff_of
 * runs it through WriteTIFF into a memory sink, and read_ifd turns the directory at the end of the
 * file into a map from tag to entry. The offsets in that map then lead to the strip, the colour
 * map and the resolutions. Each expected offset follows from the sizes of the blocks that come
 * before it.
 */
#include "export/tiff_writer.h"

#include "platform/io/errors.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <map>

namespace glyphmill {
namespace {

// Reads low byte first, as the 0x49 0x49 mark in the header promises. at() throws on a file that
// is too short, so a cut file fails the test.
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b.at(at)) | (static_cast<std::uint32_t>(b.at(at + 1)) << 8)
        | (static_cast<std::uint32_t>(b.at(at + 2)) << 16) | (static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}

// One directory entry without its tag. A value of up to four bytes stands in `value` itself, a
// longer one is replaced by its file offset: { 3, 1, 2 } is the SHORT 2, { 3, 3, 24 } is three
// SHORTs starting at byte 24.
struct Entry {
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;
    bool operator==(const Entry&) const = default;
};

// The IFD as tag -> entry, checking the shape every file shares: ascending tags, a
// zero next-IFD offset, and the IFD as the last bytes of the file.
std::map<std::uint16_t, Entry> read_ifd(const std::vector<std::uint8_t>& b)
{
    std::uint32_t ifd = u32_at(b, 4);
    std::uint16_t n = u16_at(b, ifd);
    std::map<std::uint16_t, Entry> entries;
    // Starting at 0 and asking for a strictly greater tag also catches a repeated one, which the
    // map would hide by overwriting the entry.
    std::uint16_t previous = 0;
    for (std::uint16_t i = 0; i < n; ++i) {
        std::size_t at = ifd + 2 + 12u * i;
        std::uint16_t tag = u16_at(b, at);
        EXPECT_GT(tag, previous) << "tags ascend";
        previous = tag;
        entries[tag] = { u16_at(b, at + 2), u32_at(b, at + 4), u32_at(b, at + 8) };
    }
    EXPECT_EQ(u32_at(b, ifd + 2 + 12u * n), 0u);
    // Two bytes of count, 12 per entry and four of next-IFD offset: 15 entries take 186 bytes, so
    // an IFD at 52 ends a file of 238.
    EXPECT_EQ(b.size(), ifd + 2 + 12u * n + 4);
    return entries;
}

std::vector<std::uint8_t> tiff_of(const TBitmap& bitmap)
{
    MemorySink sink;
    WriteTIFF(sink, bitmap);
    return sink.Bytes();
}

// `ifd` cannot be const, because operator[] adds a zeroed entry for a missing tag. Tests that
// compare or count the map do so before calling this.
void expect_software_and_resolution(const std::vector<std::uint8_t>& b, std::map<std::uint16_t, Entry>& ifd)
{
    ASSERT_EQ(ifd[305].count, 10u);
    EXPECT_EQ(std::string(b.begin() + ifd[305].value, b.begin() + ifd[305].value + 10), "Quillarbex");
    for (std::uint16_t tag : { 282, 283 }) {
        EXPECT_EQ(ifd[tag].type, 5);
        // A RATIONAL is two LONGs at the offset, here 877 over 10, or 87.7.
        EXPECT_EQ(u32_at(b, ifd[tag].value), 877u);
        EXPECT_EQ(u32_at(b, ifd[tag].value + 4), 10u);
    }
}

TBitmap two_by_two(TPixelFormat format)
{
    TBitmap bitmap(2, 2, format);
    bitmap.PixelFormat = format;
    bitmap.SetPixel(0, 0, 0x112233);
    bitmap.SetPixel(1, 0, 0x445566);
    bitmap.SetPixel(0, 1, 0x778899);
    bitmap.SetPixel(1, 1, 0xAABBCC);
    return bitmap;
}

TEST(TiffWriter, RgbPictureHasTheDocumentedLayout)
{
    auto b = tiff_of(two_by_two(TPixelFormat::pf24bit));
    // The header takes 8 bytes, the resolutions 16, bits per sample 6, the software name 10 and
    // the strip 12. That makes 52 (0x34), where the IFD starts.
    ASSERT_EQ(b.size(), 238u);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 8),
        (std::vector<std::uint8_t> { 0x49, 0x49, 0x2A, 0x00, 0x34, 0x00, 0x00, 0x00 }));
    // Bits per sample at 24, then the strip at 40: top row first, red, green, blue.
    EXPECT_EQ(u16_at(b, 24), 8);
    EXPECT_EQ(u16_at(b, 26), 8);
    EXPECT_EQ(u16_at(b, 28), 8);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 40, b.begin() + 52),
        (std::vector<std::uint8_t> { 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC }));
    auto ifd = read_ifd(b);
    std::map<std::uint16_t, Entry> expected = {
        { 254, { 4, 1, 0 } }, { 256, { 3, 1, 2 } }, { 257, { 3, 1, 2 } }, { 258, { 3, 3, 24 } },
        { 259, { 3, 1, 1 } }, { 262, { 3, 1, 2 } }, { 273, { 4, 1, 40 } }, { 277, { 3, 1, 3 } },
        { 278, { 4, 1, 2 } }, { 279, { 4, 1, 12 } }, { 282, { 5, 1, 8 } }, { 283, { 5, 1, 16 } },
        { 284, { 3, 1, 1 } }, { 296, { 3, 1, 2 } }, { 305, { 2, 10, 30 } },
    };
    EXPECT_EQ(ifd, expected);
    expect_software_and_resolution(b, ifd);
}

TEST(TiffWriter, ThirtyTwoBitPictureIsTheSameFileAsTwentyFour)
{
    EXPECT_EQ(tiff_of(two_by_two(TPixelFormat::pf32bit)), tiff_of(two_by_two(TPixelFormat::pf24bit)));
    EXPECT_EQ(tiff_of(two_by_two(TPixelFormat::pfDevice)), tiff_of(two_by_two(TPixelFormat::pf24bit)));
}

TEST(TiffWriter, EightBitPictureIsAPaletteImage)
{
    TBitmap bitmap(4, 2, TPixelFormat::pf8bit);
    bitmap.PixelFormat = TPixelFormat::pf8bit;
    bitmap.SetPixel(0, 0, 0xFF0000);
    bitmap.SetPixel(3, 1, 0x0000FF);
    auto b = tiff_of(bitmap);
    // The colour map is 3 x 256 SHORTs, 1536 bytes from offset 8 to 1544. Resolutions and software
    // name add 26, so the strip starts at 1570, and its 8 pixels end at 1578 (0x062A), where the
    // 186-byte IFD follows.
    ASSERT_EQ(b.size(), 1764u);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 4, b.begin() + 8), (std::vector<std::uint8_t> { 0x2A, 0x06, 0, 0 }));
    auto ifd = read_ifd(b);
    EXPECT_EQ(ifd[256], (Entry { 3, 1, 4 }));
    EXPECT_EQ(ifd[258], (Entry { 3, 1, 8 }));
    EXPECT_EQ(ifd[262], (Entry { 3, 1, 3 }));
    EXPECT_EQ(ifd[273], (Entry { 4, 1, 1570 }));
    EXPECT_EQ(ifd[279], (Entry { 4, 1, 8 }));
    EXPECT_EQ(ifd[282].value, 1544u);
    EXPECT_EQ(ifd[283].value, 1552u);
    EXPECT_EQ(ifd[305].value, 1560u);
    EXPECT_EQ(ifd[320], (Entry { 3, 768, 8 }));
    EXPECT_EQ(ifd.count(284), 0u);
    expect_software_and_resolution(b, ifd);
    // The strip holds the palette indexes, top row first; the colour map gives each
    // index's colour, component x 256.
    std::uint8_t red = b[1570], blue = b[1570 + 7], white = b[1571];
    // The map holds all reds, then all greens, then all blues, 512 bytes each, so index i has its
    // components at 8 + 2i, 520 + 2i and 1032 + 2i. The blue pixel (3, 1) is byte 1 x 4 + 3 = 7 of
    // the strip.
    EXPECT_EQ(u16_at(b, 8 + 2 * red), 0xFF00);
    EXPECT_EQ(u16_at(b, 8 + 512 + 2 * red), 0);
    EXPECT_EQ(u16_at(b, 8 + 1024 + 2 * blue), 0xFF00);
    EXPECT_EQ(u16_at(b, 8 + 2 * blue), 0);
    for (int table = 0; table < 3; ++table)
        EXPECT_EQ(u16_at(b, 8 + 512 * table + 2 * white), 0xFF00) << "white is 0xFF00, not 0xFFFF";
}

TEST(TiffWriter, FourBitPictureKeepsItsFullWidth)
{
    // Regression: the width used to be cut to a multiple of four, losing the
    // rightmost pixels.
    TBitmap bitmap(10, 3, TPixelFormat::pf4bit);
    bitmap.PixelFormat = TPixelFormat::pf4bit;
    bitmap.SetPixel(9, 0, 0x000000);
    auto b = tiff_of(bitmap);
    auto ifd = read_ifd(b);
    EXPECT_EQ(ifd[256].value, 10u);
    EXPECT_EQ(ifd[258].value, 4u);
    EXPECT_EQ(ifd[273].value, 130u); // 8 + 96 bytes of colour map + 26
    EXPECT_EQ(ifd[279].value, 15u);  // 3 rows of 5 bytes
    EXPECT_EQ(ifd[320], (Entry { 3, 48, 8 }));
    // Pixel 9 is the low nibble of the fifth byte: black is index 0, white 15.
    EXPECT_EQ(b[130 + 4], 0xF0);
    EXPECT_EQ(b[130 + 5 + 4], 0xFF);
    EXPECT_EQ(u16_at(b, 8 + 2 * 15), 0xFF00);
}

TEST(TiffWriter, OneBitPictureIsABilevelImage)
{
    // Regression: a monochrome picture used to give an empty file.
    TBitmap bitmap(10, 2, TPixelFormat::pf24bit);
    bitmap.Monochrome = true;
    bitmap.SetPixel(0, 0, 0x000000);
    bitmap.SetPixel(9, 1, 0x000000);
    auto b = tiff_of(bitmap);
    ASSERT_FALSE(b.empty());
    auto ifd = read_ifd(b);
    // Counted before the lookups below, since operator[] would enlarge the map for an absent tag.
    EXPECT_EQ(ifd.size(), 14u);
    EXPECT_EQ(ifd[256].value, 10u);
    EXPECT_EQ(ifd[258].value, 1u);
    EXPECT_EQ(ifd[262].value, 1u); // BlackIsZero
    EXPECT_EQ(ifd[279].value, 4u);
    std::uint32_t strip = ifd[273].value;
    // The leftmost pixel is the top bit, so a black pixel 0 leaves 0x7F. In the second byte of a
    // row the two top bits are pixels 8 and 9; the mask drops the six padding bits, whose value is
    // left open.
    EXPECT_EQ(b[strip], 0x7F);
    EXPECT_EQ(b[strip + 1] & 0xC0, 0xC0);
    EXPECT_EQ(b[strip + 3] & 0xC0, 0x80);
    expect_software_and_resolution(b, ifd);
}

TEST(TiffWriter, SixteenBitPictureIsWrittenAsRgb)
{
    for (TPixelFormat format : { TPixelFormat::pf15bit, TPixelFormat::pf16bit }) {
        TBitmap bitmap(2, 1, format);
        bitmap.PixelFormat = format;
        bitmap.SetPixel(0, 0, 0xFF0000);
        bitmap.SetPixel(1, 0, 0x0000FF);
        auto b = tiff_of(bitmap);
        auto ifd = read_ifd(b);
        EXPECT_EQ(ifd[262].value, 2u);
        EXPECT_EQ(ifd[277].value, 3u);
        EXPECT_EQ(ifd[279].value, 6u);
        // Full red and full blue must come back as exactly 0xFF, although the bitmap keeps only
        // five or six bits per channel.
        EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 40, b.begin() + 46),
            (std::vector<std::uint8_t> { 0xFF, 0, 0, 0, 0, 0xFF }));
    }
}

TEST(TiffWriter, EmptyBitmapWritesNothing)
{
    EXPECT_TRUE(tiff_of(TBitmap()).empty());
}

TEST(TiffWriter, PictureWiderThanAShortIsAClearErrorAndLeavesTheFileAlone)
{
    TBitmap bitmap(65536, 1, TPixelFormat::pf24bit);
    MemorySink sink;
    EXPECT_THROW(WriteTIFF(sink, bitmap), Error);
    test::TempDir dir;
    std::string path = dir.file("kept.tif");
    test::write_file(path, { 1, 2, 3 });
    try {
        // The width has to be refused before the target is replaced: the three bytes written above
        // must still be there after the failed save.
        SaveTIFF(path, bitmap);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.category(), ErrorCategory::Limit);
        EXPECT_NE(std::string(e.what()).find("65535"), std::string::npos) << e.what();
    }
    EXPECT_EQ(test::read_file(path), std::string("\x01\x02\x03", 3));
}

} // namespace
} // namespace glyphmill
