// The EMF, BMP and TIFF exporters through the run protocol.
#include "export/vex_pictures.h"

#include "platform/io/errors.h"
#include "platform/render/thin_figures.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace glyphmill {
namespace {

using test::EmfBuilder;

std::uint32_t u32_at(const std::string& b, std::size_t at)
{
    auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b.at(at + i))); };
    return u(0) | (u(1) << 8) | (u(2) << 16) | (u(3) << 24);
}
std::uint16_t u16_at(const std::string& b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b.at(at)) | (static_cast<unsigned char>(b.at(at + 1)) << 8));
}

// A 100 x 50 pixel picture with a black square at 10..30.
std::unique_ptr<TMetafile> square()
{
    EmfBuilder b;
    b.header(10000, 5000, 100, 100, 100, 100);
    b.select_object(0x80000008); // NULL_PEN
    b.select_object(0x80000004); // BLACK_BRUSH
    b.rectangle(10, 10, 30, 30);
    b.eof();
    auto mf = std::make_unique<TMetafile>();
    mf->LoadFromEmf(b.bytes());
    return mf;
}

// The pixel (x, y) of a 32- or 24-bit BMP file, as 0x00RRGGBB.
std::uint32_t bmp_pixel(const std::string& bmp, int x, int y)
{
    std::uint32_t offset = u32_at(bmp, 10);
    std::int32_t width = static_cast<std::int32_t>(u32_at(bmp, 18));
    std::int32_t height = static_cast<std::int32_t>(u32_at(bmp, 22));
    int bpp = u16_at(bmp, 28) / 8;
    std::size_t stride = (static_cast<std::size_t>(width) * bpp + 3) / 4 * 4;
    std::size_t at = offset + static_cast<std::size_t>(height - 1 - y) * stride + static_cast<std::size_t>(x) * bpp;
    return u32_at(bmp, at) & 0xFFFFFF;
}

TEST(BitmapExporter, DefaultIsADeviceDepthBitmapOfThePictureSize)
{
    auto owner = square();
    TMetafile& mf = *owner;
    test::TempDir dir;
    TVexExportToBMP exporter;
    exporter.Execute(&mf, dir.file("out.bmp"));
    std::string bmp = test::read_file(dir.file("out.bmp"));
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(u32_at(bmp, 18), 100u);
    EXPECT_EQ(u32_at(bmp, 22), 50u);
    EXPECT_EQ(u16_at(bmp, 28), 32);
    EXPECT_EQ(bmp_pixel(bmp, 20, 20), 0u);
    EXPECT_EQ(bmp_pixel(bmp, 10, 10), 0u);
    EXPECT_EQ(bmp_pixel(bmp, 50, 40), 0xFFFFFFu);
    EXPECT_EQ(bmp_pixel(bmp, 9, 20), 0xFFFFFFu);
}

TEST(BitmapExporter, PublishedPropertiesSetTheBitmap)
{
    auto owner = square();
    TMetafile& mf = *owner;
    test::TempDir dir;
    struct Case {
        const char* name;
        const char* value;
        int bits;
    } cases[] = {
        { "PixelFormat", "pf24bit", 24 },
        { "PixelFormat", "pf8bit", 8 },
        { "PixelFormat", "pf4bit", 4 },
        { "PixelFormat", "pf1bit", 1 },
        { "Monochrome", "True", 1 },
        { "PixelFormat", "pf16bit", 16 },
    };
    for (const auto& c : cases) {
        TVexExportToBMP exporter;
        exporter.SetPropertyByName(c.name, c.value);
        std::string path = dir.file(std::string(c.name) + c.value + ".bmp");
        exporter.Execute(&mf, path);
        std::string bmp = test::read_file(path);
        ASSERT_GE(bmp.size(), 54u) << c.name << "=" << c.value;
        EXPECT_EQ(u16_at(bmp, 28), c.bits) << c.name << "=" << c.value;
    }
    TVexExportToBMP exporter;
    TPropertyList list = exporter.PublishedProperties();
    for (const char* name : { "HandleType", "Monochrome", "PixelFormat", "Transparent", "TransparentColor", "TransparentMode" }) {
        EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const TPropertyInfo& p) { return p.Name == name; })) << name;
    }
    exporter.SetPropertyByName("TransparentMode", "tmFixed");
    exporter.SetPropertyByName("HandleType", "bmDDB");
    exporter.SetPropertyByName("Transparent", "True");
    EXPECT_EQ(exporter.TransparentMode, TTransparentMode::tmFixed);
    EXPECT_EQ(exporter.HandleType, TBitmapHandleType::bmDDB);
    EXPECT_TRUE(exporter.Transparent);
    EXPECT_THROW(exporter.SetPropertyByName("PixelFormat", "pf64bit"), Error);
}

TEST(BitmapExporter, BitmapIsGoneAfterSaveToFileAndASecondSaveWritesNothing)
{
    auto owner = square();
    TMetafile& mf = *owner;
    test::TempDir dir;
    TVexExportToBMP exporter;
    exporter.ImageWidth = mf.Width();
    exporter.ImageHeight = mf.Height();
    exporter.BeginExport();
    exporter.NewPage(0, 0);
    ASSERT_TRUE(exporter.Bitmap);
    EXPECT_EQ(exporter.Bitmap->Width(), 100);
    exporter.ExportGraphic(mf);
    exporter.SaveToFile(dir.file("first.bmp"));
    EXPECT_FALSE(exporter.Bitmap);
    EXPECT_TRUE(test::file_exists(dir.file("first.bmp")));
    exporter.SaveToFile(dir.file("second.bmp"));
    EXPECT_FALSE(test::file_exists(dir.file("second.bmp")));
    exporter.EndExport();
}

TEST(BitmapExporter, AnOffsetSetWhileRecordsPassMovesThePicture)
{
    auto owner = square();
    TMetafile& mf = *owner;
    test::TempDir dir;
    TVexExportToBMP exporter;
    exporter.OnRecord = [](TPersistent& sender, const EmfRecord&, bool&) {
        auto& e = static_cast<TVexExport&>(sender);
        e.OffsetX = 40;
        e.OffsetY = 5;
    };
    exporter.Execute(&mf, dir.file("moved.bmp"));
    std::string bmp = test::read_file(dir.file("moved.bmp"));
    EXPECT_EQ(bmp_pixel(bmp, 20, 20), 0xFFFFFFu);
    EXPECT_EQ(bmp_pixel(bmp, 55, 20), 0u);
    EXPECT_EQ(bmp_pixel(bmp, 55, 15), 0u);
    EXPECT_EQ(bmp_pixel(bmp, 55, 14), 0xFFFFFFu);
}

TEST(BitmapExporter, AnAbsurdFrameIsAClearErrorBeforeMemoryIsTaken)
{
    EmfBuilder b;
    b.header(2000000000, 2000000000, 1, 1, 1, 1); // twenty million pixels a side
    b.eof();
    TMetafile mf;
    mf.LoadFromEmf(b.bytes());
    test::TempDir dir;
    for (TVexExportToBMP* exporter : { new TVexExportToBMP, static_cast<TVexExportToBMP*>(new TVexExportToTIFF) }) {
        std::unique_ptr<TVexExportToBMP> owned(exporter);
        try {
            exporter->Execute(&mf, dir.file("huge"));
            FAIL() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.category(), ErrorCategory::Limit) << e.what();
        }
        EXPECT_FALSE(test::file_exists(dir.file("huge")));
    }
}

TEST(TiffExporter, WritesTheBitmapAsTiffAndNoBmp)
{
    auto owner = square();
    TMetafile& mf = *owner;
    test::TempDir dir;
    TVexExportToTIFF exporter;
    EXPECT_FALSE(exporter.SaveBitmap);
    exporter.Execute(&mf, dir.file("out.tif"));
    std::string tif = test::read_file(dir.file("out.tif"));
    ASSERT_EQ(tif.size(), 40u + 3 * 100 * 50 + 186);
    EXPECT_EQ(tif.substr(0, 4), std::string("II*\0", 4));
    // Row 20, pixel 20: black; pixel 50: white.
    EXPECT_EQ(tif[40 + (20 * 100 + 20) * 3], '\0');
    EXPECT_EQ(static_cast<unsigned char>(tif[40 + (20 * 100 + 50) * 3]), 0xFF);
}

TEST(TiffExporter, MonochromeGivesABilevelFileNotAnEmptyOne)
{
    auto owner = square();
    TMetafile& mf = *owner;
    test::TempDir dir;
    TVexExportToTIFF exporter;
    exporter.SetPropertyByName("Monochrome", "True");
    exporter.Execute(&mf, dir.file("mono.tif"));
    std::string tif = test::read_file(dir.file("mono.tif"));
    // 8 header, 16 resolutions, 10 name, 50 rows of 13 bytes, 14 entries.
    EXPECT_EQ(tif.size(), 8u + 16 + 10 + 50 * 13 + 2 + 14 * 12 + 4);
}

TEST(MetafileExporter, WritesAMetafileOfTheSameSizeThatLoadsBack)
{
    auto owner = square();
    TMetafile& mf = *owner;
    test::TempDir dir;
    TVexExportToEMF exporter;
    exporter.Execute(&mf, dir.file("copy.emf"));
    TMetafile copy;
    copy.LoadFromFile(dir.file("copy.emf"));
    EXPECT_EQ(copy.Width(), mf.Width());
    EXPECT_EQ(copy.Height(), mf.Height());
    EXPECT_TRUE(copy.Enhanced());
    // Drawn again, it gives the same bitmap.
    TVexExportToBMP a, b;
    a.Execute(&mf, dir.file("a.bmp"));
    b.Execute(&copy, dir.file("b.bmp"));
    EXPECT_EQ(test::read_file(dir.file("a.bmp")), test::read_file(dir.file("b.bmp")));
}

TEST(MetafileExporter, SaveMetafileFalseWritesNoFile)
{
    auto owner = square();
    TMetafile& mf = *owner;
    test::TempDir dir;
    TVexExportToEMF exporter;
    exporter.SaveMetafile = false;
    exporter.Execute(&mf, dir.file("none.emf"));
    EXPECT_FALSE(test::file_exists(dir.file("none.emf")));
}

// Vertical rules 0.68 pixels wide at four fractions of a pixel, 100 x 50 pixels, in
// logical units of a hundredth of a pixel (as LibreOffice's tables draw their borders).
std::unique_ptr<TMetafile> thin_rules()
{
    EmfBuilder b;
    b.header(10000, 5000, 100, 100, 100, 100);
    b.map_mode(8).window_ext(10000, 5000).viewport_ext(100, 50);
    b.select_object(0x80000008); // NULL_PEN
    b.select_object(0x80000004); // BLACK_BRUSH
    for (std::int32_t i = 0; i < 4; ++i) {
        std::int32_t left = 1000 + i * 2000 + i * 30; // at .00, .30, .60, .90 of a pixel
        std::vector<std::uint8_t> body;
        for (std::int32_t v : { left, 1000, left + 68, 4000 }) // bounds
            EmfBuilder::put_i32(body, v);
        EmfBuilder::put_u32(body, 4);
        for (std::int32_t v : { left, 1000, left + 68, 1000, left + 68, 4000, left, 4000 })
            EmfBuilder::put_i32(body, v);
        b.raw(3, body); // EMR_POLYGON
    }
    b.eof();
    auto mf = std::make_unique<TMetafile>();
    mf->LoadFromEmf(b.bytes());
    return mf;
}

// The rows 12..37 of each rule that hold no black pixel in columns 8..40 of its pixel.
std::vector<int> rows_without_rule(const std::string& bmp)
{
    std::vector<int> missing(4, 0);
    for (int i = 0; i < 4; ++i) {
        for (int y = 12; y < 38; ++y) {
            bool found = false;
            for (int x = 10 + i * 20 - 2; x <= 10 + i * 20 + 2; ++x)
                found = found || bmp_pixel(bmp, x, y) == 0;
            missing[static_cast<std::size_t>(i)] += found ? 0 : 1;
        }
    }
    return missing;
}

// Two of seven rules of a LibreOffice table used to vanish on every row: a polygon
// thinner than a pixel may hold no pixel centre. Grown, each covers a pixel on every
// row, in the bitmap, the TIFF's bitmap, and the replayed EMF drawn again by the
// strict rule; the strict rule itself stays one property away.
TEST(BitmapExporter, FillsThinnerThanAPixelCoverOnePixelUnlessTheStrictRuleIsSet)
{
    auto owner = thin_rules();
    test::TempDir dir;
    TVexExportToBMP grown;
    grown.Execute(owner.get(), dir.file("grown.bmp"));
    EXPECT_EQ(rows_without_rule(test::read_file(dir.file("grown.bmp"))), (std::vector<int> { 0, 0, 0, 0 }));

    TVexExportToBMP strict;
    strict.StrictPixelCentres = true;
    strict.Execute(owner.get(), dir.file("strict.bmp"));
    auto missing = rows_without_rule(test::read_file(dir.file("strict.bmp")));
    EXPECT_TRUE(std::find(missing.begin(), missing.end(), 26) != missing.end()) << "some rule holds no centre";

    TVexExportToEMF replay;
    replay.Execute(owner.get(), dir.file("replay.emf"));
    TMetafile replayed;
    replayed.LoadFromFile(dir.file("replay.emf"));
    TVexExportToBMP strict_again;
    strict_again.StrictPixelCentres = true;
    strict_again.Execute(&replayed, dir.file("replayed.bmp"));
    EXPECT_EQ(rows_without_rule(test::read_file(dir.file("replayed.bmp"))), (std::vector<int> { 0, 0, 0, 0 }));
}

TEST(ThinFigures, OnlyThinFiguresThatMeetNoOtherAreGrown)
{
    auto rect = [](DevicePath& p, double x0, double y0, double x1, double y1) {
        p.MoveTo({ x0, y0 });
        p.LineTo({ x1, y0 });
        p.LineTo({ x1, y1 });
        p.LineTo({ x0, y1 });
        p.Close();
    };
    struct Case {
        const char* why;
        std::vector<std::array<double, 4>> rects;
        bool grown;
        double width; // of the grown figure's bounds, across x
    };
    const Case cases[] = {
        { "a rule 0.68 wide grows to one pixel", { { 10.2, 0, 10.88, 30 } }, true, 1.0 },
        { "a rule 2 pixels wide stays", { { 10, 0, 12, 30 } }, false, 0 },
        { "a thin hole inside a figure stays a hole", { { 0, 0, 40, 40 }, { 10.2, 5, 10.6, 30 } }, false, 0 },
        { "a line of no width grows to one pixel", { { 5, 0, 5, 30 } }, true, 1.0 },
    };
    for (const Case& c : cases) {
        DevicePath path;
        for (const auto& r : c.rects)
            rect(path, r[0], r[1], r[2], r[3]);
        DevicePath grown = GrowThinFigures(path);
        EXPECT_EQ(!grown.Empty(), c.grown) << c.why;
        double x0, y0, x1, y1;
        if (c.grown && grown.Bounds(x0, y0, x1, y1)) {
            EXPECT_NEAR(x1 - x0, c.width, 0.05) << c.why;
        }
    }
}

// Antialiasing is a property of the raster canvas, off by default: a slanted edge
// gives only black and white pixels unless it is set.
TEST(BitmapExporter, AntialiasIsOffByDefaultAndSmoothsEdgesWhenSet)
{
    EmfBuilder b;
    b.header(10000, 5000, 100, 100, 100, 100);
    b.select_object(0x80000008).select_object(0x80000004);
    std::vector<std::uint8_t> body;
    for (std::int32_t v : { 10, 5, 90, 45 })
        EmfBuilder::put_i32(body, v);
    EmfBuilder::put_u32(body, 3);
    for (std::int32_t v : { 10, 5, 90, 20, 30, 45 })
        EmfBuilder::put_i32(body, v);
    b.raw(3, body);
    b.eof();
    TMetafile mf;
    mf.LoadFromEmf(b.bytes());
    auto greys = [&](bool antialias) {
        test::TempDir dir;
        TVexExportToBMP exporter;
        exporter.Antialias = antialias;
        exporter.Execute(&mf, dir.file("out.bmp"));
        std::string bmp = test::read_file(dir.file("out.bmp"));
        int count = 0;
        for (int y = 0; y < 50; ++y) {
            for (int x = 0; x < 100; ++x) {
                std::uint32_t px = bmp_pixel(bmp, x, y);
                count += px != 0 && px != 0xFFFFFF ? 1 : 0;
            }
        }
        return count;
    };
    EXPECT_EQ(greys(false), 0);
    EXPECT_GT(greys(true), 20);
}

} // namespace
} // namespace glyphmill
