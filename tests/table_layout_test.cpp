// The table layout (--layout table): tables as a reader sees them, whatever units,
// runs and alignment the writer used.
#include "export/table_layout.h"
#include "export/table_split.h"
#include "export/vex_documents.h"
#include "export/vex_layout.h"
#include "export/vex_pictures.h"
#include "export/vex_tables.h"
#include "platform/render/metafile.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;
using glyphmill::test::TempDir;

namespace {

std::string convert(TVexExport& exporter, const EmfBuilder& emf, const char* name)
{
    TempDir dir;
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    exporter.Execute(&metafile, dir.file(name));
    return glyphmill::test::read_file(dir.file(name));
}

std::string table_csv(const EmfBuilder& emf)
{
    TVexExportToCSV csv;
    csv.Layout = TVexLayout::Table;
    return convert(csv, emf, "out.csv");
}

// Equal advances for a text: `each` logical units a character.
std::vector<std::int32_t> advances(std::string_view text, std::int32_t each)
{
    return std::vector<std::int32_t>(text.size(), each);
}

// A page in 0.01 mm on a 96-dpi device with a 10-point font (353 units) and baseline
// texts, as an office suite writes it; bounds stay empty so that only reference
// points place the texts. Advances of 195 units a character (about 7.4 pixels).
struct OfficePage {
    EmfBuilder emf;
    OfficePage()
    {
        emf.header(21000, 29700, 794, 1123, 210, 297).map_mode(8).viewport_ext(96, 96).window_ext(2540, 2540);
        emf.font(1, -353, "Liberation Sans").select_object(1).text_align(24);
    }
    // Advances of 190 and 200 in turn, as real faces give (equal advances would make
    // every run look evenly spread), or `each` for every character.
    OfficePage& text(std::int32_t x, std::int32_t y, std::string_view s, std::int32_t each = 0)
    {
        std::vector<std::int32_t> dx = advances(s, each);
        for (std::size_t i = 0; each == 0 && i < dx.size(); ++i)
            dx[i] = i % 2 ? 200 : 190;
        emf.text_w(0, 0, -1, -1, s, x, y, 0, dx);
        return *this;
    }
    // Right-aligned at `right`: the reference point is the left edge all the same.
    OfficePage& number(std::int32_t right, std::int32_t y, std::string_view s)
    {
        return text(right - 195 * static_cast<std::int32_t>(s.size()), y, s);
    }
    // A rule as a PDF import draws it: a thin filled polygon of four points
    // ([MS-EMF] 2.3.5.22: Bounds, Count, points).
    OfficePage& rule(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b)
    {
        emf.record(3, { l, t, r, b, 4, l, t, r, t, r, b, l, b });
        return *this;
    }
    // Borders of every cell: vertical rules at `xs` and horizontal ones at `ys`, half
    // a point thick; as lines (move and line records) or as thin polygons.
    OfficePage& grid(const std::vector<std::int32_t>& xs, const std::vector<std::int32_t>& ys, bool lines)
    {
        for (std::int32_t x : xs) {
            if (lines)
                emf.move_to(x, ys.front()).line_to(x, ys.back());
            else
                rule(x - 9, ys.front(), x + 9, ys.back());
        }
        for (std::int32_t y : ys) {
            if (lines)
                emf.move_to(xs.front(), y).line_to(xs.back(), y);
            else
                rule(xs.front(), y - 9, xs.back(), y + 9);
        }
        return *this;
    }
    const EmfBuilder& done()
    {
        emf.eof();
        return emf;
    }
};

// [MS-EMF] 2.3.11.4 EMR_MOVETOEX, 2.3.5.13 EMR_LINETO and EMR_SETWINDOWORGEX: a type,
// a size of 16 and a point.
std::vector<std::uint8_t> point_record(std::uint8_t type, std::int32_t x, std::int32_t y)
{
    std::vector<std::uint8_t> bytes = { type, 0, 0, 0, 16, 0, 0, 0 };
    for (std::int32_t v : { x, y }) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> shift));
    }
    return bytes;
}

// [MS-EMF] 2.3.5.22 EMR_POLYGON of the points `xy` (x, y, x, y ...): Bounds, Count,
// the points; a `count` other than theirs as a broken writer gives it.
std::vector<std::uint8_t> polygon_record(const std::vector<std::int32_t>& xy, std::uint32_t count)
{
    std::vector<std::uint8_t> bytes;
    auto put = [&bytes](std::uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    put(3);
    put(static_cast<std::uint32_t>(28 + 4 * xy.size()));
    for (int i = 0; i < 4; ++i)
        put(0);
    put(count);
    for (std::int32_t v : xy)
        put(static_cast<std::uint32_t>(v));
    return bytes;
}

// A typeset table through a PostScript converter (twips, no bounds): runs glued from
// pieces of neighbouring words and cells, each spread evenly over a width that reaches
// past the next run; `framed`, with a frame around the page drawn first.
EmfBuilder typeset_table(bool framed)
{
    EmfBuilder emf;
    emf.header().map_mode(8).window_ext(1440, 1440).viewport_ext(96, 96).text_align(24);
    if (framed)
        emf.rectangle(100, 100, 11800, 16500);
    emf.font(1, -220, "Times-Roman").select_object(1);
    const struct {
        std::int32_t x, y;
        const char* text;
        std::int32_t each;
    } runs[] = { { 3745, 842, "Code Item", 157 }, { 6508, 842, "Unit Qty", 165 }, { 8042, 842, "Price", 112 },
        { 3745, 1122, "P-001 He", 158 }, { 4853, 1122, "xb", 330 }, { 5128, 1122, "olt M6", 118 },
        { 6508, 1122, "pcs 420", 193 }, { 7999, 1122, "62.36", 123 }, { 3745, 1402, "P-002 W", 177 },
        { 4790, 1402, "asher kg", 276 }, { 7559, 1402, "71", 1100 }, { 8219, 1402, ".50", 137 } };
    for (const auto& r : runs)
        emf.text_a(0, 0, -1, -1, r.text, r.x, r.y, 0, advances(r.text, r.each));
    emf.eof();
    return emf;
}

} // namespace

TEST(TableLayout, RecoversTablesThatTheGridLoses)
{
    struct Case {
        std::function<EmfBuilder()> make;
        std::string expected;
        const char* why;
    };
    const Case cases[] = {
        { [] {
             OfficePage p;
             p.text(100, 1000, "ID").text(2100, 1000, "Date").text(5000, 1000, "City");
             // Each row's ID, right-aligned, and its date come as one run with a space.
             for (int r = 0; r < 3; ++r) {
                 const std::int32_t y = 1450 + 450 * r;
                 const std::string id = std::to_string(r + 1);
                 p.text(1900 - 195, y, id + " 2024-01-0" + std::to_string(r + 1));
                 p.text(5000, y, r == 1 ? "Oslo" : "Kraków");
             }
             return p.done();
         },
            "ID;Date;City\r\n1;2024-01-01;Krak\xF3w\r\n2;2024-01-02;Oslo\r\n3;2024-01-03;Krak\xF3w",
            "a run that spans another row's column boundary is cut at its space" },
        { [] {
             OfficePage p;
             p.text(100, 1000, "Item").text(3000, 1000, "Qty");
             p.text(100, 1450, "Widget").number(3600, 1450, "2");
             p.text(100, 1900, "Gadget").number(3600, 1900, "10");
             p.text(100, 2350, "Sum").number(3600, 2350, "12");
             return p.done();
         },
            "Item;Qty\r\nWidget;2\r\nGadget;10\r\nSum;12",
            "a left-aligned heading and right-aligned numbers are one column" },
        { [] {
             OfficePage p;
             // One glyph run per record, as PDF-made files write words.
             p.text(100, 1000, "Na").text(490, 1000, "me").text(3000, 1000, "Qty");
             p.text(100, 1450, "B").text(295, 1450, "o").text(490, 1450, "lt").text(3000, 1450, "12");
             return p.done();
         },
            "Name;Qty\r\nBolt;12", "pieces of one word are joined" },
        { [] {
             OfficePage p;
             // Two cells in one run whose width is spread evenly over its characters:
             // only the natural widths show the gap.
             p.text(100, 1000, "Item Unit", 330);
             p.text(100, 1450, "Bolt").text(1900, 1450, "kg");
             p.text(100, 1900, "Nut").text(1900, 1900, "pcs");
             return p.done();
         },
            "Item;Unit\r\nBolt;kg\r\nNut;pcs", "an evenly spread run gets its gap back" },
        { [] {
             OfficePage p;
             p.text(3000, 300, "Annual figures");
             p.text(100, 1000, "Year").text(3000, 1000, "Sales");
             p.text(100, 1450, "2023").text(3000, 1450, "17");
             p.text(100, 1900, "2024").text(3000, 1900, "19");
             p.text(100, 2350, "Figures are rounded to whole units, as in every report of this kind.");
             return p.done();
         },
            "Annual figures;\r\nYear;Sales\r\n2023;17\r\n2024;19\r\n"
            "Figures are rounded to whole units, as in every report of this kind.;",
            "a title and a note are rows of their own, in the first column" },
        { [] {
             OfficePage p;
             p.text(100, 1000, "A").text(2000, 1000, "B");
             p.text(100, 1450, "1").text(2000, 1450, "2");
             // A second table further down, with three columns elsewhere.
             p.text(100, 4000, "X").text(1000, 4000, "Y").text(5000, 4000, "Z");
             p.text(100, 4450, "7").text(1000, 4450, "8").text(5000, 4450, "9");
             return p.done();
         },
            "A;B;\r\n1;2;\r\nX;Y;Z\r\n7;8;9", "two tables are blocks with their own columns" },
        { [] {
             // A 96-dpi page: columns 60 pixels apart, closer than the grid's 120.
             EmfBuilder emf;
             emf.header(10000, 5000, 378, 189, 100, 50).text_align(24).font(1, -12, "Arial").select_object(1);
             const char* cells[3][3] = { { "Code", "Qty", "Price" }, { "P-001", "420", "62.36" }, { "P-002", "7", "1.5" } };
             for (int r = 0; r < 3; ++r) {
                 for (int c = 0; c < 3; ++c)
                     emf.text_w(0, 0, -1, -1, cells[r][c], 10 + 60 * c, 20 + 16 * r, 0, advances(cells[r][c], 7));
             }
             emf.eof();
             return emf;
         },
            "Code;Qty;Price\r\nP-001;420;62.36\r\nP-002;7;1.5", "columns closer than the grid's tolerance" },
        { [] {
             OfficePage p;
             p.text(100, 1000, "Left").text(3000, 1000, "Right");
             p.text(100, 1450, "a").text(3000, 1450, "b");
             p.emf.font(2, -353, "Liberation Sans", 400, 0, 0, 0, 0, 0, 900).select_object(2);
             p.text(6000, 1225, "Sideways");
             return p.done();
         },
            "Left;Right\r\nSideways;\r\na;b", "a rotated text is a row of its own" },
        { [] { return typeset_table(false); },
            "Code;Item;Unit;Qty;Price\r\nP-001;Hex bolt M6;pcs;420;62.36\r\nP-002;Washer;kg;7;1.50",
            "a spread run that reaches into the next gives it its last word or character" },
        { [] { return typeset_table(true); },
            "Code;Item;Unit;Qty;Price\r\nP-001;Hex bolt M6;pcs;420;62.36\r\nP-002;Washer;kg;7;1.50",
            "the same after a frame is drawn (texts after a rule keep their boundaries otherwise)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(table_csv(c.make()), c.expected) << c.why;
}

TEST(TableLayout, ARuledTableTakesItsColumnsAndRowsFromItsRules)
{
    struct Case {
        std::function<EmfBuilder()> make;
        std::string expected;
        const char* why;
    };
    const Case cases[] = {
        { [] {
             OfficePage p;
             p.grid({ 0, 1500, 5000, 6500 }, { 700, 1550, 2000 }, true);
             p.text(100, 1000, "P-001").text(1600, 1000, "Hex bolt M6,").text(5100, 1000, "pcs");
             p.text(1600, 1400, "zinc plated");
             p.text(100, 1850, "P-002").text(1600, 1850, "Washer").text(5100, 1850, "kg");
             return p.done();
         },
            "P-001;Hex bolt M6, zinc plated;pcs\r\nP-002;Washer;kg",
            "lines with no horizontal rule between them are one row (a wrapped cell)" },
        { [] {
             OfficePage p;
             // The same table with a border around every cell, drawn cell by cell as a
             // PDF import draws it: each cell's left and bottom border, its columns of
             // unequal widths.
             const std::int32_t xs[] = { 0, 1500, 5000, 6500 }, ys[] = { 700, 1550, 2000 };
             for (std::size_t c = 0; c < 3; ++c)
                 p.rule(xs[c], ys[0] - 9, xs[c + 1], ys[0] + 9);
             for (std::size_t r = 0; r < 2; ++r) {
                 for (std::size_t c = 0; c < 3; ++c) {
                     p.rule(xs[c] - 9, ys[r], xs[c] + 9, ys[r + 1]);
                     p.rule(xs[c], ys[r + 1] - 9, xs[c + 1], ys[r + 1] + 9);
                 }
                 p.rule(xs[3] - 9, ys[r], xs[3] + 9, ys[r + 1]);
             }
             p.text(100, 1000, "P-001").text(1600, 1000, "Hex bolt M6,").text(5100, 1000, "pcs");
             p.text(1600, 1400, "zinc plated");
             p.text(100, 1850, "P-002").text(1600, 1850, "Washer").text(5100, 1850, "kg");
             return p.done();
         },
            "P-001;Hex bolt M6, zinc plated;pcs\r\nP-002;Washer;kg", "borders drawn cell by cell are the table's rules" },
        { [] {
             OfficePage p;
             // Two tables one under another, closer than a block apart, whose columns
             // differ: without the rules, each would cut the other's cells.
             p.grid({ 0, 4000, 6000 }, { 700, 1150, 1600 }, false);
             p.text(100, 1000, "Wood screw 4x40").text(4100, 1000, "box");
             p.text(100, 1450, "Nut").text(4100, 1450, "pcs");
             p.grid({ 0, 2000, 6000 }, { 1750, 2200, 2650 }, false);
             p.text(100, 2050, "Oslo").text(2100, 2050, "+47 22 00 11 22");
             p.text(100, 2500, "Zurich").text(2100, 2500, "+41 44 555 01 02");
             return p.done();
         },
            "Wood screw 4x40;box\r\nNut;pcs\r\nOslo;+47 22 00 11 22\r\nZurich;+41 44 555 01 02",
            "tables with rules of their own are blocks of their own" },
        { [] {
             OfficePage p;
             // The heading spans the first two columns: its line lacks the rule
             // between them, and is still a row of the table.
             p.grid({ 0, 4000, 5500 }, { 700, 1150, 1600, 2050 }, false);
             p.emf.record(3, { 1491, 1150, 1509, 2050, 4, 1491, 1150, 1509, 1150, 1509, 2050, 1491, 2050 });
             p.text(1200, 1000, "Part").text(4100, 1000, "Qty");
             p.text(100, 1450, "P-001").text(1600, 1450, "Hex bolt").number(5400, 1450, "420");
             p.text(100, 1900, "P-002").text(1600, 1900, "Washer").number(5400, 1900, "7");
             return p.done();
         },
            "Part;;Qty\r\nP-001;Hex bolt;420\r\nP-002;Washer;7",
            "a cell that spans columns keeps its line in the table" },
        { [] {
             OfficePage p;
             // The second row's two cells come as one run without a space: the rule
             // cuts it at the character boundary nearest it.
             p.grid({ 0, 1075, 4000 }, { 700, 1150, 1600 }, false);
             p.text(100, 1000, "P-001").text(1600, 1000, "Hex bolt");
             p.text(100, 1450, "P-002Washer");
             return p.done();
         },
            "P-001;Hex bolt\r\nP-002;Washer", "a run across a rule is cut at the rule" },
        { [] {
             OfficePage p;
             // The same with its middle rule's shape made a clip: no rule, no cut.
             p.grid({ 0, 4000 }, { 700, 1150, 1600 }, false);
             p.emf.record(59, {});
             p.rule(1066, 700, 1084, 1600);
             p.emf.record(60, {}).record(67, { 5 });
             p.text(100, 1000, "P-001").text(1600, 1000, "Hex bolt");
             p.text(100, 1450, "P-002Washer");
             return p.done();
         },
            "P-001;Hex bolt\r\nP-002Washer;", "a border's shape made a clip is no rule" },
        { [] {
             OfficePage p;
             // The same run with the rules drawn after the texts, as some writers
             // draw a table's borders last.
             p.text(100, 1000, "P-001").text(1600, 1000, "Hex bolt");
             p.text(100, 1450, "P-002Washer");
             p.grid({ 0, 1075, 4000 }, { 700, 1150, 1600 }, false);
             return p.done();
         },
            "P-001;Hex bolt\r\nP-002;Washer", "rules drawn after the texts cut a run where they cross it" },
        { [] {
             OfficePage p;
             // Characters of one width keep that width alone: each of a run's two
             // cuts still falls on the boundary nearest its rule.
             p.grid({ 0, 1075, 2245, 4000 }, { 700, 1150, 1600 }, false);
             p.text(100, 1000, "P-001").text(1200, 1000, "Bolt").text(2400, 1000, "3");
             p.text(100, 1450, "P-002Washer7", 195);
             return p.done();
         },
            "P-001;Bolt;3\r\nP-002;Washer;7", "a run of evenly wide characters is cut at each rule it crosses" },
        { [] {
             OfficePage p;
             // A frame around the page and a clipping path across a cell are no rules.
             p.emf.rectangle(0, 0, 20000, 28000);
             p.emf.record(59, {}).rectangle(0, 0, 700, 3000).record(60, {}).record(67, { 5 });
             p.text(100, 1000, "Item").text(3000, 1000, "Qty");
             p.text(100, 1450, "Widget").number(3600, 1450, "2");
             p.text(100, 1900, "Gadget").number(3600, 1900, "10");
             return p.done();
         },
            "Item;Qty\r\nWidget;2\r\nGadget;10", "a frame and a clipping path leave the layout as it was" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(table_csv(c.make()), c.expected) << c.why;
}

TEST(TableRules, PastTheirBoundNoRulesAreUsed)
{
    // [MS-EMF] 2.3.5.13 EMR_LINETO, one record reused: a vertical line each time.
    std::vector<std::uint8_t> bytes = { 54, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    const XForm identity;
    TableRules rules;
    auto line = [&](std::size_t i) {
        bytes[12] = static_cast<std::uint8_t>(i % 2 ? 100 : 0); // y goes up and down
        rules.Apply(EmfRecord(bytes), identity);
    };
    for (std::size_t i = 0; i < TableRules::MaxRules; ++i) {
        line(i);
        ASSERT_FALSE(rules.Empty() && i > 0) << i;
    }
    EXPECT_EQ(rules.Count(), TableRules::MaxRules - 1) << "the first line starts at the current position";
    line(TableRules::MaxRules);
    EXPECT_FALSE(rules.Empty());
    line(TableRules::MaxRules + 1);
    EXPECT_TRUE(rules.Empty()) << "half a table's rules would read worse than none";
    EXPECT_EQ(rules.Count(), 0u);

    // The rules of a path count towards the bound while it is open; made a clip they
    // are gone and count no more, stroked they are rules like any other.
    auto bare = [](std::uint8_t type) { return std::vector<std::uint8_t> { type, 0, 0, 0, 8, 0, 0, 0 }; };
    const std::vector<std::uint8_t> clip = { 67, 0, 0, 0, 12, 0, 0, 0, 5, 0, 0, 0 }; // EMR_SELECTCLIPPATH, RGN_COPY
    struct Case {
        std::vector<std::uint8_t> close;
        std::size_t after; // lines drawn after the path, the last one past the bound
        const char* why;
    };
    const Case cases[] = {
        { clip, TableRules::MaxRules + 1, "a path made a clip leaves the whole bound to the rules after it" },
        { bare(64), TableRules::MaxRules / 2 + 1, "a stroked path's rules count with those after it" },
    };
    for (const auto& c : cases) {
        TableRules path;
        bool up = true;
        auto draw = [&] { // a rule each time, from the start at (0, 0) on
            bytes[12] = static_cast<std::uint8_t>(up ? 100 : 0);
            up = !up;
            path.Apply(EmfRecord(bytes), identity);
        };
        path.Apply(EmfRecord(bare(59)), identity); // EMR_BEGINPATH
        for (std::size_t i = 0; i < TableRules::MaxRules / 2; ++i)
            draw();
        path.Apply(EmfRecord(bare(60)), identity); // EMR_ENDPATH
        path.Apply(EmfRecord(c.close), identity);
        for (std::size_t i = 0; i + 1 < c.after; ++i)
            draw();
        EXPECT_FALSE(path.Empty()) << c.why;
        draw();
        EXPECT_TRUE(path.Empty()) << c.why;
    }
}

TEST(TableRules, RulesAreReadWhereTheyWereDrawn)
{
    // One line whose two cells the rules stand around and between.
    struct TwoCells final : RuledCells {
        std::pair<double, double> Cell(std::size_t, std::size_t k) const override
        {
            return k == 0 ? std::pair { 100.0, 900.0 } : std::pair { 1100.0, 1900.0 };
        }
    };
    const std::vector<RuledLineInput> line = { { 100, 200, 10, 2, false } };
    XForm tenth;
    tenth.eM11 = tenth.eM22 = 0.1;
    struct Case {
        std::function<void(TableRules&)> draw;
        std::vector<double> expected;
        const char* why;
    };
    const Case cases[] = {
        { [&](TableRules& rules) {
             const XForm identity;
             for (std::int32_t x : { 0, 1000 }) {
                 rules.Apply(EmfRecord(point_record(27, x, 0)), identity);
                 rules.Apply(EmfRecord(point_record(54, x, 300)), identity);
             }
             rules.Apply(EmfRecord(point_record(27, 20001, 0)), tenth);
             rules.Apply(EmfRecord(point_record(54, 20001, 3000)), tenth);
         },
            { 0, 1000, 20001 * 0.1 }, "a rule that is no float keeps its value, and so do the rules before it" },
        { [&](TableRules& rules) {
             DcMapping mapping(1000, 1000, 100, 100);
             auto apply = [&](std::vector<std::uint8_t> bytes) {
                 const EmfRecord record(bytes);
                 mapping.ApplyMappingRecord(record);
                 rules.Apply(record, mapping);
             };
             for (std::int32_t x : { 0, 1000 }) {
                 apply(point_record(27, x, 0));
                 apply(point_record(54, x, 300));
             }
             apply(point_record(10, -500, 0)); // the window's origin moves the next rule right
             apply(point_record(27, 1500, 0));
             apply(point_record(54, 1500, 300));
         },
            { 0, 1000, 2000 }, "a shape after a change of mapping is mapped anew" },
        { [&](TableRules& rules) {
             const DcMapping mapping(1000, 1000, 100, 100);
             // A box of four corners around the line gives its four edges; the thin one
             // inside it, its middle.
             rules.Apply(EmfRecord(polygon_record({ 0, 0, 2000, 0, 2000, 300, 0, 300 }, 4)), mapping);
             rules.Apply(EmfRecord(polygon_record({ 995, 0, 1005, 0, 1005, 300, 995, 300 }, 4)), mapping);
         },
            { 0, 1000, 2000 }, "a polygon of four corners is a border when thin, else its edges are rules" },
        { [&](TableRules& rules) {
             const DcMapping mapping(1000, 1000, 100, 100);
             rules.Apply(EmfRecord(polygon_record({ 0, 0, 2000, 0, 2000, 300, 0, 300 }, 4)), mapping);
             // Four points announced, three there: only they are read, a closed line.
             rules.Apply(EmfRecord(polygon_record({ 1000, 0, 1000, 300, 1001, 0 }, 4)), mapping);
         },
            { 0, 1000, 2000 }, "a polygon that holds fewer points than it says is read as far as it goes" },
    };
    for (const auto& c : cases) {
        TableRules rules;
        c.draw(rules);
        const RuledLines ruled = rules.Read(line, TwoCells());
        ASSERT_EQ(ruled.Table, std::vector<std::uint32_t> { 1 }) << c.why;
        EXPECT_EQ(ruled.Boundaries[0], c.expected) << c.why;
    }
}

TEST(TableRules, ManyRulesAcrossTheSweepReadAsFew)
{
    struct TwoCells final : RuledCells {
        std::pair<double, double> Cell(std::size_t, std::size_t k) const override
        {
            return k == 0 ? std::pair { 100.0, 900.0 } : std::pair { 1100.0, 1900.0 };
        }
    };
    // Three lines; 200 rules cross the first, and the 100 of them that reach lower the
    // others (which then lack the rest, as under a cell that spans columns).
    const std::vector<RuledLineInput> lines
        = { { 100, 110, 10, 2, false }, { 200, 210, 10, 2, false }, { 300, 310, 10, 2, false } };
    std::vector<double> all, lower;
    for (int k = 0; k < 200; ++k) {
        all.push_back(10.0 * k);
        if (k % 2 == 0)
            lower.push_back(10.0 * k);
    }
    struct Case {
        int short_rules; // rules between the first two lines, crossing none
        const char* why;
    };
    const Case cases[] = {
        { 0, "200 rules across the sweep at once" },
        { 100, "300 across it at once at the second line: the rules that end above go, the others read as before" },
    };
    for (const auto& c : cases) {
        const XForm identity;
        TableRules rules;
        auto rule = [&](std::int32_t x, std::int32_t y0, std::int32_t y1) {
            rules.Apply(EmfRecord(point_record(27, x, y0)), identity);
            rules.Apply(EmfRecord(point_record(54, x, y1)), identity);
        };
        for (int k = 0; k < c.short_rules; ++k)
            rule(5 + 10 * k, 150, 180);
        for (int k = 0; k < 200; ++k)
            rule(10 * k, 0, k % 2 == 0 ? 1000 : 150);
        const RuledLines ruled = rules.Read(lines, TwoCells());
        ASSERT_EQ(ruled.Table, (std::vector<std::uint32_t> { 1, 1, 1 })) << c.why;
        EXPECT_EQ(ruled.Boundaries[0], all) << c.why;
        ASSERT_EQ(ruled.Own.size(), 3u) << c.why;
        EXPECT_TRUE(ruled.Own[0].empty()) << c.why;
        EXPECT_EQ(ruled.Own[1], lower) << c.why;
        EXPECT_EQ(ruled.Own[2], lower) << c.why;
    }
}

TEST(TableRules, RulesReadAlikeWhateverOrderTheyAreDrawnIn)
{
    // A grid of three columns and four rows; the first row holds two lines, and so
    // does the last, with a dotted rule between them (each dash too short to part
    // them).
    struct GridCells final : RuledCells {
        std::pair<double, double> Cell(std::size_t, std::size_t k) const override
        {
            return { 10.0 + 100.0 * static_cast<double>(k), 90.0 + 100.0 * static_cast<double>(k) };
        }
    };
    const std::vector<RuledLineInput> lines = { { 20, 40, 10, 3, false }, { 60, 80, 10, 3, false },
        { 140, 160, 10, 3, false }, { 240, 260, 10, 3, false }, { 340, 360, 10, 3, false }, { 380, 400, 10, 3, false } };
    struct Rule {
        std::int32_t x0, y0, x1, y1;
    };
    std::vector<Rule> in_order;
    for (std::int32_t y : { 0, 100, 200, 300 }) {
        for (std::int32_t x : { 0, 100, 200 })
            in_order.push_back({ x, y, x + 100, y }); // each row's border, cell by cell
    }
    for (std::int32_t x = 0; x < 300; x += 20)
        in_order.push_back({ x, 370, x + 20, 370 });
    for (std::int32_t x : { 0, 100, 200 })
        in_order.push_back({ x, 410, x + 100, 410 });
    for (std::int32_t x : { 0, 100, 200, 300 })
        in_order.push_back({ x, 0, x, 410 });
    std::vector<Rule> reversed(in_order.rbegin(), in_order.rend());
    // Rows bottom to top, each left to right: every run of rules goes forwards, the
    // runs backwards.
    std::vector<Rule> rows_up;
    for (std::int32_t y : { 410, 370, 300, 200, 100, 0 }) {
        for (const Rule& r : in_order) {
            if (r.y0 == y && r.y1 == y)
                rows_up.push_back(r);
        }
    }
    for (const Rule& r : in_order) {
        if (r.y0 != r.y1)
            rows_up.push_back(r);
    }
    std::vector<Rule> crosswise;
    for (std::size_t i = 0; i < in_order.size(); ++i)
        crosswise.push_back(in_order[(i * 7) % in_order.size()]); // 7 and 34 share no factor
    struct Case {
        const std::vector<Rule>& rules;
        const char* why;
    };
    const Case cases[] = {
        { in_order, "top to bottom, left to right" },
        { reversed, "bottom to top, right to left: laid out and sorted" },
        { rows_up, "rows bottom to top, each left to right: laid out and sorted" },
        { crosswise, "in no order" },
    };
    for (const auto& c : cases) {
        const XForm identity;
        TableRules rules;
        for (const Rule& r : c.rules) {
            rules.Apply(EmfRecord(point_record(27, r.x0, r.y0)), identity);
            rules.Apply(EmfRecord(point_record(54, r.x1, r.y1)), identity);
        }
        const RuledLines ruled = rules.Read(lines, GridCells());
        EXPECT_EQ(ruled.Table, (std::vector<std::uint32_t> { 1, 1, 1, 1, 1, 1 })) << c.why;
        ASSERT_EQ(ruled.Boundaries.size(), 1u) << c.why;
        EXPECT_EQ(ruled.Boundaries[0], (std::vector<double> { 0, 100, 200, 300 })) << c.why;
        EXPECT_EQ(ruled.JoinsPrevious, (std::vector<bool> { false, true, false, false, false, true })) << c.why;
    }
}

TEST(TableLayout, PlainTextPadsTheColumnsSoThatTheyLineUp)
{
    OfficePage p;
    p.text(100, 1000, "Item").text(3000, 1000, "Qty");
    p.text(100, 1450, "Widget").number(3600, 1450, "2");
    p.text(100, 1900, "Gadget").number(3600, 1900, "10");
    TVexExportToText text;
    text.SetPropertyByName("Layout", "table");
    EXPECT_EQ(convert(text, p.done(), "out.txt"), "Item    Qty\r\nWidget    2\r\nGadget   10\r\n");
}

TEST(TableLayout, CsvFromTheRowsWritesWhatTheGridOfRecordsWrote)
{
    // The CSV writer reads the layout's rows itself, without a record per text: each
    // case must come out as the grid of records writes it, and as written here.
    struct FromRecords : TVexExportToCSV {
        void BeginExport() override
        {
            TVexExportToCSV::BeginExport();
            m_reads_table_rows = false;
        }
    };
    const std::int32_t tolerance = VertTolerance;
    struct Case {
        const char* why;
        std::function<void(EmfBuilder&)> draw;
        std::int32_t vert_tolerance;
        std::string csv; // empty: only the same as the records' (too long to spell)
    };
    auto cell = [](EmfBuilder& emf, std::int32_t x, std::int32_t y, std::string_view text) {
        emf.text_w(0, 0, -1, -1, text, x, y, 0, advances(text, 8));
    };
    auto table = [cell](EmfBuilder& emf, const std::vector<std::vector<std::string>>& rows) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                if (!rows[r][c].empty())
                    cell(emf, 20 + 300 * static_cast<std::int32_t>(c), 20 + 30 * static_cast<std::int32_t>(r), rows[r][c]);
            }
        }
    };
    const std::vector<Case> cases {
        { "fields that need quotes, and an empty cell",
            [table](EmfBuilder& emf) { table(emf, { { "Name", "Qty", "Note" }, { "a;b", "", "q\"t" }, { "Nut", "7", "x" } }); },
            5, "Name;Qty;Note\r\n\"a;b\";;\"q\"\"t\"\r\nNut;7;x" },
        { "a row of one cell after a wide one, and before one",
            [table, cell](EmfBuilder& emf) {
                table(emf, { { "A", "B", "C" }, { "D", "E", "F" } });
                cell(emf, 20, 80, "Total");
                cell(emf, 20, 110, "G");
                cell(emf, 320, 110, "H");
                cell(emf, 620, 110, "I");
            },
            5, "A;B;C\r\nD;E;F\r\nTotal;;\r\nG;H;I" },
        { "a cell of two pieces",
            [cell](EmfBuilder& emf) {
                cell(emf, 20, 20, "Bo");
                cell(emf, 36, 20, "lt");
                cell(emf, 320, 20, "12");
                cell(emf, 20, 50, "Nut");
                cell(emf, 320, 50, "7");
            },
            5, "Bolt;12\r\nNut;7" },
        { "a picture in a cell",
            [table](EmfBuilder& emf) {
                table(emf, { { "A", "B" }, { "C", "" } });
                emf.stretch_dibits_24(320, 44, 20, 8, { { 0xFF0000 } });
            },
            5, "A;B\r\n;\r\nC;" },
        { "a character of the code page",
            [table](EmfBuilder& emf) { table(emf, { { "caf\xC3\xA9", "1" }, { "th\xC3\xA9", "2" } }); },
            5, "caf\xE9;1\r\nth\xE9;2" },
        { "rows whose tops pass 32 bits at the widest tolerance, glued at the end",
            [cell](EmfBuilder& emf) {
                for (int r = 0; r < 2200; ++r)
                    cell(emf, 20, 20 + 30 * r, "r" + std::to_string(r));
            },
            MaxTolerance, "" },
    };
    for (const auto& c : cases) {
        EmfBuilder emf;
        emf.header().font(1, -16, "Arial").select_object(1);
        c.draw(emf);
        emf.eof();
        VertTolerance = c.vert_tolerance;
        FromRecords records;
        records.Layout = TVexLayout::Table;
        const std::string expected = convert(records, emf, "records.csv");
        TVexExportToCSV streamed;
        streamed.Layout = TVexLayout::Table;
        EXPECT_EQ(convert(streamed, emf, "rows.csv"), expected) << c.why;
        if (!c.csv.empty()) {
            EXPECT_EQ(expected, c.csv) << c.why;
        }
        EXPECT_EQ(streamed.RowCount, records.RowCount) << c.why;
        EXPECT_EQ(streamed.ColCount, records.ColCount) << c.why;
    }
    VertTolerance = tolerance;
}

TEST(TableLayout, FeedsEveryGridWriterTheSameCellsAsACleanGrid)
{
    // A table that the grid gets right: the table layout must give every grid writer
    // the same cells, so that the cell-based formats come out byte for byte alike.
    EmfBuilder emf;
    emf.header().font(1, -16, "Arial").select_object(1);
    const char* cells[3][3] = { { "Name", "Qty", "Note" }, { "Bolt", "12", "zinc" }, { "Nut", "7", "brass" } };
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            emf.text_w(0, 0, -1, -1, cells[r][c], 20 + 300 * c, 20 + 30 * r, 0, advances(cells[r][c], 8));
    }
    emf.eof();
    HorzTolerance = 120;
    const std::vector<std::function<std::unique_ptr<TVexExportAttributes>()>> writers {
        [] { return std::make_unique<TVexExportToCSV>(); },
        [] { return std::make_unique<TVexExportToXML>(); },
        [] { return std::make_unique<TVexExportToExcel>(); },
        [] { return std::make_unique<TVexExportToLotus>(); },
        [] { return std::make_unique<TVexExportToQuattroPro>(); },
    };
    for (const auto& make : writers) {
        auto grid = make();
        auto table = make();
        table->Layout = TVexLayout::Table;
        const std::string name = grid->ClassType().ClassName;
        const std::string expected = convert(*grid, emf, "grid.out");
        EXPECT_EQ(convert(*table, emf, "table.out"), expected) << name;
        EXPECT_EQ(table->RowCount, 3) << name;
        EXPECT_EQ(table->ColCount, 3) << name;
    }
    // HTML and RTF carry positions and alignment: their cells, in order.
    for (auto* exporter : std::initializer_list<TVexExportAttributes*> { new TVexExportToHTML, new TVexExportToRTF }) {
        std::unique_ptr<TVexExportAttributes> owned(exporter);
        owned->Layout = TVexLayout::Table;
        const std::string out = convert(*owned, emf, "out");
        std::size_t at = 0;
        for (const auto& row : cells) {
            for (const char* cell : row) {
                const std::size_t found = out.find(cell, at);
                EXPECT_NE(found, std::string::npos) << owned->ClassType().ClassName << ": " << cell;
                at = found == std::string::npos ? at : found;
            }
        }
    }
    HorzTolerance = 10;
}

TEST(TableLayout, PdfKeepsItsPositions)
{
    OfficePage p;
    p.text(100, 1000, "ID").text(2100, 1000, "Date").text(1705, 1450, "1 2024-01-01");
    const EmfBuilder& emf = p.done();
    auto fixed = [] {
        std::tm tm {};
        tm.tm_year = 124;
        tm.tm_mday = 1;
        return tm;
    };
    TVexExportToPDF grid;
    grid.CreationTime = fixed;
    TVexExportToPDF table;
    table.CreationTime = fixed;
    table.Layout = TVexLayout::Table;
    EXPECT_EQ(convert(table, emf, "table.pdf"), convert(grid, emf, "grid.pdf"));
}

TEST(TableLayout, BadInputStillGivesATableInBoundedTime)
{
    struct Case {
        std::function<EmfBuilder()> make;
        std::int32_t rows, columns;
        const char* why;
    };
    const Case cases[] = {
        { [] {
             EmfBuilder emf;
             emf.header().text_w(0, 0, -1, -1, "alone", 10, 10).eof();
             return emf;
         },
            1, 1, "a single text" },
        { [] {
             EmfBuilder emf;
             emf.header().font(1, -2147483647, "Arial").select_object(1);
             emf.text_w(0, 0, -1, -1, "far", 2147483647, -2147483647, 0, { 2147483647, 2147483647, 5 });
             emf.text_w(0, 0, -1, -1, "near", -2147483647, 2147483647);
             emf.text_w(0, 0, -1, -1, "here", 0, 0);
             emf.eof();
             return emf;
         },
            3, 1, "absurd coordinates and font heights" },
        { [] {
             EmfBuilder emf;
             emf.header().map_mode(8).window_ext(2147483647, 2147483647).viewport_ext(1, 1);
             for (int i = 0; i < 50; ++i)
                 emf.text_w(0, 0, -1, -1, "dot", 100 * i, 100 * (i % 7));
             emf.eof();
             return emf;
         },
            1, 1, "a mapping that collapses everything to one point" },
        { [] {
             EmfBuilder emf;
             emf.header().font(1, -12, "Arial").select_object(1);
             for (int i = 0; i < 20000; ++i)
                 emf.text_w(0, 0, -1, -1, "ab", 40 * i, 100, 0, { 6, 6 });
             emf.eof();
             return emf;
         },
            1, 20000, "many texts on one baseline" },
        { [] {
             EmfBuilder emf;
             emf.header().font(1, -12, "Arial").select_object(1);
             for (int i = 0; i < 300000; ++i)
                 emf.move_to(2000, -1000).line_to(2000, 1000).line_to(-1000, 1000);
             emf.text_w(0, 0, -1, -1, "a", 10, 10, 0, { 6 }).text_w(0, 0, -1, -1, "b", 5000, 10, 0, { 6 });
             emf.eof();
             return emf;
         },
            1, 2, "many rules, all across one line" },
        { [] {
             // One long spaced text above as many gaps as it has spaces: every gap of
             // the line below is a boundary that the text is cut at (one column each).
             constexpr int Gaps = 20000;
             EmfBuilder emf;
             emf.header().font(1, -12, "Arial").select_object(1);
             std::string words;
             for (int i = 0; i < 2 * Gaps; ++i)
                 words += i == 0 ? "a" : " a";
             emf.text_w(0, 0, -1, -1, words, 0, 100, 0, std::vector<std::int32_t>(words.size(), 6));
             emf.text_w(0, 0, -1, -1, "z", 24 * Gaps + 100, 100, 0, { 6 }); // a second cell: a table line
             for (int i = 0; i < Gaps; ++i)
                 emf.text_w(0, 0, -1, -1, "b", 24 * i, 120, 0, { 6 });
             emf.eof();
             return emf;
         },
            2, 20001, "a spaced text above many gaps" },
    };
    for (const auto& c : cases) {
        TVexExportToCSV csv;
        csv.Layout = TVexLayout::Table;
        TempDir dir;
        TMetafile metafile;
        metafile.LoadFromBytes(c.make().bytes());
        ASSERT_NO_THROW(csv.Execute(&metafile, dir.file("out.csv"))) << c.why;
        EXPECT_EQ(csv.RowCount, c.rows) << c.why;
        EXPECT_EQ(csv.ColCount, c.columns) << c.why;
        EXPECT_FALSE(glyphmill::test::read_file(dir.file("out.csv")).empty()) << c.why;
    }
}

TEST(TableLayout, ColumnsPastTheCellBoundJoinTheLastOne)
{
    TableLayout layout;
    EmfBuilder emf;
    emf.header().font(1, -12, "Arial");
    for (int i = 0; i < 6; ++i)
        emf.text_w(0, 0, -1, -1, "w", 100 * i, 10, 0, { 6 });
    emf.eof();
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    TextBoxState state;
    for (const auto& record : metafile.Records()) {
        state.Apply(record);
        layout.Apply(record);
        if (record.record_type() == RecordType::EMR_EXTTEXTOUTW)
            layout.AddText(record, state, "w", 0, 0);
    }
    const TableResult table = layout.Build(4);
    ASSERT_EQ(table.Rows.size(), 1u);
    ASSERT_EQ(table.ColumnLeft.size(), 4u);
    EXPECT_EQ(table.Rows[0].Cells.back().Column, 3);
    EXPECT_EQ(table.Rows[0].Cells.back().Text, "w w w");
}

namespace {

// Feeds every record of `emf` to `layout` as the writers do.
void feed(TableLayout& layout, const EmfBuilder& emf)
{
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    TextBoxState state;
    std::uint32_t tag = 0;
    for (const auto& record : metafile.Records()) {
        state.Apply(record);
        layout.Apply(record, state);
        if (record.record_type() == RecordType::EMR_EXTTEXTOUTW)
            layout.AddText(record, state, ReadRecordText(record), 0, tag++);
    }
}

std::string rows_text(const std::vector<TableRow>& rows, const std::vector<double>& columns)
{
    std::string out;
    for (double c : columns)
        out += std::to_string(c) + " ";
    for (const auto& row : rows) {
        out += "\n" + std::to_string(row.Top) + "-" + std::to_string(row.Bottom) + ":";
        for (const auto& cell : row.Cells)
            out += " " + std::to_string(cell.Column) + "/" + std::to_string(cell.Tag) + "/" + cell.Text + "/"
                + std::to_string(cell.Left) + "/" + std::to_string(cell.Right) + "/" + std::to_string(cell.Alignment);
    }
    return out;
}

} // namespace

// The rows read one at a time, kept and read again (and as views of their cells), are the
// table Build makes: for a ruled table whose wrapped cells join rows, for pieces out of
// order past one chunk of the pieces' store (sorted across chunks), and for a cell of
// two texts.
TEST(TableLayout, RowsReadOneAtATimeAndAgainAreTheBuiltTable)
{
    struct Case {
        std::function<EmfBuilder()> make;
        std::string first_rows; // cells by "|", rows by "/"
        const char* why;
    };
    const Case cases[] = {
        { [] {
             OfficePage p;
             p.grid({ 0, 1500, 5000, 6500 }, { 700, 1550, 2000, 2450 }, true);
             p.text(100, 1000, "P-001").text(1600, 1000, "Hex bolt M6,").text(5100, 1000, "pcs");
             p.text(1600, 1400, "zinc plated");
             p.text(100, 1850, "P-002").text(1600, 1850, "Washer").text(5100, 1850, "kg");
             p.text(100, 2300, "P-003").text(1600, 2300, "Nut, wide").text(5100, 2300, "box");
             return p.done();
         },
            "P-001|Hex bolt M6, zinc plated|pcs/P-002|Washer|kg/P-003|Nut, wide|box", "a ruled table with a wrapped cell" },
        { [] {
             OfficePage p;
             // 5000 texts in 500 rows of 10, last row first.
             for (int r = 499; r >= 0; --r) {
                 for (int c = 9; c >= 0; --c)
                     p.text(100 + 1500 * c, 1000 + 450 * r, "r" + std::to_string(r) + "c" + std::to_string(c), 195);
             }
             return p.done();
         },
            "r0c0|r0c1|r0c2|r0c3|r0c4|r0c5|r0c6|r0c7|r0c8|r0c9/r1c0|r1c1|r1c2|r1c3|r1c4|r1c5|r1c6|r1c7|r1c8|r1c9",
            "texts out of order past a chunk" },
        { [] {
             OfficePage p;
             // Two texts of the third row in the first column, which the longer texts
             // above hold whole; the texts have blanks at their ends.
             p.text(100, 1000, "Long description here").text(6000, 1000, "10");
             p.text(100, 1450, "Anotherlongdescription ").text(6000, 1450, "20");
             p.text(100, 1900, "  lead").text(2500, 1900, "mid  ").text(6000, 1900, " 30");
             return p.done();
         },
            "Long description here|10/Anotherlongdescription |20/  lead mid  | 30", "a cell of two texts with blanks at their ends" },
    };
    for (const auto& c : cases) {
        const EmfBuilder emf = c.make();
        TableLayout built;
        feed(built, emf);
        const TableResult table = built.Build(MaxGridCells);
        const std::string expected = rows_text(table.Rows, table.ColumnLeft);
        ASSERT_FALSE(table.Rows.empty()) << c.why;

        TableLayout layout;
        feed(layout, emf);
        TableRows rows = layout.Rows(MaxGridCells);
        EXPECT_EQ(layout.PieceCount(), 0u) << c.why;
        rows.Keep(true);
        // As views of the cells' texts, as plain text reads them: each row's views are
        // read before the next row is asked for.
        std::string views, cells;
        std::vector<TableRows::CellView> row_views;
        while (rows.NextCells(row_views)) {
            for (const auto& cell : row_views)
                views += std::to_string(cell.Column) + "/" + std::to_string(cell.Alignment) + "/" + std::string(cell.Text) + "|";
            views += "\n";
        }
        for (const auto& row : table.Rows) {
            for (const auto& cell : row.Cells)
                cells += std::to_string(cell.Column) + "/" + std::to_string(cell.Alignment) + "/" + cell.Text + "|";
            cells += "\n";
        }
        EXPECT_EQ(views, cells) << c.why;
        rows.Rewind();
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<TableRow> read;
            TableRow row; // one row reused, as a writer that keeps none reads them
            while (rows.Next(row))
                read.push_back(row);
            EXPECT_EQ(rows_text(read, rows.ColumnLeft()), expected) << c.why << ", pass " << pass;
            std::string first;
            for (std::size_t r = 0; r < read.size() && first.size() < c.first_rows.size(); ++r) {
                for (std::size_t k = 0; k < read[r].Cells.size(); ++k)
                    first += (k ? "|" : (r ? "/" : "")) + read[r].Cells[k].Text;
            }
            EXPECT_EQ(first, c.first_rows) << c.why << ", pass " << pass;
            rows.Keep(false);
            rows.Rewind();
        }
    }
}

TEST(TableLayout, AMappingChangedBetweenTextsPlacesTheTextsAfterIt)
{
    OfficePage p;
    p.text(1000, 1000, "a", 195);
    p.emf.window_ext(1270, 1270); // twice the device units a logical unit
    p.text(1000, 2000, "b", 195);
    p.emf.window_ext(2540, 2540);
    p.text(1000, 3000, "c", 195);
    TableLayout layout;
    feed(layout, p.done());
    const TableResult table = layout.Build(MaxGridCells);
    std::map<std::string, double> left; // b lies below c: its baseline is twice as far down
    for (const auto& row : table.Rows) {
        for (const auto& cell : row.Cells)
            left[cell.Text] = cell.Left;
    }
    ASSERT_EQ(left.size(), 3u);
    EXPECT_NEAR(left["a"], 1000 * 96 / 2540.0, 0.01);
    EXPECT_NEAR(left["b"], 2 * left["a"], 0.01);
    EXPECT_DOUBLE_EQ(left["c"], left["a"]);
}

TEST(TableLayout, TheSameTableWhateverOrderTheTextsComeIn)
{
    // Three rows of three cells; the middle cell of each row comes as pieces of a
    // word (as glyph-run writers split it), and the second row's baseline is a few
    // units off. Read in reading order, lines are joined as they come; reversed or
    // interleaved, they are sorted first. Both must give the same table.
    struct Text {
        std::int32_t x, y;
        std::string s;
    };
    std::vector<Text> texts;
    const char* names[] = { "Bolt", "Nut", "Washer" };
    for (int r = 0; r < 3; ++r) {
        const std::int32_t y = 2000 + 600 * r + (r == 1 ? 20 : 0);
        texts.push_back({ 1000, y, "P-00" + std::to_string(r + 1) });
        // "Bolt" as "Bo" + "lt", touching: 2 characters of 195 units each.
        const std::string name = names[r];
        texts.push_back({ 4000, y, name.substr(0, 2) });
        texts.push_back({ 4000 + 2 * 195, y, name.substr(2) });
        texts.push_back({ 8000, y, std::to_string(10 * (r + 1)) });
    }
    auto page = [&texts](const std::vector<std::size_t>& order) {
        OfficePage p;
        for (std::size_t i : order)
            p.text(texts[i].x, texts[i].y, texts[i].s, 195);
        return table_csv(p.done());
    };
    std::vector<std::size_t> order(texts.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const std::string in_order = page(order);
    EXPECT_EQ(in_order, "P-001;Bolt;10\r\nP-002;Nut;20\r\nP-003;Washer;30");
    std::vector<std::size_t> reversed(order.rbegin(), order.rend());
    EXPECT_EQ(page(reversed), in_order);
    // Every line's pieces right to left, the lines themselves in order.
    std::vector<std::size_t> mirrored;
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 4; c-- > 0;)
            mirrored.push_back(4 * r + c);
    }
    EXPECT_EQ(page(mirrored), in_order);
}

TEST(TableLayout, JoinedRunsSideBySideKeepTheirOwnEdgesWhenCut)
{
    // Each row: "ab" + "cd" touching (one cell), then "ef" + "gh  zz" touching, whose
    // double space is a gutter. The second joined run is cut right after the first
    // was joined; its first part must start where "ef" starts, not where "abcd"
    // ends (which would glue the first two cells into one column).
    OfficePage page;
    for (std::int32_t y : { 2000, 2600, 3200 }) {
        page.text(1000, y, "ab").text(1390, y, "cd");
        page.text(3000, y, "ef").text(3390, y, "gh  zz");
    }
    EXPECT_EQ(table_csv(page.done()), "abcd;efgh;zz\r\nabcd;efgh;zz\r\nabcd;efgh;zz");
}

namespace {

// Advances as a sans face gives them, in 0.01 mm at 10 points: digits alike, a point,
// a comma and a space a quarter em, narrow and wide letters.
std::int32_t office_advance(char c)
{
    if (c == ' ' || c == '.' || c == ',' || c == 'I' || c == 'i' || c == 'l' || c == 't')
        return 98;
    if (c == 'm' || c == 'M')
        return 292;
    return c >= 'A' && c <= 'Z' ? 233 : 195;
}

std::int32_t office_width(std::string_view s)
{
    std::int32_t w = 0;
    for (char c : s)
        w += office_advance(c);
    return w;
}

} // namespace

TEST(TableLayout, ANumberAndAWordInOneRunAreCutWhereTheRowsShowTwoColumns)
{
    // Each row: a run that starts with a number, a space and a word, then a city in
    // a column of its own. `place` says where the run goes: `right` is where the
    // number ends (the number right-aligned, a writer that joined it to the label
    // beside it), or where the run ends (a right-aligned text column); `left` is where
    // the run starts, and `word`, when set, where its word starts (the space between
    // takes what is left).
    enum class Place { NumberEndsAt, RunStartsAt, RunEndsAt, WordStartsAt };
    struct Case {
        std::vector<std::string> runs;
        Place place;
        std::string expected;
        const char* why;
    };
    const Case cases[] = {
        { { "8 Item 56", "9 Item 63", "10 Item 7", "11 Item 77", "12 Item 84" }, Place::NumberEndsAt,
            "8;Item 56;Oslo\r\n9;Item 63;Oslo\r\n10;Item 7;Oslo\r\n11;Item 77;Oslo\r\n12;Item 84;Oslo",
            "right-aligned IDs beside labels of their own lengths are two columns; the label is not cut" },
        { { "7770.1 Oslo", "7807.11 Zurich", "844.12 Krakow", "7881.13 Sofia" }, Place::NumberEndsAt,
            "7770.1;Oslo;Oslo\r\n7807.11;Zurich;Oslo\r\n844.12;Krakow;Oslo\r\n7881.13;Sofia;Oslo",
            "right-aligned amounts beside cities" },
        { { "1.5 Oslo", "15 Zurich", "2.5 Sofia", "25 Lisbon" }, Place::WordStartsAt,
            "1.5;Oslo;Oslo\r\n15;Zurich;Oslo\r\n2.5;Sofia;Oslo\r\n25;Lisbon;Oslo",
            "left-aligned numbers whose space before the word is not the same in every row" },
        { { "8 Item 56", "9 Item 63", "10 Item 7" }, Place::NumberEndsAt,
            "8 Item 56;Oslo\r\n9 Item 63;Oslo\r\n10 Item 7;Oslo", "three rows are not enough to cut" },
        { { "12 months", "12 months", "12 months", "12 months" }, Place::RunStartsAt,
            "12 months;Oslo\r\n12 months;Oslo\r\n12 months;Oslo\r\n12 months;Oslo",
            "a text column that reads the same in every row stays whole" },
        { { "6 months", "12 months", "24 months", "3 months", "36 months" }, Place::RunStartsAt,
            "6 months;Oslo\r\n12 months;Oslo\r\n24 months;Oslo\r\n3 months;Oslo\r\n36 months;Oslo",
            "a left-aligned text column stays whole" },
        { { "6 months", "12 months", "24 months", "3 months", "36 months" }, Place::RunEndsAt,
            "6 months;Oslo\r\n12 months;Oslo\r\n24 months;Oslo\r\n3 months;Oslo\r\n36 months;Oslo",
            "a right-aligned text column stays whole, though its numbers end together" },
        { { "210 Item 470", "211 Item 7", "212 Item 484", "213 Item 49", "214 Item 498" }, Place::NumberEndsAt,
            "210;Item 470;Oslo\r\n211;Item 7;Oslo\r\n212;Item 484;Oslo\r\n213;Item 49;Oslo\r\n214;Item 498;Oslo",
            "IDs of one width that count rows are a column of their own" },
        { { "210 Item 470", "213 Item 7", "216 Item 484", "219 Item 49", "222 Item 498" }, Place::NumberEndsAt,
            "210 Item 470;Oslo\r\n213 Item 7;Oslo\r\n216 Item 484;Oslo\r\n219 Item 49;Oslo\r\n222 Item 498;Oslo",
            "IDs of one width that do not count rows stay whole" },
        { { "8 years", "9 years", "10 years", "11 years", "12 years" }, Place::NumberEndsAt,
            "8 years;Oslo\r\n9 years;Oslo\r\n10 years;Oslo\r\n11 years;Oslo\r\n12 years;Oslo",
            "numbers that count up beside one unit are quantities" },
    };
    for (const auto& c : cases) {
        OfficePage p;
        for (std::size_t r = 0; r < c.runs.size(); ++r) {
            const std::string& run = c.runs[r];
            const std::int32_t y = 1000 + 450 * static_cast<std::int32_t>(r);
            const std::size_t space = run.find(' ');
            std::vector<std::int32_t> dx;
            for (char ch : run)
                dx.push_back(office_advance(ch));
            std::int32_t x = 1000;
            switch (c.place) {
            case Place::NumberEndsAt:
                x = 3000 - office_width(run.substr(0, space));
                break;
            case Place::RunStartsAt:
                break;
            case Place::RunEndsAt:
                x = 3000 - office_width(run);
                break;
            case Place::WordStartsAt:
                dx[space] = 586 - office_width(run.substr(0, space));
                break;
            }
            p.emf.text_w(0, 0, -1, -1, run, x, y, 0, dx);
            p.text(6000, y, "Oslo");
        }
        EXPECT_EQ(table_csv(p.done()), c.expected) << c.why;
    }
}

TEST(TableSplit, OnlyANumberASpaceAndAWordLeadARunThatMayBeCut)
{
    using Found = std::optional<std::pair<std::size_t, std::size_t>>;
    const struct {
        std::string_view text;
        Found found;
    } cases[] = {
        { "51 Item 357", std::pair { 2, 3 } },
        { "-7.5  kg", std::pair { 4, 6 } },
        { "1,250.00 EUR", std::pair { 8, 9 } },
        { "40% off", std::pair { 3, 4 } },
        { "12 \xC9t\xE9", std::pair { 2, 3 } },
        { "Item 357", std::nullopt },
        { "12 34", std::nullopt },
        { "12 -5", std::nullopt },
        { "12 %", std::nullopt },
        { "2024-01-01 Oslo", std::nullopt },
        { "12", std::nullopt },
        { "12 ", std::nullopt },
        { "1. Intro", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindLeadingNumber(c.text), c.found) << c.text;
}

TEST(TableSplit, ReadingANumberAndItsWord)
{
    const struct {
        std::string_view text;
        std::int64_t whole;
        std::string_view same_unit_as; // empty: no unit
    } cases[] = {
        { "51 Item 357", 51, "" },
        { "007 Bond", 7, "9 bond" },
        { "1 year", 1, "2 YEARS" },
        { "12 months ", 12, "3 month" },
        { "5 pcs", 5, "6 pc" },
        { "-7 kg", -1, "3 kg" },
        { "7.5 kg", -1, "3 kg" },
        { "1,250 EUR", -1, "3 eur" },
        { "40% off", -1, "3 off" },
        { "1234567890123456789 x", -1, "3 x" },
        { "123456789012345678 x", 123456789012345678, "3 x" },
    };
    for (const auto& c : cases) {
        LeadingNumber run, other;
        ReadLeadingNumber(c.text, run);
        EXPECT_EQ(run.Whole, c.whole) << c.text;
        if (c.same_unit_as.empty()) {
            EXPECT_EQ(run.Unit, 0u) << c.text;
        } else {
            ReadLeadingNumber(c.same_unit_as, other);
            EXPECT_NE(run.Unit, 0u) << c.text;
            EXPECT_EQ(run.Unit, other.Unit) << c.text;
        }
    }
    LeadingNumber year, month;
    ReadLeadingNumber("1 year", year);
    ReadLeadingNumber("1 month", month);
    EXPECT_NE(year.Unit, month.Unit);
}

TEST(TableSplit, NumbersThatCountRowsAreAColumnOfTheirOwn)
{
    // Right-aligned numbers and the text after them, as runs of one block whose edges
    // agree where the lengths do: only the numbers can tell.
    const struct {
        std::vector<std::string_view> rows; // in reading order
        bool cut;
        const char* why;
    } cases[] = {
        { { "210 Item 470", "211 Item 477", "212 Item 484", "213 Item 491", "214 Item 498" }, true,
            "consecutive IDs of one width beside labels of one length are an ID column" },
        { { "7 Oslo", "8 Oslo", "9 Oslo", "10 Oslo" }, false, "the same word in every row reads as a unit" },
        { { "210 Item 470", "213 Item 477", "216 Item 484", "219 Item 491", "222 Item 498" }, false,
            "IDs of one width that do not count up by one stay a text column" },
        { { "214 Item 470", "213 Item 477", "212 Item 484", "211 Item 491" }, false, "counting down is no row number" },
        { { "210 Item 470", "211 Item 477", "212 Item 484" }, false, "three rows are not enough" },
        { { "1 year", "2 years", "3 years", "4 years", "5 years" }, false, "a quantity and its unit" },
        { { "1 Year", "2 years", "3 YEARS", "4 year" }, false, "a unit in any case" },
        { { "5 pcs", "6 pcs", "7 pcs", "8 pcs" }, false, "a unit of three letters" },
        { { "101 Item 1", "102 Item 2", "103 Item 3", "104 Item 4", "109 Item 5", "117 Item 6", "130 Item 7",
              "144 Item 8", "158 Item 9" },
            false, "a short count among other numbers is chance" },
        { { "101 Item 1", "102 Item 2", "103 Item 3", "104 Item 4", "105 Item 5", "106 Item 6", "109 Item 7",
              "117 Item 8", "130 Item 9" },
            true, "most rows counted" },
    };
    constexpr double Em = 400;
    for (const auto& c : cases) {
        std::vector<LeadingNumber> runs;
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            const std::string_view text = c.rows[r];
            const auto at = FindLeadingNumber(text);
            ASSERT_TRUE(at) << text;
            LeadingNumber run;
            run.NumberRight = 3000;
            run.Left = run.NumberRight - office_width(text.substr(0, at->first));
            run.WordLeft = run.NumberRight + office_width(" ");
            run.Right = run.WordLeft + office_width(text.substr(at->second));
            run.Em = Em;
            run.Line = static_cast<std::uint32_t>(r);
            run.Cut = static_cast<std::uint32_t>(at->first);
            ReadLeadingNumber(text, run);
            runs.push_back(run);
        }
        // In another order than the rows': reading order is the lines'.
        std::reverse(runs.begin(), runs.end());
        KeepSplitColumns(runs);
        EXPECT_EQ(runs.size(), c.cut ? c.rows.size() : 0u) << c.why;
    }
}

// A run placed as drawn starts where its first character does, whether the text's
// characters are of one width (kept as that width alone) or not, before a rule is
// drawn or after.
TEST(TableLayout, PlacedRunsStartAtTheirFirstCharacter)
{
    const double unit = 96.0 / 2540; // device pixels per 0.01 mm
    // Advances of 120 are narrower than the face's: they are taken as they are.
    for (const std::int32_t each : { 120, 0 }) {
        for (const bool ruled : { false, true }) {
            OfficePage p;
            if (ruled)
                p.rule(0, 600, 6000, 618);
            p.text(100, 1000, "Qty      Price", each);
            TableLayout layout;
            feed(layout, p.done());
            std::vector<std::uint32_t> placed;
            const auto runs = layout.Runs([](std::uint32_t, std::uint32_t) { return true; }, placed);
            const std::string why = "advance " + std::to_string(each) + (ruled ? ", after a rule" : "");
            ASSERT_EQ(runs.size(), 2u) << why;
            std::int32_t price = 100;
            for (std::int32_t i = 0; i < 9; ++i)
                price += each != 0 ? each : i % 2 ? 200 : 190;
            EXPECT_EQ(runs[0].Text, "Qty") << why;
            EXPECT_NEAR(runs[0].Left, 100 * unit, 1e-3) << why;
            EXPECT_EQ(runs[1].Text, "Price") << why;
            EXPECT_NEAR(runs[1].Left, price * unit, 1e-3) << why;
        }
    }
}
