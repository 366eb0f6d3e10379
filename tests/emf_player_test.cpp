#include "platform/render/emf_player.h"

#include "platform/render/cairo_canvas.h"
#include "platform/render/emf_recorder.h"
#include "platform/render/metafile.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace glyphmill {
namespace {

using test::EmfBuilder;

constexpr std::uint32_t White = 0xFFFFFF;

// A 100 x 100 picture whose device units are its pixels.
EmfBuilder picture(std::int32_t size = 100)
{
    EmfBuilder b;
    b.header(size * 100, size * 100, size, size, size, size);
    return b;
}

TBitmap render(EmfBuilder& b, std::int32_t size = 100)
{
    b.eof();
    TMetafile mf;
    mf.LoadFromEmf(b.bytes());
    TBitmap bitmap(size, size, TPixelFormat::pf24bit);
    CairoCanvas canvas(bitmap);
    PlayEnhMetaFile(mf, canvas, { 0, 0, size, size });
    return bitmap;
}

std::size_t count_pixels(const TBitmap& bm, std::uint32_t rgb, RectI area = { 0, 0, 100000, 100000 })
{
    std::size_t n = 0;
    for (std::int32_t y = std::max(0, area.top); y < std::min(bm.Height(), area.bottom); ++y)
        for (std::int32_t x = std::max(0, area.left); x < std::min(bm.Width(), area.right); ++x)
            n += bm.Pixel(x, y) == rgb;
    return n;
}

// Stock objects: WHITE_BRUSH 0, BLACK_BRUSH 4, NULL_BRUSH 5, BLACK_PEN 7, NULL_PEN 8.
constexpr std::int32_t stock(int i) { return static_cast<std::int32_t>(0x80000000u | static_cast<std::uint32_t>(i)); }

void solid_brush(EmfBuilder& b, std::int32_t handle, std::uint32_t colorref)
{
    b.record(39, { handle, 0, static_cast<std::int32_t>(colorref), 0 });
    b.select_object(static_cast<std::uint32_t>(handle));
}

void pen(EmfBuilder& b, std::int32_t handle, std::int32_t style, std::int32_t width, std::uint32_t colorref)
{
    b.record(38, { handle, style, width, 0, static_cast<std::int32_t>(colorref) });
    b.select_object(static_cast<std::uint32_t>(handle));
}

TEST(EmfPlayer, RectangleFillsInsideAndStrokesItsOutline)
{
    auto b = picture();
    pen(b, 1, 0, 0, 0x0000FF);       // red, one pixel
    solid_brush(b, 2, 0x00FF00);     // green
    b.rectangle(10, 10, 30, 20);
    auto bm = render(b);
    EXPECT_EQ(bm.Pixel(20, 15), 0x00FF00u);
    EXPECT_EQ(bm.Pixel(10, 15), 0xFF0000u); // the outline runs through the corner pixels
    EXPECT_EQ(bm.Pixel(30, 15), 0xFF0000u);
    EXPECT_EQ(bm.Pixel(20, 10), 0xFF0000u);
    EXPECT_EQ(bm.Pixel(20, 20), 0xFF0000u);
    EXPECT_EQ(bm.Pixel(31, 15), White);
    EXPECT_EQ(bm.Pixel(20, 21), White);
    EXPECT_EQ(bm.Pixel(9, 15), White);
}

TEST(EmfPlayer, MappingModesAndWorldTransformsPlaceShapes)
{
    struct Case {
        const char* why;
        void (*setup)(EmfBuilder&);
    } cases[] = {
        { "anisotropic window of 1000 units on 100 pixels",
            [](EmfBuilder& b) {
                b.map_mode(8);
                b.window_ext(1000, 1000);
                b.viewport_ext(100, 100);
            } },
        { "window origin moved",
            [](EmfBuilder& b) {
                b.map_mode(8);
                b.window_org(-100, -100);
                b.window_ext(1000, 1000);
                b.viewport_ext(100, 100);
                b.viewport_org(-10, -10);
            } },
        { "world scale",
            [](EmfBuilder& b) { b.world_transform(0.1f, 0, 0, 0.1f, 0, 0); } },
        { "world scale by right multiply",
            [](EmfBuilder& b) {
                b.world_transform(0.2f, 0, 0, 0.2f, 0, 0);
                b.modify_world_transform(0.5f, 0, 0, 0.5f, 0, 0, 3);
            } },
    };
    for (const auto& c : cases) {
        auto b = picture();
        b.select_object(stock(8));
        b.select_object(stock(4));
        c.setup(b);
        b.rectangle(200, 300, 400, 500); // 20..40 x 30..50 in pixels
        auto bm = render(b);
        EXPECT_EQ(bm.Pixel(30, 40), 0u) << c.why;
        EXPECT_EQ(bm.Pixel(21, 31), 0u) << c.why;
        EXPECT_EQ(bm.Pixel(45, 40), White) << c.why;
        EXPECT_EQ(bm.Pixel(15, 40), White) << c.why;
        EXPECT_NEAR(static_cast<double>(count_pixels(bm, 0)), 400, 45) << c.why;
    }
}

TEST(EmfPlayer, SaveDcAndRestoreDcBringBackObjectsAndClip)
{
    auto b = picture();
    b.select_object(stock(8));
    solid_brush(b, 1, 0x0000FF);
    b.save_dc();
    solid_brush(b, 2, 0xFF0000);
    b.record(30, { 0, 0, 50, 50 }); // INTERSECTCLIPRECT
    b.save_dc();
    b.record(30, { 0, 0, 10, 10 });
    b.restore_dc(-2);
    b.rectangle(0, 0, 100, 100); // red brush again, no clip
    auto bm = render(b);
    EXPECT_EQ(bm.Pixel(75, 75), 0xFF0000u);
    EXPECT_EQ(bm.Pixel(5, 5), 0xFF0000u);
}

TEST(EmfPlayer, ClipRectanglesIntersectAndExclude)
{
    auto b = picture();
    b.select_object(stock(8));
    b.select_object(stock(4));
    b.record(30, { 10, 10, 60, 60 }); // INTERSECTCLIPRECT
    b.record(29, { 20, 20, 30, 30 }); // EXCLUDECLIPRECT
    b.rectangle(0, 0, 100, 100);
    auto bm = render(b);
    EXPECT_EQ(bm.Pixel(15, 15), 0u);
    EXPECT_EQ(bm.Pixel(25, 25), White);
    EXPECT_EQ(bm.Pixel(5, 5), White);
    EXPECT_EQ(bm.Pixel(65, 65), White);
    EXPECT_EQ(count_pixels(bm, 0), 50u * 50 - 10 * 10);
}

TEST(EmfPlayer, PathsFillStrokeAndClip)
{
    // A triangle path filled; then a clip path limits a later fill.
    auto b = picture();
    b.select_object(stock(7));
    solid_brush(b, 1, 0x00FF00);
    b.record(59, {}); // BEGINPATH
    b.move_to(10, 10);
    b.line_to(50, 10);
    b.line_to(10, 50);
    b.record(61, {});                   // CLOSEFIGURE
    b.record(60, {});                   // ENDPATH
    b.record(62, { 0, 0, 100, 100 });   // FILLPATH
    b.record(59, {});
    b.rectangle(60, 60, 80, 80);
    b.record(60, {});
    b.record(67, { 5 });                // SELECTCLIPPATH RGN_COPY
    b.select_object(stock(8));
    b.select_object(stock(4));
    b.rectangle(0, 0, 100, 100);
    auto bm = render(b);
    EXPECT_EQ(bm.Pixel(20, 20), 0x00FF00u);
    EXPECT_EQ(bm.Pixel(45, 45), White);
    EXPECT_EQ(bm.Pixel(70, 70), 0u);
    EXPECT_EQ(bm.Pixel(55, 55), White);
    EXPECT_EQ(bm.Pixel(85, 85), White);
}

TEST(EmfPlayer, HatchedBrushDrawsLinesEveryEightPixels)
{
    auto b = picture();
    b.select_object(stock(8));
    b.record(18, { 1 });                     // SETBKMODE TRANSPARENT
    b.record(39, { 1, 2, 0x0000FF, 4 });     // HS_CROSS, red
    b.select_object(1);
    b.rectangle(0, 0, 64, 64);
    auto bm = render(b);
    std::size_t red = count_pixels(bm, 0xFF0000, { 0, 0, 64, 64 });
    EXPECT_EQ(red, 64u * 64 - 56 * 56); // one row and one column in each 8 x 8 cell
    EXPECT_EQ(count_pixels(bm, White, { 0, 0, 64, 64 }), 56u * 56);
}

TEST(EmfPlayer, XorMixModeUndoesItself)
{
    auto b = picture();
    b.select_object(stock(8));
    solid_brush(b, 1, 0x00FFFF); // yellow
    b.record(20, { 7 });         // R2_XORPEN
    b.rectangle(10, 10, 50, 50);
    b.rectangle(30, 30, 70, 70);
    auto bm = render(b);
    EXPECT_EQ(bm.Pixel(20, 20), 0x0000FFu); // white ^ yellow = blue
    EXPECT_EQ(bm.Pixel(40, 40), White);     // twice: white again
    EXPECT_EQ(bm.Pixel(60, 60), 0x0000FFu);
}

TEST(EmfPlayer, TextLandsAtItsReferencePointWithItsAlignment)
{
    auto b = picture(200);
    b.font(1, -20, "Arial");
    b.select_object(1);
    b.record(18, { 1 }); // transparent background
    b.text_w(0, 0, -1, -1, "HHHH", 20, 20);
    b.text_align(2 | 24); // right, baseline
    b.text_w(0, 0, -1, -1, "HHHH", 180, 150);
    auto bm = render(b, 200);
    // Left, top-aligned: ink between the reference point and one em below.
    std::size_t top_left = count_pixels(bm, 0, { 20, 20, 90, 42 });
    EXPECT_GT(top_left, 100u);
    EXPECT_EQ(count_pixels(bm, 0, { 0, 0, 19, 200 }), 0u);
    // Right, baseline-aligned: ink left of x 180 and above y 150.
    EXPECT_GT(count_pixels(bm, 0, { 110, 130, 181, 151 }), 100u);
    EXPECT_EQ(count_pixels(bm, 0, { 181, 100, 200, 200 }), 0u);
    EXPECT_EQ(count_pixels(bm, 0, { 100, 151, 200, 200 }), 0u);
    EXPECT_EQ(count_pixels(bm, 0), top_left + count_pixels(bm, 0, { 100, 100, 200, 200 }));
}

TEST(EmfPlayer, SpacingArrayPlacesEveryCharacter)
{
    auto b = picture(200);
    b.font(1, -20, "Arial");
    b.select_object(1);
    b.record(18, { 1 });
    b.text_w(0, 0, -1, -1, "II", 10, 10, 0, { 100, 10 });
    auto bm = render(b, 200);
    EXPECT_GT(count_pixels(bm, 0, { 10, 10, 20, 35 }), 10u);
    EXPECT_GT(count_pixels(bm, 0, { 110, 10, 120, 35 }), 10u);
    EXPECT_EQ(count_pixels(bm, 0, { 25, 0, 105, 200 }), 0u);
}

TEST(EmfPlayer, TextInAPathAddsItsOutlines)
{
    auto b = picture(200);
    b.font(1, -40, "Arial");
    b.select_object(1);
    b.select_object(stock(8));
    solid_brush(b, 2, 0x0000FF);
    b.record(59, {}); // BEGINPATH
    b.text_w(0, 0, -1, -1, "HH", 20, 20);
    b.record(60, {});                 // ENDPATH
    b.record(62, { 0, 0, 200, 200 }); // FILLPATH: red glyphs, no black ink
    auto bm = render(b, 200);
    EXPECT_GT(count_pixels(bm, 0xFF0000, { 20, 20, 80, 62 }), 300u);
    EXPECT_EQ(count_pixels(bm, 0), 0u);
    EXPECT_EQ(count_pixels(bm, 0xFF0000, { 0, 62, 200, 200 }), 0u);
}

TEST(EmfPlayer, OpaqueBackgroundFillsTheTextCell)
{
    auto b = picture(200);
    b.font(1, -20, "Arial");
    b.select_object(1);
    b.bk_color(0x0000FF);
    b.text_w(0, 0, -1, -1, "x", 20, 20);
    auto bm = render(b, 200);
    EXPECT_GT(count_pixels(bm, 0xFF0000, { 20, 20, 40, 43 }), 100u);
}

TEST(EmfPlayer, BitmapsAreStretchedAndCombined)
{
    auto b = picture();
    b.stretch_dibits_24(10, 10, 20, 20, { { 0xFF0000, 0x00FF00 }, { 0x0000FF, 0x000000 } });
    // DSTINVERT without a source over part of it.
    b.record(76, { 0, 0, 0, 0, 50, 50, 10, 10, 0x00550009, 0, 0, 0x3F800000, 0, 0, 0x3F800000, 0, 0, 0, 0, 0, 0, 0, 0 });
    auto bm = render(b);
    EXPECT_EQ(bm.Pixel(12, 12), 0xFF0000u);
    EXPECT_EQ(bm.Pixel(27, 12), 0x00FF00u);
    EXPECT_EQ(bm.Pixel(12, 27), 0x0000FFu);
    EXPECT_EQ(bm.Pixel(27, 27), 0u);
    EXPECT_EQ(bm.Pixel(55, 55), 0u); // white inverted
    EXPECT_EQ(bm.Pixel(65, 65), White);
}

TEST(EmfPlayer, MaskBltDrawsTheSourceWhereTheMaskIsSet)
{
    std::vector<std::uint8_t> body;
    auto u32 = [&](std::uint32_t v) { EmfBuilder::put_u32(body, v); };
    auto f32 = [&](float v) { EmfBuilder::put_f32(body, v); };
    for (int i = 0; i < 4; ++i)
        u32(0);                                  // bounds
    u32(10), u32(10), u32(2), u32(1);            // destination
    u32(0xAACC0020);                             // foreground SRCCOPY, background: leave the destination
    u32(0), u32(0);                              // source origin
    f32(1), f32(0), f32(0), f32(1), f32(0), f32(0);
    u32(0), u32(0);                              // background colour, usage
    u32(128), u32(40), u32(168), u32(8);         // the source DIB
    u32(0), u32(0), u32(0);                      // mask origin, usage
    u32(176), u32(48), u32(224), u32(4);         // the mask DIB
    auto header = [&](std::int32_t bits, std::uint32_t colors) {
        u32(40), u32(2), u32(1);
        EmfBuilder::put_u16(body, 1);
        EmfBuilder::put_u16(body, static_cast<std::uint16_t>(bits));
        u32(0), u32(0), u32(0), u32(0), u32(colors), u32(0);
    };
    header(24, 0);
    for (int i = 0; i < 2; ++i) { // two red pixels (blue, green, red), padded to 8 bytes
        body.push_back(0);
        body.push_back(0);
        body.push_back(0xFF);
    }
    body.push_back(0), body.push_back(0);
    header(1, 2);
    u32(0x000000), u32(0xFFFFFF);                // black, white
    u32(0x80);                                   // first pixel white (set), second black
    ASSERT_EQ(body.size() + 8, 228u);
    auto b = picture();
    b.raw(78, body);
    auto bm = render(b);
    EXPECT_EQ(bm.Pixel(10, 10), 0xFF0000u);
    EXPECT_EQ(bm.Pixel(11, 10), White);
}

TEST(EmfPlayer, HalftoneAveragesAShrunkPicture)
{
    // A black and white checkerboard of 8 x 8 drawn in 2 x 2 pixels.
    std::vector<std::vector<std::uint32_t>> board(8, std::vector<std::uint32_t>(8));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            board[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = (x + y) % 2 ? 0xFFFFFF : 0x000000;
    for (std::int32_t mode : { 3, 4 }) { // COLORONCOLOR, HALFTONE
        auto b = picture();
        b.record(21, { mode });
        b.stretch_dibits_24(10, 10, 2, 2, board);
        auto bm = render(b);
        std::uint32_t p = bm.Pixel(10, 10);
        if (mode == 4)
            EXPECT_NEAR(static_cast<double>(p & 0xFF), 127, 40) << "halftone gives grey";
        else
            EXPECT_TRUE(p == 0 || p == 0xFFFFFF) << "the nearest pixel: " << p;
    }
}

TEST(EmfPlayer, GradientRectangleRunsFromColourToColour)
{
    std::vector<std::uint8_t> body;
    auto u32 = [&](std::uint32_t v) { EmfBuilder::put_u32(body, v); };
    auto u16 = [&](std::uint16_t v) { EmfBuilder::put_u16(body, v); };
    for (int i = 0; i < 4; ++i)
        u32(0);      // bounds
    u32(2);          // vertices
    u32(1);          // rectangles
    u32(0);          // GRADIENT_FILL_RECT_H
    u32(0), u32(0), u16(0), u16(0), u16(0), u16(0);             // black at the left
    u32(100), u32(10), u16(0xFF00), u16(0), u16(0), u16(0);     // red at the right
    u32(0), u32(1);
    auto b = picture();
    b.raw(118, body);
    auto bm = render(b);
    EXPECT_LT(bm.Pixel(1, 5) >> 16, 16u);
    EXPECT_GT(bm.Pixel(98, 5) >> 16, 240u);
    EXPECT_NEAR(static_cast<double>(bm.Pixel(50, 5) >> 16), 128, 8);
    EXPECT_EQ(bm.Pixel(50, 5) & 0xFFFF, 0u);
    EXPECT_EQ(bm.Pixel(50, 20), White);
}

TEST(EmfPlayer, HostileRecordsDrawAsFarAsTheyGo)
{
    auto b = picture();
    b.record(38, { 1000000000, 0, 5, 0, 0 }); // pen at an index past any table
    b.select_object(5000);                   // never created
    b.select_object(stock(200));             // no such stock object
    b.record(40, { -1 });                    // delete what is not there
    b.map_mode(8);
    b.window_ext(INT32_MAX, INT32_MIN);
    b.viewport_ext(1, INT32_MAX);
    b.world_transform(0, 0, 0, 0, 0, 0);     // zero determinant: refused
    for (int i = 0; i < 70000; ++i)
        b.save_dc();
    b.record(59, {});                        // a path left open
    b.line_to(50, 50);
    b.record(62, { 0, 0, 0, 0 });            // fill without EndPath
    b.record(75, { 48, 1, 32, 1, 1000000000, 0, 0, 0, 10, 10, 0, 0, 10, 10 }); // a region claiming 10^9 rectangles
    b.record(7, { 0, 0, 0, 0, 2000000000, 4, 1, 1 }); // poly-polyline counts past the record
    b.record(84, { 0, 0, 0, 0, 1, 0, 0, 0, 0, 100000, 76, 0 }); // text longer than its record
    b.record(34, { -70000 });                // restore further than saved: ignored
    b.record(34, { 1 });                     // back to the first save
    b.record(68, {});                        // ABORTPATH
    b.map_mode(1);
    b.select_object(stock(8));
    b.select_object(stock(4));
    b.rectangle(10, 10, 20, 20);
    auto bm = render(b);
    EXPECT_EQ(bm.Pixel(15, 15), 0u);
}

TEST(EmfRecorder, RecordsOnlyThePartOfASourceRectangleThatExists)
{
    DecodedDib dib;
    dib.Width = 2;
    dib.Height = 2;
    dib.Pixels = { 0xFF0000, 0x00FF00, 0x0000FF, 0x000000 };
    EmfRecorder recorder(100, 100);
    // The source rectangle is 2^20 pixels a side over a 2 x 2 picture: only the
    // picture is recorded, on its share of the destination.
    recorder.DrawImage({ { 0, 0 }, { 100, 0 }, { 0, 100 } }, &dib, -2, -2, 4, 4, ImageBlend {}, BrushDesc {});
    recorder.DrawImage({ { 0, 0 }, { 100, 0 }, { 0, 100 } }, &dib, 0, 0, 1 << 20, 1 << 20, ImageBlend {}, BrushDesc {});
    recorder.Close();
    EXPECT_LT(recorder.Bytes().size(), 2048u);
    TMetafile mf;
    mf.LoadFromEmf(recorder.Bytes());
    TBitmap bm(100, 100);
    {
        CairoCanvas canvas(bm);
        PlayEnhMetaFile(mf, canvas, { 0, 0, 100, 100 });
    }
    EXPECT_EQ(bm.Pixel(60, 60), 0xFF0000u); // the first picture's top-left pixel lands at 50..75
    EXPECT_EQ(bm.Pixel(80, 80), 0u);
    EXPECT_EQ(bm.Pixel(25, 25), White);
}

// EMR_WIDENPATH of a dashed geometric pen widens its dashes, not the whole line: the
// filled result covers the row as the stroke of the same pen does.
TEST(EmfPlayer, WidenPathKeepsThePensDashes)
{
    auto row_of = [](bool widen) {
        auto b = picture();
        // EMR_EXTCREATEPEN: PS_GEOMETRIC | PS_DASH with flat ends and bevelled joins
        // (round ones would close the gaps), 4 wide, black.
        b.record(95, { 1, 0, 0, 0, 0, 0x11201, 4, 0, 0, 0, 0 });
        b.select_object(1);
        b.select_object(stock(4));
        b.record(59, {}); // BEGINPATH
        b.move_to(10, 50);
        b.line_to(90, 50);
        b.record(60, {}); // ENDPATH
        if (widen) {
            b.record(66, {});                 // WIDENPATH
            b.record(62, { 0, 0, 100, 100 }); // FILLPATH
        } else {
            b.record(64, { 0, 0, 100, 100 }); // STROKEPATH
        }
        auto bm = render(b);
        std::string row;
        for (std::int32_t x = 0; x < 100; ++x)
            row += bm.Pixel(x, 50) == 0 ? '#' : '.';
        return row;
    };
    std::string widened = row_of(true), stroked = row_of(false);
    EXPECT_LT(widened.find("#.", 12), 85u) << widened; // a gap after a dash, inside the line
    std::size_t differ = 0;
    for (std::size_t i = 0; i < widened.size(); ++i)
        differ += widened[i] != stroked[i];
    EXPECT_LE(differ, 8u) << widened << "\n" << stroked;
}

TEST(EmfPlayer, RecordedMetafileLoadsBackAndDrawsTheSamePicture)
{
    auto b = picture();
    pen(b, 1, 0, 3, 0x0000FF);
    solid_brush(b, 2, 0x00FF00);
    b.rectangle(10, 10, 40, 40);
    b.record(39, { 3, 2, 0xFF0000, 5 }); // HS_DIAGCROSS
    b.select_object(3);
    b.record(86, { 0, 0, 0, 0, 3, (60 << 16) | 50, (60 << 16) | 90, (95 << 16) | 70 }); // POLYGON16
    b.record(30, { 0, 50, 100, 100 });
    b.select_object(stock(7));
    b.move_to(0, 0);
    b.line_to(100, 100);
    b.eof();
    TMetafile source;
    source.LoadFromEmf(b.bytes());
    TBitmap direct(100, 100);
    {
        CairoCanvas canvas(direct);
        PlayEnhMetaFile(source, canvas, { 0, 0, 100, 100 });
    }
    TMetafile recorded;
    recorded.SetWidth(100);
    recorded.SetHeight(100);
    {
        EmfRecorder recorder(recorded);
        PlayEnhMetaFile(source, recorder, { 0, 0, 100, 100 });
        recorder.Close();
    }
    ASSERT_FALSE(recorded.Empty());
    EXPECT_EQ(recorded.Width(), 100);
    EXPECT_EQ(recorded.Height(), 100);
    EmfHeaderInfo h = recorded.Header();
    EXPECT_EQ(h.bytes, recorded.EmfBytes().size());
    EXPECT_EQ(h.records, recorded.Records().size());
    EXPECT_EQ(h.handles, 4);
    TBitmap replayed(100, 100);
    {
        CairoCanvas canvas(replayed);
        PlayEnhMetaFile(recorded, canvas, { 0, 0, 100, 100 });
    }
    EXPECT_EQ(replayed.Pixels(), direct.Pixels());
}


// The ink width of the first glyph on row band [y0, y1): from its first dark column
// to the next column without ink.
int first_glyph_width(const TBitmap& bm, std::int32_t y0, std::int32_t y1)
{
    auto dark = [&](std::int32_t x) {
        for (std::int32_t y = y0; y < y1; ++y)
            if ((bm.Pixel(x, y) & 0xFF) < 0x80)
                return true;
        return false;
    };
    std::int32_t x = 0;
    while (x < bm.Width() && !dark(x))
        ++x;
    std::int32_t start = x;
    while (x < bm.Width() && dark(x))
        ++x;
    return x - start;
}

// FreeHEP places every text at 0, 0 by the world transform and spaces it by Java's
// advances, wider than our face's: the glyphs stood letter-spaced. Under a world
// transform or an anisotropic mapping they are now stretched to fill the spacing;
// without one, GDI's drawing stays.
TEST(EmfPlayer, TextUnderATransformIsStretchedToItsSpacingArray)
{
    struct Case {
        const char* why;
        bool world;       // placed by a world transform of 1/20
        double expected;  // glyph width against the unspaced drawing
    };
    const Case cases[] = {
        { "world transform: stretched to the spacing", true, 1.3 },
        { "no transform: GDI's own glyphs", false, 1.0 },
    };
    auto draw = [](bool world, double spacing) {
        EmfBuilder b = picture(200);
        b.record(22, { 24 }); // TA_BASELINE
        std::int32_t unit = world ? 20 : 1;
        b.font(1, -14 * unit, "Arial").select_object(1);
        // Liberation Sans 'm' advances 0.833 em: 11.66 pixels at 14.
        auto dx = static_cast<std::int32_t>(std::lround(11.66 * spacing * unit));
        if (world) {
            b.world_transform(0.05f, 0, 0, 0.05f, 0, 0);
            b.modify_world_transform(1, 0, 0, 1, 200, 1000, 2);
            b.text_w(0, 0, -1, -1, "mmmm", 0, 0, 0, { dx, dx, dx, dx });
        } else {
            b.text_w(0, 0, -1, -1, "mmmm", 10, 50, 0, { dx, dx, dx, dx });
        }
        return first_glyph_width(render(b, 200), 35, 55);
    };
    for (const Case& c : cases) {
        double natural = draw(c.world, 1.0);
        double spaced = draw(c.world, 1.3);
        ASSERT_GT(natural, 5) << c.why;
        EXPECT_NEAR(spaced / natural, c.expected, 0.12) << c.why;
    }
}

} // namespace
} // namespace glyphmill

namespace glyphmill {

namespace {

// EMR_CREATEDIBPATTERNBRUSHPT ([MS-EMF] 2.3.7.2) of an 8 x 8 24-bit DIB of one colour.
void pattern_brush(EmfBuilder& b, std::int32_t handle, std::uint32_t rgb)
{
    std::vector<std::uint8_t> body;
    auto u32 = [&body](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            body.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const std::uint32_t header_at = 8 + 24, bits_at = header_at + 40, bits = 8 * 8 * 3;
    u32(static_cast<std::uint32_t>(handle));
    u32(0); // DIB_RGB_COLORS
    u32(header_at);
    u32(40);
    u32(bits_at);
    u32(bits);
    u32(40); // BITMAPINFOHEADER: size, width, height, planes and bit count, ...
    u32(8);
    u32(8);
    u32(1 | (24 << 16));
    for (int i = 0; i < 6; ++i)
        u32(0);
    for (std::uint32_t i = 0; i < 64; ++i) {
        body.push_back(static_cast<std::uint8_t>(rgb));
        body.push_back(static_cast<std::uint8_t>(rgb >> 8));
        body.push_back(static_cast<std::uint8_t>(rgb >> 16));
    }
    b.raw(94, body);
    b.select_object(static_cast<std::uint32_t>(handle));
}

} // namespace

TEST(EmfPlayer, APatternBrushMadeAfterAnotherWasDeletedDrawsItsOwnPixels)
{
    // The canvas kept the last pattern's surface under the pattern's address; a new
    // pattern that the allocator put at the freed one's address was drawn with the
    // old pixels (a corpus file's boxes all showed its first pattern).
    auto b = picture();
    b.select_object(stock(8));
    for (int i = 0; i < 6; ++i) {
        const std::uint32_t rgb = i % 2 ? 0x0000FF : 0x00FF00;
        pattern_brush(b, 1, rgb);
        b.rectangle(i * 16, 0, i * 16 + 16, 16);
        b.select_object(stock(0));
        b.record(40, { 1 }); // EMR_DELETEOBJECT
    }
    auto bm = render(b);
    for (int i = 0; i < 6; ++i) {
        const std::uint32_t expected = i % 2 ? 0x0000FF : 0x00FF00;
        EXPECT_EQ(count_pixels(bm, expected, { i * 16, 0, i * 16 + 16, 16 }), 256u) << "box " << i;
    }
}

namespace {

// A canvas that counts fills and has its answer after two.
class TwoFillsCanvas final : public GdiCanvas {
public:
    [[nodiscard]] std::int32_t Width() const override { return 100; }
    [[nodiscard]] std::int32_t Height() const override { return 100; }
    void FillPath(const DevicePath&, FillRule, const BrushDesc&) override { ++fills; }
    void StrokePath(const DevicePath&, const PenDesc&) override { }
    void DrawGlyphs(const GlyphRun&) override { }
    void DrawImage(const ImagePlacement&, const DecodedDib*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
        const ImageBlend&, const BrushDesc&) override
    {
    }
    void PatBlt(double, double, double, double, std::uint32_t, const BrushDesc&) override { }
    void SetPixel(std::int32_t, std::int32_t, std::uint32_t) override { }
    void FillGradientRect(const GradientVertex&, const GradientVertex&, bool) override { }
    void FillGradientTriangle(const GradientVertex&, const GradientVertex&, const GradientVertex&) override { }
    void SetClip(const Region*) override { }
    void SetRop2(std::int32_t) override { }
    [[nodiscard]] bool Satisfied() const override { return fills >= 2; }
    int fills = 0;
};

} // namespace

TEST(EmfPlayer, PlaybackStopsOnceTheCanvasIsSatisfied)
{
    auto b = picture();
    b.select_object(0x80000008); // NULL_PEN: a rectangle is one fill
    for (int i = 0; i < 5; ++i)
        b.rectangle(10 * i, 10, 10 * i + 5, 20);
    b.eof();
    TMetafile mf;
    mf.LoadFromEmf(b.bytes());
    TwoFillsCanvas canvas;
    PlaybackStats stats = PlayEnhMetaFile(mf, canvas, { 0, 0, 100, 100 });
    EXPECT_EQ(canvas.fills, 2);
    EXPECT_EQ(stats.Records, 4u); // the header, the selection and two rectangles
}

} // namespace glyphmill
