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

// Assembles the value byte by byte, lowest first, so the result does not depend on the host's byte
// order. Each byte goes through unsigned char, since a signed char of 0x80 or more would spread
// its sign bit over the higher bytes. An offset past the end throws from at() instead of reading
// outside the string.
std::uint32_t u32_at(const std::string& b, std::size_t at)
{
    auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b.at(at + i))); };
    return u(0) | (u(1) << 8) | (u(2) << 16) | (u(3) << 24);
}
std::uint16_t u16_at(const std::string& b, std::size_t at)
{
    // The shifted byte is promoted to int before the OR, so the sum is narrowed back to 16 bits
    // explicitly.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b.at(at)) | (static_cast<unsigned char>(b.at(at + 1)) << 8));
}

// A 100 x 50 pixel picture with a black square at 10..30.
std::unique_ptr<TMetafile> square()
{
    EmfBuilder b;
    // The EMF frame counts hundredths of a millimetre and the device has one pixel per millimetre,
    // so 10000 x 5000 gives 100 x 50 pixels.
    b.header(10000, 5000, 100, 100, 100, 100);
    // Without a pen only the fill marks pixels, so no outline widens the square beyond the edges
    // that the tests probe.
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
    // Offset 10 holds the start of the pixel data, which moves when a colour table follows the
    // headers, so it is read from the file and not taken as 54.
    std::uint32_t offset = u32_at(bmp, 10);
    std::int32_t width = static_cast<std::int32_t>(u32_at(bmp, 18));
    std::int32_t height = static_cast<std::int32_t>(u32_at(bmp, 22));
    int bpp = u16_at(bmp, 28) / 8;
    // BMP rows are padded to a multiple of four bytes: 50 pixels of 24 bits take 150 bytes and are
    // stored in 152.
    std::size_t stride = (static_cast<std::size_t>(width) * bpp + 3) / 4 * 4;
    // Rows are stored bottom-up when the height is positive, so y = 0 is the last row in the file.
    // In a 50-row picture, row 20 is the 30th stored row counting from 0.
    std::size_t at = offset + static_cast<std::size_t>(height - 1 - y) * stride + static_cast<std::size_t>(x) * bpp;
    // Pixels lie in the file as blue, green, red, which read little-endian gives 0x00RRGGBB. Four
    // bytes are taken at either depth, and the mask drops the one that is not part of the colour.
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
    // The file header takes 14 bytes and the info header 40. The assertion stops the test here, so
    // a truncated file is reported as such and not as an exception from the reads below.
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(u32_at(bmp, 18), 100u);
    EXPECT_EQ(u32_at(bmp, 22), 50u);
    EXPECT_EQ(u16_at(bmp, 28), 32);
    EXPECT_EQ(bmp_pixel(bmp, 20, 20), 0u);
    // The square's corner pixel belongs to it, while column 9, checked below, does not. Together
    // they would catch a picture shifted by a single pixel.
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
        // A new exporter for each case keeps one setting from leaking into the next: Monochrome
        // has to give one bit by itself, not because pf1bit was set before it.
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
        // Properties are looked up by name, so the order of the published list is free to change
        // and further entries do no harm.
        EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const TPropertyInfo& p) { return p.Name == name; })) << name;
    }
    // These go in as text and are checked in the typed fields, which shows that the names of
    // enumeration values and booleans are converted when the property is set.
    exporter.SetPropertyByName("TransparentMode", "tmFixed");
    exporter.SetPropertyByName("HandleType", "bmDDB");
    exporter.SetPropertyByName("Transparent", "True");
    EXPECT_EQ(exporter.TransparentMode, TTransparentMode::tmFixed);
    EXPECT_EQ(exporter.HandleType, TBitmapHandleType::bmDDB);
    EXPECT_TRUE(exporter.Transparent);
    // An unknown enumeration name is refused by the setter itself, unlike a bad size value, which
    // is only reported when PictureSize works out the size.
    EXPECT_THROW(exporter.SetPropertyByName("PixelFormat", "pf64bit"), Error);
}

TEST(BitmapExporter, BitmapIsGoneAfterSaveToFileAndASecondSaveWritesNothing)
{
    auto owner = square();
    TMetafile& mf = *owner;
    test::TempDir dir;
    TVexExportToBMP exporter;
    // The steps of a run are called by hand here to look at the exporter between them, so the
    // picture's size has to be given before BeginExport.
    exporter.ImageWidth = mf.Width();
    exporter.ImageHeight = mf.Height();
    exporter.BeginExport();
    exporter.NewPage(0, 0);
    ASSERT_TRUE(exporter.Bitmap);
    EXPECT_EQ(exporter.Bitmap->Width(), 100);
    exporter.ExportGraphic(mf);
    exporter.SaveToFile(dir.file("first.bmp"));
    // SaveToFile gives the bitmap up once it is written. That is why the second save below has
    // nothing to write and must not leave even an empty file behind.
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
    // The handler runs for the records as they pass and receives the exporter as its sender. It
    // assigns the same offsets on each call, so repeated calls do not add up.
    exporter.OnRecord = [](TPersistent& sender, const EmfRecord&, bool&) {
        auto& e = static_cast<TVexExport&>(sender);
        e.OffsetX = 40;
        e.OffsetY = 5;
    };
    exporter.Execute(&mf, dir.file("moved.bmp"));
    std::string bmp = test::read_file(dir.file("moved.bmp"));
    // Moved by (40, 5), the square covers columns from 50 and rows from 15. Its old middle at (20,
    // 20) is therefore white, and rows 14 and 15 in column 55 lie on either side of its new top
    // edge.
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
    // The cast gives both list elements the same pointer type, without which the type of the
    // braced list could not be deduced. It also runs the TIFF exporter through its base class.
    for (TVexExportToBMP* exporter : { new TVexExportToBMP, static_cast<TVexExportToBMP*>(new TVexExportToTIFF) }) {
        // Takes ownership before anything can throw, so the exporter is freed on the error path
        // too.
        std::unique_ptr<TVexExportToBMP> owned(exporter);
        try {
            exporter->Execute(&mf, dir.file("huge"));
            FAIL() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.category(), ErrorCategory::Limit) << e.what();
        }
        // The refusal has to come before the output is created, or a failed run would leave an
        // empty or partial file.
        EXPECT_FALSE(test::file_exists(dir.file("huge")));
    }
}

// cairo draws nothing into an image taller than 32767 rows: such a bitmap used to come
// out white. It is drawn in bands now, and a shape across the bands' edges is whole.
TEST(BitmapExporter, APictureTallerThanCairosImagesIsDrawnWhole)
{
    EmfBuilder b;
    b.header(1600, 4000000, 100, 100, 100, 100); // 16 x 40000 pixels
    b.select_object(0x80000008); // NULL_PEN
    b.select_object(0x80000004); // BLACK_BRUSH
    // The shape starts above row 16384 and ends below row 32768, so it crosses two multiples of
    // the 16384-row strip height.
    b.rectangle(2, 16000, 14, 39990);
    b.eof();
    TMetafile mf;
    mf.LoadFromEmf(b.bytes());
    ASSERT_EQ(mf.Height(), 40000);
    test::TempDir dir;
    TVexExportToBMP exporter;
    exporter.Execute(&mf, dir.file("tall.bmp"));
    std::string bmp = test::read_file(dir.file("tall.bmp"));
    ASSERT_EQ(u32_at(bmp, 22), 40000u);
    // 16000 is the first row of the shape. The pairs 16383/16384 and 32767/32768 sit on the two
    // sides of a strip edge, where a row drawn twice, skipped or shifted would show.
    for (int y : { 16000, 16383, 16384, 32767, 32768, 39988 })
        EXPECT_EQ(bmp_pixel(bmp, 8, y), 0u) << "row " << y;
    // These rows lie above and below the shape. The last row that may belong to it, 39989, is left
    // unasserted in both lists.
    for (int y : { 15998, 39990, 39999 })
        EXPECT_EQ(bmp_pixel(bmp, 8, y), 0xFFFFFFu) << "row " << y;
    EXPECT_EQ(bmp_pixel(bmp, 0, 20000), 0xFFFFFFu);
}

// A picture taller than WholeRows is drawn strip by strip while it is written; the
// file must be the one the whole bitmap gives, in every pixel format of both writers.
TEST(BitmapExporter, APictureDrawnInStripsGivesTheBytesOfTheWholeOne)
{
    EmfBuilder b;
    b.header(6000, 9000, 100, 100, 100, 100); // 60 x 90 pixels
    b.record(39, { 1, 1, 0x3080C0, 2 });       // EMR_CREATEBRUSHINDIRECT, hatched (HS_CROSS)
    b.select_object(1);
    b.ellipse(3, 5, 57, 61);                   // across several strip edges
    b.font(2, -14, "Arial").select_object(2);
    b.text_w(0, 0, -1, -1, "Strips", 4, 20);
    // Runs from the bottom-left to the top-right corner and so passes through every strip. A strip
    // drawn with the wrong vertical offset would break the line.
    b.move_to(0, 89).line_to(59, 0);
    std::vector<std::vector<std::uint32_t>> pixels(9, std::vector<std::uint32_t>(7, 0xFF0000));
    // Of nine red source rows, the fifth is green. Stretched to 27 rows from y = 40, each source
    // row covers three, so the green one lands on rows 52 to 54.
    pixels[4].assign(7, 0x00FF00);
    // Seven columns become 14 and nine rows become 27. The source row on output rows 55 to 57 is
    // cut by the strip edge at 56, which tests that stretching does not restart in each strip.
    b.stretch_dibits_24(20, 40, 14, 27, pixels);
    b.eof();
    TMetafile mf;
    mf.LoadFromEmf(b.bytes());
    test::TempDir dir;
    for (const char* format : { "pfDevice", "pf24bit", "pf16bit", "pf8bit", "pf4bit", "pf1bit" }) {
        for (bool tiff : { false, true }) {
            const std::string why = std::string(format) + (tiff ? " TIFF" : " BMP");
            // This exporter keeps its default row limits and serves as the reference. Both share
            // every other setting, so a difference in the files can only come from drawing in
            // strips.
            std::unique_ptr<TVexExportToBMP> whole(tiff ? new TVexExportToTIFF : new TVexExportToBMP);
            std::unique_ptr<TVexExportToBMP> strips(tiff ? new TVexExportToTIFF : new TVexExportToBMP);
            whole->SetPropertyByName("PixelFormat", format);
            strips->SetPropertyByName("PixelFormat", format);
            // With 90 rows the picture is well above this limit, which forces the strip path on a
            // small picture that is quick to compare.
            strips->WholeRows = 16;
            strips->StripRows = 8; // 11 strips and a short last one
            whole->Execute(&mf, dir.file("whole"));
            strips->Execute(&mf, dir.file("strips"));
            const std::string expected = test::read_file(dir.file("whole"));
            // Guards the comparison below, which two equally empty results would pass. Even at one
            // bit a pixel the rows need 90 x 8 = 720 bytes.
            ASSERT_GT(expected.size(), 100u) << why;
            EXPECT_EQ(test::read_file(dir.file("strips")), expected) << why;
            if (!tiff && std::string(format) == "pfDevice") {
                // The picture has something in it to compare: hatch, text, line, bitmap.
                int drawn = 0;
                for (int y = 0; y < 90; ++y) {
                    for (int x = 0; x < 60; ++x)
                        drawn += bmp_pixel(expected, x, y) != 0xFFFFFFu;
                }
                EXPECT_GT(drawn, 600) << why;
                // Column 27 falls in the fourth source column (26 and 27), and row 53 is the
                // middle of the three green rows, so rounding at the edges of the stretched pixels
                // cannot affect the probe.
                EXPECT_EQ(bmp_pixel(expected, 27, 53), 0x00FF00u); // the bitmap's green row
            }
        }
    }
}

TEST(BitmapExporter, AStripIsAllThatIsHeldOfATallPicture)
{
    EmfBuilder b;
    b.header(1600, 4000000, 100, 100, 100, 100); // 16 x 40000 pixels
    b.select_object(0x80000004); // BLACK_BRUSH
    b.rectangle(2, 16000, 14, 39990);
    b.eof();
    TMetafile mf;
    mf.LoadFromEmf(b.bytes());
    TVexExportToBMP exporter;
    exporter.ImageWidth = mf.Width();
    exporter.ImageHeight = mf.Height();
    exporter.BeginExport();
    ASSERT_TRUE(exporter.Bitmap);
    EXPECT_EQ(exporter.Bitmap->Width(), 16);
    // Only the first 16384 of the 40000 rows have memory behind them. Holding the whole picture
    // would take two and a half times as much.
    EXPECT_EQ(exporter.Bitmap->Height(), 16384);
    exporter.ExportGraphic(mf);
    test::TempDir dir;
    exporter.SaveToFile(dir.file("tall.bmp"));
    EXPECT_FALSE(exporter.Bitmap);
    exporter.EndExport();
    std::string bmp = test::read_file(dir.file("tall.bmp"));
    ASSERT_EQ(u32_at(bmp, 22), 40000u);
    // The file is complete although the bitmap was not: 16 pixels of 4 bytes make 64-byte rows
    // that need no padding, so 40000 rows and the headers give 2560054 bytes.
    EXPECT_EQ(bmp.size(), 54u + 16u * 4 * 40000);
    EXPECT_EQ(bmp_pixel(bmp, 8, 39988), 0u);
    EXPECT_EQ(bmp_pixel(bmp, 8, 100), 0xFFFFFFu);
}

TEST(BitmapExporter, APictureWiderThanCairoCanDrawIsAClearError)
{
    auto owner = square();
    test::TempDir dir;
    TVexExportToBMP exporter;
    // Strips divide a picture by rows only, so they cannot help with its width. The height of 2
    // keeps the total at 80000 pixels, so that the width is the only thing left to refuse.
    exporter.Width = 40000;
    exporter.Height = 2;
    try {
        exporter.Execute(owner.get(), dir.file("wide.bmp"));
        ADD_FAILURE() << "a 40000-pixel-wide picture was drawn";
    } catch (const Error& e) {
        EXPECT_EQ(e.category(), ErrorCategory::Limit);
        // The message has to name the width that was refused, so a user can tell which measure to
        // reduce.
        EXPECT_NE(std::string(e.what()).find("40000 pixels wide"), std::string::npos) << e.what();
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
    // The pixels start at byte 40 and take three bytes each without row padding: 40 + 15000 + 186
    // = 15226. The closing 186 bytes fit a directory of 15 entries, 2 + 15 * 12 + 4.
    ASSERT_EQ(tif.size(), 40u + 3 * 100 * 50 + 186);
    // The length is passed explicitly because the signature ends in a zero byte, at which a plain
    // C string would stop after three characters.
    EXPECT_EQ(tif.substr(0, 4), std::string("II*\0", 4));
    // Row 20, pixel 20: black; pixel 50: white.
    EXPECT_EQ(tif[40 + (20 * 100 + 20) * 3], '\0');
    // Rows run top-down here, unlike in the BMP, so row 20 is simply 20 * 100 pixels in. The cast
    // matters where char is signed, since 0xFF would otherwise compare as -1.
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
    // Enhanced tells an EMF from a plain WMF, so the exporter must not have fallen back to the
    // older format.
    EXPECT_TRUE(copy.Enhanced());
    // Drawn again, it gives the same bitmap.
    TVexExportToBMP a, b;
    a.Execute(&mf, dir.file("a.bmp"));
    b.Execute(&copy, dir.file("b.bmp"));
    // The two metafiles may differ in their records and still be right, so the drawings they
    // produce are compared and not the metafiles.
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

// The size options of every picture format: the picture is drawn at the size asked for,
// so the square keeps its place relative to the picture.
TEST(PictureSize, EveryPictureFormatIsDrawnAtTheSizeAskedFor)
{
    auto owner = square(); // 100 x 50 pixels, black at 10..30
    TMetafile& mf = *owner;
    test::TempDir dir;
    struct Case {
        const char* name;
        const char* value;
        std::int32_t width, height;
    } cases[] = {
        { "Scale", "0.5", 50, 25 },
        { "Scale", "2", 200, 100 },
        { "Dpi", "192", 200, 100 },
        { "Dpi", "96", 100, 50 },
        { "Width", "300", 300, 150 },  // alone: the aspect ratio is kept
        { "Height", "10", 20, 10 },
        { "Scale", "0.001", 1, 1 },    // a picture that has pixels keeps at least one
    };
    for (const auto& c : cases) {
        const std::string why = std::string(c.name) + "=" + c.value;
        TVexExportToBMP bmp_exporter;
        // Each case sets a single property as text, the way a caller outside the program would. 96
        // dpi leaves the size alone, so 192 dpi doubles it.
        bmp_exporter.SetPropertyByName(c.name, c.value);
        bmp_exporter.Execute(&mf, dir.file("sized.bmp"));
        std::string bmp = test::read_file(dir.file("sized.bmp"));
        ASSERT_GE(bmp.size(), 54u) << why;
        EXPECT_EQ(static_cast<std::int32_t>(u32_at(bmp, 18)), c.width) << why;
        EXPECT_EQ(static_cast<std::int32_t>(u32_at(bmp, 22)), c.height) << why;
        // In the smaller results the square is only a few pixels across or gone, and rounding
        // would decide the colour of a probe.
        if (c.width >= 50) {
            // The square's middle (20, 20 of 100 x 50) is black, the point right of it white.
            EXPECT_EQ(bmp_pixel(bmp, c.width / 5, c.height * 2 / 5), 0u) << why;
            // At 50 x 25 the square covers about 5 to 15, so the probes fall at (10, 10) inside
            // and (25, 10) outside. At 300 x 150 they are (60, 60) and (150, 60).
            EXPECT_EQ(bmp_pixel(bmp, c.width / 2, c.height * 2 / 5), 0xFFFFFFu) << why;
        }

        TVexExportToTIFF tiff_exporter;
        tiff_exporter.SetPropertyByName(c.name, c.value);
        tiff_exporter.Execute(&mf, dir.file("sized.tif"));
        std::string tif = test::read_file(dir.file("sized.tif"));
        // Both sides enter the length, so this confirms the size without decoding the TIFF. The
        // smallest case, 1 x 1, gives 40 + 3 + 186 = 229 bytes.
        ASSERT_EQ(tif.size(), 40u + 3u * static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) + 186)
            << why;

        for (bool enhanced : { true, false }) {
            // The WMF exporter is handled through the EMF exporter it derives from, so one body
            // covers both.
            std::unique_ptr<TVexExportToEMF> exporter(enhanced ? new TVexExportToEMF : new TVexExportToWMF);
            exporter->SetPropertyByName(c.name, c.value);
            const std::string path = dir.file(enhanced ? "sized.emf" : "sized.wmf");
            exporter->Execute(&mf, path);
            TMetafile copy;
            copy.LoadFromFile(path);
            // A placeable WMF rounds its box through its units per inch.
            EXPECT_NEAR(copy.Width(), c.width, enhanced ? 0 : 1) << why << (enhanced ? " EMF" : " WMF");
            EXPECT_NEAR(copy.Height(), c.height, enhanced ? 0 : 1) << why << (enhanced ? " EMF" : " WMF");
        }
    }
}

TEST(PictureSize, WidthAndHeightTogetherStretchAndUnsetLeavesTheOwnSize)
{
    TVexExportToBMP exporter;
    // PictureSize only computes from the properties and the size it is given, so it can be asked
    // without a run or a picture.
    EXPECT_EQ(exporter.PictureSize(100, 50).Width, 100);
    EXPECT_EQ(exporter.PictureSize(100, 50).Height, 50);
    exporter.Width = 40;
    exporter.Height = 40;
    // With both sides set the aspect ratio is dropped: 100 x 50 becomes 40 x 40, where Width alone
    // would have given 40 x 20.
    EXPECT_EQ(exporter.PictureSize(100, 50).Width, 40);
    EXPECT_EQ(exporter.PictureSize(100, 50).Height, 40);
    // A picture of no pixels stays so (and is refused where the format refuses it).
    TVexExportToBMP scaled;
    scaled.Scale = "3";
    // The minimum of one pixel protects sides that scaling shrinks below one, not sides that were
    // zero to begin with. The other side is still scaled, from 50 to 150.
    EXPECT_EQ(scaled.PictureSize(0, 50).Width, 0);
    EXPECT_EQ(scaled.PictureSize(0, 50).Height, 150);
}

TEST(PictureSize, BadValuesAreClearErrors)
{
    struct Case {
        const char* name;
        const char* value;
        ErrorCategory category;
    } cases[] = {
        { "Scale", "0", ErrorCategory::Convert },
        { "Scale", "-1", ErrorCategory::Convert },
        { "Scale", "abc", ErrorCategory::Convert },
        { "Scale", "1,5", ErrorCategory::Convert },  // the decimal point is "."
        { "Scale", "nan", ErrorCategory::Convert },
        { "Scale", "1e9", ErrorCategory::Limit },
        { "Width", "-3", ErrorCategory::Convert },
        { "Dpi", "-96", ErrorCategory::Convert },
    };
    for (const auto& c : cases) {
        TVexExportToBMP exporter;
        // This stands outside the try block on purpose of the check: the setter has to accept the
        // text, and the error must come from PictureSize. Convert marks a value that is unusable,
        // Limit a valid one whose result is too large.
        exporter.SetPropertyByName(c.name, c.value);
        try {
            (void)exporter.PictureSize(100, 50);
            ADD_FAILURE() << c.name << "=" << c.value << " was accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.category(), c.category) << c.name << "=" << c.value << ": " << e.what();
        }
    }
}

// Vertical rules 0.68 pixels wide at four fractions of a pixel, 100 x 50 pixels, in
// logical units of a hundredth of a pixel (as LibreOffice's tables draw their borders).
std::unique_ptr<TMetafile> thin_rules()
{
    EmfBuilder b;
    b.header(10000, 5000, 100, 100, 100, 100);
    // Mode 8 is MM_ANISOTROPIC, which lets the window and viewport set the scale: 10000 units over
    // 100 pixels make 100 units a pixel.
    b.map_mode(8).window_ext(10000, 5000).viewport_ext(100, 50);
    b.select_object(0x80000008); // NULL_PEN
    b.select_object(0x80000004); // BLACK_BRUSH
    for (std::int32_t i = 0; i < 4; ++i) {
        // The left edges come out at 1000, 3030, 5060 and 7090, that is at pixels 10.00, 30.30,
        // 50.60 and 70.90.
        std::int32_t left = 1000 + i * 2000 + i * 30; // at .00, .30, .60, .90 of a pixel
        std::vector<std::uint8_t> body;
        for (std::int32_t v : { left, 1000, left + 68, 4000 }) // bounds
            EmfBuilder::put_i32(body, v);
        // The record's body is the bounding rectangle, the number of points, then the points as
        // 32-bit pairs. The count must match the four corners that follow.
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
        // The rules reach from row 10 to row 40. Starting at 12 and stopping at 37 stays clear of
        // their ends and leaves 26 rows to count.
        for (int y = 12; y < 38; ++y) {
            bool found = false;
            // Looks two columns to each side, since a grown rule may settle on either neighbouring
            // pixel. The windows 8..12, 28..32, 48..52 and 68..72 do not overlap, so one rule
            // cannot stand in for another.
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
    // A missing count of 26 means a rule is absent from every row examined. The third spans 50.60
    // to 51.28 and so contains neither centre, 50.5 nor 51.5, while the other three contain 10.5,
    // 30.5 and 71.5.
    EXPECT_TRUE(std::find(missing.begin(), missing.end(), 26) != missing.end()) << "some rule holds no centre";

    TVexExportToEMF replay;
    replay.Execute(owner.get(), dir.file("replay.emf"));
    TMetafile replayed;
    replayed.LoadFromFile(dir.file("replay.emf"));
    TVexExportToBMP strict_again;
    // The strict rule is set so that this exporter cannot widen the rules itself. If all four
    // appear, their growth is already in the replayed metafile.
    strict_again.StrictPixelCentres = true;
    strict_again.Execute(&replayed, dir.file("replayed.bmp"));
    EXPECT_EQ(rows_without_rule(test::read_file(dir.file("replayed.bmp"))), (std::vector<int> { 0, 0, 0, 0 }));
}

TEST(ThinFigures, OnlyThinFiguresThatMeetNoOtherAreGrown)
{
    // Adds one closed rectangle as a figure of its own, so a path can hold several and the cases
    // can test how they affect each other.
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
        { "a box 3 pixels across stays", { { 10, 0, 13, 30 } }, false, 0 },
        { "a rule far off the page grows all the same", { { 2e7, 0, 2e7 + 0.5, 30 } }, true, 1.0 },
    };
    for (const Case& c : cases) {
        DevicePath path;
        for (const auto& r : c.rects)
            rect(path, r[0], r[1], r[2], r[3]);
        DevicePath grown = GrowThinFigures(path);
        // The result is empty when nothing had to grow. That is how the hole case shows that a
        // thin figure lying inside another is left alone: widening it would alter the shape it
        // cuts out.
        EXPECT_EQ(!grown.Empty(), c.grown) << c.why;
        double x0, y0, x1, y1;
        // The four bounds are uninitialised until Bounds succeeds, so they are read only behind
        // its result.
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
    // With no pen the slanted edges belong to the fill alone, so any grey pixel comes from
    // smoothing the fill.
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
    // Counts the pixels that are neither pure black nor pure white. In a black shape on a white
    // page only partly covered edge pixels can be such.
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
    // Only a low floor is asked for, because the exact number of grey pixels depends on how the
    // rasteriser computes coverage.
    EXPECT_GT(greys(true), 20);
}

} // namespace
} // namespace glyphmill
