/*
 * Feeds records to the RTF exporter, placed by hand or read from a metafile, and compares the
 * bytes it writes with the expected document. A fixture gives each test a temporary directory, a
 * fresh writer and fixed values for the global tolerances that decide which records share a column
 * or row. Most expectations are assembled from the same pieces: the document head, a border prefix
 * for column boundaries and a prefix for cells. Positions are in hundredths of an inch, so 100
 * becomes 1440 twips. Other tests cover the temporary body file and what remains on disk after a
 * failure.
 */
#include "export/vex_documents.h"
#include "platform/io/errors.h"
#include "tests/emf_builder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;
using glyphmill::test::TempDir;

namespace {

// Ends in \cellx without its number, so the caller appends the boundary in twips, as in Borders +
// "2880\r\n".
constexpr const char* Borders = "\\clbrdrl\\brdrth \\clbrdrr\\brdrth \\clbrdrt\\brdrth \\clbrdrb\\brdrth \\cellx";

// The sign of the height does not matter to the writer, just its magnitude. \fs counts
// half-points: the default 13 comes out as \fs20, which is 10 points, and 16 as \fs24, which is
// 12.
std::shared_ptr<const TFont> make_font(const std::string& name, std::int32_t height = -13, TColor color = clBlack,
    TFontStyles style = {})
{
    auto font = std::make_shared<TFont>();
    font->Name = name;
    font->Height = height;
    font->Color = color;
    font->Style = style;
    return font;
}

// The default width of 40 fixes the right edge used in the boundary checks: a text at 200 ends at
// 240. The default font is built anew on each call, so records share a font table entry through
// equal names and not through a shared object.
std::unique_ptr<TVexERecord> text_record(std::int32_t left, std::int32_t top, const std::string& text,
    std::shared_ptr<const TFont> font = make_font("Arial"), std::uint8_t alignment = 0, std::int32_t width = 40)
{
    auto record = std::make_unique<TVexERecord>();
    record->Kind = TVexRecordKind::rkText;
    record->Left = left;
    record->Top = top;
    record->Width = width;
    record->Height = 14;
    record->Text = text;
    record->Font = std::move(font);
    record->Alignment = alignment;
    return record;
}

class RtfWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tolerances are globals that outlive the test, so the old values are kept and put
        // back in TearDown.
        m_horz = HorzTolerance;
        m_vert = VertTolerance;
        // With 120, lefts of 40 and 100 fall into one column, while 40 and 200 make two. With 5,
        // tops of 20 and 25 form one row.
        HorzTolerance = 120;
        VertTolerance = 5;
    }
    void TearDown() override
    {
        HorzTolerance = m_horz;
        VertTolerance = m_vert;
    }
    RtfWriter& add(std::unique_ptr<TVexERecord> record)
    {
        rtf.Records.push_back(std::move(record));
        return *this;
    }
    std::string save()
    {
        rtf.SaveToFile(dir.file("out.rtf"));
        return glyphmill::test::read_file(dir.file("out.rtf"));
    }
    // The document from item 4 on, up to the cell definitions.
    std::string head() const
    {
        // The title is asked of the writer itself, so the expectation does not depend on its
        // wording. It appears twice, in the info group and in the page header.
        std::string title = rtf.DefaultTitle();
        return "{\\info{\\operator " + title + "}}\r\n{\\header \\pard\\plain {" + title
            + " \\par }}\r\n\\par\r\n\\trowd\\trql\\trgaph0\\trleft36\r\n";
    }

    TempDir dir;
    TVexExportToRTF rtf;

private:
    std::int32_t m_horz = 0;
    std::int32_t m_vert = 0;
};

// Opens each cell, including empty ones. Alignment, when there is one, follows directly after it.
constexpr const char* Cell = "\\pard\\intbl\\li30\\ri30";

} // namespace

TEST_F(RtfWriter, EmptyGridGivesHeaderTitleAndNothingElse)
{
    // Without records there is neither a font table nor a colour table, and no cell definitions
    // follow the row start.
    EXPECT_EQ(save(), "{\\rtf1\\ansi\\ansicpg1252\\uc1\r\n" + head() + "\\pard\\par}");
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "out.rtf" }));
}

TEST_F(RtfWriter, TwoByTwoTable)
{
    add(text_record(40, 20, "Name", make_font("Arial", -13, clBlack, { .Bold = true })));
    add(text_record(200, 20, "Qty"));
    add(text_record(40, 40, "Bolt"));
    // Differs from the other fonts in case and colour: it reuses \f0 but gets the second colour,
    // \cf2. Alignment 1 adds \qr.
    add(text_record(200, 40, "12", make_font("arial", -13, clRed), 1));
    // The boundary after the first column is where the second one starts: 200 * 14.4 = 2880. The
    // last is the right edge: 240 * 14.4 = 3456. The definitions are written once, ahead of the
    // first row, and the second row relies on them.
    std::string expected = std::string("{\\rtf1\\ansi\\ansicpg1252\\uc1\r\n") + "{\\fonttbl{\\f0 Arial}}\r\n"
        + "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;}\r\n" + head() + Borders + "2880\r\n" + Borders
        + "3456\r\n" // the closing boundary: the right edge 240
        + Cell + "{\\f0\\fs20\\b\\cf1 Name} \\cell " + Cell + "{\\f0\\fs20\\cf1 Qty} \\cell \\row\r\n" + Cell
        + "{\\f0\\fs20\\cf1 Bolt} \\cell " + Cell + "\\qr{\\f0\\fs20\\cf2 12} \\cell \\row\r\n" + "\\pard\\par}";
    EXPECT_EQ(save(), expected);
}

TEST_F(RtfWriter, OneColumnTableGetsItsClosingBoundary)
{
    // Without a boundary, readers dropped a one-column table whole.
    add(text_record(40, 20, "a", make_font("Arial"), 0, 60));
    add(text_record(40, 40, "b", make_font("Arial"), 0, 60));
    std::string out = save();
    // The single boundary is the right edge: 40 + 60 = 100, or 1440 twips.
    std::string defs = head() + Borders + "1440\r\n" + Cell;
    EXPECT_NE(out.find(defs), std::string::npos) << out;
    // First and last occurrence coincide, so there is just one boundary.
    EXPECT_EQ(out.find("\\cellx"), out.rfind("\\cellx"));
}

TEST_F(RtfWriter, RowWithMoreCellsThanColumnsGetsABoundaryPerCell)
{
    // "a" and "b" share the first column, so their row holds three cells for two
    // columns; LibreOffice dropped the third without a boundary for it.
    add(text_record(40, 20, "a"));
    add(text_record(100, 20, "b"));
    add(text_record(300, 20, "c"));
    add(text_record(40, 40, "d"));
    std::string out = save();
    std::size_t cells = 0;
    // Cuts out the first row, the one with three cells. The search below includes the blank after
    // \cell, so it cannot match \cellx.
    std::string row = out.substr(out.find(Cell), out.find("\\row") - out.find(Cell));
    for (std::size_t pos = 0; (pos = row.find(" \\cell ", pos)) != std::string::npos; ++pos)
        ++cells;
    // Counted over the whole document, since the definitions appear once and serve all rows. In
    // twips the three are 300 * 14.4 = 4320, 340 * 14.4 = 4896 and 4896 + 1440 = 6336.
    std::size_t boundaries = 0;
    for (std::size_t pos = 0; (pos = out.find("\\cellx", pos)) != std::string::npos; ++pos)
        ++boundaries;
    EXPECT_GE(cells, 3u) << row;
    EXPECT_EQ(boundaries, cells) << out;
    // The column boundary, the right edge (340), then an inch apart.
    EXPECT_NE(out.find(std::string(Borders) + "4320\r\n" + Borders + "4896\r\n" + Borders + "6336\r\n"),
        std::string::npos)
        << out;
}

TEST_F(RtfWriter, CellTexts)
{
    struct Case {
        std::shared_ptr<const TFont> font;
        std::uint8_t alignment;
        std::string text;
        std::string cell;
        const char* why;
    };
    TFontStyles all { .Bold = true, .Italic = true, .Underline = true, .StrikeOut = true };
    const Case cases[] = {
        { make_font("Arial", -13, clBlack), 2, "x", "\\qc{\\f0\\fs20\\cf1 x}", "centred" },
        { make_font("Arial", -13, clBlack, all), 0, "x", "{\\f0\\fs20\\i\\b\\ul\\cf1 x}", "styles in order, no strike" },
        { make_font("Arial", 16, clBlack), 0, "x", "{\\f0\\fs24\\cf1 x}", "positive height: the magnitude" },
        { make_font("Arial", -13, clWhite), 0, "x", "{\\f0\\fs20 x}", "white: no colour" },
        { make_font("Arial", -13, clBlack), 0, "a{b}\\c", "{\\f0\\fs20\\cf1 a\\{b\\}\\\\c}", "escaped" },
        { make_font("Arial", -13, clBlack), 0, "  pad ", "{\\f0\\fs20\\cf1   pad }", "untrimmed" },
        { make_font("Arial", -13, clBlack), 0, " \t ", "", "blank: an empty cell" },
        { make_font("Arial", -13, clBlack), 7, "x", "{\\f0\\fs20\\cf1 x}", "other alignments: none" },
    };
    // A new writer and directory for each case, so the font and colour numbering starts again at
    // \f0 and \cf1.
    for (const Case& c : cases) {
        TempDir tmp;
        TVexExportToRTF one;
        auto record = text_record(40, 20, c.text, c.font, c.alignment);
        one.Records.push_back(std::move(record));
        one.SaveToFile(tmp.file("x.rtf"));
        std::string out = glyphmill::test::read_file(tmp.file("x.rtf"));
        // Matches the row from its first cell to its end, so an extra control word or an
        // additional cell would be noticed.
        std::string row = std::string(Cell) + c.cell + " \\cell \\row\r\n";
        EXPECT_NE(out.find(row), std::string::npos) << c.why << "\n" << out;
    }
}

TEST_F(RtfWriter, FontAndColourTables)
{
    add(text_record(40, 20, "a", make_font("Times New Roman", -13, clWindowText)));
    add(text_record(200, 20, "b", make_font("TIMES NEW ROMAN", -13, clWhite)));
    // Braces in a face name would open or close RTF groups, so they must be escaped in the font
    // table as well.
    add(text_record(400, 20, "c", make_font("Odd{Face}", -13, RGB(1, 2, 3))));
    add(text_record(600, 20, "d", make_font("times new roman", -13, clWindowText)));
    std::string out = save();
    // Case-blind names share an entry written as first met; a system colour keeps
    // its index bytes; white never enters the table.
    EXPECT_NE(out.find("{\\fonttbl{\\f0 Times New Roman}{\\f1 Odd\\{Face\\}}}\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("{\\colortbl;\\red8\\green0\\blue0;\\red1\\green2\\blue3;}\r\n"), std::string::npos) << out;
    // The fourth record repeats the first one's face and colour, so it gets their numbers back.
    // Colours count from 1 because the lone semicolon at the start of the table is entry 0.
    EXPECT_NE(out.find("{\\f0\\fs20\\cf1 d}"), std::string::npos);
}

TEST_F(RtfWriter, AllWhiteTextHasNoColourTable)
{
    add(text_record(40, 20, "a", make_font("Arial", -13, clWhite)));
    EXPECT_EQ(save().find("colortbl"), std::string::npos);
}

TEST_F(RtfWriter, TableLinesStayUnder255Characters)
{
    // Forty distinct faces and forty distinct colours, red running from 200 to 239, so that both
    // tables need several lines.
    for (int i = 0; i < 40; ++i) {
        std::string face = fmt::format("Face number {:02} with a long name", i);
        add(text_record(40 + 200 * i, 20, "x", make_font(face, -13, RGB(static_cast<std::uint8_t>(200 + i), 255, 255))));
    }
    std::string out = save();
    for (const char* table : { "{\\fonttbl", "{\\colortbl;" }) {
        std::size_t start = out.find(table);
        // Starts from the end of the last entry, because a font table line may itself end in a
        // brace before its line break. The third character of the opening tells the font table
        // from the colour table.
        std::size_t end = out.find("}\r\n", out.find(table[2] == 'f' ? "long name}}" : "255;}", start));
        std::string text = out.substr(start, end + 1 - start);
        std::vector<std::string> lines;
        for (std::size_t pos = 0;;) {
            std::size_t eol = text.find("\r\n", pos);
            lines.push_back(text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos));
            if (eol == std::string::npos)
                break;
            pos = eol + 2;
        }
        ASSERT_GT(lines.size(), 2u) << table;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::size_t limit = i + 1 == lines.size() ? 256 : 255; // the last line carries the closing "}"
            EXPECT_LT(lines[i].size(), limit) << table << " line " << i;
            if (i + 1 < lines.size()) {
                // A line ends only where the next entry would reach 255 characters.
                std::size_t end_of_entry = lines[i + 1].find(table[2] == 'f' ? "}{" : ";\\");
                // Length of the first entry on the following line. When that line holds a single
                // entry, no separator is found and the table's closing brace is left out. For
                // fonts, the 9 characters of the opening and six entries of 37 make 231; a seventh
                // would make 268, so the line must end there.
                std::size_t next_entry = end_of_entry == std::string::npos ? lines[i + 1].size() - 1 : end_of_entry + 1;
                EXPECT_GE(lines[i].size() + next_entry, 255u) << table << " line " << i;
            }
        }
    }
}

TEST_F(RtfWriter, RowsBreakWhereTopMovesPastTheTolerance)
{
    // 20 and 25 are one row; 31 is the next; a text at the top edge (Top -1) does
    // not glue the row below to its own.
    add(text_record(40, -1, "edge"));
    add(text_record(40, 20, "a"));
    add(text_record(200, 25, "b"));
    add(text_record(40, 31, "c"));
    std::string out = save();
    // Starts at the column definitions, so the count below covers the table rows alone.
    std::string body = out.substr(out.find("\\cellx"));
    std::size_t rows = 0;
    for (std::size_t pos = 0; (pos = body.find("\\row\r\n", pos)) != std::string::npos; ++pos)
        ++rows;
    EXPECT_EQ(rows, 3u) << body;
    // The top row has a text in the first column only and is filled up with an empty cell for the
    // second.
    EXPECT_NE(body.find("edge} \\cell " + std::string(Cell) + " \\cell \\row\r\n"), std::string::npos) << body;
}

TEST_F(RtfWriter, PictureCellHoldsThePackedDib)
{
    auto record = std::make_unique<TVexERecord>();
    record->Kind = TVexRecordKind::rkPicture;
    record->Left = 40;
    record->Top = 20;
    record->Width = 4;
    record->Height = 3;
    // The bitmap is 2 by 1 while the record is 4 by 3. The header expected below carries the
    // bitmap's own size.
    record->Picture = std::make_unique<TBitmap>(2, 1, TPixelFormat::pf24bit);
    record->Picture->SetPixel(0, 0, 0x112233);
    record->Picture->SetPixel(1, 0, 0xA0B0C0);
    add(std::move(record));
    add(text_record(40, 40, "below"));
    auto empty = std::make_unique<TVexERecord>();
    empty->Kind = TVexRecordKind::rkPicture;
    empty->Left = 40;
    empty->Top = 60;
    // A bitmap without pixels must give an empty cell, not a picture group.
    empty->Picture = std::make_unique<TBitmap>(0, 0, TPixelFormat::pf24bit);
    add(std::move(empty));
    std::string out = save();
    // The 40-byte bitmap header as little-endian hexadecimal: size 40, width 2, height 1, one
    // plane, 24 bits per pixel, no compression and 8 bytes of image data.
    std::string header = "28000000" "02000000" "01000000" "0100" "1800" "00000000" "08000000";
    std::size_t at = out.find("{\\pict\\dibitmap " + header);
    ASSERT_NE(at, std::string::npos) << out;
    // Keeps the closing " }". The last 18 characters are therefore the 16 digits of the pixel row
    // and those two: two pixels take 6 bytes, and padding brings the row to 8.
    std::string group = out.substr(at, out.find(" }", at) + 2 - at);
    // Bottom-up rows of blue, green, red, padded to four bytes.
    EXPECT_EQ(group.substr(group.size() - 18), "332211C0B0A00000 }");
    EXPECT_EQ(group.size(), std::string("{\\pict\\dibitmap ").size() + (40 + 8) * 2 + 2);
    EXPECT_NE(out.find(std::string(Cell) + " \\cell \\row\r\n\\pard\\par}"), std::string::npos) << "empty picture";
}

TEST_F(RtfWriter, BodyFileIsDeletedAndAnExistingOneIsLeftAlone)
{
    // Occupies the name the writer would pick first for its body file, so it has to choose another
    // and must not overwrite or delete this one.
    glyphmill::test::write_file(dir.file("out.$$$"), { 'k', 'e', 'e', 'p' });
    add(text_record(40, 20, "x"));
    std::string out = save();
    EXPECT_NE(out.find("x} \\cell \\row"), std::string::npos);
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "out.$$$", "out.rtf" }));
    EXPECT_EQ(glyphmill::test::read_file(dir.file("out.$$$")), "keep");
}

TEST_F(RtfWriter, BodyFileThatCannotBeCreatedLeavesNoTarget)
{
    glyphmill::test::write_file(dir.file("out.$$$"), {});
    // Together with out.$$$ this takes all 100 names the writer tries, the numbered ones being
    // out-1 to out-99.
    for (int i = 1; i < 100; ++i)
        glyphmill::test::write_file(dir.file(fmt::format("out-{}.$$$", i)), {});
    add(text_record(40, 20, "x"));
    try {
        save();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.category(), ErrorCategory::FileCreate);
        // The message names the first choice, not the last one tried.
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + dir.file("out.$$$"));
    }
    // It used to leave an empty out.rtf behind.
    EXPECT_FALSE(glyphmill::test::file_exists(dir.file("out.rtf")));
    // The 100 files made above are still there and nothing was added.
    EXPECT_EQ(dir.names().size(), 100u);
}

TEST_F(RtfWriter, FailedWriteDeletesTheBodyFileAndKeepsTheOldTarget)
{
    // It used to leave the first bytes of the new document under the target's name.
    glyphmill::test::write_file(dir.file("out.rtf"), { 'o', 'l', 'd' });
    // The texts alone come to 400 * 48 = 19200 bytes, well over the limit of 8192 set below.
    for (int i = 0; i < 400; ++i)
        add(text_record(40, 20 * i, "a text that makes the body longer than the limit"));
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with an error that the writer can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowers just the soft limit. The hard limit stays, so the old value can be restored without
    // privileges.
    small.rlim_cur = 8192;
    setrlimit(RLIMIT_FSIZE, &small);
    // Deliberately not fatal: the limit and the signal handler are process-wide and must be
    // restored below even if this check fails.
    EXPECT_THROW(save(), InOutError);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "out.rtf" }));
    EXPECT_EQ(glyphmill::test::read_file(dir.file("out.rtf")), "old");
}

TEST_F(RtfWriter, SmallRoutines)
{
    EXPECT_EQ(TVexExportToRTF::ToTwips(100), 1440);
    // 7 * 14.4 = 100.8, and the fraction is dropped. The negative case shows that this goes
    // towards zero, giving -100 and not -101.
    EXPECT_EQ(TVexExportToRTF::ToTwips(7), 100);
    EXPECT_EQ(TVexExportToRTF::ToTwips(-7), -100);
    EXPECT_EQ(TVexExportToRTF::AlignmentTag(0), "");
    EXPECT_EQ(TVexExportToRTF::AlignmentTag(1), "\\qr");
    EXPECT_EQ(TVexExportToRTF::AlignmentTag(2), "\\qc");
    EXPECT_EQ(TVexExportToRTF::EscapeText("a{b}\\c"), "a\\{b\\}\\\\c");
    // Bytes above 127 as hexadecimal escapes: unrtf dropped them when written raw.
    EXPECT_EQ(TVexExportToRTF::EscapeText("\xB1 \xAB\x7F\xFF"), "\\'b1 \\'ab\x7F\\'ff");
    EXPECT_EQ(TVexExportToRTF::BodyFileName("dir/report.rtf"), "dir/report.$$$");
    // The dot belongs to the directory, so the extension is appended and the path is not cut at
    // "dir".
    EXPECT_EQ(TVexExportToRTF::BodyFileName("dir.d/report"), "dir.d/report.$$$");
    // Replacing the extension here would make the body file and the target the same file, so a
    // second one is added.
    EXPECT_EQ(TVexExportToRTF::BodyFileName("report.$$$"), "report.$$$.$$$");
}

TEST_F(RtfWriter, ConvertsAMetafileWithLinesAndShapesAsEmptyCells)
{
    EmfBuilder emf;
    emf.header();
    emf.font(1, -16, "Arial", 700);
    emf.text_w(40, 20, 100, 35, "Head");
    emf.text_w(300, 20, 360, 35, "Two");
    // The rectangle and the line start at the same lefts as the two texts, 40 and 300, and at top
    // 60. They form a second row in the same columns, with nothing to write in its cells.
    emf.rectangle(40, 60, 100, 75);
    emf.move_to(300, 60);
    emf.line_to(360, 60);
    emf.eof();
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    // Goes through the whole path, from metafile to records to file, where the other tests fill
    // Records themselves.
    rtf.Execute(&metafile, dir.file("e.rtf"));
    std::string out = glyphmill::test::read_file(dir.file("e.rtf"));
    std::string body = out.substr(out.find("\\cellx"));
    EXPECT_NE(body.find("{\\f0\\fs24\\b\\cf1 Head} \\cell " + std::string(Cell) + "{\\f0\\fs24\\b\\cf1 Two} \\cell \\row\r\n"
                  + Cell + " \\cell " + Cell + " \\cell \\row\r\n"),
        std::string::npos)
        << body;
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "e.rtf" }));
}
