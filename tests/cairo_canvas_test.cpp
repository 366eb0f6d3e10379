// The raster canvas, driven directly: what the player's calls leave in the pixels.
#include "platform/render/cairo_canvas.h"

#include "tests/device_paths.h"

#include <gtest/gtest.h>

#include <memory>

namespace glyphmill {
namespace {

using test::Box;

std::shared_ptr<const DecodedDib> pattern_of(std::uint32_t rgb)
{
    auto dib = std::make_shared<DecodedDib>();
    dib->Width = 8;
    dib->Height = 8;
    dib->Pixels.assign(64, rgb);
    return dib;
}

// The canvas kept the surface of the last pattern under the pattern's address; a new
// pattern made where the freed one had been (the allocator's usual reuse) was drawn
// with the old one's pixels.
TEST(CairoCanvas, ANewPatternBrushIsDrawnWithItsOwnPixels)
{
    TBitmap bitmap(40, 10);
    bitmap.Fill(0xFFFFFF);
    CairoCanvas canvas(bitmap);
    BrushDesc brush;
    brush.Style = BrushDesc::Kind::Pattern;
    brush.Pattern = pattern_of(0xFF0000);
    canvas.FillPath(Box(0, 0, 10, 10), FillRule::Alternate, brush);
    brush.Pattern.reset(); // freed, as the player frees a deleted brush
    brush.Pattern = pattern_of(0x0000FF);
    canvas.FillPath(Box(20, 0, 30, 10), FillRule::Alternate, brush);
    canvas.Finish();
    EXPECT_EQ(bitmap.Pixel(5, 5), 0xFF0000u);
    EXPECT_EQ(bitmap.Pixel(25, 5), 0x0000FFu);
}

} // namespace
} // namespace glyphmill
