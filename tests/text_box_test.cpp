/*
 * Checks the box that TextBounds gives a text, above all when the record stores an empty rectangle
 * and the box has to come from the reference point, the font height and the mapping. Each test
 * builds a metafile in memory and loads it into a TMetafile. The box tests feed the records to a
 * TextBoxState in file order, because TextBounds depends on the font, alignment and mapping set
 * before the text. The last two tests run whole exporters and read back what they wrote.
 * HorzTolerance is shared by all exporters, so a test that changes it has to put it back.
 */
#include "export/text_box.h"
#include "export/vex_layout.h"
#include "export/vex_pictures.h"
#include "platform/render/metafile.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;
using glyphmill::test::TempDir;

namespace {

// Plays every record but the last text through a TextBoxState and returns the box of
// that last text.
DeviceRect box_of_last_text(const EmfBuilder& emf)
{
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    TextBoxState state;
    const EmfRecord* last = nullptr;
    // The second pass recognises the record by its address, so Records() has to hand out the same
    // objects both times.
    for (const auto& record : metafile.Records()) {
        if (record.record_type() == RecordType::EMR_EXTTEXTOUTW)
            last = &record;
    }
    for (const auto& record : metafile.Records()) {
        // Returns before the text itself is applied, so the state holds just what precedes it.
        if (&record == last)
            return TextBounds(record, state);
        state.Apply(record);
    }
    // Reached when there is no text at all, since a null last matches no record. ADD_FAILURE does
    // not leave the function, so a box must still be returned.
    ADD_FAILURE() << "no text";
    return {};
}

// The exporter comes from the caller, which can then read its counters after the run.
std::string convert(TVexExport& exporter, const EmfBuilder& emf, const char* name)
{
    TempDir dir;
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    exporter.Execute(&metafile, dir.file(name));
    return glyphmill::test::read_file(dir.file(name));
}

} // namespace

TEST(EmptyTextBounds, BoxComesFromTheReferencePointThroughTheMapping)
{
    struct Case {
        std::function<void(EmfBuilder&)> setup;
        std::int32_t ref_x, ref_y;
        std::vector<std::int32_t> dx;
        // Right and bottom are inclusive. Four characters at half of height 20 are 40 wide, so a
        // box from 100 ends at 139, and one from 50 ends at 69.
        DeviceRect expected;
        const char* why;
    };
    // Font height 20 (logical) unless a case sets another; "abcd" is 4 characters.
    const Case cases[] = {
        { [](EmfBuilder&) {}, 100, 50, {}, { 100, 50, 139, 69 }, "MM_TEXT, top-left: width 4 x half the height" },
        { [](EmfBuilder& e) { e.text_align(24); }, 100, 50, {}, { 100, 34, 139, 53 }, "baseline: ascent above" },
        { [](EmfBuilder& e) { e.text_align(8); }, 100, 50, {}, { 100, 30, 139, 49 }, "bottom" },
        { [](EmfBuilder& e) { e.text_align(2); }, 100, 50, {}, { 60, 50, 99, 69 }, "right" },
        { [](EmfBuilder& e) { e.text_align(6); }, 100, 50, {}, { 80, 50, 119, 69 }, "centre" },
        { [](EmfBuilder&) {}, 100, 50, { 10, 12, 14, 16 }, { 100, 50, 151, 69 }, "the spacing array's sum" },
        { [](EmfBuilder& e) { e.modify_world_transform(0.5f, 0, 0, 0.5f, 30, 40, 4); }, 100, 50, {},
            { 80, 65, 99, 74 }, "MM_TEXT with a world transform" },
        { [](EmfBuilder& e) { e.map_mode(8).window_ext(1440, 1440).viewport_ext(96, 96); }, 1440, 720, {},
            { 96, 48, 98, 49 }, "anisotropic twips over pixels" },
        { [](EmfBuilder& e) {
              // The point maps to 2637 x 1000 / 26370 = 100 and 1896 x 719 / 18960 = 71.9. The
              // text of 40 x 20 units shrinks to about 1.5 x 0.8 pixels, so the box is only two
              // pixels each way.
              e.map_mode(8).window_ext(26370, 18960).viewport_ext(1000, 719).window_org(0, 0).text_align(24);
          },
            2637, 1896, {}, { 100, 71, 101, 72 }, "anisotropic 0.01 mm over a 1000-pixel viewport, baseline" },
        { [](EmfBuilder& e) { e.map_mode(8).window_ext(1440, 1440).viewport_ext(96, -96).viewport_org(0, 500); },
            1440, 720, {}, { 96, 452, 98, 453 }, "y upward: the box still hangs below the point on the page" },
        { [](EmfBuilder& e) { e.save_dc().window_org(1000, 0).restore_dc(-1); }, 100, 50, {}, { 100, 50, 139, 69 },
            "RestoreDC undoes the window origin" },
    };
    for (const auto& c : cases) {
        EmfBuilder emf;
        emf.header();
        emf.font(1, -20, "Arial");
        // Runs between the font and the text, so a case changes the mapping after the font record
        // has been played.
        c.setup(emf);
        // Bounds of 0, 0, -1, -1 end before they begin, which marks them as never computed and
        // makes the reference point count.
        emf.text_w(0, 0, -1, -1, "abcd", c.ref_x, c.ref_y, 0, c.dx).eof();
        DeviceRect box = box_of_last_text(emf);
        EXPECT_EQ(box, c.expected) << c.why << ": got " << box.left << "," << box.top << "," << box.right << ","
                                   << box.bottom;
    }
}

TEST(EmptyTextBounds, ZeroRectangleIsEmptyAndRealBoundsAreKept)
{
    EmfBuilder emf;
    // This mapping doubles coordinates, so the reference point 700, 800 lands on 1400, 1600. The
    // stored bounds hold neither point and must come back unchanged.
    emf.header().font(1, -20, "Arial").map_mode(8).window_ext(10, 10).viewport_ext(20, 20);
    emf.text_w(5, 6, 30, 20, "real", 700, 800).eof();
    EXPECT_EQ(box_of_last_text(emf), (DeviceRect { 5, 6, 30, 20 })) << "no mapping touches real bounds";
    EmfBuilder zero;
    // Here all four bounds are 0, which also counts as empty. Two characters of 10 make the box 20
    // wide, from 300 to 319.
    zero.header().font(1, -20, "Arial").text_w(0, 0, 0, 0, "ab", 300, 400).eof();
    EXPECT_EQ(box_of_last_text(zero), (DeviceRect { 300, 400, 319, 419 }));
}

TEST(EmptyTextBounds, TheBoxTellsZeroAdvancesAsTheirOwnTestDoes)
{
    // The layout engine takes the reference box's word for it instead of asking
    // HasZeroAdvances, which reads the same array again.
    struct Case {
        const char* name;
        std::uint32_t options;
        // With option 0x2000 the array holds a pair for each character, so the three characters of
        // "abc" take six values.
        std::vector<std::int32_t> dx;
    };
    // The expected answer is not written down, because the test asks only that both functions
    // agree. INT32_MIN is included because it has no positive counterpart in 32 bits.
    const Case cases[] = {
        { "all zero", 0, { 0, 0, 0 } },
        { "one not zero", 0, { 0, 0, 7 } },
        { "a negative one", 0, { 0, -3, 0 } },
        { "no array", 0, {} },
        { "pairs of zeros", 0x2000, { 0, 0, 0, 0, 0, 0 } },
        { "pairs, a vertical one", 0x2000, { 0, 0, 0, 5, 0, 0 } },
        { "the most negative one", 0, { 0, INT32_MIN, 0 } },
    };
    for (const Case& c : cases) {
        EmfBuilder emf;
        emf.header().font(1, -20, "Arial").text_w(0, 0, 0, 0, "abc", 300, 400, c.options, c.dx).eof();
        TMetafile metafile;
        metafile.LoadFromBytes(emf.bytes());
        TextBoxState state;
        for (const auto& record : metafile.Records()) {
            if (record.record_type() != RecordType::EMR_EXTTEXTOUTW) {
                state.Apply(record);
                continue;
            }
            // Starting from the wrong answer, so that an answer not given shows.
            bool told = !HasZeroAdvances(record);
            (void)TextBounds(record, state, TextUnits::Mended, &told);
            EXPECT_EQ(told, HasZeroAdvances(record)) << c.name;
        }
    }
}

TEST(EmptyTextBounds, LayoutEngineAndPlainTextPlaceSuchTextsApart)
{
    // The tolerance is a global, not a property of one exporter, so it applies to both conversions
    // below.
    HorzTolerance = 120;
    // An Inkscape-like page: MM_TEXT, an identity world transform, baseline texts with
    // never-computed bounds, laid out as a 2 x 2 table.
    EmfBuilder emf;
    emf.header().map_mode(1).modify_world_transform(1, 0, 0, 1, 0, 0, 2).text_align(24).font(1, -12, "Sans");
    emf.text_w(0, 0, -1, -1, "Name", 40, 30, 0, { 7, 7, 7, 7 });
    emf.text_w(0, 0, -1, -1, "Qty", 300, 30, 0, { 7, 7, 7 });
    emf.text_w(0, 0, -1, -1, "Bolt", 40, 60, 0, { 7, 7, 7, 7 });
    emf.text_w(0, 0, -1, -1, "12", 300, 60, 0, { 7, 7 });
    emf.eof();
    TVexExportToCSV csv;
    // Two columns and two rows show that the boxes differ in both directions. Boxes left at the
    // stored 0, 0, -1, -1 would all share one place.
    EXPECT_EQ(convert(csv, emf, "out.csv"), "Name;Qty\r\nBolt;12");
    TVexExportToText text;
    std::string lines = convert(text, emf, "out.txt");
    EXPECT_NE(lines.find("Name"), std::string::npos);
    EXPECT_LT(lines.find("Name"), lines.find("Bolt"));
    // The first and last line breaks differ only if there are at least two. With none, both
    // searches give npos and the check fails.
    EXPECT_NE(lines.find("\r\n"), lines.rfind("\r\n")) << "two lines, not one point";
    // EXPECT macros carry on after a failure, so this is reached even then. An ASSERT above it
    // would return early and leave 120 for later tests.
    HorzTolerance = 10;
}

TEST(GlyphIndexTexts, PlainTextLeavesThemOutAndCounts)
{
    EmfBuilder emf;
    // The first string holds glyph numbers, not character codes, so it has no readable text to
    // write. Both records have real bounds, on separate lines.
    emf.header().text_w(10, 10, 60, 22, "\x03\x04", 0, 0, ETO_GLYPH_INDEX).text_w(10, 40, 60, 52, "ok").eof();
    TVexExportToText text;
    std::string out = convert(text, emf, "out.txt");
    EXPECT_EQ(out.find('\x03'), std::string::npos);
    EXPECT_NE(out.find("ok"), std::string::npos);
    EXPECT_EQ(text.SkippedGlyphTexts, 1);
}
