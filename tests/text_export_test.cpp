#include "export/vex_pictures.h"
#include "platform/io/errors.h"
#include "tests/emf_builder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;
using glyphmill::test::TempDir;

namespace {

std::string convert(const EmfBuilder& emf)
{
    TempDir dir;
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    TVexExportToText exporter;
    exporter.Execute(&metafile, dir.file("out.txt"));
    return glyphmill::test::read_file(dir.file("out.txt"));
}

// Bounds whose grown left and top are (left, top).
EmfBuilder& text_at(EmfBuilder& emf, int grown_left, int grown_top, const char* text)
{
    // The export grows bounds by one unit on every side, so one is added here for the grown edge
    // to fall on the wanted value.
    return emf.text_w(grown_left + 1, grown_top + 1, grown_left + 50, grown_top + 12, text);
}

} // namespace

TEST(TextExport, PlacesTextOnTheCharacterGrid)
{
    EmfBuilder emf;
    emf.header();
    text_at(emf, 64, 31, "Hello"); // row 2 (1.94), column 10 (9.85)
    emf.eof();
    EXPECT_EQ(convert(emf), "\r\n\r\n         Hello\r\n");
}

TEST(TextExport, RowsRoundTiesToEven)
{
    EmfBuilder emf;
    emf.header();
    text_at(emf, 13, 8, "a");  // row 0.5 -> 0, column 2
    // Rounding halves up would put the texts on rows 1 and 2, with no blank line between them.
    text_at(emf, 13, 24, "b"); // row 1.5 -> 2
    emf.eof();
    EXPECT_EQ(convert(emf), " a\r\n\r\n b\r\n");
}

TEST(TextExport, LaterTextOverwritesAndColumnZeroInserts)
{
    EmfBuilder emf;
    emf.header();
    text_at(emf, 65, 0, "abcdef");  // column 10
    // Takes columns 8 to 10, so Z replaces the a in column 10 and bcdef stays.
    text_at(emf, 52, 0, "XYZ");     // column 8: overwrites "ab" and one blank
    text_at(emf, 2, 0, "<<");       // column 0: inserted in front
    text_at(emf, 130, 0, " q");     // leading blank overwrites too (column 20)
    emf.eof();
    EXPECT_EQ(convert(emf), "<<       XYZbcdef   q\r\n");
}

TEST(TextExport, ManyTextsAndOneLongerThanItsStoreComeOutWhole)
{
    // More text than one block of the grid's store, one text larger than a block, and
    // more lines than one write of the output holds.
    EmfBuilder emf;
    emf.header();
    std::string expected;
    for (int row = 0; row < 6000; ++row) {
        const std::string text = fmt::format("{:05}", row) + std::string(35, 'x');
        text_at(emf, 7, row * 16, text.c_str());
        text_at(emf, 7 + 13, row * 16, "<>"); // over columns 3 and 4 of the same line
        expected += text.substr(0, 2) + "<>" + text.substr(4) + "\r\n";
    }
    const std::string long_text(70000, 'g');
    text_at(emf, 7, 6000 * 16, long_text.c_str());
    expected += long_text + "\r\n";
    emf.eof();
    EXPECT_EQ(convert(emf), expected);
}

TEST(TextExport, BlankTextsAndTrailingBlankLinesLeaveNothing)
{
    EmfBuilder emf;
    emf.header();
    // Its position is row 6 (100 / 16 = 6.25), yet no empty lines may be written to reach it.
    text_at(emf, 10, 100, "   ");
    emf.eof();
    EXPECT_EQ(convert(emf), "");
    EmfBuilder only_header;
    only_header.header().eof();
    EXPECT_EQ(convert(only_header), "");
}

TEST(TextExport, ReadsAnsiRecordsAndConvertsWideText)
{
    EmfBuilder emf;
    emf.header();
    emf.text_a(1, 1, 40, 12, "caf\xE9");
    emf.text_w(1, 17, 40, 28, "Ł€");
    emf.eof();
    EXPECT_EQ(convert(emf), "caf\xE9\r\n?\x80\r\n");
}

TEST(TextExport, StringOutsideTheRecordMakesNoText)
{
    EmfBuilder emf;
    emf.header();
    std::vector<std::uint8_t> body(76, 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            body[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(36, 5000);   // character count far past the record
    put(40, 76);     // string offset
    // 5000 two-byte characters need 10000 bytes, while this 84-byte record has 8 left after offset
    // 76.
    emf.raw(84, body);
    put(36, 1);
    put(40, 0xFFFFFFF0u); // offset that would wrap
    emf.raw(84, body);
    emf.eof();
    EXPECT_EQ(convert(emf), "");
}

TEST(TextExport, UnwritableTargetIsAnInputOutputError)
{
    EmfBuilder emf;
    emf.header().eof();
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    TVexExportToText exporter;
    try {
        // Even a picture without texts opens its target, so this must throw; FAIL is reached only
        // if Execute returns normally.
        exporter.Execute(&metafile, "/nonexistent-dir/out.txt");
        FAIL();
    } catch (const InOutError& error) {
        EXPECT_STREQ(error.what(), "File not found");
    }
}
