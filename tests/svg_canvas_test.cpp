// The SVG canvas, driven directly: what a real reader (rsvg-convert) draws from its
// document against what the raster canvas draws from the same calls, and what the
// document holds.
#include "platform/render/svg_canvas.h"

#include "platform/render/cairo_canvas.h"
#include "tests/device_paths.h"
#include "tests/emf_builder.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace glyphmill {
namespace {

using test::Box;

GlyphRun text_run(const char16_t* text, double x, double y, std::int32_t height, double angle = 0)
{
    FontRequest request;
    request.Face = u"Arial";
    request.Height = height;
    GlyphRun run;
    run.Font = ResolveFont(request);
    run.Text = text;
    run.Angle = angle;
    double advance = 0;
    for (const char16_t* c = text; *c; ++c) {
        run.Glyphs.push_back(run.Font->GlyphIndex(*c));
        run.Origins.push_back({ x + std::cos(angle) * advance, y - std::sin(angle) * advance });
        advance += run.Font->Advance(*c);
    }
    run.Advance = advance;
    return run;
}

// Four quarters of `side` pixels each way: red, green, blue, yellow.
std::shared_ptr<const DecodedDib> four_colours(std::int32_t side = 1)
{
    auto dib = std::make_shared<DecodedDib>();
    dib->Width = 2 * side;
    dib->Height = 2 * side;
    const std::uint32_t colours[4] = { 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00 };
    for (std::int32_t y = 0; y < 2 * side; ++y) {
        for (std::int32_t x = 0; x < 2 * side; ++x)
            dib->Pixels.push_back(colours[(y / side) * 2 + x / side]);
    }
    return dib;
}

using Draw = std::function<void(GdiCanvas&)>;

std::string svg_of(std::int32_t w, std::int32_t h, const Draw& draw)
{
    SvgCanvas canvas(w, h);
    draw(canvas);
    canvas.Finish();
    std::string document;
    for (const std::string& part : canvas.Document())
        document += part;
    return document;
}

bool have_rsvg() { return std::system("command -v rsvg-convert >/dev/null 2>&1") == 0; }

// Each drawing through both canvases: rsvg-convert's rendering of the SVG on white
// against the raster canvas's antialiased pixels. Both antialias edges, so single
// pixels differ a little along them; a wrong colour, place, size, clip or glyph
// differs by far more than the bounds here.
TEST(SvgCanvas, ARealReaderDrawsWhatTheRasterCanvasDraws)
{
    if (!have_rsvg())
        GTEST_SKIP() << "rsvg-convert is not installed";
    BrushDesc red;
    red.Color = 0x0000FF;
    struct Case {
        const char* what;
        Draw draw;
        int far_allowed = 12; // pixels off by more than half the range
    } cases[] = {
        { "a filled box in its colour", [&](GdiCanvas& c) { c.FillPath(Box(5, 5, 40, 30), FillRule::Alternate, red); } },
        { "a thick stroke with round caps",
            [](GdiCanvas& c) {
                DevicePath p;
                p.MoveTo({ 5, 30 });
                p.LineTo({ 30, 5 });
                p.LineTo({ 55, 30 });
                PenDesc pen;
                pen.Cosmetic = false;
                pen.Width = 4;
                pen.Color = 0x00A000;
                c.StrokePath(p, pen);
            } },
        { "a dashed one-pixel line",
            [](GdiCanvas& c) {
                DevicePath p;
                p.MoveTo({ 2, 20 });
                p.LineTo({ 58, 20 });
                PenDesc pen;
                pen.Dashes = { 6, 3 };
                c.StrokePath(p, pen);
            } },
        { "a cross hatch on an opaque ground",
            [](GdiCanvas& c) {
                BrushDesc hatch;
                hatch.Style = BrushDesc::Kind::Hatched;
                hatch.Hatch = HS_DIAGCROSS;
                hatch.Color = 0x800000;
                hatch.OpaqueBackground = true;
                hatch.BackgroundColor = 0x00FFFF;
                hatch.OriginX = 3;
                c.FillPath(Box(0, 0, 60, 40), FillRule::Winding, hatch);
            } },
        { "a fill clipped to two boxes",
            [&](GdiCanvas& c) {
                Region clip = Region(RectI { 5, 5, 20, 20 }).Combine(Region(RectI { 30, 10, 50, 35 }), RegionOp::Or);
                c.SetClip(&clip);
                c.FillPath(Box(0, 0, 60, 40), FillRule::Alternate, red);
                c.SetClip(nullptr);
                c.FillPath(Box(52, 0, 60, 5), FillRule::Alternate, red);
            } },
        { "text along the baseline", [](GdiCanvas& c) { c.DrawGlyphs(text_run(u"Hag", 4, 28, -22)); } },
        { "text turned a quarter", [](GdiCanvas& c) { c.DrawGlyphs(text_run(u"Hi", 30, 36, -16, M_PI / 2)); } },
        { "a picture placed between pixels",
            [](GdiCanvas& c) {
                ImagePlacement where { { 10.3, 5.6 }, { 40.3, 5.6 }, { 10.3, 35.6 } };
                c.DrawImage(where, four_colours(15).get(), 0, 0, 30, 30, ImageBlend {}, BrushDesc {});
            },
            // Readers smooth a picture off the pixel grid (the raster canvas takes the
            // nearest pixel), so its inner colour edges blur by a pixel; its outer edges
            // must not move.
            70 },
        { "a horizontal gradient",
            [](GdiCanvas& c) { c.FillGradientRect({ { 5, 5 }, 0x0000FF }, { { 55, 35 }, 0xFF0000 }, false); } },
        { "a shaded triangle",
            [](GdiCanvas& c) {
                c.FillGradientTriangle({ { 5, 35 }, 0x0000FF }, { { 30, 3 }, 0x00FF00 }, { { 55, 35 }, 0xFF0000 });
            } },
        { "BLACKNESS and PATCOPY",
            [&](GdiCanvas& c) {
                c.PatBlt(5, 5, 20, 20, 0x00000042, red);
                c.PatBlt(25, 5, 40, 20, 0x00F00021, red);
            } },
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        TBitmap bitmap(60, 40);
        bitmap.Fill(0xFFFFFF);
        {
            CairoCanvas raster(bitmap, CairoCanvas::Antialias::Yes);
            c.draw(raster);
            raster.Finish();
        }
        std::string svg = svg_of(60, 40, c.draw);
        {
            FILE* f = std::fopen(dir.file("case.svg").c_str(), "wb");
            ASSERT_TRUE(f);
            std::fwrite(svg.data(), 1, svg.size(), f);
            std::fclose(f);
        }
        std::string command = "rsvg-convert -b white -o '" + dir.file("case.png") + "' '" + dir.file("case.svg") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << c.what << ": rsvg-convert refused\n" << svg;
        std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> png(
            cairo_image_surface_create_from_png(dir.file("case.png").c_str()), &cairo_surface_destroy);
        ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS) << c.what;
        ASSERT_EQ(cairo_image_surface_get_width(png.get()), 60) << c.what;
        ASSERT_EQ(cairo_image_surface_get_height(png.get()), 40) << c.what;
        const auto* data = cairo_image_surface_get_data(png.get());
        const int stride = cairo_image_surface_get_stride(png.get());
        double sum = 0;
        int far = 0;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 60; ++x) {
                std::uint32_t ours = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride)[x] & 0xFFFFFF;
                std::uint32_t theirs = bitmap.Pixel(x, y);
                int worst = 0;
                for (int shift = 0; shift <= 16; shift += 8)
                    worst = std::max(worst, std::abs(int((ours >> shift) & 0xFF) - int((theirs >> shift) & 0xFF)));
                sum += worst;
                far += worst > 128;
            }
        }
        EXPECT_LT(sum / (60 * 40), 6.0) << c.what << "\n" << svg;
        EXPECT_LE(far, c.far_allowed) << c.what << "\n" << svg;
    }
}

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(SvgCanvas, AGlyphIsDefinedOnceForEachSizeAndPlacedWhereverDrawn)
{
    std::string svg = svg_of(200, 100, [](GdiCanvas& c) {
        c.DrawGlyphs(text_run(u"aa", 10, 40, -20));
        c.DrawGlyphs(text_run(u"a", 10, 80, -20));
        c.DrawGlyphs(text_run(u"a", 100, 80, -30));
        c.DrawGlyphs(text_run(u" ", 150, 80, -30)); // no outline: nothing to place
    });
    EXPECT_EQ(count(svg, "<path id="), 2) << svg; // "a" at 20 and at 30 pixels
    EXPECT_EQ(count(svg, "<use "), 4) << svg;
}

// A vector drawing has no destination to read: the operations that only change what
// is there draw nothing, as on the raster canvas's vector surface.
TEST(SvgCanvas, RasterOperationsThatReadTheDestinationDrawNothing)
{
    BrushDesc brush;
    std::string svg = svg_of(40, 20, [&](GdiCanvas& c) {
        c.PatBlt(0, 0, 40, 20, 0x00550009, brush); // DSTINVERT
        c.PatBlt(0, 0, 40, 20, 0x005A0049, brush); // PATINVERT
        c.SetRop2(R2_NOP);
        c.FillPath(Box(0, 0, 40, 20), FillRule::Alternate, brush);
        c.StrokePath(Box(0, 0, 40, 20), PenDesc {});
    });
    EXPECT_EQ(svg.find("<path"), std::string::npos) << svg;
}

TEST(SvgCanvas, ClipsAreWrittenOnceAndAnEmptyOneDrawsNothing)
{
    BrushDesc brush;
    Region two = Region(RectI { 0, 0, 10, 10 }).Combine(Region(RectI { 20, 0, 30, 10 }), RegionOp::Or);
    Region nothing;
    std::string svg = svg_of(40, 20, [&](GdiCanvas& c) {
        c.SetClip(&two);
        c.FillPath(Box(0, 0, 40, 20), FillRule::Alternate, brush);
        c.SetClip(&two); // set again, as the player does after each record that may change it
        c.FillPath(Box(0, 0, 40, 20), FillRule::Alternate, brush);
        c.SetClip(&nothing);
        c.FillPath(Box(0, 0, 40, 20), FillRule::Alternate, brush);
        c.SetPixel(1, 1, 0);
    });
    EXPECT_EQ(count(svg, "<clipPath"), 1) << svg;
    EXPECT_EQ(count(svg, "<path fill"), 2) << svg;
    EXPECT_NE(svg.find("M0 0H10V10H0ZM20 0H30V10H20Z"), std::string::npos) << svg;
}

// Coordinates past anything a page shows, and not numbers at all, are held to the
// raster canvas's range: the document stays well-formed numbers.
TEST(SvgCanvas, AbsurdCoordinatesAreHeldToARange)
{
    BrushDesc brush;
    double nan = std::nan("");
    std::string svg = svg_of(10, 10, [&](GdiCanvas& c) {
        c.FillPath(Box(-1e300, nan, 1e300, 5), FillRule::Winding, brush);
        c.FillGradientRect({ { -1e300, 0 }, 0 }, { { 1e300, 10 }, 0xFFFFFF }, false);
        c.DrawImage({ { nan, 0 }, { 1e300, 0 }, { 0, 1e300 } }, four_colours().get(), 0, 0, 2, 2, ImageBlend {}, BrushDesc {});
    });
    EXPECT_EQ(svg.find("nan"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("inf"), std::string::npos) << svg;
    EXPECT_NE(svg.find("M-4194304 0L4194304 0"), std::string::npos) << svg;
}

// Coordinates are written to a thousandth of a pixel, halves rounded away from zero
// (the exact binary halves here tell that from rounding halves to even), with no
// trailing zeros and no sign on what rounds to zero.
TEST(SvgCanvas, CoordinatesAreRoundedToThousandths)
{
    const struct {
        double value;
        const char* written;
    } cases[] = {
        { 0.0625, "0.063" }, { 0.1875, "0.188" }, { -0.3125, "-0.313" }, { 2.0625, "2.063" }, { -2.0625, "-2.063" },
        { 7.25, "7.25" }, { 12, "12" }, { -0.0004, "0" }, { 1234567.0004, "1234567" }, { 0.9996, "1" },
    };
    BrushDesc brush;
    for (const auto& c : cases) {
        std::string svg = svg_of(10, 10, [&](GdiCanvas& canvas) { canvas.FillPath(Box(c.value, 3, 5, 4), FillRule::Winding, brush); });
        EXPECT_NE(svg.find(std::string("M") + c.written + " 3L"), std::string::npos) << c.value << "\n" << svg;
    }
}

// Shaded triangles are embedded as pictures; a metafile of many large ones would
// make a document of many page-sized pictures, so past a budget of pixels (a page,
// at least 16 million) they are filled flat with their corners' mean.
TEST(SvgCanvas, ShadedTrianglesPastTheirBudgetAreFilledFlat)
{
    std::string svg = svg_of(1000, 1000, [](GdiCanvas& c) {
        for (int i = 0; i < 20; ++i)
            c.FillGradientTriangle({ { 0, 0 }, 0x0000FF }, { { 1000, 0 }, 0x00FF00 }, { { 0, 1000 }, 0xFF0000 });
    });
    EXPECT_EQ(count(svg, "<image"), 16);
    EXPECT_EQ(count(svg, "<path fill=\"#555555\""), 4) << "the mean of red, green and blue";
}

// Conversions run on several threads (--jobs), each with its canvas; the glyphs of
// one must not be sized or loaded by another.
TEST(SvgCanvas, CanvasesOnSeveralThreadsWriteTheSameGlyphs)
{
    auto draw = [](GdiCanvas& c) {
        for (int size = 10; size < 40; ++size)
            c.DrawGlyphs(text_run(u"Quartz", 5, 50, -size));
    };
    std::string alone = svg_of(300, 100, draw);
    std::string results[4];
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r, &draw] { r = svg_of(300, 100, draw); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r, alone);
}

// A canvas draws with the resolver's own face while no other canvas holds it, and the
// other conversions' threads meanwhile measure and outline text with that face, whose
// outlines FreeType would turn by a transform the canvas left set: what each of them
// gets, rotated runs and sizes drawn at again included, is what it gets alone.
TEST(SvgCanvas, AFaceSharedWithTheResolverReadsAsAlone)
{
    auto draw = [](GdiCanvas& c) {
        for (int size = 10; size < 30; ++size) {
            c.DrawGlyphs(text_run(u"Quartz", 5, 50, -size, 0.5));
            c.DrawGlyphs(text_run(u"jumps", 5, 90, -12));
        }
    };
    const auto font = text_run(u"Q", 0, 0, -12).Font;
    auto outlines = [&font] {
        std::string all;
        for (char16_t c : std::u16string(u"Quartz jumps")) {
            DevicePath path;
            font->AppendGlyphOutline(font->GlyphIndex(c), XForm {}, path);
            for (const auto& e : path.Elements())
                all += std::to_string(int(e.verb)) + ' ' + std::to_string(e.p[0].x) + ' ' + std::to_string(e.p[0].y) + ' '
                    + std::to_string(e.p[2].x) + ' ' + std::to_string(e.p[2].y) + ';';
        }
        all += std::to_string(font->TextWidth(u"Quartz jumps"));
        return all;
    };
    const std::string outlined = outlines();
    const std::string drawn = svg_of(300, 100, draw);
    EXPECT_EQ(outlines(), outlined) << "after a canvas has drawn with the face";

    std::string svgs[2], read[2];
    std::vector<std::thread> threads;
    for (auto& svg : svgs)
        threads.emplace_back([&svg, &draw] { svg = svg_of(300, 100, draw); });
    for (auto& r : read) {
        threads.emplace_back([&r, &outlines, &outlined] {
            for (int round = 0; round < 100 && r.empty(); ++round) {
                if (std::string now = outlines(); now != outlined)
                    r = now;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (const auto& svg : svgs)
        EXPECT_EQ(svg, drawn);
    for (const auto& r : read)
        EXPECT_EQ(r, "") << "an outline read while canvases drew";
}

// A face's size object is set again only when the size drawn with it changes: runs
// that alternate between sizes, and a size first drawn at after another, get the
// outlines of their own size, those a drawing of that size alone defines.
TEST(SvgCanvas, RunsAlternatingBetweenSizesGetTheirOwnSizesOutlines)
{
    auto outlines = [](const std::string& svg) {
        std::vector<std::string> all;
        for (std::size_t at = svg.find(" d=\""); at != std::string::npos; at = svg.find(" d=\"", at + 1))
            all.push_back(svg.substr(at, svg.find('"', at + 4) - at));
        return all;
    };
    const std::string alone = svg_of(300, 100, [](GdiCanvas& c) { c.DrawGlyphs(text_run(u"jumps", 5, 90, -12)); });
    const std::string alternating = svg_of(300, 100, [](GdiCanvas& c) {
        for (int size : { 30, 12, 17, 12, 30 }) {
            c.DrawGlyphs(text_run(u"Quartz", 5, 50, -size));
            c.DrawGlyphs(text_run(size == 12 ? u"jumps" : u"jumpy", 5, 90, -12));
        }
    });
    ASSERT_FALSE(outlines(alone).empty()) << alone;
    for (const std::string& d : outlines(alone))
        EXPECT_NE(alternating.find(d), std::string::npos) << d;
}

// The SVG canvas encodes its pictures with libpng itself rather than loading cairo for
// it; the bytes must stay the ones cairo's writer gave, rounding of translucent
// colours included.
TEST(SvgCanvas, EmbeddedPicturesAreThePngsCairoWrites)
{
    auto cairo_png = [](const std::vector<std::uint32_t>& argb, int w, int h, bool opaque) {
        cairo_surface_t* image = cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, w, h);
        cairo_surface_flush(image);
        unsigned char* data = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        for (int y = 0; y < h; ++y)
            std::copy_n(argb.data() + std::size_t(y) * w, w, reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(y) * stride));
        cairo_surface_mark_dirty(image);
        std::string png;
        cairo_surface_write_to_png_stream(
            image,
            [](void* closure, const unsigned char* bytes, unsigned int length) {
                static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
                return CAIRO_STATUS_SUCCESS;
            },
            &png);
        cairo_surface_destroy(image);
        return png;
    };
    // Premultiplied pixels: every alpha from 0 to 255 with colours at and below it.
    std::vector<std::uint32_t> translucent;
    for (std::uint32_t a = 0; a < 256; ++a)
        for (std::uint32_t c : { 0u, a / 3, a / 2, a })
            translucent.push_back((a << 24) | (c << 16) | ((a - c) << 8) | (c * 7 % (a + 1)));
    std::vector<std::uint32_t> gradient;
    for (std::uint32_t y = 0; y < 41; ++y)
        for (std::uint32_t x = 0; x < 53; ++x)
            gradient.push_back(0xFF000000u | ((x * 5) << 16) | ((y * 6) << 8) | ((x * y) & 0xFF));
    struct Case {
        const char* what;
        std::vector<std::uint32_t> argb;
        int w, h;
        bool opaque;
    };
    const Case cases[] = {
        { "one opaque pixel", { 0xFF123456 }, 1, 1, true },
        { "opaque, the alpha byte ignored", { 0x00FF0000, 0x7F00FF00, 0xFF0000FF, 0x12345678 }, 2, 2, true },
        { "a gradient over rows of every filter", gradient, 53, 41, true },
        { "every alpha", translucent, 32, 32, false },
        { "transparent", std::vector<std::uint32_t>(12, 0), 4, 3, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SvgPicturePng(c.argb, c.w, c.h, c.opaque), cairo_png(c.argb, c.w, c.h, c.opaque)) << c.what;
}

} // namespace
} // namespace glyphmill
