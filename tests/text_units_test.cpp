// Text bounds held in logical units and record fonts' heights through the mapping,
// and --raw-units, which reads both as stored.
#include "export/text_box.h"
#include "export/vex_layout.h"
#include "export/vex_documents.h"
#include "export/vex_pictures.h"
#include "platform/gdi/font_resolver.h"
#include "platform/render/metafile.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <random>
#include <vector>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;
using glyphmill::test::TempDir;

namespace {

// Keeps what the layout engine collected, before the grid is built.
class CollectingExport final : public TVexExportAttributes {
public:
    struct Seen {
        std::int32_t Left, Top, Width, Height, FontHeight;
        std::string Text;
    };
    std::vector<Seen> Texts;
    // Execute ends up here with the layout's records, in place of a real writer. The values are
    // copied out so that they can be read after the exporter is gone, and nothing is written under
    // the given name.
    void SaveToFile(const std::string&) override
    {
        for (const auto& rec : Records)
            Texts.push_back({ rec->Left, rec->Top, rec->Width, rec->Height, rec->Font->Height, rec->Text });
    }
};

// RawUnits has to be set before Execute, because boxes and font heights are already settled by the
// time SaveToFile runs.
std::vector<CollectingExport::Seen> collect(const EmfBuilder& emf, bool raw)
{
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    CollectingExport exporter;
    exporter.RawUnits = raw;
    exporter.Execute(&metafile, "unused");
    return exporter.Texts;
}

std::string convert(TVexExport& exporter, const EmfBuilder& emf, const char* name)
{
    TempDir dir;
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    exporter.Execute(&metafile, dir.file(name));
    return glyphmill::test::read_file(dir.file(name));
}

// A page as LibreOffice writes it: 0.01 mm mapped onto 96-dpi pixels, a 10-point font
// of 353 logical units, text bounds in logical units.
EmfBuilder hundredths_of_a_millimetre_page()
{
    EmfBuilder emf;
    // The frame, 17000 x 26699, is in 0.01 mm; the device is 643 x 1009 pixels on 170 x 267 mm,
    // and 643 / 170 x 25.4 gives about 96 dpi.
    emf.header(17000, 26699, 643, 1009, 170, 267).map_mode(8).viewport_ext(96, 96).window_ext(2540, 2540);
    emf.font(1, -353, "Liberation Sans").select_object(1).text_align(24);
    emf.text_w(36, 1089, 715, 1485, "Item", 36, 1089, 0, { 97, 98, 194, 129 });
    emf.text_w(2311, 1089, 3100, 1485, "Price", 2311, 1089, 0, { 233, 118, 77, 177, 151 });
    emf.text_w(36, 1541, 1132, 1937, "Widget", 36, 1541, 0, { 330, 76, 195, 195, 195, 198 });
    emf.text_w(2868, 1541, 3344, 1937, "3.5", 2868, 1541, 0, { 195, 97, 146 });
    // The comma runs eof() first, so that the builder returned by value already has its end
    // record.
    return emf.eof(), emf;
}

} // namespace

TEST(TextUnits, BoundsInLogicalUnitsAreMappedWhenTheReferencePointGivesThemAway)
{
    struct Case {
        std::function<void(EmfBuilder&)> mapping;
        DeviceRect stored;
        std::int32_t ref_x, ref_y;
        DeviceRect expected;
        const char* why;
        std::vector<std::int32_t> dx = {};
        std::int32_t font_height = -353; // 13 pixels at 0.01 mm, a line of the boxes below
    };
    // One unit is 96 / 2540 pixel here, so the reference point 6922,373 lands at 261.6,14.1.
    // Stored bounds are taken as logical when they hold the unmapped point and not the mapped one:
    // 6922..10052 holds 6922 but not 261.6, so its edges are scaled and cut to whole pixels, 10052
    // x 96 / 2540 = 379.9 giving 379. Holding neither point proves nothing and changes nothing.
    const auto hundredths = [](EmfBuilder& e) { e.map_mode(8).viewport_ext(96, 96).window_ext(2540, 2540); };
    // Doubling puts 100,100 at 200,200. A box of 0..700 by 0..400 holds both points, so the points
    // cannot decide and its size does: it is higher than three font heights (3 x 40 = 120) and far
    // wider than the 80-pixel text, and is replaced. The large boxes that stay each miss one
    // condition: 300..900 does not hold 200, 190..300 is only 110 high, and 190..230 is only 40
    // wide.
    const auto doubled = [](EmfBuilder& e) { e.modify_world_transform(2, 0, 0, 2, 0, 0, 4); };
    const Case cases[] = {
        { hundredths, { 6922, 373, 10052, 769 }, 6922, 373, { 261, 14, 379, 29 },
            "the stored point lies inside, the mapped one outside: logical units" },
        { hundredths, { 261, 14, 379, 29 }, 6922, 373, { 261, 14, 379, 29 },
            "device bounds around the mapped point stay" },
        { hundredths, { 262, 15, 379, 29 }, 6922, 373, { 262, 15, 379, 29 },
            "one unit of slack: the mapped point 261.6, 14.1 is still inside" },
        { hundredths, { 5000, 5000, 6000, 6000 }, 6922, 373, { 5000, 5000, 6000, 6000 },
            "bounds that hold neither point are left alone" },
        { [](EmfBuilder&) {}, { 100, 100, 200, 120 }, 100, 100, { 100, 100, 200, 120 }, "identity mapping", {}, -20 },
        { doubled, { 100, 100, 200, 120 }, 100, 100, { 200, 200, 400, 240 }, "a world transform alone also maps", {},
            -20 },
        // The font is 20 logical units, 40 pixels; four advances of 10 are 80 pixels.
        { doubled, { 0, 0, 700, 400 }, 100, 100, { 200, 200, 279, 239 },
            "the whole picture as every text's bounds: the box from the reference point", { 10, 10, 10, 10 }, -20 },
        { doubled, { 300, 300, 900, 800 }, 100, 100, { 300, 300, 900, 800 },
            "a large box away from the text's place is no sign", { 10, 10, 10, 10 }, -20 },
        { doubled, { 190, 190, 290, 300 }, 100, 100, { 190, 190, 290, 300 },
            "bounds under three font heights high stay", { 10, 10, 10, 10 }, -20 },
        { doubled, { 190, 100, 230, 700 }, 100, 100, { 190, 100, 230, 700 },
            "a tall, narrow box (rotated text) stays", { 10, 10, 10, 10 }, -20 },
        { [](EmfBuilder&) {}, { 0, 0, 700, 400 }, 100, 100, { 0, 0, 700, 400 },
            "without a mapping, stored bounds stay whatever their size", {}, -20 },
    };
    for (const auto& c : cases) {
        EmfBuilder emf;
        // The font comes before the mapping, yet its height is scaled by the mapping in force when
        // the text is measured: 20 units made before the doubling still stand for 40 pixels.
        emf.header().font(1, c.font_height, "Arial");
        c.mapping(emf);
        emf.text_w(c.stored.left, c.stored.top, c.stored.right, c.stored.bottom, "abcd", c.ref_x, c.ref_y, 0, c.dx).eof();
        TMetafile metafile;
        metafile.LoadFromBytes(emf.bytes());
        TextBoxState state;
        for (const auto& record : metafile.Records()) {
            if (record.record_type() == RecordType::EMR_EXTTEXTOUTW) {
                EXPECT_EQ(TextBounds(record, state), c.expected) << c.why;
                EXPECT_EQ(TextBounds(record, state, TextUnits::Raw), c.stored) << c.why << " (raw)";
            }
            state.Apply(record);
        }
    }
}

TEST(TextUnits, RecordFontHeightsGoThroughTheVerticalScale)
{
    struct Case {
        std::function<void(EmfBuilder&)> mapping;
        std::int32_t height, expected;
        const char* why;
    };
    // The height is multiplied by the vertical scale and keeps its sign: 353 x 96 / 2540 = 13.3
    // gives -13. 10 x 1000 / 26370 = 0.4 is held at one pixel, since a height of 0 asks GDI for a
    // default size. In the quarter turn the vertical-to-vertical factor is 0, so the scale has to
    // come from the length of the turned axis, which is 1.
    const Case cases[] = {
        { [](EmfBuilder&) {}, -20, -20, "MM_TEXT without a world transform is unchanged" },
        { [](EmfBuilder&) {}, 15, 15, "a cell height keeps its sign" },
        { [](EmfBuilder& e) { e.map_mode(8).viewport_ext(96, 96).window_ext(2540, 2540); }, -353, -13,
            "0.01 mm at 96 dpi: 353 units are 13.3 pixels" },
        { [](EmfBuilder& e) { e.map_mode(8).viewport_ext(1000, 1000).window_ext(26370, 26370); }, -10, -1,
            "a height that maps below one pixel keeps one" },
        { [](EmfBuilder& e) { e.modify_world_transform(2, 0, 0, 3, 0, 0, 4); }, -20, -60,
            "the world transform's vertical scale" },
        { [](EmfBuilder& e) { e.modify_world_transform(0, 1, -1, 0, 0, 0, 4); }, -20, -20,
            "a quarter turn keeps the length" },
    };
    for (const auto& c : cases) {
        EmfBuilder emf;
        emf.header();
        c.mapping(emf);
        emf.font(1, c.height, "Arial").select_object(1).text_w(1, 1, 500, 500, "x", 1, 1).eof();
        auto mended = collect(emf, false);
        auto raw = collect(emf, true);
        // ASSERT leaves the test when the text is missing; the lines below would otherwise index
        // an empty vector.
        ASSERT_EQ(mended.size(), 1u) << c.why;
        ASSERT_EQ(raw.size(), 1u) << c.why;
        EXPECT_EQ(mended[0].FontHeight, c.expected) << c.why;
        EXPECT_EQ(raw[0].FontHeight, c.height) << c.why << " (raw)";
    }
}

TEST(TextUnits, LogicalBoundsPutTheTableOnThePageAndRawUnitsKeepTheStoredForm)
{
    const EmfBuilder emf = hundredths_of_a_millimetre_page();
    auto mended = collect(emf, false);
    ASSERT_EQ(mended.size(), 4u);
    // 36 x 96 / 2540 = 1.4 and 1089 x 96 / 2540 = 41.2, grown by one on every side.
    EXPECT_EQ(mended[0].Left, 0);
    EXPECT_EQ(mended[0].Top, 40);
    EXPECT_EQ(mended[0].FontHeight, -13);
    // Unmapped, the right edges of the second column would lie at 3100 and 3344, far off the page;
    // mapped, 3344 comes to about 126.
    for (const auto& t : mended) {
        EXPECT_LT(t.Left + t.Width, 643) << "inside the 643-pixel page";
        EXPECT_LT(t.Top + t.Height, 1009);
    }
    auto raw = collect(emf, true);
    ASSERT_EQ(raw.size(), 4u);
    EXPECT_EQ(raw[1].Left, 2310) << "the stored bounds, grown by one";
    EXPECT_EQ(raw[1].FontHeight, -353);

    TVexExportToCSV csv;
    csv.RawUnits = true;
    // Price at 2311 and 3.5 at 2868 are 557 stored units apart, more than this tolerance, so raw
    // units give them separate columns and each row gets an empty cell.
    HorzTolerance = 120;
    EXPECT_EQ(convert(csv, emf, "raw.csv"), "Item;Price;\r\nWidget;;3.5");
    // The same switch, set through its name and a text value, must give the same file.
    TVexExportToCSV by_name;
    by_name.SetPropertyByName("RawUnits", "true");
    EXPECT_EQ(convert(by_name, emf, "raw.csv"), "Item;Price;\r\nWidget;;3.5");
    HorzTolerance = 10;
}

TEST(TextUnits, PdfFontSizeIsThePictureFontSize)
{
    const EmfBuilder emf = hundredths_of_a_millimetre_page();
    TVexExportToPDF pdf;
    // 13 x 72 / 96 = 9.75 is written as 10; the raw height read as pixels makes 353 x 72 / 96 =
    // 264.75, written as 265.
    std::string mended = convert(pdf, emf, "out.pdf");
    EXPECT_NE(mended.find(" 10 Tf"), std::string::npos) << "13 pixels at 96 dpi are 10 points";
    TVexExportToPDF raw;
    raw.RawUnits = true;
    EXPECT_NE(convert(raw, emf, "raw.pdf").find(" 265 Tf"), std::string::npos) << "353 read as pixels";
}

TEST(TextUnits, PdfPageUnitFollowsAPrinterReferenceDevice)
{
    struct Case {
        std::int32_t device_cx, mm_cx;
        bool raw;
        double unit;
    };
    // The unit is points per device pixel, 72 x 216 / (10205 x 25.4) = 0.06 for the first device.
    // It departs from 1 only where the resolution is well above the screen's 96 dpi: 282 dpi
    // qualifies, while 191 falls just short of twice 96. A zero or negative size gives no usable
    // resolution, so the unit stays 1, as it does in raw mode.
    const Case cases[] = {
        { 10205, 216, false, 72.0 * 216 / (10205 * 25.4) }, // 1200 dpi
        { 3840, 346, false, 72.0 * 346 / (3840 * 25.4) },   // a 282-dpi screen
        { 10205, 216, true, 1.0 },                          // --raw-units: device pixels
        { 1024, 320, false, 1.0 },                          // 81 dpi
        { 1910, 254, false, 1.0 },                          // 191 dpi: not twice the screen's
        { 10205, 0, false, 1.0 },                           // no size: nothing to go by
        { -10205, 216, false, 1.0 },
    };
    for (const auto& c : cases) {
        EmfHeaderInfo header;
        header.device_cx = c.device_cx;
        header.millimeters_cx = c.mm_cx;
        EXPECT_DOUBLE_EQ(TVexExportToPDF::PageUnit(header, c.raw), c.unit) << c.device_cx << " over " << c.mm_cx;
    }
}

TEST(TextUnits, PdfOfAPrinterPageIsInPointsAndReachesWhatIsDrawn)
{
    // 1200 dpi, 200 x 100 mm (9449 x 4724 pixels); a 10-point font is 167 pixels.
    EmfBuilder emf;
    emf.header(20000, 10000, 10205, 13181, 216, 279);
    emf.font(1, -167, "Arial").select_object(1);
    emf.text_w(9000, 3000, 9800, 3167, "Price", 9000, 3000, 0, {});
    emf.move_to(0, 4000).line_to(9449, 4000);
    emf.eof();
    std::vector<std::uint8_t> bytes = emf.bytes();
    // The drawing runs past the frame's width, as where a writer keeps the frame's
    // offset on the sheet: bounds from 500 to 9900.
    const std::int32_t left = 500, right = 9900;
    // The header record's bounds begin at byte 8, after its type and size, with left first and
    // right at 16. They are patched in the copied bytes once the picture is complete, and pdf_of
    // has to load this copy and not emf.
    std::memcpy(bytes.data() + 8, &left, sizeof left);
    std::memcpy(bytes.data() + 16, &right, sizeof right);

    auto pdf_of = [&](bool raw) {
        TempDir dir;
        TMetafile metafile;
        metafile.LoadFromBytes(bytes);
        TVexExportToPDF pdf;
        pdf.RawUnits = raw;
        pdf.Execute(&metafile, dir.file("out.pdf"));
        return glyphmill::test::read_file(dir.file("out.pdf"));
    };
    const double unit = 72.0 * 216 / (10205 * 25.4);
    const std::string mended = pdf_of(false);
    // The width follows the drawing and the height the frame: the inclusive right bound 9900 makes
    // 9901 pixels, 594 points at 0.06 each, and 4724 pixels make 283.
    EXPECT_NE(mended.find(fmt::format("/MediaBox [0 0 {} {}]", std::llround(9901 * unit), std::llround(4724 * unit))),
        std::string::npos)
        << mended.substr(0, 400);
    EXPECT_NE(mended.find(" 10 Tf"), std::string::npos) << "the font's own size";
    EXPECT_NE(mended.find(fmt::format("{} ", std::llround(9000 * unit) + 10)), std::string::npos);
    const std::string raw = pdf_of(true);
    // Raw mode keeps the frame's 9449 pixels, and bounds reaching 9900 do not widen the page. The
    // font becomes 167 x 72 / 96 = 125.25, written as 125.
    EXPECT_NE(raw.find("/MediaBox [0 0 9449 4724]"), std::string::npos) << raw.substr(0, 400);
    EXPECT_NE(raw.find(" 125 Tf"), std::string::npos) << "167 pixels read at the screen's 96 per inch";
}

namespace {

// A page as some PostScript converters write it: twips on 96-dpi pixels, a glyph per
// record at the font's own advances, no bounds and an advance of 0; the spaces are
// not drawn, only left as gaps. "Hex bolt" and "pcs" on one line, "Nut" under them.
EmfBuilder glyph_per_record_page()
{
    EmfBuilder emf;
    emf.header().map_mode(8).window_ext(1440, 1440).viewport_ext(96, 96).text_align(24);
    emf.font(1, -220, "Helvetica").select_object(1);
    // The widths must come from the same face and height as the font record, or the glyphs would
    // not abut when the export measures them.
    FontRequest request;
    request.Face = u"Helvetica";
    request.Height = -220;
    const auto font = ResolveFont(request);
    auto line = [&](std::int32_t x, std::int32_t y, std::string_view text) {
        // The position stays fractional and is rounded only for each record, so rounding errors do
        // not add up along a word.
        double at = x;
        for (char c : text) {
            // A space moves the position on without a record, leaving the export only the gap to
            // tell it by.
            if (c != ' ')
                emf.text_a(0, 0, -1, -1, std::string(1, c), static_cast<std::int32_t>(std::lround(at)), y, 0, { 0 });
            at += font->Advance(static_cast<unsigned char>(c));
        }
    };
    line(1200, 1600, "Hex bolt");
    line(4000, 1600, "pcs");
    line(1200, 1920, "Nut");
    return emf.eof(), emf;
}

} // namespace

TEST(TextUnits, GlyphsWithoutAdvancesJoinIntoWordsWhereTheFontsWidthsMakeThemAbut)
{
    const EmfBuilder emf = glyph_per_record_page();
    std::vector<std::string> mended;
    for (const auto& t : collect(emf, false))
        mended.push_back(t.Text);
    EXPECT_EQ(mended, (std::vector<std::string> { "Hex bolt", "pcs", "Nut" }))
        << "a gap a space wide is a space; a column's gap and another line are not joined";

    // Thirteen glyphs are drawn (7, 3 and 3), so without joining more than three texts remain.
    const auto raw = collect(emf, true);
    EXPECT_GT(raw.size(), 3u) << "--raw-units keeps the stored form: boxes of no width";

    TVexExportToPDF pdf;
    EXPECT_NE(convert(pdf, emf, "out.pdf").find("(Hex bolt) Tj"), std::string::npos)
        << "one run, so that a reader of the PDF sees the words";
}

TEST(TextUnits, ASpreadRunThatReachesIntoTheNextGivesItsLastPartToIt)
{
    // As a PostScript converter writes a typeset table (twips on 96-dpi pixels, no
    // bounds): runs glued from pieces of two cells, their width spread evenly and too
    // wide, so that each reaches past the start of the next run on the line.
    struct Case {
        std::uint32_t align;
        std::function<void(EmfBuilder&)> between; // after the first run
        const char* why;
    };
    const Case cases[] = {
        { 24, [](EmfBuilder&) {}, "baseline" },
        { 0, [](EmfBuilder&) {}, "top" },
        // Ten times as large, this font would make the first run reach the next whole.
        { 0, [](EmfBuilder& e) { e.font(2, -2200, "Times-Roman"); },
            "a run is measured in its own font, not in one made before the next text" },
    };
    for (const auto& c : cases) {
        EmfBuilder emf;
        emf.header().map_mode(8).window_ext(1440, 1440).viewport_ext(96, 96).text_align(c.align);
        emf.font(1, -220, "Times-Roman").select_object(1);
        emf.text_a(0, 0, -1, -1, "P-002 W", 3745, 1402, 0, std::vector<std::int32_t>(7, 177));
        c.between(emf);
        emf.text_a(0, 0, -1, -1, "asher kg", 4790, 1402, 0, std::vector<std::int32_t>(8, 276));
        emf.font(3, -220, "Times-Roman");
        emf.text_a(0, 0, -1, -1, "71", 7559, 1402, 0, { 1100, 1100 });
        emf.text_a(0, 0, -1, -1, ".50", 8219, 1402, 0, { 137, 137, 137 });
        emf.eof();
        std::vector<std::string> mended, raw;
        for (const auto& t : collect(emf, false))
            mended.push_back(t.Text);
        for (const auto& t : collect(emf, true))
            raw.push_back(t.Text);
        EXPECT_EQ(mended, (std::vector<std::string> { "P-002", "Washer kg", "7", "1.50" }))
            << c.why << ": the last word, or the last character, ends where the next run starts";
        EXPECT_EQ(raw, (std::vector<std::string> { "P-002 W", "asher kg", "71", ".50" })) << c.why;

        // Fed one record at a time from outside a walk, each in a buffer wiped once
        // the call returns, the runs are measured from records of their own.
        TMetafile metafile;
        metafile.LoadFromBytes(emf.bytes());
        TVexExportAttributes exporter;
        exporter.BeginExport();
        for (const auto& record : metafile.Records()) {
            std::vector<std::uint8_t> bytes(record.bytes().begin(), record.bytes().end());
            exporter.ProcessRecord(nullptr, EmfRecord(bytes), 0, nullptr);
            std::fill(bytes.begin(), bytes.end(), std::uint8_t { 0xFF });
        }
        std::vector<std::string> fed;
        for (const auto& rec : exporter.Records)
            fed.push_back(rec->Text);
        exporter.EndExport();
        EXPECT_EQ(fed, mended) << c.why << ", fed from outside a walk";
    }
}

namespace {

// CSV in the grid layout as it was written from records: the reference for the
// field items it collects instead.
class CsvFromRecords final : public TVexExportToCSV {
public:
    void BeginExport() override
    {
        TVexExportToCSV::BeginExport();
        m_collects_fields = false;
    }
};

// One font after the other, as a writer does that selects a font per cell: each text
// is in a font other than the one before it, and glyphs join only in one font.
EmfBuilder alternating_fonts_page()
{
    EmfBuilder emf;
    emf.header();
    for (int i = 0; i < 12; ++i) {
        emf.font(1, -12, "Arial", i % 4 < 2 ? 400 : 700).select_object(1);
        emf.text_a(0, 0, -1, -1, std::string(1, static_cast<char>('a' + i)), 10 + 7 * i, 40, 0, { 0 });
    }
    for (int i = 0; i < 12; ++i) {
        emf.font(1, i % 3 == 0 ? -12 : -14, "Arial").select_object(1);
        emf.text_w(0, 0, -1, -1, "cell" + std::to_string(i), 300, 70 + 30 * i, 0, std::vector<std::int32_t>(5, 6));
    }
    return emf.eof(), emf;
}

// Texts that continue one another on a line, with texts to quote, blank ones, and
// shapes, lines and pictures among them.
EmfBuilder mixed_page()
{
    EmfBuilder emf;
    emf.header().font(1, -16, "Arial").select_object(1);
    emf.text_w(10, 10, 40, 26, "Na").text_w(41, 10, 70, 26, "me;").text_w(200, 10, 260, 26, "say \"hi\"");
    emf.text_w(10, 40, 60, 56, "   ").text_w(200, 40, 230, 56, "1").bk_color(0x00FF00);
    emf.rectangle(100, 38, 150, 58).ellipse(400, 70, 450, 90).move_to(10, 100).line_to(300, 104);
    emf.stretch_dibits_24(210, 70, 4, 3, { { 0xFF0000, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0xFF } });
    emf.text_w(10, 70, 60, 86, "after").text_a(61, 70, 90, 86, "\r\nline").text_align(6);
    emf.text_w(500, 130, 560, 146, "centred").text_w(10, 500, 40, 516, "far");
    return emf.eof(), emf;
}

// A spread run of the typeset table above, reaching into the next.
EmfBuilder spread_run_page()
{
    EmfBuilder emf;
    emf.header().map_mode(8).window_ext(1440, 1440).viewport_ext(96, 96).text_align(24);
    emf.font(1, -220, "Times-Roman").select_object(1);
    emf.text_a(0, 0, -1, -1, "P-002 W", 3745, 1402, 0, std::vector<std::int32_t>(7, 177));
    emf.text_a(0, 0, -1, -1, "asher kg", 4790, 1402, 0, std::vector<std::int32_t>(8, 276));
    emf.text_a(0, 0, -1, -1, "71", 7559, 1402, 0, { 1100, 1100 });
    emf.text_a(0, 0, -1, -1, ".50", 8219, 1402, 0, { 137, 137, 137 });
    emf.text_a(0, 0, -1, -1, "Nut M8", 3745, 1702, 0, std::vector<std::int32_t>(6, 300));
    emf.text_a(0, 0, -1, -1, "x", 4800, 1702, 0, { 100 });
    return emf.eof(), emf;
}

// A table of texts with bounds, drawn row by row (the grid's order already) or from
// the last row up.
EmfBuilder table_page(bool bottom_up)
{
    EmfBuilder emf;
    emf.header().font(1, -12, "Arial").select_object(1);
    for (int r = 0; r < 6; ++r) {
        const int row = bottom_up ? 5 - r : r;
        for (int col = 0; col < 4; ++col) {
            if ((row + col) % 5 != 4) // a gap now and then
                emf.text_w(20 + 80 * col, 10 + 20 * row, 60 + 80 * col, 24 + 20 * row, fmt::format("r{}c{}", row, col));
        }
    }
    return emf.eof(), emf;
}

// A page of texts, fonts, colours, alignments and shapes at random, near one another
// so that runs continue, glyphs join and spread runs meet.
EmfBuilder random_page(std::uint32_t seed)
{
    std::mt19937 random(seed);
    const auto pick = [&](std::uint32_t n) { return static_cast<std::int32_t>(random() % n); };
    EmfBuilder emf;
    emf.header().font(1, -12, "Arial").select_object(1);
    for (int i = 0; i < 60; ++i) {
        const std::int32_t x = pick(40) * 9;
        const std::int32_t y = pick(12) * 14 + pick(3);
        const std::string text = pick(8) == 0 ? " "
            : pick(6) == 0                  ? "a;b"
                                            : std::string(1 + static_cast<std::size_t>(pick(4)), static_cast<char>('a' + pick(26)));
        switch (pick(9)) {
        case 0: emf.font(1, -10 - pick(6), pick(2) ? "Arial" : "Courier New", pick(2) ? 400 : 700).select_object(1); break;
        case 1: emf.bk_color(pick(2) ? 0xFFFFFF : 0x00FF00); break;
        case 2: emf.text_align(pick(3) == 0 ? 6u : pick(2) ? 24u : 0u); break;
        case 3: emf.rectangle(x, y, x + 20, y + 10); break;
        case 4: emf.text_a(0, 0, -1, -1, text, x, y, 0, std::vector<std::int32_t>(text.size(), 0)); break;
        case 5: emf.text_a(0, 0, -1, -1, text, x, y, 0, std::vector<std::int32_t>(text.size(), 7 + pick(12))); break;
        default: emf.text_w(x, y, x + 6 * static_cast<std::int32_t>(text.size()), y + 12, text, x, y); break;
        }
    }
    return emf.eof(), emf;
}

} // namespace

TEST(TextUnits, CsvFromFieldItemsIsCsvFromRecords)
{
    const TVexRecordKinds every { TVexRecordKind::rkText, TVexRecordKind::rkLine, TVexRecordKind::rkRectangle,
        TVexRecordKind::rkEllipse, TVexRecordKind::rkPicture };
    struct Case {
        const char* why;
        std::function<EmfBuilder()> page;
        bool raw;
        TVexRecordKinds kinds;
        std::int32_t horz;
    };
    std::vector<Case> cases = {
        { "glyphs joined into words", glyph_per_record_page, false, {}, 10 },
        { "glyphs in raw units", glyph_per_record_page, true, {}, 10 },
        { "bounds in logical units", hundredths_of_a_millimetre_page, false, {}, 120 },
        { "spread runs cut where the next starts", spread_run_page, false, {}, 10 },
        { "spread runs in raw units", spread_run_page, true, {}, 10 },
        { "a font per cell", alternating_fonts_page, false, {}, 10 },
        { "runs, quotes, blanks and a picture", mixed_page, false, {}, 10 },
        { "shapes and lines as cells", mixed_page, false, every, 10 },
        { "shapes only", mixed_page, false, { TVexRecordKind::rkRectangle, TVexRecordKind::rkLine }, 10 },
        { "wide columns", mixed_page, false, every, 400 },
        { "a table in the grid's order", [] { return table_page(false); }, false, {}, 10 },
        { "a table drawn from the bottom up", [] { return table_page(true); }, false, {}, 10 },
    };
    for (std::uint32_t seed = 1; seed <= 40; ++seed)
        cases.push_back({ "a page at random", [seed] { return random_page(seed); }, seed % 5 == 0,
            seed % 3 == 0 ? every : TVexRecordKinds {}, seed % 2 ? 10 : 40 });
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases.data());
        HorzTolerance = c.horz;
        const EmfBuilder emf = c.page();
        TVexExportToCSV fields;
        CsvFromRecords records;
        for (TVexExportToCSV* csv : { static_cast<TVexExportToCSV*>(&fields), static_cast<TVexExportToCSV*>(&records) }) {
            csv->RawUnits = c.raw;
            if (c.kinds.Bits() != 0)
                csv->Kinds = c.kinds;
        }
        const std::string from_fields = convert(fields, emf, "fields.csv");
        EXPECT_EQ(from_fields, convert(records, emf, "records.csv")) << c.why;
        EXPECT_FALSE(from_fields.empty()) << c.why;
        EXPECT_EQ(fields.RowCount, records.RowCount) << c.why;
        EXPECT_EQ(fields.ColCount, records.ColCount) << c.why;
    }
    HorzTolerance = 10;
}

TEST(TextUnits, AFontMadeAgainTakesTheMappingItIsMadeUnder)
{
    // A writer that makes a font for every text makes the same LogFont again and again;
    // made again after the mapping changed, it is as tall as it is under the new one.
    struct Case {
        const char* why;
        std::function<void(EmfBuilder&)> between;
    };
    const Case cases[] = {
        { "nothing between", [](EmfBuilder&) {} },
        { "a window extent", [](EmfBuilder& e) { e.window_ext(720, 720); } },
        { "a world transform", [](EmfBuilder& e) { e.world_transform(2, 0, 0, 3, 0, 0); } },
        { "another face between", [](EmfBuilder& e) { e.font(2, -100, "Courier New").select_object(2); } },
    };
    for (const Case& c : cases) {
        const auto page = [&](bool first_font) {
            EmfBuilder emf;
            emf.header().map_mode(8).window_ext(1440, 1440).viewport_ext(96, 96);
            if (first_font)
                emf.font(1, -220, "Arial", 700, 1).select_object(1).text_w(0, 0, -1, -1, "a", 100, 100);
            c.between(emf);
            emf.font(1, -220, "Arial", 700, 1).select_object(1).text_w(0, 0, -1, -1, "b", 100, 3000);
            return emf.eof(), emf;
        };
        const auto again = collect(page(true), false);
        const auto alone = collect(page(false), false);
        ASSERT_FALSE(again.empty()) << c.why;
        ASSERT_FALSE(alone.empty()) << c.why;
        EXPECT_EQ(again.back().FontHeight, alone.back().FontHeight) << c.why;
        EXPECT_EQ(again.back().Top, alone.back().Top) << c.why;
        EXPECT_EQ(again.back().Width, alone.back().Width) << c.why;
    }
}
