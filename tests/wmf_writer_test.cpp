#include "export/vex_pictures.h"
#include "platform/format/wmf_embedded.h"
#include "platform/format/wmf_records.h"
#include "platform/gdi/drawing.h"
#include "platform/io/errors.h"
#include "platform/render/metafile.h"
#include "platform/render/wmf_convert.h"
#include "platform/runtime/codepage.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;
using glyphmill::test::TempDir;

namespace {

// A picture of 400 x 300 pixels (a 96 dpi reference device): a line, a rectangle, a
// Bézier, a Cyrillic text in a DEFAULT_CHARSET font, a text turned by 30 degrees,
// and a 2 x 2 bitmap.
std::vector<std::uint8_t> sample_emf()
{
    EmfBuilder emf;
    emf.header(10583, 7938, 1920, 1440, 508, 381);
    emf.move_to(10, 10).line_to(390, 10).rectangle(20, 30, 120, 80);
    // EMR_POLYBEZIER16 with one curve.
    std::vector<std::uint8_t> bezier;
    for (std::int32_t v : { 0, 0, 0, 0 })
        EmfBuilder::put_i32(bezier, v);
    EmfBuilder::put_u32(bezier, 4);
    for (std::int16_t v : { 200, 200, 250, 100, 300, 300, 350, 200 })
        EmfBuilder::put_u16(bezier, static_cast<std::uint16_t>(v));
    emf.raw(85, bezier);
    emf.font(1, -20, "Arial", 400, 0, 0, 0, 1).select_object(1).text_align(24);
    emf.text_w(0, 0, -1, -1, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 50, 150);
    emf.font(2, -20, "Arial", 400, 0, 0, 0, 0, 0, 300).select_object(2);
    emf.text_w(0, 0, -1, -1, "Turned", 200, 250);
    emf.stretch_dibits_24(300, 40, 40, 40, { { 0xFF0000, 0x00FF00 }, { 0x0000FF, 0xFFFFFF } });
    emf.eof();
    return emf.bytes();
}

struct Written {
    std::vector<std::uint8_t> wmf;
    std::vector<std::uint8_t> replayed_emf; // what the EMF exporter writes for the same source
};

Written write_both(const std::vector<std::uint8_t>& emf)
{
    TempDir dir;
    TMetafile source;
    source.LoadFromBytes(emf);
    TVexExportToWMF wmf;
    wmf.Execute(&source, dir.file("out.wmf"));
    TVexExportToEMF emf_exporter;
    emf_exporter.Execute(&source, dir.file("out.emf"));
    auto bytes = [](const std::string& path) {
        std::string s = glyphmill::test::read_file(path);
        return std::vector<std::uint8_t>(s.begin(), s.end());
    };
    return { bytes(dir.file("out.wmf")), bytes(dir.file("out.emf")) };
}

// The records are views into `wmf`, which must outlive them.
WmfRecords framed(std::vector<std::uint8_t>&& wmf) = delete;
WmfRecords framed(const std::vector<std::uint8_t>& wmf)
{
    auto records = frame_wmf_records(std::span(wmf).subspan(PlaceableHeaderSize));
    EXPECT_TRUE(records);
    return records.value_or(WmfRecords {});
}

std::vector<WmfRecord> of(const WmfRecords& records, WmfRecordType type)
{
    std::vector<WmfRecord> found;
    for (const auto& r : records.records) {
        if (r.record_type() == type)
            found.push_back(r);
    }
    return found;
}

} // namespace

TEST(WmfWriter, WritesAPlaceableWmfWithConsistentHeaders)
{
    auto w = write_both(sample_emf());
    const auto& wmf = w.wmf;
    ASSERT_GT(wmf.size(), 40u);
    EXPECT_EQ(std::vector<std::uint8_t>(wmf.begin(), wmf.begin() + 4), (std::vector<std::uint8_t> { 0xD7, 0xCD, 0xC6, 0x9A }));
    auto placeable = read_placeable_header(wmf);
    ASSERT_TRUE(placeable) << "key and checksum";
    // 400 x 300 pixels at 1440 units per inch: 15 units a pixel.
    EXPECT_EQ(placeable->inch, 1440);
    EXPECT_EQ(placeable->right - placeable->left, 6000);
    EXPECT_EQ(placeable->bottom - placeable->top, 4500);
    auto records = framed(wmf);
    EXPECT_TRUE(records.saw_eof);
    EXPECT_FALSE(records.truncated);
    EXPECT_EQ(records.header.size * 2, wmf.size() - PlaceableHeaderSize);
    std::uint32_t largest = 3;
    for (const auto& r : records.records)
        largest = std::max<std::uint32_t>(largest, static_cast<std::uint32_t>(r.bytes().size() / 2));
    EXPECT_EQ(records.header.max_record, largest);
    // The window is the bounding box, in MM_ANISOTROPIC.
    auto map = of(records, WmfRecordType::META_SETMAPMODE);
    ASSERT_FALSE(map.empty());
    EXPECT_EQ(map[0].u16(0), 8);
    auto ext = of(records, WmfRecordType::META_SETWINDOWEXT);
    ASSERT_FALSE(ext.empty());
    EXPECT_EQ(ext[0].i16(2), 6000);
    EXPECT_EQ(ext[0].i16(0), 4500);
}

TEST(WmfWriter, ObjectsAreCreatedSelectedAndDeletedWithinTheHeadersCount)
{
    auto wmf = write_both(sample_emf()).wmf;
    auto records = framed(wmf);
    // Replay the reader's object table: lowest free slot, every index live when used.
    std::set<std::uint16_t> live;
    std::size_t peak = 0;
    for (const auto& r : records.records) {
        auto type = r.record_type();
        if (type == WmfRecordType::META_CREATEPENINDIRECT || type == WmfRecordType::META_CREATEBRUSHINDIRECT
            || type == WmfRecordType::META_CREATEFONTINDIRECT || type == WmfRecordType::META_DIBCREATEPATTERNBRUSH) {
            std::uint16_t slot = 0;
            while (live.count(slot))
                ++slot;
            live.insert(slot);
            peak = std::max(peak, live.size());
        } else if (type == WmfRecordType::META_SELECTOBJECT) {
            EXPECT_TRUE(live.count(r.u16(0))) << "select of a free slot " << r.u16(0);
        } else if (type == WmfRecordType::META_DELETEOBJECT) {
            EXPECT_EQ(live.erase(r.u16(0)), 1u) << "delete of a free slot " << r.u16(0);
        }
    }
    EXPECT_TRUE(live.empty()) << "every object is deleted by the end";
    EXPECT_LE(peak, records.header.objects);
    EXPECT_LE(peak, 4u) << "a pen, a brush and a font, and the one replacing them";
}

TEST(WmfWriter, CarriesTheReplayedEmfSoThatLoadingGivesItBackWhole)
{
    auto w = write_both(sample_emf());
    TMetafile back;
    back.LoadFromBytes(w.wmf);
    EXPECT_EQ(std::vector<std::uint8_t>(back.EmfBytes().begin(), back.EmfBytes().end()), w.replayed_emf);
    EXPECT_EQ(back.Width(), 400);
    EXPECT_EQ(back.Height(), 300);
}

// The file is written as it is drawn, its header and the first chunk's checksum
// patched at the end: it must be the metafile made in memory, and a recording of
// many chunks (spooled past its buffer) must come back whole.
TEST(WmfWriter, TheStreamedFileIsTheMetafileMadeInMemory)
{
    EmfBuilder emf;
    emf.header(10583, 7938, 1920, 1440, 508, 381);
    for (int i = 0; i < 6000; ++i)
        emf.text_w(10 + i % 7, 10 + i % 290, 200, 30, "cell " + std::to_string(i));
    emf.eof();
    auto w = write_both(emf.bytes());
    ASSERT_GT(w.replayed_emf.size(), std::size_t { 1 } << 20);
    TMetafile recording;
    recording.LoadFromBytes(w.replayed_emf);
    EXPECT_EQ(ConvertEmfToWmf(recording), w.wmf);
    TMetafile back;
    back.LoadFromBytes(w.wmf);
    EXPECT_TRUE(back.FromWmf());
    EXPECT_EQ(std::vector<std::uint8_t>(back.EmfBytes().begin(), back.EmfBytes().end()), w.replayed_emf);
}

TEST(WmfWriter, TextIsWrittenInTheCodePageOfItsFontAndTurnedByEscapement)
{
    auto written = write_both(sample_emf());
    auto records = framed(written.wmf);
    auto fonts = of(records, WmfRecordType::META_CREATEFONTINDIRECT);
    auto texts = of(records, WmfRecordType::META_EXTTEXTOUT);
    ASSERT_EQ(texts.size(), 2u);
    ASSERT_EQ(fonts.size(), 2u);
    // The Cyrillic text does not fit the ANSI code page of its DEFAULT_CHARSET font:
    // the font says RUSSIAN_CHARSET and the bytes are cp1251.
    EXPECT_EQ(fonts[0].u8(13), 204);
    EXPECT_EQ(texts[0].i16(4), 6);
    auto bytes = texts[0].span(8, 6);
    EXPECT_EQ(CodePageBytesToUtf16(bytes, 1251), u"\u041F\u0440\u0438\u0432\u0435\u0442");
    EXPECT_EQ(fonts[1].i16(4), 300) << "escapement in tenths of a degree";
    EXPECT_EQ(fonts[0].i16(0), -300) << "20 pixels of em at 15 units a pixel";
    // The spacing array adds up to about the text's advance.
    std::int32_t total = 0;
    for (int i = 0; i < 6; ++i)
        total += texts[0].i16(8 + 6 + i * 2);
    EXPECT_GT(total, 6 * 100);
    EXPECT_LT(total, 6 * 250);
}

TEST(WmfWriter, CurvesAreFlattenedAndBitmapsAreStretchDibs)
{
    auto written = write_both(sample_emf());
    auto records = framed(written.wmf);
    auto lines = of(records, WmfRecordType::META_POLYLINE);
    std::size_t longest = 0;
    for (const auto& l : lines)
        longest = std::max<std::size_t>(longest, static_cast<std::size_t>(l.i16(0)));
    EXPECT_GT(longest, 8u) << "the Bézier became many points";
    auto dibs = of(records, WmfRecordType::META_STRETCHDIB);
    ASSERT_EQ(dibs.size(), 1u);
    EXPECT_EQ(dibs[0].i16(16), 600) << "40 pixels wide";
    EXPECT_EQ(dibs[0].i16(20), 4500) << "x 300 pixels";
}

TEST(WmfWriter, WithoutItsChunksTheRecordsAloneKeepTheText)
{
    auto wmf = write_both(sample_emf()).wmf;
    // Break the chain's checksum: the loader plays the 16-bit records instead.
    auto records = framed(wmf);
    auto chunks = of(records, WmfRecordType::META_ESCAPE);
    ASSERT_FALSE(chunks.empty());
    wmf[chunks[0].file_offset() + PlaceableHeaderSize + 6 + 16] ^= 0x5A;
    TMetafile back;
    back.LoadFromBytes(wmf);
    std::vector<std::u16string> texts;
    for (const auto& r : back.Records()) {
        if (r.record_type() != RecordType::EMR_EXTTEXTOUTW)
            continue;
        std::u16string text;
        for (std::uint32_t i = 0; i < r.u32(44); ++i)
            text += static_cast<char16_t>(r.u16(r.u32(48) + i * 2));
        texts.push_back(text);
    }
    EXPECT_EQ(texts, (std::vector<std::u16string> { u"\u041F\u0440\u0438\u0432\u0435\u0442", u"Turned" }));
}

TEST(WmfWriter, ALargePictureKeepsItsCoordinatesInSixteenBits)
{
    EmfBuilder emf;
    emf.header(264583, 10583, 1920, 1440, 508, 381); // 10000 x 400 pixels
    emf.rectangle(9000, 100, 9990, 390).eof();
    auto wmf = write_both(emf.bytes()).wmf;
    auto placeable = read_placeable_header(wmf);
    ASSERT_TRUE(placeable);
    EXPECT_LT(placeable->inch, 1440);
    EXPECT_GT(placeable->right, 30000) << "most of the 16-bit range";
    TMetafile back;
    auto records = framed(wmf);
    auto polygons = of(records, WmfRecordType::META_POLYGON);
    ASSERT_EQ(polygons.size(), 1u);
    for (int i = 0; i < polygons[0].i16(0); ++i)
        EXPECT_GT(polygons[0].i16(2 + i * 4), 26000) << "x stays positive and in range";
}

// Readers that draw in logical units (Inkscape) took the width 0 of a cosmetic pen
// as one logical unit, a fifteenth of a pixel: a chart's frame, ticks and markers
// vanished. Every pen is now at least one of the picture's pixels, and a geometric
// pen keeps the width the mapping gives it.
TEST(WmfWriter, PensAreAtLeastOnePixelAndScaleWithThePicture)
{
    struct Case {
        std::int32_t logical_width; // in a mapping of ten logical units per pixel
        double pixels;
        const char* why;
    };
    const Case cases[] = {
        { 0, 1, "cosmetic: one pixel" }, // colours differ so that each pen is written
        { 3, 1, "0.3 pixel: one pixel, not zero" },
        { 10, 1, "one pixel" },
        { 50, 5, "five pixels scale with the picture" },
    };
    EmfBuilder emf;
    emf.header(10583, 7938, 1920, 1440, 508, 381); // 400 x 300 pixels
    emf.map_mode(8).window_ext(4000, 3000).viewport_ext(400, 300);
    std::uint32_t handle = 1;
    for (const Case& c : cases) {
        emf.record(38, { static_cast<std::int32_t>(handle), 0, c.logical_width, 0, static_cast<std::int32_t>(handle) }).select_object(handle);
        emf.move_to(100, 200 * static_cast<std::int32_t>(handle)).line_to(3000, 200 * static_cast<std::int32_t>(handle));
        ++handle;
    }
    emf.eof();
    auto wmf = write_both(emf.bytes()).wmf;
    auto placeable = read_placeable_header(wmf);
    ASSERT_TRUE(placeable);
    double pixel = placeable->inch / 96.0;
    auto records = framed(wmf);
    std::vector<double> widths;
    for (const auto& pen : of(records, WmfRecordType::META_CREATEPENINDIRECT)) {
        if ((pen.u16(0) & PS_STYLE_MASK) != PS_NULL)
            widths.push_back(pen.i16(2) / pixel);
    }
    ASSERT_EQ(widths.size(), std::size(cases));
    for (std::size_t i = 0; i < widths.size(); ++i)
        EXPECT_NEAR(widths[i], cases[i].pixels, 0.1) << cases[i].why;
}
