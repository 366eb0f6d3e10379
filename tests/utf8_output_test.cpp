// Code page 65001: text held and written as UTF-8, declared where the format declares
// its encoding; the formats that name a single-byte code page refuse it.
#include "export/vex_documents.h"
#include "export/vex_pictures.h"
#include "export/vex_tables.h"
#include "export/vex_utils.h"
#include "platform/runtime/codepage.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace glyphmill {
namespace {

using test::EmfBuilder;

// Sets the ANSI code page for one test and restores 1252.
struct Utf8Text {
    Utf8Text() { SetAnsiCodePage(Utf8CodePage); }
    // Resetting in the destructor also covers a test that an ASSERT or an exception ends early, so
    // the UTF-8 setting cannot leak into the next test.
    ~Utf8Text() { SetAnsiCodePage(1252); }
};

// The literal is split before the d because a hex escape takes in every hex digit that follows,
// and d is one.
const char* const Lodz = "\xC5\x81\xC3\xB3" "d\xC5\xBA"; // "Łódź": outside 1252
const char* const Smile = "\xF0\x9F\x98\x80";            // U+1F600, a surrogate pair

TEST(Utf8CodePage, ConversionsReadAndWriteUtf8)
{
    Utf8Text utf8;
    const std::u16string wide = u"\u0141\u00F3d\u017A\U0001F600";
    EXPECT_EQ(Utf16ToAnsi(wide), std::string(Lodz) + Smile);
    EXPECT_EQ(AnsiToUtf16(std::string(Lodz) + Smile), wide);
    EXPECT_EQ(AnsiToUtf8(Lodz), Lodz);
    EXPECT_EQ(Utf8ToAnsi(Lodz), Lodz);
    // Malformed bytes: one U+FFFD each, the rest read on.
    EXPECT_EQ(AnsiToUtf16("a\xC3" "b\xFF"), u"a\uFFFDb\uFFFD");
    std::vector<std::size_t> starts;
    // One byte for x, four for the emoji, two for the é. `starts` has an entry per UTF-16 unit, so
    // both halves of the surrogate pair point at byte 1 and the é at byte 5.
    const std::string bytes = std::string("x") + Smile + "\xC3\xA9";
    EXPECT_EQ(CodePageBytesToUtf16({ reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size() }, 0, &starts),
        u"x\U0001F600\u00E9");
    EXPECT_EQ(starts, (std::vector<std::size_t> { 0, 1, 1, 5 }));
    // Byte 1 is the second half of the Ł, so the cut moves back to 0; byte 2 already begins the ó
    // and stays.
    EXPECT_EQ(Utf8Boundary(Lodz, 1), 0u) << "never inside a sequence";
    EXPECT_EQ(Utf8Boundary(Lodz, 2), 2u);
}

std::unique_ptr<TMetafile> two_cells()
{
    EmfBuilder b;
    b.header();
    // Both texts share the same top and bottom, so they form one row of two cells, which the CSV
    // check below relies on.
    b.text_w(11, 11, 60, 22, "\xC5\x81\xC3\xB3" "d\xC5\xBA \xC2\xA9");
    b.text_w(201, 11, 260, 22, "\xF0\x9F\x98\x80<&>");
    b.eof();
    auto mf = std::make_unique<TMetafile>();
    mf->LoadFromEmf(b.bytes());
    return mf;
}

template<typename Exporter>
std::string convert(const TMetafile& mf, const char* name)
{
    test::TempDir dir;
    Exporter exporter;
    exporter.Execute(&mf, dir.file(name));
    return test::read_file(dir.file(name));
}

TEST(Utf8CodePage, TextFormatsWriteUtf8AndDeclareIt)
{
    Utf8Text utf8;
    auto mf = two_cells();
    const std::string first = std::string(Lodz) + " \xC2\xA9";
    const std::string second = std::string(Smile) + "<&>";

    std::string csv = convert<TVexExportToCSV>(*mf, "out.csv");
    EXPECT_EQ(csv, first + ";" + second);

    std::string html = convert<TVexExportToHTML>(*mf, "out.html");
    EXPECT_NE(html.find("charset=utf-8\""), std::string::npos);
    EXPECT_NE(html.find(first), std::string::npos) << "the copyright sign's bytes are left whole, not &copy;";
    EXPECT_NE(html.find(std::string(Smile) + "&lt;&amp;&gt;"), std::string::npos);

    std::string xml = convert<TVexExportToXML>(*mf, "out.xml");
    // rfind with position 0 can match only at the very start, so this demands that the declaration
    // opens the file.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", 0), 0u);
    EXPECT_NE(xml.find("Column2=\"" + first + "\""), std::string::npos);

    std::string txt = convert<TVexExportToText>(*mf, "out.txt");
    EXPECT_NE(txt.find(first), std::string::npos);
    EXPECT_NE(txt.find(second), std::string::npos);
    // Placed by characters: the second text starts at grid column 31 (200 / 6.5),
    // counted in characters, not bytes.
    std::size_t line_start = txt.rfind("\r\n", txt.find(Smile));
    line_start = line_start == std::string::npos ? 0 : line_start + 2;
    std::u16string line = AnsiToUtf16(txt.substr(line_start, txt.find("\r\n", line_start) - line_start));
    // Each character before the emoji is one UTF-16 unit, so the index counts characters. The
    // first text has 6 characters in 10 bytes, so an index into the raw bytes would be 34.
    EXPECT_EQ(line.find(u"\U0001F600"), 30u) << txt;
}

TEST(Utf8CodePage, TextIsOverwrittenByWholeCharacters)
{
    Utf8Text utf8;
    TVexExportToText t;
    t.PlaceText(0, 0, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"); // "éééé" at column 1
    t.PlaceText(13, 0, "x");                               // column 3 (13 / 6.5 = 2)
    ASSERT_EQ(t.LineCount(), 1u);
    // The x takes the place of the second é with both its bytes; the three others stay whole,
    // leaving 7 bytes.
    EXPECT_EQ(t.Line(0), "\xC3\xA9" "x\xC3\xA9\xC3\xA9");
}

TEST(Utf8CodePage, XmlValuesAreCutBetweenCharacters)
{
    Utf8Text utf8;
    std::string text = std::string(254, 'k') + "\xC3\xA9";
    // The limit counts bytes. The text has 256, so a limit of 255 falls inside the é and drops it
    // entirely, leaving 254, while 256 keeps it.
    EXPECT_EQ(EscapeXmlAttribute(text, 255), std::string(254, 'k'));
    EXPECT_EQ(EscapeXmlAttribute(text, 256), text);
}

TEST(Utf8CodePage, FormatsOfSingleByteTextRefuseItBeforeMakingAFile)
{
    Utf8Text utf8;
    auto mf = two_cells();
    std::vector<std::unique_ptr<TVexExport>> exporters;
    exporters.push_back(std::make_unique<TVexExportToExcel>());
    exporters.push_back(std::make_unique<TVexExportToRTF>());
    exporters.push_back(std::make_unique<TVexExportToPDF>());
    for (auto& exporter : exporters) {
        test::TempDir dir;
        try {
            exporter->Execute(mf.get(), dir.file("out"));
            // ADD_FAILURE does not return, so the file check and the remaining exporters still
            // run.
            ADD_FAILURE() << exporter->ClassName() << " ran with UTF-8 text";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "XLS, RTF and PDF hold single-byte text: code page 65001 (UTF-8) is not for them");
        }
        EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << exporter->ClassName();
    }
}

TEST(Utf8CodePage, TheLotusWorksheetTakesUtf8TextIntoItsDosCodePage)
{
    Utf8Text utf8;
    TVexERecordList list;
    auto r = std::make_unique<TVexERecord>();
    r->Width = 40;
    r->Height = 12;
    r->Text = "Krak\xC3\xB3w \xE2\x82\xAC"; // "Kraków €"
    r->Color = clWhite;
    list.push_back(std::move(r));
    TVexExportToLotus l;
    // The tolerances are globals outside the exporter and have to be set before BuildGrid.
    // HorzTolerance goes back to 10 once the sheet is written.
    HorzTolerance = 120;
    VertTolerance = 5;
    l.Records = std::move(list);
    l.RowCount = BuildGrid(l.Records, l.Columns);
    l.ColCount = static_cast<std::int32_t>(l.Columns.size());
    MemorySink sink;
    l.WriteGrid(sink);
    HorzTolerance = 10;
    // The ó is 0xA2 in code page 850, which has no euro sign, hence the question mark. The leading
    // apostrophe is the label prefix of a Lotus text cell.
    EXPECT_NE(sink.Text().find("'Krak\xA2w ?"), std::string::npos) << "code page 850, one byte a character";
}

} // namespace
} // namespace glyphmill
