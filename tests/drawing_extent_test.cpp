// A frame that holds none of the drawing gives way to the drawing's extent.
#include "platform/render/drawing_extent.h"

#include "platform/render/cairo_canvas.h"
#include "platform/render/emf_player.h"
#include "tests/emf_builder.h"

#include "glyphmill/convert.h"

#include <gtest/gtest.h>

namespace glyphmill {
namespace {

using test::EmfBuilder;

// pstoedit's files: frame and bounds in logical units, the mapping shrinking the
// drawing by 15, so a 100 x 100 frame at 1000, 1000 holds none of it.
TEST(DrawingExtent, AFrameThatHoldsNoneOfTheDrawingIsReplacedByItsExtent)
{
    struct Case {
        const char* why;
        std::int32_t left, top, right, bottom; // the rectangle drawn, device pixels after the mapping
        bool moved;
    };
    const Case cases[] = {
        { "all of the drawing outside the frame", 300, 200, 360, 240, true },
        { "part of the drawing inside the frame", 50, 50, 360, 240, false },
        { "all of it inside", 10, 10, 60, 60, false },
    };
    for (const Case& c : cases) {
        EmfBuilder emf;
        emf.header(2646, 2646, 1920, 1440, 508, 381); // 100 x 100 pixels
        emf.map_mode(8).window_ext(1500, 1500).viewport_ext(100, 100);
        emf.select_object(0x80000004).select_object(0x80000008);
        emf.rectangle(c.left * 15, c.top * 15, c.right * 15, c.bottom * 15).eof();
        TMetafile metafile;
        metafile.LoadFromBytes(emf.bytes());
        ASSERT_EQ(metafile.Width(), 100);
        EXPECT_EQ(MoveFrameOntoDrawing(metafile), c.moved) << c.why;
        if (!c.moved) {
            EXPECT_EQ(metafile.Width(), 100) << c.why;
            continue;
        }
        EXPECT_NEAR(metafile.Width(), c.right - c.left, 2) << c.why;
        EXPECT_NEAR(metafile.Height(), c.bottom - c.top, 2) << c.why;
        // Drawn at its new size, the rectangle fills the picture.
        TBitmap bitmap(metafile.Width(), metafile.Height(), TPixelFormat::pf24bit);
        for (auto& px : bitmap.Pixels())
            px = 0xFFFFFF;
        {
            CairoCanvas canvas(bitmap);
            PlayEnhMetaFile(metafile, canvas, { 0, 0, metafile.Width(), metafile.Height() });
        }
        EXPECT_EQ(bitmap.Row(metafile.Height() / 2)[static_cast<std::size_t>(metafile.Width() / 2)] & 0xFFFFFF, 0u) << c.why;
    }
}

TEST(DrawingExtent, APictureThatDrawsNothingKeepsItsFrame)
{
    EmfBuilder emf;
    emf.header(2646, 2646, 1920, 1440, 508, 381).eof();
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    EXPECT_FALSE(DrawingExtent(metafile));
    EXPECT_FALSE(MoveFrameOntoDrawing(metafile));
    EXPECT_EQ(metafile.Width(), 100);
}

} // namespace
} // namespace glyphmill

namespace glyphmill {
namespace {

// The move is for pictures: the text and table formats place texts in their own
// units, and a page moved onto the drawing cut a table's cells off its PDF.
TEST(DrawingExtent, OnlyThePictureFormatsMoveTheFrame)
{
    test::EmfBuilder emf;
    emf.header(2646, 2646, 1920, 1440, 508, 381);
    emf.map_mode(8).window_ext(1500, 1500).viewport_ext(100, 100);
    emf.select_object(0x80000004).select_object(0x80000008);
    emf.rectangle(300 * 15, 200 * 15, 360 * 15, 240 * 15).eof();
    const std::vector<std::uint8_t> bytes = emf.bytes();
    for (const char* format : { "BMP", "SVG", "WMF", "PDF", "CSV", "TXT" }) {
        int warnings = 0;
        Options options;
        options.warning = [&warnings](const std::string&) { ++warnings; };
        const auto source = std::as_bytes(std::span<const std::uint8_t>(bytes));
        (void)convert(source, format, options);
        const bool picture = std::string_view(format) == "BMP" || std::string_view(format) == "SVG"
            || std::string_view(format) == "WMF";
        EXPECT_EQ(warnings, picture ? 1 : 0) << format;
    }
}

} // namespace
} // namespace glyphmill
