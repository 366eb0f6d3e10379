/*
 * Checks how metafile records become layout records: position, text, font, alignment, colour and
 * picture. A test builds an EMF in memory with EmfBuilder, loads it into a TMetafile and feeds its
 * records in file order to a TVexExportAttributes between BeginExport and EndExport. Order matters
 * because the exporter carries state from one record to the next: the current font, colours,
 * alignment, pen position and the text record that may still be continued. Collected wraps that
 * sequence, and the tests that must act in the middle of it spell it out or override SaveToFile.
 */
#include "export/vex_layout.h"
#include "platform/runtime/codepage.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;

namespace {

// Runs the collection half of a run (BeginExport, then every record) and leaves the
// records in place for inspection.
struct Collected {
    // Declared before the exporter, so it is destroyed after it: the exporter's EndExport and
    // destructor run while the metafile still exists.
    TMetafile metafile;
    TVexExportAttributes exporter;

    // Kinds is set before the first record is fed, since it decides which records are collected at
    // all. By default lines, rectangles and ellipses are left out.
    explicit Collected(const EmfBuilder& emf, TVexRecordKinds kinds = { TVexRecordKind::rkText,
                                                  TVexRecordKind::rkPicture })
    {
        metafile.LoadFromBytes(emf.bytes());
        exporter.Kinds = kinds;
        exporter.BeginExport();
        for (const auto& record : metafile.Records())
            exporter.ProcessRecord(nullptr, record, 0, nullptr);
    }
    // A failed ASSERT returns from the test early, and EndExport still runs from here. The list
    // that records() returns belongs to the exporter, so look at it only while this object lives.
    ~Collected() { exporter.EndExport(); }
    TVexERecordList& records() { return exporter.Records; }
};

// The header must be the first record of an EMF, so tests append their records to this builder and
// close with eof().
EmfBuilder started()
{
    EmfBuilder emf;
    emf.header();
    return emf;
}

const TVexRecordKinds AllKinds { TVexRecordKind::rkText, TVexRecordKind::rkLine, TVexRecordKind::rkRectangle,
    TVexRecordKind::rkEllipse, TVexRecordKind::rkPicture };

} // namespace

// The run is spelled out because the offsets go in after BeginExport and before the first record,
// a gap that Collected does not leave. Bounds grow by one pixel on every side before the offset is
// added: left 10 - 1 + 1000 = 1009, top 20 - 1 + 2000 = 2019, width 100 + 2 = 102, height 20 + 2 =
// 22.
TEST(LayoutEngine, TextRecordTakesTheInflatedBoundsAndOffsets)
{
    auto emf = started();
    emf.text_w(10, 20, 110, 40, "Name").eof();
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    TVexExportAttributes exporter;
    exporter.BeginExport();
    exporter.OffsetX = 1000;
    exporter.OffsetY = 2000;
    for (const auto& record : metafile.Records())
        exporter.ProcessRecord(nullptr, record, 0, nullptr);
    ASSERT_EQ(exporter.Records.size(), 1u);
    const auto& r = *exporter.Records[0];
    EXPECT_EQ(r.Kind, TVexRecordKind::rkText);
    EXPECT_EQ(r.Left, 1009);
    EXPECT_EQ(r.Top, 2019);
    EXPECT_EQ(r.Width, 102);
    EXPECT_EQ(r.Height, 22);
    EXPECT_EQ(r.Text, "Name");
    // No font or colour record came before the text, so this and the font checks below pin the
    // exporter's starting state.
    EXPECT_EQ(r.Color, clWhite);
    EXPECT_EQ(r.Font->Name, "MS Sans Serif");
    EXPECT_EQ(r.Font->Color, clWindowText);
    exporter.EndExport();
}

TEST(LayoutEngine, FragmentsThatContinueEachOtherMerge)
{
    auto emf = started();
    emf.text_w(10, 20, 30, 40, "ab").text_w(30, 20, 50, 40, "cd").text_w(52, 20, 70, 40, "ef").eof();
    Collected c(emf);
    ASSERT_EQ(c.records().size(), 1u);
    const auto& r = *c.records()[0];
    EXPECT_EQ(r.Text, "abcdef");
    // The merged width is the sum of the inflated widths, not the span covered. The pieces span 9
    // to 71, which is 62, while the sum is 64, because neighbours overlap after inflation.
    EXPECT_EQ(r.Width, 22 + 22 + 20);
    EXPECT_EQ(r.Left, 9);
    EXPECT_EQ(r.Top, 19);
    EXPECT_EQ(r.Height, 22);
}

// Two pieces merge when the distance between the first one's inflated right edge and the next
// one's inflated left, in either direction, is under the reach of 5 pixels or the font's height if
// that is smaller. With next_left 36 the distance is 35 - 31 = 4 and they merge; with 37 it is 5
// and they do not. Under a 2-pixel font, 33 gives 1 and merges, 34 gives 2 and does not.
TEST(LayoutEngine, MergeTestBreaksOnGapTopColourOrAlignment)
{
    struct Case {
        // Writes what stands between the two pieces; an empty function leaves them adjacent in the
        // file. The field records below is the count expected after both.
        std::function<void(EmfBuilder&)> between;
        std::int32_t next_left, next_top;
        std::size_t records;
        const char* why;
    };
    // The first piece's inflated right edge is 31; the next one's inflated left is
    // one less than its bounds.
    const Case cases[] = {
        { [](EmfBuilder&) {}, 36, 20, 1, "4 apart after inflation merges" },
        { [](EmfBuilder&) {}, 37, 20, 2, "5 apart does not" },
        { [](EmfBuilder&) {}, 28, 20, 1, "4 back merges" },
        { [](EmfBuilder&) {}, 27, 20, 2, "5 back does not" },
        { [](EmfBuilder&) {}, 30, 21, 2, "another top does not" },
        { [](EmfBuilder& e) { e.bk_color(0x00FF00); }, 30, 20, 2, "a background change breaks" },
        { [](EmfBuilder& e) { e.text_align(2); }, 30, 20, 2, "an alignment change breaks" },
        { [](EmfBuilder& e) { e.text_color(0xFF); }, 30, 20, 1, "a text colour change does not" },
        { [](EmfBuilder& e) { e.text_w(200, 200, 220, 210, "   "); }, 30, 20, 1, "blank text is invisible" },
        { [](EmfBuilder& e) { e.font(1, -30, "Arial", 700); }, 30, 20, 1, "a font change does not" },
        // Under a font of fewer than 5 pixels, 5 pixels are words apart: the reach is
        // the font's height (a picture shrunk to a few pixels a line).
        { [](EmfBuilder& e) { e.font(1, -2, "Arial"); }, 33, 20, 1, "1 apart under a 2-pixel font merges" },
        { [](EmfBuilder& e) { e.font(1, -2, "Arial"); }, 34, 20, 2, "2 apart under a 2-pixel font does not" },
        { [](EmfBuilder& e) { e.font(1, -4, "Arial"); }, 35, 20, 1, "3 apart under a 4-pixel font merges" },
        { [](EmfBuilder& e) { e.font(1, -4, "Arial"); }, 36, 20, 2, "4 apart under a 4-pixel font does not" },
        { [](EmfBuilder& e) { e.font(1, -5, "Arial"); }, 36, 20, 1, "4 apart under a 5-pixel font merges" },
    };
    for (const auto& k : cases) {
        auto emf = started();
        emf.text_w(10, 20, 30, 40, "ab");
        k.between(emf);
        emf.text_w(k.next_left, k.next_top, k.next_left + 20, k.next_top + 20, "cd").eof();
        Collected c(emf);
        EXPECT_EQ(c.records().size(), k.records) << k.why;
    }
}

// A record holds one font, so when a piece in another font continues it, the text already
// collected takes that font too: here "ab" turns Arial bold along with "cd".
TEST(LayoutEngine, ContinuedRecordTakesTheLatestFont)
{
    auto emf = started();
    emf.text_w(10, 20, 30, 40, "ab").font(1, -30, "Arial", 700).text_w(30, 20, 50, 40, "cd").eof();
    Collected c(emf);
    ASSERT_EQ(c.records().size(), 1u);
    EXPECT_EQ(c.records()[0]->Font->Name, "Arial");
    EXPECT_TRUE(c.records()[0]->Font->Style.Bold);
}

TEST(LayoutEngine, FontRecordFields)
{
    // The cases sit on the edges of the conversion. Weight 600 is not yet bold and 700 is. The
    // style bytes count only when they are exactly 1, so italic 255 and underline 2 are both off.
    // Pitch comes from the low two bits, the rest being the font family: 0x31 gives 1, fixed; 0x22
    // gives 2, variable; 0x03 gives 3, which is neither and falls back to the default.
    struct Case {
        std::int32_t weight;
        std::uint8_t italic, underline, strike, pitch;
        bool bold, is_italic, is_underline, is_strike;
        TFontPitch expected_pitch;
    };
    const Case cases[] = {
        { 600, 255, 0, 0, 0, false, false, false, false, TFontPitch::fpDefault },
        { 700, 1, 1, 1, 0x31, true, true, true, true, TFontPitch::fpFixed },
        { 900, 0, 2, 1, 0x22, true, false, false, true, TFontPitch::fpVariable },
        { 400, 1, 0, 0, 0x03, false, true, false, false, TFontPitch::fpDefault },
    };
    for (const auto& k : cases) {
        auto emf = started();
        // Created, never selected: it still takes effect.
        emf.font(3, 24, "Times New Roman", k.weight, k.italic, k.underline, k.strike, 204, k.pitch)
            .text_color(0x123456)
            .text_w(10, 20, 30, 40, "x")
            .eof();
        Collected c(emf);
        ASSERT_EQ(c.records().size(), 1u);
        const TFont& f = *c.records()[0]->Font;
        EXPECT_EQ(f.Height, 24);
        // Size is in points and has the opposite sign to Height: -24 * 72 / 96 = -18.
        EXPECT_EQ(f.Size(), -18);
        EXPECT_EQ(f.Name, "Times New Roman");
        EXPECT_EQ(f.Charset, 204);
        EXPECT_EQ(f.Style.Bold, k.bold) << k.weight;
        EXPECT_EQ(f.Style.Italic, k.is_italic);
        EXPECT_EQ(f.Style.Underline, k.is_underline);
        EXPECT_EQ(f.Style.StrikeOut, k.is_strike);
        EXPECT_EQ(f.Pitch, k.expected_pitch);
        EXPECT_EQ(f.Color, 0x123456u);
    }
}

// The name given has 39 characters, but the face name field of a LOGFONT holds 32 and may fill
// them all with no terminator. The reader must stop at the field's end: five characters up to the
// space, then 27 digits. The accented letter comes out as the single byte E9.
TEST(LayoutEngine, FaceNameOfThirtyTwoCharactersWithoutTerminatorConvertsToAnsi)
{
    auto emf = started();
    emf.font(1, -12, "Caf\xC3\xA9 0123456789012345678901234567890123").text_w(10, 20, 30, 40, "x").eof();
    Collected c(emf);
    ASSERT_EQ(c.records().size(), 1u);
    EXPECT_EQ(c.records()[0]->Font->Name, "Caf\xE9 012345678901234567890123456");
}

TEST(LayoutEngine, TextAlignmentKeepsOnlyTheHorizontalFlags)
{
    // Only the bits 2 and 4 matter: both set give 2, the bit 2 alone gives 1, neither gives 0. The
    // vertical bits 8 and 24 and the bit 1 are dropped, so 24 | 6 | 1 still gives 2.
    const std::pair<std::uint32_t, std::uint8_t> cases[] = { { 0, 0 }, { 24, 0 }, { 8, 0 }, { 6, 2 }, { 2, 1 },
        { 24 | 6 | 1, 2 }, { 8 | 2, 1 } };
    for (auto [mode, expected] : cases) {
        auto emf = started();
        emf.text_align(mode).text_w(10, 20, 30, 40, "x").eof();
        Collected c(emf);
        ASSERT_EQ(c.records().size(), 1u);
        EXPECT_EQ(c.records()[0]->Alignment, expected) << mode;
    }
}

// Lines are kept as drawn, with no inflation: Left and Top are the starting point even when the
// line runs leftwards, Width and Height are absolute distances (|40 - 100| = 60), and EndX and
// EndY keep the direction. Rectangles and ellipses are inflated like text, so 10 to 110 becomes 9
// with width 102.
TEST(LayoutEngine, ShapesAndLinesOnlyWhenTheirKindIsCollected)
{
    auto emf = started();
    emf.move_to(100, 50).line_to(40, 90).line_to(60, 90).rectangle(10, 20, 110, 40).ellipse(0, 0, 9, 9).eof();
    {
        Collected c(emf);
        EXPECT_TRUE(c.records().empty());
        // Without rkLine the LineTo records are passed over entirely, so the position stays where
        // MoveTo put it.
        EXPECT_EQ(c.exporter.CurrentX, 100) << "the pen moves, lines do not";
        EXPECT_EQ(c.exporter.CurrentY, 50);
    }
    Collected c(emf, AllKinds);
    ASSERT_EQ(c.records().size(), 4u);
    const auto& first = *c.records()[0];
    EXPECT_EQ(first.Kind, TVexRecordKind::rkLine);
    EXPECT_EQ(first.Left, 100);
    EXPECT_EQ(first.Top, 50);
    EXPECT_EQ(first.Width, 60);
    EXPECT_EQ(first.Height, 40);
    EXPECT_EQ(first.EndX, 40);
    EXPECT_EQ(first.EndY, 90);
    const auto& second = *c.records()[1];
    EXPECT_EQ(second.Left, 40) << "the second line starts where the first ended";
    EXPECT_EQ(second.Width, 20);
    EXPECT_EQ(second.Height, 0);
    EXPECT_EQ(c.records()[2]->Kind, TVexRecordKind::rkRectangle);
    EXPECT_EQ(c.records()[2]->Left, 9);
    EXPECT_EQ(c.records()[2]->Width, 102);
    EXPECT_EQ(c.records()[3]->Kind, TVexRecordKind::rkEllipse);
    EXPECT_EQ(c.records()[3]->Height, 11);
}

TEST(LayoutEngine, TextOutsideTheRecordOrBlankMakesNoRecord)
{
    auto emf = started();
    emf.text_w(10, 20, 30, 40, "");
    emf.text_w(10, 20, 30, 40, " \t ");
    // A count that runs past the record.
    std::vector<std::uint8_t> body(76, 0);
    EmfBuilder::put_u32(body, 0);
    // Takes offsets counted from the start of the record, as the EMF structures give them; body
    // lacks the 8 bytes of type and size, hence the subtraction.
    auto set32 = [&](std::size_t offset, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            body[offset - 8 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    set32(16, 30);
    set32(20, 40);
    // The character count and the string's offset. A thousand two-byte characters from offset 76
    // need 2000 bytes, far more than the record has; the second record asks for just one
    // character, but at an offset near the top of the 32-bit range.
    set32(44, 1000);
    set32(48, 76);
    emf.raw(84, body);
    set32(44, 1);
    set32(48, 0xFFFFFFF0u);
    emf.raw(84, body);
    emf.eof();
    Collected c(emf);
    EXPECT_TRUE(c.records().empty());
}

// Glyph indices are numbers within a font, not characters, so they cannot be exported as text. The
// second one has another option bit set as well, which shows that the flag is tested as a bit and
// not by comparing the whole value.
TEST(LayoutEngine, GlyphIndexTextsAreCountedNotCollected)
{
    auto emf = started();
    emf.text_w(10, 20, 30, 40, "\x01\x02", 0, 0, ETO_GLYPH_INDEX)
        .text_w(10, 60, 30, 80, "real")
        .text_w(10, 90, 30, 99, "\x05", 0, 0, ETO_GLYPH_INDEX | 0x4)
        .eof();
    Collected c(emf);
    ASSERT_EQ(c.records().size(), 1u);
    EXPECT_EQ(c.records()[0]->Text, "real");
    EXPECT_EQ(c.exporter.SkippedGlyphTexts, 2);
}

// Compares pointers, not contents. Sharing works only if a font that records already hold is never
// altered in place: the colour change must produce a new object, or "a" and "b" would turn red as
// well. The texts lie far apart so that they do not merge.
TEST(LayoutEngine, RecordsShareOneFontUntilItChanges)
{
    auto emf = started();
    emf.text_w(10, 20, 30, 40, "a").text_w(100, 20, 130, 40, "b").text_color(0xFF).text_w(200, 20, 230, 40, "c").eof();
    Collected c(emf);
    ASSERT_EQ(c.records().size(), 3u);
    EXPECT_EQ(c.records()[0]->Font.get(), c.records()[1]->Font.get());
    EXPECT_NE(c.records()[1]->Font.get(), c.records()[2]->Font.get());
    EXPECT_EQ(c.records()[2]->Font->Color, 0xFFu);
    EXPECT_EQ(c.records()[0]->Font->Color, clWindowText) << "an earlier record keeps its colour";
}

TEST(LayoutEngine, PicturesAreTwentyFourBitCopiesOfTheirBitmaps)
{
    const std::vector<std::vector<std::uint32_t>> rows = { { 0xFF0000, 0x00FF00 }, { 0x0000FF, 0x000000 } };
    auto emf = started();
    emf.bitblt_24(10, 20, rows, SRCCOPY, 0x00ABCDEF)
        .bitblt_24(50, 20, rows, NOTSRCCOPY)
        .bk_color(0x112233)
        .stretch_dibits_24(100, 20, 4, 2, rows)
        .eof();
    Collected c(emf);
    ASSERT_EQ(c.records().size(), 3u);
    const auto& blt = *c.records()[0];
    EXPECT_EQ(blt.Kind, TVexRecordKind::rkPicture);
    // BitBlt brings its own background colour in the record, whereas StretchDIBits below takes the
    // current one set by bk_color.
    EXPECT_EQ(blt.Color, 0x00ABCDEFu);
    EXPECT_EQ(blt.Left, 9);
    EXPECT_EQ(blt.Top, 19);
    EXPECT_EQ(blt.Width, 3);
    ASSERT_TRUE(blt.Picture);
    EXPECT_EQ(blt.Picture->PixelFormat, TPixelFormat::pf24bit);
    ASSERT_EQ(blt.Picture->Width(), 2);
    ASSERT_EQ(blt.Picture->Height(), 2);
    EXPECT_EQ(blt.Picture->Pixel(0, 0), 0xFF0000u);
    EXPECT_EQ(blt.Picture->Pixel(1, 0), 0x00FF00u);
    EXPECT_EQ(blt.Picture->Pixel(0, 1), 0x0000FFu);
    const auto& inverted = *c.records()[1];
    // NOTSRCCOPY inverts each channel: 0xFF0000 becomes 0x00FFFF, and black becomes white.
    EXPECT_EQ(inverted.Picture->Pixel(0, 0), 0x00FFFFu) << "the raster operation applies";
    EXPECT_EQ(inverted.Picture->Pixel(1, 1), 0xFFFFFFu);
    const auto& stretched = *c.records()[2];
    EXPECT_EQ(stretched.Color, 0x112233u);
    // The picture has the size of the destination, not of the source: two columns spread over
    // four, so columns 0 and 1 repeat the first and 2 and 3 the second.
    ASSERT_EQ(stretched.Picture->Width(), 4);
    ASSERT_EQ(stretched.Picture->Height(), 2);
    EXPECT_EQ(stretched.Picture->Pixel(0, 0), 0xFF0000u);
    EXPECT_EQ(stretched.Picture->Pixel(1, 0), 0xFF0000u) << "nearest pixel";
    EXPECT_EQ(stretched.Picture->Pixel(2, 0), 0x00FF00u);
    EXPECT_EQ(stretched.Picture->Pixel(3, 1), 0x000000u);
}

TEST(LayoutEngine, BrokenBitmapsNeverReadOutsideTheRecord)
{
    const std::vector<std::vector<std::uint32_t>> rows = { { 0xFF0000, 0x00FF00 }, { 0x0000FF, 0x000000 } };
    struct Case {
        std::size_t offset; // into the EMR_STRETCHDIBITS record
        std::uint32_t value;
        const char* why;
    };
    // Offsets 48 to 60 are the record's own header and bits fields; from 80 on they lie in the
    // bitmap header that follows the fixed part. The four-byte write at 80 + 14 covers the bit
    // count and the low half of the compression, which stays 0.
    const Case cases[] = {
        { 48, 0xFFFFFF00u, "header offset outside" },
        { 52, 4000, "header size past the record" },
        { 56, 0x7FFFFFF0u, "bits offset outside" },
        { 60, 100000, "bits size past the record" },
        { 80 + 4, 0x7FFFFFFF, "DIB width huge" },
        { 80 + 8, 0x80000000u, "DIB height most negative" },
        { 80 + 14, 7, "odd bit count" },
        { 80 + 16, 1, "claims RLE8 over 24-bit bits" },
    };
    for (const auto& k : cases) {
        auto emf = started();
        emf.stretch_dibits_24(10, 20, 2, 2, rows).eof();
        auto bytes = emf.bytes();
        // The picture record follows the 108-byte header written by header().
        std::size_t at = 0;
        // Looks for type 81, EMR_STRETCHDIBITS, in steps of 4 because records are aligned to 4
        // bytes. It takes the first match, so no earlier value in the file may equal 81.
        while (at < bytes.size() && !(bytes[at] == 81 && bytes[at + 1] == 0 && bytes[at + 2] == 0 && bytes[at + 3] == 0))
            at += 4;
        ASSERT_LT(at + k.offset + 4, bytes.size());
        for (int i = 0; i < 4; ++i)
            bytes[at + k.offset + i] = static_cast<std::uint8_t>(k.value >> (8 * i));
        TMetafile metafile;
        metafile.LoadFromBytes(bytes);
        TVexExportAttributes exporter;
        exporter.BeginExport();
        for (const auto& record : metafile.Records())
            exporter.ProcessRecord(nullptr, record, 0, nullptr);
        // A broken bitmap still leaves its record and a picture as wide as the destination, 2,
        // even when the bitmap claims a width of 0x7FFFFFFF. The pixels are not checked.
        ASSERT_EQ(exporter.Records.size(), 1u) << k.why;
        EXPECT_EQ(exporter.Records[0]->Picture->Width(), 2) << k.why;
        exporter.EndExport();
    }
}

TEST(LayoutEngine, PicturesTooLargeToHoldKeepTheirCellWithoutPixels)
{
    // A destination of 100000 x 100000 pixels from a one-pixel bitmap: the record
    // stays (it takes a cell) but holds no picture, and the run counts it. So does
    // the picture that passes what the run has left.
    auto emf = started();
    emf.stretch_dibits_24(10, 20, 100000, 100000, { { 0xFF0000 } });
    // Each of these holds 16 million pixels. Four fit in what a run may hold and the fifth does
    // not. The refused 100000 x 100000 picture uses up none of that allowance, or the four after
    // it would fail too.
    for (int i = 0; i < 5; ++i)
        emf.stretch_dibits_24(10, 200 + i, 4000, 4000, { { 0xFF0000 } });
    emf.eof();
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    // Looks at the records from inside Execute, at the point where the output would be written, so
    // nothing is created under the name passed.
    struct Keep : TVexExportAttributes {
        std::vector<bool> has_picture;
        void SaveToFile(const std::string&) override
        {
            for (const auto& r : Records)
                has_picture.push_back(r->Picture != nullptr);
        }
    } exporter;
    exporter.Execute(&metafile, "unused");
    EXPECT_EQ(exporter.has_picture, (std::vector<bool> { false, true, true, true, true, false }));
    EXPECT_EQ(exporter.SkippedPictures, 2);
}
