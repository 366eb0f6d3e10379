/*
 * Checks the table exporters byte for byte: Excel, Lotus, Quattro Pro, XML and HTML, plus the text
 * and temporary-file helpers beside them. Most writer tests make records with cell(), pass them
 * through write_grid(), which lays out the grid and walks it into a memory sink, and compare the
 * text that comes back. TracingSheet stands in for a real format, so the order of the walk can be
 * checked apart from any encoding. The layout depends on two global tolerances, which must be set
 * before a grid is built. Grid columns are numbered from 1 in the expected output, so the leftmost
 * text is in column 1, not 0.
 */
#include "export/vex_tables.h"
#include "export/vex_utils.h"
#include "platform/io/errors.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <tuple>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;
using glyphmill::test::TempDir;

namespace {

// Sets the global grid tolerances for one scope. On exit HorzTolerance becomes 10 whatever it held
// before, so nested instances would not restore the outer 120.
struct Tolerances {
    Tolerances()
    {
        HorzTolerance = 120;
        VertTolerance = 5;
    }
    ~Tolerances() { HorzTolerance = 10; }
};

// Every cell is 40 by 12, so a test controls the layout through left and top alone. Alignment 0 is
// left, 1 is right and 2 is centred, as the HTML and Excel expectations show.
std::unique_ptr<TVexERecord> cell(std::int32_t left, std::int32_t top, std::string text, std::uint8_t alignment = 0)
{
    auto r = std::make_unique<TVexERecord>();
    r->Left = left;
    r->Top = top;
    r->Width = 40;
    r->Height = 12;
    r->Text = std::move(text);
    r->Alignment = alignment;
    r->Color = clWhite;
    return r;
}

// Builds the grid of `records` in `exporter` and returns the bytes its walk writes.
std::string write_grid(TVexExportToSpreadsheet& exporter, TVexERecordList records)
{
    // Must come before BuildGrid: with 120 and 5, cells 200 units apart sideways fall in separate
    // columns, and cells 30 units apart downwards fall in separate rows.
    Tolerances t;
    exporter.Records = std::move(records);
    // BuildGrid both returns the row count and fills Columns, so ColCount can only be read after
    // it. It also adds filler records for the gaps, since the walk expects ColCount records for
    // each row. An empty list still counts as one row.
    exporter.RowCount = BuildGrid(exporter.Records, exporter.Columns);
    exporter.ColCount = static_cast<std::int32_t>(exporter.Columns.size());
    MemorySink sink;
    exporter.WriteGrid(sink);
    return sink.Text();
}

// Takes int so that values such as 0xFF can be listed without a narrowing error. Zero bytes are
// kept, because the string grows by push_back and is never read as a C string.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// The list is filled by push_back because the elements of an initializer list are const, and a
// unique_ptr cannot be moved out of one.
TVexERecordList one(std::unique_ptr<TVexERecord> r)
{
    TVexERecordList list;
    list.push_back(std::move(r));
    return list;
}

// A grid with a text in the first column and an empty cell in the third row, first
// column: "abc" at (0, 1) and a filler at (2, 1).
TVexERecordList abc_and_gap()
{
    // Lefts 10 and 300 give two columns and tops 10, 40 and 70 give three rows. Three of the six
    // places hold text and the other three are fillers.
    TVexERecordList list;
    list.push_back(cell(10, 10, "abc"));
    list.push_back(cell(10, 40, "mid"));
    list.push_back(cell(300, 70, "far"));
    return list;
}

// Records every template call.
class TracingSheet final : public TVexExportToSpreadsheet {
public:
    std::vector<std::string> calls;
    void WriteFileHeader() override { calls.push_back("header"); }
    void WriteFileFooter() override { calls.push_back("footer"); }
    void WriteDimensions(std::uint16_t r, std::uint16_t c) override
    {
        calls.push_back("dims " + std::to_string(r) + "x" + std::to_string(c));
    }
    void WriteRowStart() override { calls.push_back("start"); }
    void WriteRowEnd() override { calls.push_back("end"); }
    // Logs the text, alignment and color passed as arguments, not those in the record, so the
    // trace shows what the walk made of them before the format sees them.
    void WriteCell(std::uint8_t kind, const TVexERecord&, std::int32_t row, std::int32_t column,
        const std::string& text, std::uint8_t alignment, TColor color) override
    {
        calls.push_back("cell " + std::to_string(kind) + " " + std::to_string(row) + "," + std::to_string(column)
            + " [" + text + "] " + std::to_string(alignment) + " " + std::to_string(color));
    }
};

} // namespace

// Four records and two columns give two rows: records 0 and 1 form row 0, records 2 and 3 form row
// 1.
TEST(SpreadsheetTemplate, WalksRowsEveryColCountRecords)
{
    TracingSheet sheet;
    TVexERecordList list;
    list.push_back(cell(10, 10, "a", 1));
    list.push_back(cell(200, 10, "  "));
    list.push_back(cell(10, 40, std::string(300, 'x')));
    list.back()->Color = 0x123456;
    list.push_back(cell(200, 40, "d", 2));
    write_grid(sheet, std::move(list));
    // Kind 3 is a text cell and kind 0 a blank one. The cell of two spaces arrives as a blank with
    // empty text, and the 300 characters arrive cut to 255. Colors are printed in decimal:
    // 0x123456 is 1193046 and white is 16777215.
    const std::vector<std::string> expected = {
        "header",
        "dims 2x2",
        "start",
        "cell 3 0,1 [a] 1 16777215",
        "cell 0 0,2 [] 0 16777215",
        "end",
        "start",
        "cell 3 1,1 [" + std::string(255, 'x') + "] 0 1193046",
        "cell 3 1,2 [d] 2 16777215",
        "end",
        "footer",
    };
    EXPECT_EQ(sheet.calls, expected);
}

// Pictures add no column here, so ColCount is 0 and the walk cannot count off rows by it. Each
// record then closes the current row and opens the next, which is why the trace has an "end"
// before any "start" and numbers its rows 1 and 2.
TEST(SpreadsheetTemplate, NoColumnsMakesEveryRecordItsOwnRow)
{
    TracingSheet sheet;
    TVexERecordList list;
    list.push_back(cell(10, 10, "", 0));
    list.back()->Kind = TVexRecordKind::rkPicture;
    list.push_back(cell(10, 40, "", 0));
    list.back()->Kind = TVexRecordKind::rkPicture;
    write_grid(sheet, std::move(list));
    const std::vector<std::string> expected = { "header", "dims 2x0", "end", "start", "cell 0 1,1 [] 0 16777215",
        "end", "start", "cell 0 2,1 [] 0 16777215", "end", "footer" };
    EXPECT_EQ(sheet.calls, expected);
}

// The dimensions say one row, yet no row start or end is written, because there is no record to
// walk.
TEST(SpreadsheetTemplate, EmptyGridWritesOnlyHeaderDimensionsFooter)
{
    TracingSheet sheet;
    write_grid(sheet, {});
    EXPECT_EQ(sheet.calls, (std::vector<std::string> { "header", "dims 1x0", "footer" }));
}

TEST(ExcelWriter, ExactBytes)
{
    {
        TVexExportToExcel x;
        // BOF, then the FONT and XF that every cell's attribute bytes refer to (without
        // them gnumeric read no cell), DIMENSIONS, EOF.
        EXPECT_EQ(write_grid(x, {}),
            bytes({ 0x09, 0x08, 6, 0, 0, 0, 0x10, 0, 0, 0,                  // BOF
                0x31, 0, 10, 0, 200, 0, 0, 0, 5, 'A', 'r', 'i', 'a', 'l', // FONT 0: Arial, 10 points
                0x43, 0, 4, 0, 0, 0, 0, 0,                                  // XF 0: font 0, general
                0, 2, 10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0 }));
    }
    // A new exporter for the second grid, since records, columns and counts are kept in the
    // exporter.
    TVexExportToExcel x;
    std::string out = write_grid(x, abc_and_gap());
    // Type 4, body length 11, row 0, column 1, three attribute bytes, then the counted text. The
    // length is 2 + 2 + 3 + 1 + 3 = 11, and the last attribute byte, 1, means left-aligned.
    const std::string abc = bytes({ 4, 0, 0x0B, 0, 0, 0, 1, 0, 0, 0, 1, 3 }) + "abc";
    // A blank is the same record without count and text: type 1 and a body of 2 + 2 + 3 = 7 bytes,
    // here for the filler in row 2, column 1.
    const std::string blank_row2 = bytes({ 1, 0, 7, 0, 2, 0, 1, 0, 0, 0, 1 });
    EXPECT_NE(out.find(abc), std::string::npos);
    EXPECT_NE(out.find(blank_row2), std::string::npos);
    // BOF takes 10 bytes, FONT 14 and XF 8, so DIMENSIONS starts at 32. Its 14 bytes end at 46,
    // where the first cell record begins.
    EXPECT_EQ(out.substr(32, 14), bytes({ 0, 2, 10, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0 })) << "3 rows, 2 columns";
}

// Alignments are recoded for the sheet: 0 becomes 1, 1 (right) becomes 3 and 2 (centre) stays 2.
// The body of the longest label is 8 + 255 = 263 bytes, written low byte first as 07 01, so the
// record length needs both bytes even though the text count fits in one.
TEST(ExcelWriter, LongLabelAndAlignmentCodes)
{
    TVexExportToExcel x;
    TVexERecordList list;
    list.push_back(cell(10, 10, std::string(255, 'y'), 1));
    list.push_back(cell(200, 10, "c", 2));
    std::string out = write_grid(x, std::move(list));
    EXPECT_EQ(out.substr(46, 12), bytes({ 4, 0, 0x07, 0x01, 0, 0, 1, 0, 0, 0, 3, 0xFF }));
    EXPECT_NE(out.find(bytes({ 4, 0, 9, 0, 0, 0, 2, 0, 0, 0, 2, 1 }) + "c"), std::string::npos);
}

TEST(LotusWriter, ExactBytes)
{
    {
        TVexExportToLotus l;
        // RANGE holds the start column and row, then the end column and row. The end is the count
        // less one, so no columns gives FF FF and the single row of an empty grid gives 0.
        EXPECT_EQ(write_grid(l, {}),
            bytes({ 0, 0, 2, 0, 4, 4, 6, 0, 8, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0 }));
    }
    TVexExportToLotus l;
    std::string out = write_grid(l, abc_and_gap());
    // Column comes before row here, the reverse of the Excel records. The label is a prefix
    // character (0x27, an apostrophe, for left), the text and a closing zero: 5 + 1 + 3 + 1 = 10
    // body bytes.
    EXPECT_NE(out.find(bytes({ 0x0F, 0, 0x0A, 0, 0xF1, 1, 0, 0, 0, 0x27 }) + "abc" + bytes({ 0 })), std::string::npos);
    EXPECT_NE(out.find(bytes({ 0x0C, 0, 5, 0, 0x22, 1, 0, 2, 0 })), std::string::npos);
}

TEST(LotusWriter, LabelOf255CharactersIsWrittenWholeWithAnExactLength)
{
    TVexExportToLotus l;
    std::string out = write_grid(l, one(cell(10, 10, std::string(255, 'z'), 2)));
    // BOF (6) and RANGE (12), then the label: 5 + 1 + 255 + 1 = 262 body bytes.
    ASSERT_EQ(out.size(), 6u + 12 + 4 + 262 + 4);
    // The label record starts at 6 + 12 = 18 and its text at 28, after four header bytes, five
    // cell bytes and the prefix. The caret is the prefix for centred text, and 06 01 is 262 with
    // the low byte first.
    EXPECT_EQ(out.substr(18, 10), bytes({ 0x0F, 0, 0x06, 0x01, 0xF1, 1, 0, 0, 0, '^' }));
    EXPECT_EQ(out.substr(28, 255), std::string(255, 'z'));
    EXPECT_EQ(out[283], '\0');
}

// Same record layout as Lotus, with two differences: the column takes a single byte followed by a
// zero, and the text has a count byte in front instead of a zero behind. An empty grid therefore
// ends its range at FF 00, not FF FF.
TEST(QuattroProWriter, ExactBytes)
{
    {
        TVexExportToQuattroPro q;
        EXPECT_EQ(write_grid(q, {}),
            bytes({ 0, 0, 2, 0, 0x20, 0x51, 6, 0, 8, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 1, 0, 0, 0 }));
    }
    TVexExportToQuattroPro q;
    std::string out = write_grid(q, abc_and_gap());
    // The label is prefix, counted text: the length of Lotus's record, read whole by
    // Quattro Pro readers.
    EXPECT_NE(out.find(bytes({ 0x0F, 0, 0x0A, 0, 0, 1, 0, 0, 0, 0x27, 3 }) + "abc"), std::string::npos);
    EXPECT_NE(out.find(bytes({ 0x0C, 0, 5, 0, 0, 1, 0, 2, 0 })), std::string::npos);
    TVexExportToQuattroPro q255;
    std::string longer = write_grid(q255, one(cell(10, 10, std::string(255, 'q'))));
    EXPECT_EQ(longer.substr(18, 11), bytes({ 0x0F, 0, 0x06, 0x01, 0, 1, 0, 0, 0, 0x27, 0xFF }));
}

// The readers of both formats decode labels in a DOS code page (Lotus 850, Quattro
// Pro 437); the ANSI text used to go in unchanged, and "Kraków" came back "Krak¾w".
TEST(LotusAndQuattroProWriters, LabelsAreInTheDosCodePageOfTheirReaders)
{
    struct Case {
        std::string ansi; // code page 1252
        std::string wk1;  // code page 850
        std::string wq1;  // code page 437
    };
    // All 94 printable ASCII characters above the space must come through unchanged in both code
    // pages.
    std::string ascii;
    for (int c = 0x21; c < 0x7F; ++c)
        ascii.push_back(static_cast<char>(c));
    const Case cases[] = {
        { ascii, ascii, ascii },
        { "Krak\xF3w", "Krak\xA2w", "Krak\xA2w" },
        { "\xA9 \xB0 \xB1 \x80", "\xB8 \xF8 \xF1 ?", "? \xF8 \xF1 ?" },
        { "\xC6\xDF\xF1\xE4\xD6", "\x92\xE1\xA4\x84\x99", "\x92\xE1\xA4\x84\x99" },
    };
    for (const Case& c : cases) {
        TVexExportToLotus l;
        std::string wk1 = write_grid(l, one(cell(10, 10, c.ansi)));
        EXPECT_EQ(wk1.substr(18, 2), bytes({ 0x0F, 0 }));
        // Comparing one byte past the text also checks the closing zero, so a conversion that
        // added characters would fail here.
        EXPECT_EQ(wk1.substr(28, c.wk1.size() + 1), c.wk1 + std::string(1, '\0')) << c.ansi;
        TVexExportToQuattroPro q;
        std::string wq1 = write_grid(q, one(cell(10, 10, c.ansi)));
        EXPECT_EQ(wq1.substr(29, c.wq1.size()), c.wq1) << c.ansi;
        // The count byte at 28 must give the length of the converted text, which starts at 29.
        EXPECT_EQ(static_cast<unsigned char>(wq1[28]), c.wq1.size()) << c.ansi;
    }
}

TEST(QuattroProWriter, CellsBeyondColumn255AreLeftOutNotWrapped)
{
    TVexExportToQuattroPro q;
    TVexERecordList list;
    // Cell i lands in column i + 1, so c254 is in column 255, the last that fits in one byte.
    // Columns 256 to 300 are dropped, which makes the 45 in SkippedCells.
    for (int i = 0; i < 300; ++i)
        list.push_back(cell(i * 200, 10, "c" + std::to_string(i)));
    std::string out = write_grid(q, std::move(list));
    EXPECT_EQ(q.SkippedCells, 45);
    EXPECT_EQ(out.substr(14, 2), bytes({ 0xFF, 0 })) << "the range ends at the last addressable column";
    EXPECT_EQ(out.find("c255" + bytes({ 0x0F })), std::string::npos);
    EXPECT_NE(out.find("c254"), std::string::npos);
    EXPECT_EQ(out.find("c255"), std::string::npos) << "column 256 would have wrapped onto column 0";
}

// A grid past a sheet format's 16-bit fields is refused before a byte is written,
// never wrapped onto row 0; at the limit it is written whole.
TEST(SheetWriters, GridsPastSixteenBitsAreRefusedNotWrapped)
{
    struct Case {
        std::function<std::unique_ptr<TVexExportToSpreadsheet>()> make;
        const char* format;
        std::string last_row; // of 65535 rows: the limit (BIFF) or the end row (RANGE)
    };
    const Case cases[] = {
        { [] { return std::make_unique<TVexExportToExcel>(); }, "XLS", bytes({ 0xFF, 0xFF }) },
        { [] { return std::make_unique<TVexExportToLotus>(); }, "WK1", bytes({ 0xFE, 0xFF }) },
        { [] { return std::make_unique<TVexExportToQuattroPro>(); }, "WQ1", bytes({ 0xFE, 0xFF }) },
    };
    for (const Case& c : cases) {
        // Row and column counts are set directly with no records, so huge grids cost nothing to
        // try. 65535 is the largest value of a 16-bit field, and 65536 would be stored as 0. The
        // sizes exceed the limit by rows alone, by columns alone and by both.
        for (auto [rows, columns, fits] : { std::tuple { 65535, 3, true }, std::tuple { 65536, 3, false },
                 std::tuple { 10, 65536, false }, std::tuple { 70000, 70000, false } }) {
            auto exporter = c.make();
            exporter->RowCount = rows;
            exporter->ColCount = columns;
            MemorySink sink;
            if (fits) {
                EXPECT_NO_THROW(exporter->WriteGrid(sink)) << c.format;
                EXPECT_NE(sink.Text().find(c.last_row), std::string::npos) << c.format << ": the last row";
                continue;
            }
            try {
                exporter->WriteGrid(sink);
                ADD_FAILURE() << c.format << " wrote " << rows << " x " << columns;
            } catch (const Error& error) {
                EXPECT_EQ(error.category(), ErrorCategory::Limit);
                EXPECT_EQ(std::string(error.what()),
                    fmt::format("The table of {} rows and {} columns is larger than {} can hold (65535 rows and 65535 "
                                "columns at most)",
                        rows, columns, c.format));
            }
            // The size must be checked before the file header is written, or the sink would be
            // left holding the start of a file.
            EXPECT_TRUE(sink.Bytes().empty()) << c.format << ": nothing is written";
        }
    }
}

TEST(XmlWriter, DocumentLayout)
{
    TVexExportToXML x;
    TVexERecordList list;
    list.push_back(cell(10, 10, "a"));
    list.push_back(cell(200, 10, "b"));
    list.push_back(cell(200, 40, "c"));
    std::string out = write_grid(x, std::move(list));
    // The title is taken from the exporter, so the expected text follows DefaultTitle().
    const std::string prologue = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?><!-- Generated by "
        + x.DefaultTitle() + "-->  \r\n<RECORDS>\r\n";
    // Attribute names are the grid column plus one, so the leftmost column is Column2. The second
    // record has no Column2 because its first cell is a filler, and blank cells are left out.
    EXPECT_EQ(out, prologue
            + "  <RECORD>\r\n    <ROW\r\n     Column2=\"a\"\r\n     Column3=\"b\"\r\n    />\r\n  </RECORD>\r\n"
              "  <RECORD>\r\n    <ROW\r\n     Column3=\"c\"\r\n    />\r\n  </RECORD>\r\n"
              "\r\n</RECORDS>");
    TVexExportToXML empty;
    EXPECT_EQ(write_grid(empty, {}), prologue + "\r\n</RECORDS>");
}

// The limit counts escaped output, not input. 250 letters plus the five characters of one escaped
// ampersand make exactly 255, so the second ampersand is dropped. After 251 letters the first
// would end at 256, so it is left out whole. Control characters are removed, apart from tab,
// carriage return and line feed.
TEST(XmlWriter, EscapesWithTheFiveEntitiesAndNeverCutsInsideOne)
{
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    const Case cases[] = {
        { "a<b>&\"'", 255, "a&lt;b&gt;&amp;&quot;&apos;" },
        { "x|y\x99\xA9\xB0", 255, "x|y\x99\xA9\xB0" },
        { std::string("t\x01\x1F\tn\r\n", 7), 255, "t\tn\r\n" },
        { std::string(250, 'k') + "&&", 255, std::string(250, 'k') + "&amp;" },
        { std::string(251, 'k') + "&&", 255, std::string(251, 'k') },
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeXmlAttribute(c.in, c.max), c.out) << c.in.substr(0, 20);
}

TEST(HtmlWriter, HeadCellsAndFooter)
{
    TVexExportToHTML h;
    h.Properties().Author = "A & B";
    h.Properties().Keywords = "<k>";
    h.Properties().Title = "T \"q\"";
    h.BkColor = clWhite;
    TVexERecordList list;
    list.push_back(cell(10, 10, "x<&"));
    auto font = std::make_shared<TFont>();
    font->Name = "Arial";
    font->SetSize(12);
    font->Color = clBlack;
    font->Style.Bold = true;
    list.back()->Font = font;
    list.push_back(cell(200, 10, "r", 1));
    // Colors keep red in the lowest byte, so 0x0000FF is written as #FF0000.
    list.back()->Color = 0x0000FF;
    list.push_back(cell(200, 40, "z", 2));
    list.back()->Color = clBlack;
    std::string out = write_grid(h, std::move(list));
    const std::string head = "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\"\r\ncontent=\"text/html; "
                             "charset=windows-1252\">\r\n<meta name=\"AUTHOR\" content=\"A &amp; B\">\r\n"
                             "<meta name=\"KEYWORDS\" content=\"&lt;k&gt;\">\r\n"
                             "<meta name=\"GENERATOR\" content=\"Merolith Tessaro\">\r\n"
                             "<title>T &quot;q&quot;</title>\r\n</head>\r\n\r\n<body bgcolor=\"#FFFFFF\">\r\n"
                             "<table border=1>\r\n";
    // The white cell on a white page gets no bgcolor, and neither does a black one. Arial at 12
    // points has no size attribute, while a cell without a font of its own is written with size 2.
    EXPECT_EQ(out, head
            + "  <TR>\r\n"
              "    <TD><font face=\"Arial\" ><b>x&lt;&amp;</b></font></TD>\r\n"
              "    <TD bgcolor=\"#FF0000\" align=\"right\"><font size=2>r</font></TD>\r\n"
              "  </TR>\r\n"
              "  <TR>\r\n"
              "    <TD >&nbsp</TD>\r\n" // the filler takes the black of "z": a lone blank
              "    <TD  align=\"center\"><font size=2>z</font></TD>\r\n"
              "  </TR>\r\n"
              "</table>\r\n</body>\r\n</html>\r\n");
}

TEST(HtmlWriter, FontMarkupAndColours)
{
    struct Case {
        std::int32_t points;
        TColor color;
        TFontStyles style;
        std::string expected;
    };
    // Point sizes map to HTML sizes: 6 to 1, 8 to 2 and 20 to 5, while 10, 12 and 36 write no
    // size. Black and the window text color write no color. 0x00FF8040 has red 40, green 80 and
    // blue FF, hence #4080FF. With all four style flags set only three tags appear, closed in
    // reverse order.
    const Case cases[] = {
        { 8, clRed, {}, "<font size=2 color=\"#FF0000\">c</font>" },
        { 10, clBlack, {}, "<font >c</font>" },
        { 12, clWindowText, {}, "<font >c</font>" },
        { 36, 0x00FF8040, {}, "<font  color=\"#4080FF\">c</font>" },
        { 6, clBlack, { true, true, true, true }, "<font size=1><b><i><u>c</u></i></b></font>" },
        { 20, clBlack, {}, "<font size=5>c</font>" },
    };
    for (const auto& k : cases) {
        TFont font;
        font.SetSize(k.points);
        font.Color = k.color;
        font.Style = k.style;
        EXPECT_EQ(HtmlFontMarkup("c", font), k.expected) << k.points;
    }
    EXPECT_EQ(HtmlColorAttribute(clBlack, true), "");
    EXPECT_EQ(HtmlColorAttribute(clWindow, true), "bgcolor=\"#FFFFFF\"");
}

TEST(HtmlWriter, PicturesAreSavedBesideThePageUnderUniqueNames)
{
    // Execute is called directly here instead of going through write_grid, so the test has to set
    // the tolerances itself.
    Tolerances t;
    TempDir dir;
    std::filesystem::create_directory(dir.file("page"));
    EmfBuilder emf;
    emf.header()
        .text_w(10, 10, 60, 22, "Logo")
        .bitblt_24(200, 10, { { 0xFF0000, 0x00FF00 } })
        .bitblt_24(200, 40, { { 0x0000FF } })
        .eof();
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    TVexExportToHTML exporter;
    exporter.Execute(&metafile, dir.file("page/out.html"));
    std::string page = glyphmill::test::read_file(dir.file("page/out.html"));
    // Directory order is unspecified, so the names are collected and checked without assuming
    // which picture came first.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("page"))) {
        auto name = entry.path().filename().string();
        if (name != "out.html")
            names.push_back(name);
    }
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
    for (const auto& name : names) {
        EXPECT_EQ(name.substr(0, 3), "Vex");
        // The page and its pictures share a folder, so the src must be the bare file name, without
        // the "page/" part.
        EXPECT_NE(page.find("<img src=\"" + name + "\""), std::string::npos) << "bare name " << name;
        EXPECT_EQ(glyphmill::test::read_file(dir.file("page/" + name)).substr(0, 2), "BM");
    }
    // The first bitmap is one row of two pixels, and its size is written on the image tag.
    EXPECT_NE(page.find("width=\"2\" height=\"1\">"), std::string::npos);
}

// Zeros go in front of the whole string, so a sign ends up after them. Text already as long as the
// width is never cut, and a zero or negative width adds nothing.
TEST(TextHelpers, ZeroPad)
{
    EXPECT_EQ(ZeroPad("42", 6), "000042");
    EXPECT_EQ(ZeroPad("1234567", 6), "1234567");
    EXPECT_EQ(ZeroPad("", 3), "000");
    EXPECT_EQ(ZeroPad("-5", 4), "00-5");
    EXPECT_EQ(ZeroPad("7", 0), "7");
    EXPECT_EQ(ZeroPad("7", -3), "7");
}

// Unlike EscapeXmlAttribute, this also turns some code page 1252 symbols into named entities. The
// degree, plus-minus and paragraph entities are written without a semicolon, so the next character
// follows directly. Other high bytes such as 0xE9 pass through.
TEST(TextHelpers, EscapeMarkup)
{
    EXPECT_EQ(EscapeMarkup("\"&'<>"), "&quot;&amp;&apos;&lt;&gt;");
    EXPECT_EQ(EscapeMarkup("a|b"), "a|b") << "the vertical bar stays";
    EXPECT_EQ(EscapeMarkup("\x99\xA9\xB0x\xB1y\xB6z"), "&trade;&copy;&degx&plusmny&paraz");
    EXPECT_EQ(EscapeMarkup("#/\t\r\n\xE9"), "#/\t\r\n\xE9");
    EXPECT_EQ(EscapeMarkup(""), "");
}

TEST(TextHelpers, TempFileNameIsFreshAndLeavesNothing)
{
    TempDir dir;
    auto old = std::filesystem::current_path();
    // The names are relative to the current folder, so the test moves into an empty one to be able
    // to count what is left there. The count must finish before the old folder is restored,
    // because "." is resolved at that moment.
    std::filesystem::current_path(dir.path());
    std::string a = TempFileName(".bmp");
    std::string b = TempFileName(".bmp");
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("."))
        ++left;
    std::filesystem::current_path(old);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.substr(0, 5), "./Vex");
    EXPECT_EQ(a.substr(a.size() - 4), ".bmp");
    EXPECT_EQ(left, 0u) << "no file of the name and no placeholder remains";
}

TEST(TextHelpers, ExclusiveFileNeverTakesAnExistingName)
{
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) {
        TExclusiveFile f(dir.path(), ".bmp");
        f.Write(std::string_view("x"));
        f.Close();
        names.push_back(f.Name());
    }
    // std::unique only finds equal neighbours, so the names are sorted first. It returns the end
    // unchanged when all 20 differ.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    // A folder that does not exist is reported by an Error from the constructor.
    EXPECT_THROW(TExclusiveFile(dir.file("missing-folder"), ".bmp"), Error);
}
