/*
 * Builds small WMFs in memory, converts them and checks the EMF records that come out. Most tests
 * pass the builder's bytes to convert(), which reads the placeable header, frames the 16-bit
 * records, translates them with fixed text metrics and splits the resulting EMF. They then pick
 * records by type with of() and read fields at byte offsets counted from the start of the record,
 * its type and size included. The tests of damaged input load through TMetafile instead, so that
 * the loader's own checks and errors take part.
 */
#include "platform/format/emf_writer.h"
#include "platform/format/wmf_embedded.h"
#include "platform/gdi/bitmap.h"
#include "platform/io/errors.h"
#include "platform/render/metafile.h"
#include "platform/render/wmf_to_emf.h"
#include "platform/runtime/codepage.h"
#include "tests/emf_builder.h"
#include "tests/wmf_builder.h"

#include <gtest/gtest.h>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;
using glyphmill::test::WmfBuilder;

namespace {

// Every character 5 pixels wide, 8 above the baseline and 2 below: bounds are easy
// to work out by hand.
WmfTextMetrics fixed_metrics(const WmfTextFont&, std::u16string_view text)
{
    WmfTextMetrics m;
    m.Ascent = 8;
    m.Descent = 2;
    // There is one advance for each UTF-16 unit of the decoded text, not for each source byte, so
    // a double-byte character measures 5 pixels and not 10.
    m.Advances.assign(text.size(), 5.0);
    return m;
}

// A WMF on 960 x 960 units at 96 per inch: one unit is one pixel of the converted EMF.
WmfBuilder one_to_one()
{
    WmfBuilder wmf;
    wmf.placeable(0, 0, 960, 960, 96);
    return wmf;
}

// Keeps the EMF bytes together with the records that point into them. Moving the struct keeps the
// vector's buffer and so the views; in a copy, the records would still point into the buffer of
// the original.
struct Converted {
    std::vector<std::uint8_t> emf;
    std::vector<EmfRecord> records;

    // The records are views into `emf`: only a converted result that lives on may
    // hand them out.
    std::vector<EmfRecord> of(RecordType type) const&&  = delete;
    // Keeps the order of the EMF, so an index into the result counts the records of that type as
    // they were written. The views found are valid as long as this object's bytes are.
    std::vector<EmfRecord> of(RecordType type) const&
    {
        std::vector<EmfRecord> found;
        for (const auto& r : records) {
            if (r.record_type() == type)
                found.push_back(r);
        }
        return found;
    }
};

// Runs the translation directly, without TMetafile, so that the fixed metrics can be passed in and
// the expected boxes do not depend on installed fonts.
Converted convert(const std::vector<std::uint8_t>& wmf)
{
    auto header = read_placeable_header(wmf);
    EXPECT_TRUE(header);
    // Framing starts at the standard metafile header, which follows the placeable one.
    auto framed = frame_wmf_records(std::span(wmf).subspan(PlaceableHeaderSize));
    EXPECT_TRUE(framed);
    Converted c;
    c.emf = TranslateWmfToEmf(*framed, *header, fixed_metrics);
    EXPECT_TRUE(validate_emf(c.emf));
    // Split from the member and not from a temporary: the records refer to these bytes after the
    // function returns.
    c.records = split_emf_records(c.emf);
    return c;
}

// Reads the string of an EMR_EXTTEXTOUTW: the count at 44 is in UTF-16 units, and the offset at 48
// is in bytes from the start of the record.
std::u16string text_of(const EmfRecord& r)
{
    std::u16string s;
    std::uint32_t n = r.u32(44), off = r.u32(48);
    for (std::uint32_t i = 0; i < n; ++i)
        s += static_cast<char16_t>(r.u16(off + i * 2));
    return s;
}

// Reads the four 32-bit values after the type and size. In a text or bitmap record they are the
// device bounds, with right and bottom inclusive; in a rectangle or ellipse record they are the
// shape's own box.
RectL bounds_of(const EmfRecord& r) { return { r.i32(8), r.i32(12), r.i32(16), r.i32(20) }; }

// Reads the spacing array whose byte offset stands at 72. It takes one 32-bit entry for each
// UTF-16 unit of the text.
std::vector<std::int32_t> dx_of(const EmfRecord& r)
{
    std::vector<std::int32_t> dx;
    for (std::uint32_t i = 0; i < r.u32(44); ++i)
        dx.push_back(r.i32(r.u32(72) + i * 4));
    return dx;
}

} // namespace

namespace glyphmill {
// Lets GoogleTest print the corners of a rectangle when a comparison fails. It stands in this
// namespace so that argument-dependent lookup finds it from inside GoogleTest.
static std::ostream& operator<<(std::ostream& os, const RectL& r)
{
    return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
} // namespace glyphmill

// The box is 1000 x 500 units at 1000 per inch. That gives a frame of 2540 x 1270 hundredths of a
// millimetre and a viewport of 96 x 48 pixels, while the window keeps the WMF's own origin and
// extent.
TEST(WmfToEmf, StartsAnisotropicOnTheBoundingBoxWithTheFrameInHundredthsOfAMillimetre)
{
    WmfBuilder wmf;
    wmf.placeable(100, 50, 1100, 550, 1000); // 1 x 0.5 inch
    auto c = convert(wmf.bytes());
    EmfHeaderInfo h = read_emf_header(c.records.front());
    EXPECT_EQ(h.frame_right - h.frame_left, 2540);
    EXPECT_EQ(h.frame_bottom - h.frame_top, 1270);
    // The ratio is multiplied out to stay in whole numbers: pixels / millimetres * 25.4 = 96 is
    // the same as pixels * 254 = millimetres * 960.
    EXPECT_EQ(h.device_cx * 254, h.millimeters_cx * 960) << "96 pixels per inch";
    ASSERT_EQ(c.of(RecordType::EMR_SETMAPMODE).size(), 1u);
    // Mode 8 is MM_ANISOTROPIC, in which the window and viewport extents set the scale of each
    // axis on its own.
    EXPECT_EQ(c.of(RecordType::EMR_SETMAPMODE)[0].i32(8), 8);
    EXPECT_EQ(c.of(RecordType::EMR_SETWINDOWORGEX)[0].i32(8), 100);
    EXPECT_EQ(c.of(RecordType::EMR_SETWINDOWORGEX)[0].i32(12), 50);
    EXPECT_EQ(c.of(RecordType::EMR_SETWINDOWEXTEX)[0].i32(8), 1000);
    EXPECT_EQ(c.of(RecordType::EMR_SETVIEWPORTEXTEX)[0].i32(8), 96);
    EXPECT_EQ(c.of(RecordType::EMR_SETVIEWPORTEXTEX)[0].i32(12), 48);
}

// Covers single-byte charsets, the double-byte charsets 128 and 136, where two bytes give one
// character, and the symbol charset 2, where a byte is moved up to U+F000 plus its value: 0x61
// becomes U+F061.
TEST(WmfToEmf, TextIsDecodedByTheCodePageOfTheSelectedFontsCharset)
{
    const struct {
        std::uint8_t charset;
        // The literal for charset 238 is split before the "d" because a hex escape takes in all
        // hex digits that follow it.
        std::string bytes;
        std::u16string expected;
    } cases[] = {
        { 0, "caf\xE9", u"caf\u00E9" },
        { 204, "\xCF\xF0\xE8", u"\u041F\u0440\u0438" },
        { 161, "\xE1\xE2", u"\u03B1\u03B2" },
        { 238, "\xA3\xF3" "d\x9F", u"\u0141\u00F3d\u017A" },
        { 128, "\x93\xFA\x96\x7B", u"\u65E5\u672C" },
        { 136, "\xA4\xA4\xA4\xE5", u"\u4E2D\u6587" },
        { 2, "\x61\xB7", u"\uF061\uF0B7" },
    };
    for (const auto& c : cases) {
        // The font is the first object created, so it has slot 0. Without the select, the charset
        // of the case would not be in force for the text.
        auto wmf = one_to_one().font(-20, "Face", c.charset).select_object(0).text_out(10, 20, c.bytes).bytes();
        auto converted = convert(wmf);
        auto texts = converted.of(RecordType::EMR_EXTTEXTOUTW);
        ASSERT_EQ(texts.size(), 1u) << int(c.charset);
        EXPECT_EQ(text_of(texts[0]), c.expected) << int(c.charset);
    }
}

// The expected boxes are rounded outwards and have inclusive right and bottom edges. From 100 to
// 115 gives 100 to 114; the centred text from 92.5 to 107.5 gives 92 to 107, one pixel more than
// its width of 15.
TEST(WmfToEmf, TextBoundsComeFromTheFontMetricsPlacedByTheAlignment)
{
    // "abc" at (100, 50): 15 pixels wide, 8 up and 2 down from the baseline.
    const struct {
        std::uint16_t align;
        RectL expected;
        const char* why;
    } cases[] = {
        { 0, { 100, 50, 114, 59 }, "TA_TOP|TA_LEFT: the box hangs below the point" },
        { 24, { 100, 42, 114, 51 }, "TA_BASELINE" },
        { 8, { 100, 40, 114, 49 }, "TA_BOTTOM" },
        { 2, { 85, 50, 99, 59 }, "TA_RIGHT" },
        { 6 | 24, { 92, 42, 107, 51 }, "TA_CENTER|TA_BASELINE: 92.5 to 107.5" },
    };
    for (const auto& c : cases) {
        auto wmf = one_to_one().font(-10, "Arial").select_object(0).text_align(c.align).text_out(100, 50, "abc").bytes();
        auto converted = convert(wmf);
        auto texts = converted.of(RecordType::EMR_EXTTEXTOUTW);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(bounds_of(texts[0]), c.expected) << c.why;
        EXPECT_EQ(dx_of(texts[0]), (std::vector<std::int32_t> { 5, 5, 5 })) << c.why;
        // The reference point stays the one given in the WMF for each alignment. Only the bounds
        // move, since the EMF's own alignment record places the text around the point.
        EXPECT_EQ(texts[0].i32(36), 100);
        EXPECT_EQ(texts[0].i32(40), 50);
    }
}

TEST(WmfToEmf, TextBoundsAreMappedToDeviceUnits)
{
    // The window is twice the picture: two logical units per pixel. The spacing array
    // is logical; the box is in device pixels.
    auto wmf = one_to_one().window_org(0, 0).window_ext(1920, 1920).font(-20, "Arial").select_object(0)
                   .text_align(24).ext_text_out(200, 100, "ab", 0, std::nullopt, { 30, 30 }).bytes();
    auto converted = convert(wmf);
    auto texts = converted.of(RecordType::EMR_EXTTEXTOUTW);
    ASSERT_EQ(texts.size(), 1u);
    // The point (200, 100) maps to (100, 50), and the spacing of 30 + 30 logical units to 30
    // pixels, hence 100 to 129. The ascent of 8 and descent of 2 are already in device pixels and
    // are not halved: 50 - 8 = 42 and 50 + 2 - 1 = 51.
    EXPECT_EQ(bounds_of(texts[0]), (RectL { 100, 42, 129, 51 }));
    EXPECT_EQ(dx_of(texts[0]), (std::vector<std::int32_t> { 30, 30 }));
}

// A WMF has one spacing entry for each byte, an EMF one for each UTF-16 unit. The entries 12 and 0
// of the two-byte character add up to 12, and the 7 of the "a" must stay with the "a" and not slip
// to the second byte.
TEST(WmfToEmf, TheSpacingOfADoubleByteCharacterIsTheSumOfItsBytes)
{
    auto wmf = one_to_one().font(-20, "MS Gothic", 128).select_object(0)
                   .ext_text_out(0, 0, "\x93\xFA" "a", 0, std::nullopt, { 12, 0, 7 }).bytes();
    auto converted = convert(wmf);
    auto texts = converted.of(RecordType::EMR_EXTTEXTOUTW);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(text_of(texts[0]), u"\u65E5a");
    EXPECT_EQ(dx_of(texts[0]), (std::vector<std::int32_t> { 12, 7 }));
}

// Alignment 1 is TA_UPDATECP, so the points (0, 0) given with the texts do not count. The first
// text starts at 40 and its two characters of 5 pixels move the position to 50; the second moves
// it on to 60.
TEST(WmfToEmf, UpdateCpTextStartsAtTheCurrentPositionAndMovesIt)
{
    auto wmf = one_to_one().font(-10, "Arial").select_object(0).text_align(1).move_to(40, 30)
                   .text_out(0, 0, "ab").text_out(0, 0, "cd").bytes();
    auto c = convert(wmf);
    auto texts = c.of(RecordType::EMR_EXTTEXTOUTW);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].i32(36), 40);
    EXPECT_EQ(texts[1].i32(36), 50) << "after 10 pixels of text";
    for (const auto& align : c.of(RecordType::EMR_SETTEXTALIGN))
        EXPECT_EQ(align.u32(8) & 1, 0u) << "the EMF places each text itself";
    // One move comes from the WMF itself and one follows each text, so that later records that
    // draw from the current position find it where the WMF would have left it.
    auto moves = c.of(RecordType::EMR_MOVETOEX);
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(moves[2].i32(8), 60);
}

// Each character advances by 5 + 2 extra = 7, and the space also takes the whole break extra of 7,
// which makes 14. WMF parameters are stored last argument first, so the break extra comes before
// the break count.
TEST(WmfToEmf, CharacterExtraAndJustificationGoIntoTheSpacingArray)
{
    auto wmf = one_to_one().font(-10, "Arial").select_object(0).record(0x0108, { 2 }) // SETTEXTCHAREXTRA
                   .record(0x020A, { 7, 1 })                                           // BreakExtra 7, one break
                   .text_out(0, 0, "a b").bytes();
    auto converted = convert(wmf);
    auto texts = converted.of(RecordType::EMR_EXTTEXTOUTW);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(dx_of(texts[0]), (std::vector<std::int32_t> { 7, 14, 7 }));
}

// The byte 0xE1 tells the fonts apart: it is alpha in the Greek code page and U+0431 in the
// Cyrillic one. Getting alpha shows that slot 0 now holds the second font.
TEST(WmfToEmf, ANewObjectTakesTheLowestFreeSlot)
{
    // Slot 0 Cyrillic, slot 1 a pen; freeing 0 and creating a Greek font puts it in 0.
    auto wmf = one_to_one().font(-10, "A", 204).pen(0, 1, 0).delete_object(0).font(-10, "B", 161)
                   .select_object(0).text_out(0, 0, "\xE1").bytes();
    auto c = convert(wmf);
    auto texts = c.of(RecordType::EMR_EXTTEXTOUTW);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(text_of(texts[0]), u"\u03B1");
    // The EMF handles follow the same rule, and every created object was deleted or is live.
    auto fonts = c.of(RecordType::EMR_EXTCREATEFONTINDIRECTW);
    ASSERT_EQ(fonts.size(), 2u);
    // EMF handles start at 1, because handle 0 stands for the metafile itself. WMF slot 0 and EMF
    // handle 1 therefore belong together here.
    EXPECT_EQ(fonts[0].u32(8), 1u);
    EXPECT_EQ(fonts[1].u32(8), 1u) << "handle 1 was freed with slot 0";
    EXPECT_EQ(c.of(RecordType::EMR_SELECTOBJECT)[0].u32(8), 1u);
}

// At the restore two states are saved: the first with font A and the 960-unit window, the second
// with font B and the 1920-unit window. Restoring the second by mistake would decode 0xE1 as the
// Greek alpha.
TEST(WmfToEmf, SaveAndRestoreBringBackTheFontAndTheMapping)
{
    auto wmf = one_to_one().font(-10, "A", 204).font(-10, "B", 161).select_object(0).save_dc().select_object(1)
                   .window_ext(1920, 1920).save_dc().restore_dc(1) // positive: the first saved state
                   .text_out(0, 0, "\xE1").bytes();
    auto c = convert(wmf);
    auto texts = c.of(RecordType::EMR_EXTTEXTOUTW);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(text_of(texts[0]), u"\u0431") << "Cyrillic again";
    auto restores = c.of(RecordType::EMR_RESTOREDC);
    ASSERT_EQ(restores.size(), 1u);
    // The WMF's absolute level 1 is written as a relative count, which depends on how many saves
    // are open at that point: with two open, going back to the first is -2.
    EXPECT_EQ(restores[0].i32(8), -2) << "two levels back";
    EXPECT_EQ(bounds_of(texts[0]).right, 4) << "the one-to-one mapping is back";
}

// WMF stores y before x in these records and EMF stores x first, so the numbers differ between the
// axes to show a swap.
TEST(WmfToEmf, MappingRecordsBecomeEmfMappingRecords)
{
    auto wmf = one_to_one().window_org(10, 20).record(0x020F, { 5, 3 }) // OFFSETWINDOWORG y 5, x 3
                   .viewport_org(7, 8).record(0x0211, { -1, -2 })      // OFFSETVIEWPORTORG
                   .record(0x0410, { 3, 2, 5, 4 })                      // SCALEWINDOWEXT y 2/3, x 4/5
                   .bytes();
    auto c = convert(wmf);
    auto orgs = c.of(RecordType::EMR_SETWINDOWORGEX);
    // The three are the initial origin of the bounding box, the (10, 20) of the WMF, and the
    // offset. EMF has no record for offsetting the window origin, so the sum is written as a new
    // origin: 10 + 3 = 13 and 20 + 5 = 25.
    ASSERT_EQ(orgs.size(), 3u);
    EXPECT_EQ(orgs[2].i32(8), 13);
    EXPECT_EQ(orgs[2].i32(12), 25);
    auto vorgs = c.of(RecordType::EMR_SETVIEWPORTORGEX);
    // The offsets are y -1 and x -2, so (7, 8) becomes (5, 7).
    ASSERT_EQ(vorgs.size(), 2u);
    EXPECT_EQ(vorgs[1].i32(8), 5);
    EXPECT_EQ(vorgs[1].i32(12), 7);
    auto scale = c.of(RecordType::EMR_SCALEWINDOWEXTEX);
    ASSERT_EQ(scale.size(), 1u);
    // The WMF order is y denominator, y numerator, x denominator, x numerator; the EMF order is
    // the reverse.
    EXPECT_EQ(std::vector<std::int32_t>({ scale[0].i32(8), scale[0].i32(12), scale[0].i32(16), scale[0].i32(20) }),
        (std::vector<std::int32_t> { 4, 5, 2, 3 }));
}

TEST(WmfToEmf, RegionsClipInDeviceUnitsAndANullRegionResetsTheClip)
{
    // A region of one rectangle (10, 20)-(30, 40), under a window twice the picture.
    std::vector<std::uint8_t> region;
    // Appends one word with its low byte first, as WMF stores it.
    auto put = [&](std::int16_t v) {
        region.push_back(static_cast<std::uint8_t>(v));
        region.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    };
    // The bounding box 10, 20, 30, 40 is followed by one scan: its count of 2 x values, top 20,
    // bottom 40, left 10, right 30, and the count again.
    for (std::int16_t v : { 0, 6, 0, 0, 0, 1, 4, 10, 20, 30, 40, 2, 20, 40, 10, 30, 2 })
        put(v);
    // The region is the first object and has slot 0. The pen is created while that slot is taken
    // and goes to slot 1, so after the delete the second select finds no region under index 0.
    auto wmf = one_to_one().window_ext(1920, 1920).raw(0x06FF, region).record(0x012C, { 0 }) // SELECTCLIPREGION 0
                   .pen(0, 1, 0).delete_object(0).record(0x012C, { 0 }) // slot 0 is now a pen
                   .bytes();
    auto converted = convert(wmf);
    auto clips = converted.of(RecordType::EMR_EXTSELECTCLIPRGN);
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].u32(24), 1u) << "one rectangle";
    // The rectangles follow the 32-byte region header that starts at 16. The window of 1920 units
    // on 960 pixels halves each coordinate.
    EXPECT_EQ(std::vector<std::int32_t>({ clips[0].i32(48), clips[0].i32(52), clips[0].i32(56), clips[0].i32(60) }),
        (std::vector<std::int32_t> { 5, 10, 15, 20 }));
    EXPECT_EQ(clips[1].u32(8), 0u) << "no region data: the default clip";
    EXPECT_EQ(clips[1].u32(12), 5u) << "RGN_COPY";
}

TEST(WmfToEmf, BitmapsKeepTheirPixels)
{
    // A 2 x 2 24-bit DIB: red, green / blue, white (top row first).
    std::vector<std::uint8_t> dib = { 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0 };
    // The zeros fill the rest of the 40-byte header, which makes the compression BI_RGB and leaves
    // the sizes and colour counts at 0.
    dib.resize(40, 0);
    // A row is two pixels of three bytes in the order blue, green, red, padded from 6 to 8 bytes
    // because DIB rows end on a 32-bit boundary.
    for (std::uint8_t b : { 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0 }) // bottom row first
        dib.push_back(b);
    std::vector<std::uint8_t> stretch = { 0x20, 0x00, 0xCC, 0x00, 0, 0 }; // SRCCOPY, DIB_RGB_COLORS
    for (std::int16_t v : { 2, 2, 0, 0, 20, 20, 5, 6 }) {                   // source 2x2 at 0,0; dest 20x20 at (6, 5)
        stretch.push_back(static_cast<std::uint8_t>(v));
        // The high byte is always 0 here, which is enough for the values in this list, none of
        // which is negative or above 255.
        stretch.push_back(0);
    }
    stretch.insert(stretch.end(), dib.begin(), dib.end());
    auto c = convert(one_to_one().raw(0x0F43, stretch).bytes());
    auto pictures = c.of(RecordType::EMR_STRETCHDIBITS);
    ASSERT_EQ(pictures.size(), 1u);
    const EmfRecord& p = pictures[0];
    EXPECT_EQ(p.i32(24), 6);
    EXPECT_EQ(p.i32(28), 5);
    EXPECT_EQ(p.i32(72), 20);
    EXPECT_EQ(p.u32(68), SRCCOPY);
    // The box is inclusive: 6 + 20 - 1 = 25 and 5 + 20 - 1 = 24.
    EXPECT_EQ(bounds_of(p), (RectL { 6, 5, 25, 24 }));
    // The header and the bits are found by the record's own offset and size pairs. Decoding them
    // checks those four fields along with the pixels.
    auto decoded = DecodeDib(p.span(p.u32(48), p.u32(52)), p.span(p.u32(56), p.u32(60)));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Pixels, (std::vector<std::uint32_t> { 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF }));
}

TEST(WmfToEmf, AMonochromeBitmap16BlitBecomesABottomUpDib)
{
    // META_BITBLT with a 2 x 2 one-bit Bitmap16 (rows top-down, padded to a word).
    std::vector<std::uint8_t> p = { 0x20, 0x00, 0xCC, 0x00 }; // SRCCOPY
    for (std::int16_t v : { 0, 0, 2, 2, 3, 4 }) {             // YSrc, XSrc, Height, Width, YDest, XDest
        p.push_back(static_cast<std::uint8_t>(v));
        p.push_back(0);
    }
    for (std::uint8_t b : { 0, 0, 2, 0, 2, 0, 2, 0, 1, 1 }) // Type, Width, Height, WidthBytes, Planes, BitsPixel
        p.push_back(b);
    // The leftmost pixel is the highest bit of the byte, so 0x80 sets the first pixel and 0x40 the
    // second. The zeros pad each row to a word.
    for (std::uint8_t b : { 0x80, 0, 0x40, 0 }) // top row: first pixel set; bottom row: second
        p.push_back(b);
    auto c = convert(one_to_one().raw(0x0922, p).bytes());
    auto blits = c.of(RecordType::EMR_BITBLT);
    ASSERT_EQ(blits.size(), 1u);
    const EmfRecord& b = blits[0];
    EXPECT_EQ(b.i32(24), 4);
    EXPECT_EQ(b.i32(28), 3);
    auto decoded = DecodeDib(b.span(b.u32(84), b.u32(88)), b.span(b.u32(92), b.u32(96)));
    ASSERT_TRUE(decoded);
    // Set bits come out white, top row first. If the rows were not turned over for the bottom-up
    // DIB, the result would be black, white, white, black.
    EXPECT_EQ(decoded->Pixels, (std::vector<std::uint32_t> { 0xFFFFFF, 0, 0, 0xFFFFFF }));
}

// For the rectangle and the ellipse the checked values are the box as the WMF gives it, so right
// and bottom stay 30 and 40 and are not made inclusive.
TEST(WmfToEmf, ShapesAndLinesKeepTheirCoordinates)
{
    auto c = convert(one_to_one().rectangle(1, 2, 30, 40).polygon({ 0, 0, 10, 0, 10, 10 }).move_to(5, 6).line_to(7, 8)
                         .record(0x0418, { 40, 30, 20, 10 }) // ELLIPSE bottom, right, top, left
                         .bytes());
    auto rect = c.of(RecordType::EMR_RECTANGLE);
    ASSERT_EQ(rect.size(), 1u);
    EXPECT_EQ(bounds_of(rect[0]), (RectL { 1, 2, 30, 40 }));
    auto ellipse = c.of(RecordType::EMR_ELLIPSE);
    ASSERT_EQ(ellipse.size(), 1u);
    EXPECT_EQ(bounds_of(ellipse[0]), (RectL { 10, 20, 30, 40 }));
    auto polygon = c.of(RecordType::EMR_POLYGON16);
    ASSERT_EQ(polygon.size(), 1u);
    EXPECT_EQ(polygon[0].u32(24), 3u);
    // The 16-bit points start at 28 with four bytes each, so this is the x of the second point.
    EXPECT_EQ(polygon[0].i16(32), 10);
    EXPECT_EQ(c.of(RecordType::EMR_LINETO)[0].i32(8), 7);
}

// Hostile input: each case converts what it can or is refused with the loader's
// message; nothing is read outside the file (the sanitizer build checks that).
TEST(WmfToEmf, BrokenRecordsAreSkippedOrEndThePicture)
{
    // Returns a new builder at each call, so that the damage of one case does not reach the next.
    auto text_before = [] { return one_to_one().font(-10, "Arial").select_object(0).text_out(0, 0, "kept"); };
    // Three bytes are half of a record header, which is six bytes long; the case "cut in its
    // header" ends the file with them.
    std::vector<std::uint8_t> three = { 1, 2, 3 };
    const struct {
        const char* why;
        std::vector<std::uint8_t> wmf;
        // True where a text precedes the damage or stands beside it: that text must appear in the
        // EMF exactly once.
        bool text_kept;
    } cases[] = {
        { "record size 0", text_before().sized(0, 0x0418, three).text_out(0, 0, "lost").bytes(), true },
        { "record size 1", text_before().sized(1, 0x0418, three).text_out(0, 0, "lost").bytes(), true },
        { "record size 2", text_before().sized(2, 0x0418, three).text_out(0, 0, "lost").bytes(), true },
        { "record past the end", text_before().sized(100000, 0x0418, three).no_eof().bytes(), true },
        { "cut in its header", text_before().append(three).no_eof().bytes(), true },
        { "header object count 0", text_before().header_objects(0).bytes(), true },
        { "header largest record 1", text_before().header_max_record(1).bytes(), true },
        { "header size too large", text_before().header_size_words(0x7FFFFFFF).bytes(), true },
        { "header size too small", text_before().header_size_words(3).bytes(), true },
        { "text count past the record", one_to_one().record(0x0521, { 200, 0x4141 }).bytes(), false },
        { "negative text count", one_to_one().record(0x0521, { -4, 0x4141, 0, 0 }).bytes(), false },
        { "ext text count past the record", one_to_one().record(0x0A32, { 0, 0, 300, 0, 0x4141 }).bytes(), false },
        { "ext text rectangle missing", one_to_one().record(0x0A32, { 0, 0, 0, 4 }).bytes(), false },
        { "polygon count past the record", one_to_one().record(0x0324, { 1000, 1, 2 }).bytes(), false },
        { "poly-polygon counts overflow", one_to_one().record(0x0538, { 2, -1, -1, 0, 0 }).bytes(), false },
        { "poly-polygon count past the record", one_to_one().record(0x0538, { 20000, 1 }).bytes(), false },
        { "DIB header larger than the record",
            one_to_one().record(0x0F43, { 0x20, 0xCC, 0, 1, 1, 0, 0, 1, 1, 0, 0, 200, 0 }).bytes(), false },
        { "DIB bits overrun the record",
            one_to_one().record(0x0F43, { 0x20, 0xCC, 0, 1, 1, 0, 0, 1, 1, 0, 0, 40, 0, 100, 0, 100, 0, 1, 24, 0 })
                .bytes(),
            false },
        { "DIB colour table past the record",
            one_to_one().record(0x0940, { 0x20, 0xCC, 0, 0, 1, 1, 0, 0, 40, 0, 1, 0, 1, 0, 1, 8, 0, 0, 0, 0, 0, 0, 0, 0,
                                              -1, -1 }).bytes(),
            false },
        { "select out of range", text_before().select_object(60000).delete_object(60000).text_out(0, 0, "x").bytes(), true },
        { "font record too short", text_before().record(0x02FB, { -10 }).select_object(1).bytes(), true },
        { "region record garbage", one_to_one().record(0x06FF, { 1, 2, 3 }).record(0x0228, { 0, 0 }).bytes(), false },
        { "restore without save", text_before().restore_dc(-5).restore_dc(3).bytes(), true },
        { "unknown record", text_before().record(0x07FE, { 1, 2, 3 }).bytes(), true },
    };
    for (const auto& c : cases) {
        TMetafile metafile;
        try {
            metafile.LoadFromBytes(c.wmf);
        } catch (const Error& error) {
            ADD_FAILURE() << c.why << ": " << error.what();
            // Goes on with the next case, so one refused file does not hide the results of the
            // others.
            continue;
        }
        std::size_t texts = 0;
        // The type is tested first because text_of reads the count and offset fields of a text
        // record. Other texts, such as the "x" after the out-of-range select, do not count.
        for (const auto& record : metafile.Records())
            texts += record.record_type() == RecordType::EMR_EXTTEXTOUTW && text_of(record) == u"kept";
        EXPECT_EQ(texts, c.text_kept ? 1u : 0u) << c.why;
    }
}

// Unlike damage in a single record, damage in the metafile header makes the loader refuse the
// whole file.
TEST(WmfToEmf, ABrokenMetafileHeaderIsNotValid)
{
    auto wmf = one_to_one().bytes();
    // Writes the low byte of the second word of the standard header, where 9 words is the regular
    // size.
    wmf[PlaceableHeaderSize + 2] = 7; // HeaderSize 7 words
    TMetafile metafile;
    try {
        metafile.LoadFromBytes(wmf);
        ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Metafile is not valid");
    }
    // Ten of the header's 18 bytes are left, so the file ends before the first record.
    std::vector<std::uint8_t> cut(wmf.begin(), wmf.begin() + PlaceableHeaderSize + 10);
    EXPECT_THROW(metafile.LoadFromBytes(cut), Error);
}

TEST(WmfToEmf, SixtyFiveThousandObjectsFillTheTableWithoutHarm)
{
    WmfBuilder wmf = one_to_one();
    // This is one pen more than the 65536 slots a 16-bit index can name, so the last pen finds no
    // free slot. Deleting 65535 then leaves just that slot for the font.
    for (int i = 0; i < 65537; ++i)
        wmf.pen(0, 1, static_cast<std::uint32_t>(i));
    wmf.select_object(65535).delete_object(65535).font(-10, "X", 204).select_object(65535).text_out(0, 0, "\xE1");
    auto c = convert(wmf.bytes());
    auto texts = c.of(RecordType::EMR_EXTTEXTOUTW);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(text_of(texts[0]), u"\u0431") << "the font took the freed last slot";
    // The handle count in the EMF header is a 16-bit field, so 0xFFFF is the most it can state.
    EXPECT_EQ(read_emf_header(c.records.front()).handles, 0xFFFF);
}

TEST(WmfToEmf, ARunLengthBitmapFarLargerThanItsDataIsSkipped)
{
    // 20000 x 20000 pixels of BI_RLE8 in four bytes: a reader would take 1.6 GB.
    auto stretch_dib = [](std::int32_t width, std::int32_t height) {
        std::vector<std::uint8_t> p = { 0x20, 0x00, 0xCC, 0x00, 0, 0 };
        for (std::int16_t v : { 1, 1, 0, 0, 20, 20, 0, 0 }) {
            p.push_back(static_cast<std::uint8_t>(v));
            p.push_back(0);
        }
        std::vector<std::uint8_t> header;
        EmfBuilder::put_u32(header, 40);
        EmfBuilder::put_i32(header, width);
        EmfBuilder::put_i32(header, height);
        EmfBuilder::put_u16(header, 1);
        EmfBuilder::put_u16(header, 8);
        EmfBuilder::put_u32(header, 1); // BI_RLE8
        header.resize(40, 0);
        // The header must already be 40 bytes long here, so that this fill reaches only the 256
        // palette entries of four bytes. A colour count of 0 in the header means the full 256 at 8
        // bits per pixel.
        header.resize(40 + 256 * 4, 0x40);
        for (std::uint8_t b : { 0, 0, 0, 1 }) // end of line, end of bitmap
            header.push_back(b);
        p.insert(p.end(), header.begin(), header.end());
        return one_to_one().raw(0x0F43, p).bytes();
    };
    auto huge = convert(stretch_dib(20000, 20000));
    EXPECT_TRUE(huge.of(RecordType::EMR_STRETCHDIBITS).empty());
    // The same four bytes of data pass for 64 x 64 = 4096 pixels, so short data alone is not a
    // reason to drop a bitmap.
    auto small = convert(stretch_dib(64, 64));
    EXPECT_EQ(small.of(RecordType::EMR_STRETCHDIBITS).size(), 1u) << "a small one is kept";
}

// Regression: after a RestoreDC the EMF's own alignment had gone back to the saved
// one while the converter believed its last SETTEXTALIGN still held, so a text set
// to the baseline again was drawn from its top.
TEST(WmfToEmf, TheAlignmentInForceAfterARestoreIsWrittenAgain)
{
    // The save holds alignment 0. After the restore the EMF is back at 0, so the second 24 has to
    // be written although it equals the last value written before.
    auto wmf = one_to_one().font(-10, "Arial").select_object(0).save_dc().text_align(24).restore_dc(-1)
                   .text_align(24).text_out(0, 50, "a").bytes();
    auto c = convert(wmf);
    // Replay the alignment through the EMF's save stack.
    std::vector<std::uint32_t> stack;
    // The replay starts from 0, the default alignment of a device context. The 0xFFFF makes the
    // test fail if no text record comes at all.
    std::uint32_t align = 0, at_text = 0xFFFF;
    for (const auto& r : c.records) {
        switch (r.record_type()) {
        case RecordType::EMR_SETTEXTALIGN:
            align = r.u32(8);
            break;
        case RecordType::EMR_SAVEDC:
            stack.push_back(align);
            break;
        case RecordType::EMR_RESTOREDC:
            // The count in the record is relative and negative, so each step towards 0 takes one
            // saved state off: -1 pops once, -2 twice.
            for (std::int32_t n = r.i32(8); n < 0 && !stack.empty(); ++n) {
                align = stack.back();
                stack.pop_back();
            }
            break;
        case RecordType::EMR_EXTTEXTOUTW:
            at_text = align;
            break;
        default:
            break;
        }
    }
    EXPECT_EQ(at_text, 24u);
}
