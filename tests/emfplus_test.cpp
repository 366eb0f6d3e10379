// EMF+ files: which half is the picture, how each record family draws, and their
// texts in the text formats.
#include "app/inspect.h"
#include "export/vex_layout.h"
#include "platform/render/cairo_canvas.h"
#include "platform/render/emf_player.h"
#include "platform/render/emf_recorder.h"
#include "platform/render/emfplus_convert.h"
#include "platform/render/metafile.h"
#include "tests/emf_builder.h"
#include "tests/emfplus_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace glyphmill {
namespace {

using test::EmfPlusBuilder;
using test::EmfPlusFamilies;
using test::EmfPlusFamily;

TBitmap draw(const TMetafile& metafile)
{
    TBitmap bitmap(metafile.Width(), metafile.Height(), TPixelFormat::pf24bit);
    for (auto& px : bitmap.Pixels())
        px = 0xFFFFFF;
    CairoCanvas canvas(bitmap);
    PlayEnhMetaFile(metafile, canvas, { 0, 0, metafile.Width(), metafile.Height() });
    canvas.Finish();
    return bitmap;
}

std::string csv_of(TMetafile& metafile)
{
    test::TempDir dir;
    TVexExportToCSV csv;
    csv.Execute(&metafile, dir.file("out.csv"));
    return test::read_file(dir.file("out.csv"));
}

class EmfPlusFamilyTest : public ::testing::TestWithParam<EmfPlusFamily> { };

// Each family of records draws where it should, in its colour, and leaves the rest
// white; its texts reach the text formats; a dual file with GDI drawing keeps it.
TEST_P(EmfPlusFamilyTest, DrawsAndReadsLikeGdiPlus)
{
    const EmfPlusFamily& f = GetParam();
    TMetafile metafile;
    metafile.LoadFromBytes(f.emf);
    ASSERT_EQ(metafile.Width(), 100);
    EXPECT_TRUE(metafile.EmfPlus().Present);
    EXPECT_STREQ(EmfPlusHalfName(metafile.EmfPlus().Used), f.gdi_half ? "GDI" : "EMF+");
    EXPECT_EQ(metafile.EmfPlus().Skipped, f.gdi_half ? metafile.EmfPlus().Records : 0u);
    TBitmap bitmap = draw(metafile);
    if (f.x >= 0) {
        EXPECT_EQ(bitmap.Row(f.y)[static_cast<std::size_t>(f.x)] & 0xFFFFFF, f.rgb) << f.name << " at " << f.x << "," << f.y;
    }
    if (f.blank_x >= 0) {
        EXPECT_EQ(bitmap.Row(f.blank_y)[static_cast<std::size_t>(f.blank_x)] & 0xFFFFFF, 0xFFFFFFu)
            << f.name << " at " << f.blank_x << "," << f.blank_y;
    }
    for (const auto& p : f.probes) {
        std::uint32_t got = bitmap.Row(p.y)[static_cast<std::size_t>(p.x)];
        for (int shift = 0; shift <= 16; shift += 8) {
            int have = static_cast<int>((got >> shift) & 0xFF), want = static_cast<int>((p.rgb >> shift) & 0xFF);
            EXPECT_LE(std::abs(have - want), p.tolerance)
                << f.name << " at " << p.x << "," << p.y << ": " << std::hex << got << " for " << p.rgb;
        }
    }
    if (!f.text.empty()) {
        EXPECT_NE(csv_of(metafile).find(f.text), std::string::npos) << f.name;
        // The text is drawn, too: its darkest pixel is black, or the shade its alpha gives.
        std::uint32_t darkest = 255;
        for (std::int32_t y = 30; y < 60; ++y) {
            for (std::int32_t x = 0; x < 100; ++x)
                darkest = std::min(darkest, bitmap.Row(y)[static_cast<std::size_t>(x)] & 0xFF);
        }
        if (f.darkest >= 0)
            EXPECT_NEAR(static_cast<int>(darkest), f.darkest, 4) << f.name;
        else
            EXPECT_LT(darkest, 0x80u) << f.name;
    }
}

// Gradients, textures, hatches and alpha become GDI records (a clip path and a
// picture): our EMF of each such family draws again the picture that the family draws.
TEST(EmfPlus, OurEmfOfEveryBrushKindReplaysToTheSamePicture)
{
    for (const EmfPlusFamily& f : EmfPlusFamilies()) {
        if (f.probes.empty())
            continue;
        TMetafile source;
        source.LoadFromBytes(f.emf);
        TMetafile recorded;
        recorded.SetWidth(source.Width());
        recorded.SetHeight(source.Height());
        {
            EmfRecorder recorder(recorded);
            PlayEnhMetaFile(source, recorder, { 0, 0, source.Width(), source.Height() });
            recorder.Close();
        }
        ASSERT_FALSE(recorded.Empty()) << f.name;
        EXPECT_EQ(draw(recorded).Pixels(), draw(source).Pixels()) << f.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, EmfPlusFamilyTest, ::testing::ValuesIn(EmfPlusFamilies()),
    [](const ::testing::TestParamInfo<EmfPlusFamily>& param) { return param.param.name; });

// A file of many large fills with a texture buys no more than a bounded picture:
// twenty pages of a million pixels each become about eight million in all.
TEST(EmfPlus, PaintedBrushesAreBoundedForTheWholeFile)
{
    EmfPlusBuilder b(1000, 1000);
    std::vector<std::uint8_t> texture;
    for (std::uint32_t v : { 0xDBC01002u, 2u, 0u, 0u, 0xDBC01002u, 1u, 2u, 1u, 8u, 0x0026200Au, 0u, 0xFFFF0000u, 0xFF0000FFu })
        EmfPlusBuilder::put_u32(texture, v);
    b.record(0x4008, 0x0101, texture);
    std::vector<std::uint8_t> fill;
    for (std::uint32_t v : { 1u, 1u })
        EmfPlusBuilder::put_u32(fill, v);
    EmfPlusBuilder::put_floats(fill, { 0, 0, 1000, 1000 });
    for (int i = 0; i < 20; ++i)
        b.record(0x400A, 1, fill);
    TMetafile metafile;
    metafile.LoadFromBytes(b.bytes());
    EXPECT_EQ(metafile.EmfPlus().Used, EmfPlusInfo::Half::EmfPlus);
    EXPECT_LT(metafile.EmfBytes().size(), 40u << 20);
    EXPECT_GT(metafile.EmfBytes().size(), 8u << 20); // the first pages are drawn whole
}

// Each line of a string with alpha is clipped and painted in its own bracket; the
// lines after the first stay where the string puts them.
TEST(EmfPlus, EveryLineOfAStringWithAlphaIsDrawnInItsPlace)
{
    EmfPlusBuilder b(100, 100);
    b.font(10, 14, 2, 1, "Arial").string_format(11, 0, 0);
    b.string(10, 0x99000000, 11, "Hello\nalpha", { 5, 20, 90, 60 });
    TMetafile metafile;
    metafile.LoadFromBytes(b.bytes());
    TBitmap bitmap = draw(metafile);
    auto darkest = [&](std::int32_t top, std::int32_t bottom) {
        std::uint32_t least = 255;
        for (std::int32_t y = top; y < bottom; ++y)
            for (std::int32_t x = 0; x < 100; ++x)
                least = std::min(least, bitmap.Row(y)[static_cast<std::size_t>(x)] & 0xFF);
        return static_cast<int>(least);
    };
    EXPECT_NEAR(darkest(20, 36), 102, 4); // "Hello", at 60 % black
    EXPECT_NEAR(darkest(36, 54), 102, 4); // "alpha", a line (1.15 em) lower
    EXPECT_EQ(darkest(56, 100), 255);     // and nothing below it
    std::string csv = csv_of(metafile);
    EXPECT_NE(csv.find("Hello"), std::string::npos) << csv;
    EXPECT_NE(csv.find("alpha"), std::string::npos) << csv;
}

// What --info prints of it: the half drawn, the kind of file, the counts.
TEST(EmfPlus, InfoSaysWhichHalfIsDrawnAndHowManyRecordsWereNotPlayed)
{
    for (const EmfPlusFamily& f : EmfPlusFamilies()) {
        if (f.name != "fill_rects" && f.name != "dual_keeps_gdi")
            continue;
        TMetafile metafile;
        metafile.LoadFromBytes(f.emf);
        std::string info = DescribeMetafile(metafile);
        const char* expected = f.gdi_half ? "EMF+ half: not drawn (the GDI half is) (dual); 3 EMF+ records, 3 not played\n"
                                          : "EMF+ half: drawn (EMF+ only); 3 EMF+ records, 0 not played\n";
        EXPECT_NE(info.find(expected), std::string::npos) << info;
    }
}

TEST(EmfPlus, AFileWithoutEmfPlusKeepsItsBytesAndSaysSo)
{
    test::EmfBuilder emf;
    emf.header().rectangle(1, 1, 5, 5).eof();
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    EXPECT_FALSE(metafile.EmfPlus().Present);
    EXPECT_EQ(metafile.EmfPlus().Used, EmfPlusInfo::Half::Gdi);
    auto bytes = emf.bytes();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), metafile.EmfBytes().begin(), metafile.EmfBytes().end()));
}

// Broken EMF+ records are counted and skipped; what comes before and after them
// still draws, and nothing reads outside its record.
TEST(EmfPlus, BrokenRecordsAreSkippedAndCounted)
{
    struct Case {
        const char* why;
        std::uint16_t type, flags;
        std::vector<std::uint8_t> data;
    };
    const Case cases[] = {
        { "a fill of more rectangles than it holds", 0x400A, 0x8000, { 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F } },
        { "an unknown record type", 0x40FF, 0, {} },
        { "a path of more points than it holds", 0x4008, 0x0301, { 2, 0x10, 0xC0, 0xDB, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0 } },
        { "a string in a font that was never made", 0x401C, 0x8005, std::vector<std::uint8_t>(28, 0) },
    };
    for (const Case& c : cases) {
        EmfPlusBuilder b(100, 100);
        b.fill_rects(0xFFFF0000, { { 0, 0, 10, 10 } });
        b.record(c.type, c.flags, c.data);
        b.fill_rects(0xFF0000FF, { { 50, 50, 10, 10 } });
        TMetafile metafile;
        metafile.LoadFromBytes(b.bytes());
        EXPECT_EQ(metafile.EmfPlus().Skipped, 1u) << c.why;
        TBitmap bitmap = draw(metafile);
        EXPECT_EQ(bitmap.Row(5)[5] & 0xFFFFFF, 0xFF0000u) << c.why;
        EXPECT_EQ(bitmap.Row(55)[55] & 0xFFFFFF, 0x0000FFu) << c.why;
    }
}

// libUEMF's test file holds its 250 texts in EMF+ records only (its GDI half draws
// nothing): they reach the text formats.
TEST(EmfPlus, TheCorpusFileWithTextsInEmfPlusOnlyGivesThem)
{
    std::filesystem::path file = std::filesystem::path(GLYPHMILL_SOURCE_DIR) / "../shared/corpus/public/libemf2svg/test_libuemf_p_ref.emf";
    if (!std::filesystem::exists(file))
        GTEST_SKIP() << "corpus not present";
    TMetafile metafile;
    metafile.LoadFromFile(file.string());
    EXPECT_EQ(metafile.EmfPlus().Used, EmfPlusInfo::Half::EmfPlus);
    std::size_t texts = 0;
    for (const EmfRecord& r : metafile.Records())
        texts += r.record_type() == RecordType::EMR_EXTTEXTOUTW ? 1 : 0;
    EXPECT_GE(texts, 250u);
    std::string csv = csv_of(metafile);
    for (const char* word : { "libUEMF", "Bold", "Italic", "Underline", "Strikeout" })
        EXPECT_NE(csv.find(word), std::string::npos) << word;
}

} // namespace
} // namespace glyphmill
