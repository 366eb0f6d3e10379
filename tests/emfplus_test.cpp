// EMF+ files: which half is the picture, how each record family draws, and their
// texts in the text formats.
#include "app/inspect.h"
#include "export/vex_layout.h"
#include "platform/render/cairo_canvas.h"
#include "platform/render/emf_player.h"
#include "platform/render/emf_recorder.h"
#include "platform/render/emfplus_convert.h"
#include "platform/render/emfplus_embedded.h"
#include "platform/render/emfplus_text.h"
#include "platform/render/metafile.h"
#include "tests/emf_builder.h"
#include "tests/emfplus_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <zlib.h>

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
        std::uint32_t got = bitmap.Row(f.y)[static_cast<std::size_t>(f.x)] & 0xFFFFFF;
        for (int shift : { 0, 8, 16 }) {
            int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((f.rgb >> shift) & 0xFF);
            EXPECT_LE(static_cast<std::uint32_t>(std::abs(a - b)), f.tolerance)
                << f.name << " at " << f.x << "," << f.y << std::hex << ": 0x" << got << " for 0x" << f.rgb;
        }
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

// Brush object 1: a texture of one red and one blue pixel.
void add_texture_brush(EmfPlusBuilder& b)
{
    std::vector<std::uint8_t> texture;
    for (std::uint32_t v : { 0xDBC01002u, 2u, 0u, 0u, 0xDBC01002u, 1u, 2u, 1u, 8u, 0x0026200Au, 0u, 0xFFFF0000u, 0xFF0000FFu })
        EmfPlusBuilder::put_u32(texture, v);
    b.record(0x4008, 0x0101, texture);
}

// EmfPlusFillRects of one rectangle with brush object 1.
void fill_with_brush_1(EmfPlusBuilder& b, std::initializer_list<float> rect)
{
    std::vector<std::uint8_t> fill;
    for (std::uint32_t v : { 1u, 1u })
        EmfPlusBuilder::put_u32(fill, v);
    EmfPlusBuilder::put_floats(fill, rect);
    b.record(0x400A, 1, fill);
}

// A file of many large fills with a texture buys no more than a bounded picture:
// twenty pages of a million pixels each become about eight million in all.
TEST(EmfPlus, PaintedBrushesAreBoundedForTheWholeFile)
{
    EmfPlusBuilder b(1000, 1000);
    add_texture_brush(b);
    for (int i = 0; i < 20; ++i)
        fill_with_brush_1(b, { 0, 0, 1000, 1000 });
    TMetafile metafile;
    metafile.LoadFromBytes(b.bytes());
    EXPECT_EQ(metafile.EmfPlus().Used, EmfPlusInfo::Half::EmfPlus);
    EXPECT_LT(metafile.EmfBytes().size(), 40u << 20);
    EXPECT_GT(metafile.EmfBytes().size(), 8u << 20); // the first pages are drawn whole
}

// A painted brush over a box far longer than it is wide: its long side is held to
// the budget rather than converted past the range of an int (found by fuzzing).
TEST(EmfPlus, APaintedBrushOverALongThinBoxStaysInItsBudget)
{
    EmfPlusBuilder b(1000, 1000);
    add_texture_brush(b);
    fill_with_brush_1(b, { 0, 0, 3e9f, 1e-6f });
    fill_with_brush_1(b, { 0, 0, 1e-6f, 3e9f });
    TMetafile metafile;
    metafile.LoadFromBytes(b.bytes());
    EXPECT_EQ(metafile.EmfPlus().Used, EmfPlusInfo::Half::EmfPlus);
    EXPECT_LT(metafile.EmfBytes().size(), 40u << 20);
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

std::vector<std::string> text_lines(const TMetafile& metafile)
{
    std::vector<std::string> lines;
    std::istringstream in(ListTexts(metafile));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A DrawString is laid out as GDI+ lays it out: broken into lines at the layout
// rectangle's width, each line its own text at its place (tops one line spacing
// apart, centred on the rectangle's middle), and cut to the lines that fit when the
// format says LineLimit.
TEST(EmfPlus, DrawStringWrapsIntoOneTextPerLineAtItsPlace)
{
    struct Case {
        const char* why;
        std::uint32_t align, flags;
        std::array<float, 4> rect;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        { "wrapped at the width", 1, 0, { 10, 30, 50, 60 }, { "alpha", "beta", "gamma", "delta" } },
        { "two words to a wider line", 0, 0, { 10, 30, 80, 60 }, { "alpha beta", "gamma delta" } },
        { "no wrap (StringFormatNoWrap)", 0, 0x1000, { 10, 30, 50, 60 }, { "alpha beta gamma delta" } },
        { "an empty rectangle does not wrap", 0, 0, { 10, 30, 0, 0 }, { "alpha beta gamma delta" } },
        { "whole lines inside the rectangle (LineLimit)", 1, 0x2000, { 10, 30, 50, 25 }, { "alpha", "beta" } },
    };
    for (const Case& c : cases) {
        EmfPlusBuilder b(100, 100);
        b.font(1, 10, 2, 0, "Arial").string_format(2, c.align, 0, c.flags);
        b.string(1, 0xFF000000, 2, "alpha beta gamma delta", c.rect);
        TMetafile metafile;
        metafile.LoadFromBytes(b.bytes());
        auto lines = text_lines(metafile);
        ASSERT_EQ(lines.size(), c.lines.size()) << c.why << "\n" << ListTexts(metafile);
        double previous_top = 0, step = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // left, top, font, size, text
            std::istringstream fields(lines[i]);
            std::string left, top, font, size, text;
            std::getline(fields, left, '\t');
            std::getline(fields, top, '\t');
            std::getline(fields, font, '\t');
            std::getline(fields, size, '\t');
            std::getline(fields, text);
            EXPECT_EQ(text, c.lines[i]) << c.why;
            double t = std::stod(top), l = std::stod(left);
            if (i == 0) {
                EXPECT_NEAR(t, c.rect[1], 1.5) << c.why;
            }
            if (i == 1)
                step = t - previous_top;
            if (i >= 1) {
                EXPECT_NEAR(t - previous_top, step, 1.01) << c.why;
            }
            if (c.align == 0) {
                // Past the rectangle's edge by GDI+'s margin (a sixth of the em), as the
                // layout engine rounds the box.
                EXPECT_GE(l, c.rect[0]) << c.why;
                EXPECT_LE(l, c.rect[0] + 3) << c.why;
            } else {
                EXPECT_LT(l, c.rect[0] + c.rect[2] / 2) << c.why;
            }
            previous_top = t;
        }
        if (lines.size() > 1) {
            EXPECT_NEAR(step, 11.5, 1.01) << c.why; // Arial's line spacing, 1.15 em
        }
    }
}

// Tabs start a near-aligned line's pieces at the format's stops (the first at
// FirstTabOffset plus the first stop, the last stop's step repeated); right to left
// turns near into far; trailing spaces count only when the format measures them.
TEST(EmfPlusStringLayout, TabStopsDirectionAndTrailingSpaces)
{
    StringLayoutRequest tabs;
    tabs.Text = u"a\tb\tc";
    tabs.Em = 12;
    tabs.Width = 300;
    tabs.Height = 50;
    tabs.FirstTabOffset = 10;
    tabs.TabStops = { 50 };
    StringLayout laid = LayOutString(tabs);
    ASSERT_EQ(laid.Pieces.size(), 3u);
    EXPECT_EQ(laid.Pieces[0].Text, u"a");
    EXPECT_DOUBLE_EQ(laid.Pieces[0].X, 2); // the margin, a sixth of the em
    EXPECT_DOUBLE_EQ(laid.Pieces[1].X, 2 + 60);
    EXPECT_DOUBLE_EQ(laid.Pieces[2].X, 2 + 110);
    EXPECT_TRUE(laid.Clip);

    StringLayoutRequest rtl;
    rtl.Text = u"word   ";
    rtl.Em = 12;
    rtl.Width = 100;
    rtl.Height = 20;
    rtl.Flags = StringFormatDirectionRightToLeft | StringFormatNoClip;
    laid = LayOutString(rtl);
    ASSERT_EQ(laid.Pieces.size(), 1u);
    EXPECT_EQ(laid.Pieces[0].Align, 2u);
    EXPECT_DOUBLE_EQ(laid.Pieces[0].X, 100 - 2);
    EXPECT_EQ(laid.Pieces[0].Text, u"word");
    EXPECT_FALSE(laid.Clip);
    rtl.Flags |= StringFormatMeasureTrailingSpaces;
    EXPECT_EQ(LayOutString(rtl).Pieces[0].Text, u"word   ");
}

std::vector<std::uint8_t> png_file(std::uint32_t width, std::uint32_t height)
{
    return test::PngPicture(width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, 0xFFFFFFFF));
}

std::vector<std::uint8_t> jpeg_file(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<std::uint8_t>(i * 37);
    return test::JpegPicture(width, height, row);
}

// A PNG whose IHDR declares `width` x `height`, its CRC made right, so that only
// the size is wrong.
std::vector<std::uint8_t> png_declaring(std::uint32_t width, std::uint32_t height)
{
    auto png = png_file(4, 4);
    for (int i = 0; i < 4; ++i) {
        png[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        png[20 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)); // type and data of IHDR
    for (int i = 0; i < 4; ++i)
        png[29 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

// A JPEG whose frame header (SOF0) declares `width` x `height`.
std::vector<std::uint8_t> jpeg_declaring(std::uint16_t width, std::uint16_t height)
{
    auto jpeg = jpeg_file(8, 8);
    for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
    }
    return jpeg;
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size)
{
    bytes.resize(std::min(bytes.size(), size));
    return bytes;
}

// A picture that cannot be decoded, or declares more pixels than we take, is left
// out with a warning that says why; the records around it still draw.
TEST(EmfPlus, PicturesThatDoNotDecodeAreLeftOutWithAWarning)
{
    struct Case {
        const char* why;
        std::vector<std::uint8_t> file;
        const char* warning;
    };
    const Case cases[] = {
        { "a PNG cut inside its pixels", cut(png_file(64, 64), 60), "PNG: " },
        { "a PNG cut inside its header", cut(png_file(64, 64), 20), "PNG: " },
        { "a PNG declaring 100000 x 100000 pixels", png_declaring(100000, 100000), "past the limit" },
        { "a PNG declaring 30000 x 30000 pixels (past the total)", png_declaring(30000, 30000), "past the limit" },
        { "a JPEG cut inside its tables", cut(jpeg_file(64, 64), 40), "JPEG: " },
        { "a JPEG declaring 65000 x 65000 pixels", jpeg_declaring(65000, 65000), "past the limit" },
        { "a JPEG declaring 0 rows", jpeg_declaring(64, 0), "JPEG: " },
        { "a GIF of nothing but its signature", { 'G', 'I', 'F', '8', '9', 'a' }, "GIF: " },
        { "a TIFF of nothing but its signature", { 'I', 'I', 42, 0 }, "TIFF: " },
        { "a BMP declaring 40000 x 40000 pixels",
            { 'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 0x40, 0x9C, 0, 0, 0x40, 0x9C, 0, 0, 1, 0, 24, 0 },
            "past the limit" },
        { "bytes of no picture format", { 'n', 'o', 'n', 'e' }, "not drawn" },
    };
    for (const Case& c : cases) {
        EmfPlusBuilder b(100, 100);
        b.fill_rects(0xFFFF0000, { { 0, 0, 10, 10 } });
        b.compressed_image(1, c.file);
        b.draw_image(1, { 0, 0, 64, 64 }, { 20, 20, 60, 60 });
        b.fill_rects(0xFF0000FF, { { 50, 50, 10, 10 } });
        TMetafile metafile;
        metafile.LoadFromBytes(b.bytes());
        const auto& warnings = metafile.EmfPlus().Warnings;
        ASSERT_EQ(warnings.size(), 1u) << c.why;
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << c.why << ": " << warnings[0];
        EXPECT_EQ(metafile.EmfPlus().Skipped, 2u) << c.why; // the object and the drawing of it
        TBitmap bitmap = draw(metafile);
        EXPECT_EQ(bitmap.Row(5)[5] & 0xFFFFFF, 0xFF0000u) << c.why;
        EXPECT_EQ(bitmap.Row(55)[55] & 0xFFFFFF, 0x0000FFu) << c.why;
    }
}

// A JPEG cut inside its pixels draws what it has (libjpeg fills the rest), as
// viewers show it.
TEST(EmfPlus, AJpegCutInsideItsPixelsDrawsWhatItHas)
{
    auto jpeg = jpeg_file(64, 64);
    EmfPlusBuilder b(100, 100);
    b.compressed_image(1, cut(jpeg, jpeg.size() * 2 / 3));
    b.draw_image(1, { 0, 0, 64, 64 }, { 0, 0, 64, 64 });
    TMetafile metafile;
    metafile.LoadFromBytes(b.bytes());
    EXPECT_TRUE(metafile.EmfPlus().Warnings.empty());
    EXPECT_EQ(metafile.EmfPlus().Skipped, 0u);
}

// An EMF+ file whose picture embeds the file before it, `levels` deep; each level
// fills its own 10-pixel square on the diagonal and draws the one inside over the
// whole picture, `copies` times.
std::vector<std::uint8_t> nested(int levels, int copies)
{
    std::vector<std::uint8_t> inner;
    for (int level = 0; level < levels; ++level) {
        EmfPlusBuilder b(100, 100);
        if (!inner.empty()) {
            b.metafile_image(1, 4, inner);
            for (int i = 0; i < copies; ++i)
                b.draw_image(1, { 0, 0, 100, 100 }, { 0, 0, 100, 100 });
        }
        auto at = static_cast<float>(level * 10);
        b.fill_rects(0xFF0000FF, { { at, at, 10, 10 } });
        inner = b.bytes();
    }
    return inner;
}

// Metafiles nested in each other are drawn down to a depth, then left out with a
// warning; a picture that multiplies itself stops at the budget of embedded records.
TEST(EmfPlus, NestedMetafilesStopAtTheirDepthAndTheirBudget)
{
    {
        TMetafile metafile;
        metafile.LoadFromBytes(nested(3, 1));
        EXPECT_TRUE(metafile.EmfPlus().Warnings.empty());
        TBitmap bitmap = draw(metafile);
        for (int level = 0; level < 3; ++level) // every level drawn where it belongs
            EXPECT_EQ(bitmap.Row(level * 10 + 5)[static_cast<std::size_t>(level * 10 + 5)] & 0xFFFFFF, 0x0000FFu) << level;
    }
    {
        TMetafile metafile;
        metafile.LoadFromBytes(nested(MaxEmbeddingDepth + 3, 1));
        ASSERT_FALSE(metafile.EmfPlus().Warnings.empty());
        EXPECT_NE(metafile.EmfPlus().Warnings[0].find("nested deeper"), std::string::npos) << metafile.EmfPlus().Warnings[0];
        TBitmap bitmap = draw(metafile);
        int top = MaxEmbeddingDepth + 2; // the outermost level's own square
        EXPECT_EQ(bitmap.Row(top * 10 + 5)[static_cast<std::size_t>(top * 10 + 5)] & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(bitmap.Row(5)[5] & 0xFFFFFF, 0xFFFFFFu); // the innermost, too deep
    }
    {
        TMetafile metafile;
        metafile.LoadFromBytes(nested(4, 200)); // 200^3 copies of the innermost square
        bool budget = false;
        for (const auto& w : metafile.EmfPlus().Warnings)
            budget = budget || w.find("MiB of records") != std::string::npos;
        EXPECT_TRUE(budget);
        EXPECT_LE(metafile.EmfBytes().size(), MaxEmbeddedBytes + (std::size_t { 1 } << 20));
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
