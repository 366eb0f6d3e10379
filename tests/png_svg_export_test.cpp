// The PNG and SVG exporters through the run protocol: the PNG holds the bitmap
// exporter's pixels, the SVG the same drawing as vectors at the picture's size.
#include "export/vex_pictures.h"

#include "tests/emf_builder.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace glyphmill {
namespace {

using test::EmfBuilder;

// 100 x 50 pixels: a black square at 10..30 and a 2 x 2 picture of four colours
// stretched over 60..80 x 10..30.
std::unique_ptr<TMetafile> picture()
{
    EmfBuilder b;
    b.header(10000, 5000, 100, 100, 100, 100);
    b.select_object(0x80000008); // NULL_PEN
    b.select_object(0x80000004); // BLACK_BRUSH
    b.rectangle(10, 10, 30, 30);
    // The first row given is the upper one. Each source pixel grows to 10 x 10: red at 60..70 and
    // green at 70..80 on top, blue and yellow below them.
    b.stretch_dibits_24(60, 10, 20, 20, { { 0xFF0000, 0x00FF00 }, { 0x0000FF, 0xFFFF00 } });
    b.eof();
    auto mf = std::make_unique<TMetafile>();
    mf->LoadFromEmf(b.bytes());
    return mf;
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

Surface read_png(const std::string& file)
{
    // Cairo reports a file it cannot read through an error surface, not a null pointer. Callers
    // must check the status before they touch the pixels.
    return Surface(cairo_image_surface_create_from_png(file.c_str()), &cairo_surface_destroy);
}

// The pixel as cairo holds it: premultiplied 0xAARRGGBB.
std::uint32_t pixel(cairo_surface_t* s, int x, int y)
{
    const auto* data = cairo_image_surface_get_data(s);
    // The stride counts bytes, so the row is found on the byte pointer before the cast, and x then
    // steps in 32-bit pixels. The multiplication is done in ptrdiff_t.
    return reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(s))[x];
}

// IHDR: colour type at byte 25, bit depth at 24 (ISO/IEC 15948, 11.2.2).
int png_colour_type(const std::string& png) { return static_cast<unsigned char>(png.at(25)); }
int png_bit_depth(const std::string& png) { return static_cast<unsigned char>(png.at(24)); }

TEST(PngExporter, HoldsEveryPixelOfTheBitmapExporterAs8BitRgb)
{
    auto mf = picture();
    test::TempDir dir;
    TVexExportToBMP bmp;
    bmp.Execute(mf.get(), dir.file("out.bmp"));
    TVexExportToPNG png;
    png.Execute(mf.get(), dir.file("out.png"));

    std::string bytes = test::read_file(dir.file("out.png"));
    // The signature takes 8 bytes and the IHDR chunk 25, so 33 bytes are enough for the header
    // fields read below.
    ASSERT_GE(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // Without the Transparent property the file must carry no alpha channel. The transparency test
    // expects type 6 instead.
    EXPECT_EQ(png_colour_type(bytes), 2) << "RGB";
    EXPECT_EQ(png_bit_depth(bytes), 8);

    Surface s = read_png(dir.file("out.png"));
    ASSERT_EQ(cairo_surface_status(s.get()), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(s.get()), 100);
    ASSERT_EQ(cairo_image_surface_get_height(s.get()), 50);
    // The BMP is the pfDevice bitmap: 32-bit rows, bottom-up.
    std::string b = test::read_file(dir.file("out.bmp"));
    // Reads only three bytes, which leaves out the unused fourth byte of a 32-bit pixel. The data
    // offset read with it is small enough to fit as well.
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]))
            | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8
            | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16;
    };
    const std::uint32_t offset = u32(10);
    int differing = 0;
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 100; ++x) {
            // A row is 100 pixels of 4 bytes, hence 400, and 49 - y turns the bottom-up order
            // round: the top row starts 19600 bytes into the pixel data.
            std::uint32_t from_bmp = u32(offset + static_cast<std::size_t>(49 - y) * 400 + static_cast<std::size_t>(x) * 4);
            // The top byte is masked off because cairo leaves it undefined for pictures without
            // alpha. Differences are counted so that a failure gives one number, not thousands of
            // messages.
            if ((pixel(s.get(), x, y) & 0xFFFFFF) != from_bmp)
                ++differing;
        }
    }
    EXPECT_EQ(differing, 0);
    // Fixed colours are checked too, since the comparison above would also pass if both exporters
    // were wrong in the same way.
    EXPECT_EQ(pixel(s.get(), 20, 20) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(pixel(s.get(), 65, 15) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(pixel(s.get(), 75, 25) & 0xFFFFFF, 0xFFFF00u);
}

TEST(PngExporter, TheTransparencyPropertiesMakeOneColourTransparent)
{
    struct Case {
        const char* why;
        TTransparentMode mode;
        TColor colour;
        std::uint32_t clear_at_x; // a pixel that turns transparent
        std::uint32_t kept_at_x;  // one that stays opaque (row 20)
    };
    // TColor keeps red in its lowest byte, so 0x0000FF is red here, though it was blue in the
    // picture's 0xRRGGBB pixels. The auto case also sets black, and its black square at x = 20
    // must stay opaque, which shows that the colour is ignored in that mode.
    const Case cases[] = {
        { "fixed black: the square goes", TTransparentMode::tmFixed, clBlack, 20, 5 },
        { "fixed red: the picture's red quarter goes", TTransparentMode::tmFixed, 0x0000FF, 65, 20 },
        { "auto: the bottom-left pixel's white goes", TTransparentMode::tmAuto, clBlack, 5, 20 },
    };
    auto mf = picture();
    for (const Case& c : cases) {
        test::TempDir dir;
        TVexExportToPNG png;
        png.Transparent = true;
        png.TransparentMode = c.mode;
        png.TransparentColor = c.colour;
        png.Execute(mf.get(), dir.file("out.png"));
        std::string bytes = test::read_file(dir.file("out.png"));
        EXPECT_EQ(png_colour_type(bytes), 6) << c.why << ": RGBA";
        Surface s = read_png(dir.file("out.png"));
        ASSERT_EQ(cairo_surface_status(s.get()), CAIRO_STATUS_SUCCESS) << c.why;
        // The red quarter covers rows 10 to 19 only. At row 20 the same column is already blue, so
        // this case is probed at row 15.
        int y = c.clear_at_x == 65 ? 15 : 20;
        // The shift leaves the alpha byte, 0 for fully transparent and 0xFF for opaque.
        EXPECT_EQ(pixel(s.get(), static_cast<int>(c.clear_at_x), y) >> 24, 0u) << c.why;
        EXPECT_EQ(pixel(s.get(), static_cast<int>(c.kept_at_x), 20) >> 24, 0xFFu) << c.why;
    }
}

TEST(SvgExporter, IsAVectorDrawingOfThePicturesPixelSize)
{
    auto mf = picture();
    test::TempDir dir;
    TVexExportToSVG svg;
    svg.Execute(mf.get(), dir.file("out.svg"));
    std::string text = test::read_file(dir.file("out.svg"));
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix without scanning the document.
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    // The viewBox has the same numbers as the pixel size, so one drawing unit equals one pixel.
    EXPECT_NE(text.find("width=\"100px\" height=\"50px\" viewBox=\"0 0 100 50\""), std::string::npos);
    // The square is a path, the picture an embedded PNG image.
    EXPECT_NE(text.find("<path"), std::string::npos);
    EXPECT_NE(text.find("data:image/png;base64,"), std::string::npos);
    EXPECT_NE(text.find("</svg>"), std::string::npos);
    EXPECT_TRUE(svg.Drawing.empty()) << "the document is freed once written";
}

TEST(PngAndSvgExporters, AnEmptyPictureIsAnErrorAndWritesNoFile)
{
    EmfBuilder b;
    b.header(0, 0, 100, 100, 100, 100);
    b.eof();
    TMetafile mf;
    mf.LoadFromEmf(b.bytes());
    // Makes sure the header really gives an empty picture, without which the errors expected below
    // would prove nothing.
    ASSERT_EQ(mf.Width() * mf.Height(), 0);
    test::TempDir dir;
    TVexExportToSVG svg;
    EXPECT_THROW(svg.Execute(&mf, dir.file("out.svg")), std::exception);
    // Checked after the exception, because a run that fails must not leave an output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.svg")));
    TVexExportToPNG png;
    try {
        png.Execute(&mf, dir.file("out.png"));
        ADD_FAILURE() << "an empty PNG was reported as written";
    } catch (const std::exception& e) {
        // The text is compared exactly, so a change to the message in the exporter has to be made
        // here as well.
        EXPECT_STREQ(e.what(), "The picture is 0 x 0 pixels, nothing to draw");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.png")));
}

} // namespace
} // namespace glyphmill
