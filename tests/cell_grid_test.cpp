#include "export/vex_layout.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <random>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;
using glyphmill::test::TempDir;

namespace {

// Sets the front end's tolerances for one test and restores the initial ones.
struct Tolerances {
    // Writes globals, so the object must be a named local that outlives the calls under test; an
    // unnamed temporary would put the values back at the end of its own statement.
    Tolerances(std::int32_t h = 120, std::int32_t v = 5)
    {
        HorzTolerance = h;
        VertTolerance = v;
    }
    ~Tolerances()
    {
        // Resets to the fixed values 10 and 5, not to what was set before construction, so nesting
        // two of these objects would not bring back the outer one's values.
        HorzTolerance = 10;
        VertTolerance = 5;
    }
};

// The size is always 30 by 12, which lets a test tell a real record from a filler, whose size is 0
// by 0.
std::unique_ptr<TVexERecord> text(std::int32_t left, std::int32_t top, std::string t,
    TVexRecordKind kind = TVexRecordKind::rkText)
{
    auto r = std::make_unique<TVexERecord>();
    r->Kind = kind;
    r->Left = left;
    r->Top = top;
    r->Width = 30;
    r->Height = 12;
    r->Text = std::move(t);
    return r;
}

// Prints each record as text@left,top and a space, with "_" for empty text. A picture without text
// therefore looks the same as a filler, while a text of one blank prints as a blank. The list is
// taken as const because reading must leave fillers as marks.
std::string cells(const TVexERecordList& records)
{
    std::string out;
    for (const auto& r : records)
        out += (r->Text.empty() ? std::string("_") : r->Text) + "@" + std::to_string(r->Left) + ","
            + std::to_string(r->Top) + " ";
    return out;
}

// A direct transcription of the grid's fill, inserting into the middle of the list:
// the reference for the one-pass fill. It keeps one mend of the design's fill: a
// record right of the last column takes the last column's cell, where the design
// would put fillers before it in every cell that follows.
void fill_by_insertion(TVexERecordList& records, const std::vector<std::int32_t>& columns, std::int32_t row_count)
{
    // The 64-bit column count also makes the product with the row count 64-bit. With no columns
    // the product is 0 and nothing is filled; otherwise the list must hold at least one record,
    // since the first pass reads it.
    const std::int64_t col_count = static_cast<std::int64_t>(columns.size());
    const std::int64_t n = row_count * col_count;
    // r is the record being placed and c the column of the current cell. They part company when a
    // filler is inserted, because the record then has to be tried again on the next cell.
    std::int64_t r = 0, c = 0;
    std::int32_t row_top = -1;
    for (std::int64_t i = 0; i < n; ++i) {
        TVexERecord* R = records[static_cast<std::size_t>(r)].get();
        std::int32_t x = columns[static_cast<std::size_t>(c)];
        // The row's top comes from whichever record reaches its first cell, even one that belongs
        // further right; the filler put in front of it then gets that same top.
        if (c == 0)
            row_top = R->Top;
        // Only a record too far right is held back; one left of the column gives a negative
        // difference and takes the cell. For columns 10 and 200 with tolerance 120, a record at
        // 200 is 190 past the first column, so a filler goes there and the record lands in the
        // second.
        bool right_of_column = c < col_count - 1 && R->Left - x > HorzTolerance;
        if (right_of_column || std::abs(R->Top - row_top) > VertTolerance) {
            auto filler = std::make_unique<TVexERecord>();
            filler->Color = R->Color;
            filler->Font = R->Font;
            filler->Alignment = R->Alignment;
            filler->Left = x;
            filler->Top = row_top;
            // After the insertion the filler sits at r and the record at r + 1, so the increment
            // below leads back to the same record for the next cell.
            records.insert(records.begin() + r, std::move(filler));
        }
        ++r;
        ++c;
        if (c > col_count - 1) {
            c = 0;
            row_top = -1;
        }
        // When the records run out, r stays on the last one. Cells still to come are tested
        // against it, so a late filler goes in front of it and none is ever added behind it.
        if (r > static_cast<std::int64_t>(records.size()) - 1)
            r = static_cast<std::int64_t>(records.size()) - 1;
    }
}

std::string convert_csv(const EmfBuilder& emf)
{
    TempDir dir;
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    TVexExportToCSV exporter;
    exporter.Execute(&metafile, dir.file("out.csv"));
    return glyphmill::test::read_file(dir.file("out.csv"));
}

} // namespace

TEST(CompareRecords, FollowsTheFiveRulesInOrder)
{
    Tolerances t(120, 5);
    struct Case {
        std::int32_t al, at, bl, bt;
        int expected;
        const char* why;
    };
    // Both limits are inclusive: differences of 120 and 5 still compare equal, while 121 across or
    // 6 down decides the order.
    const Case cases[] = {
        { 0, 0, 120, 5, 0, "within both tolerances" },
        { 0, 0, 121, 0, -1, "same row, A left of B" },
        { 500, 0, 121, 0, 1, "same row, A right of B" },
        { 500, 0, 0, 50, -1, "A higher" },
        { 0, 50, 500, 0, 1, "A lower and left" },
        { 0, 3, 500, 0, -1, "A lower by less than the tolerance and left" },
        { 500, 3, 0, 0, 1, "A lower and right" },
        { 0, 0, 0, 6, -1, "same column, A higher" },
        { 0, 6, 0, 0, 1, "same column, A lower" },
    };
    for (const auto& k : cases) {
        auto a = text(k.al, k.at, "a");
        auto b = text(k.bl, k.bt, "b");
        EXPECT_EQ(CompareRecords(*a, *b), k.expected) << k.why;
    }
    // The inconsistent pair: each compares as the first.
    auto left_low = text(0, 3, "a");
    auto right_high = text(500, 0, "b");
    // Since both directions give -1, this comparison is not a strict weak ordering and does not
    // meet what std::sort requires of its comparator.
    EXPECT_EQ(CompareRecords(*left_low, *right_high), -1);
    EXPECT_EQ(CompareRecords(*right_high, *left_low), -1);
}

TEST(CellGrid, SortsRowsThenColumnsAndFillsGaps)
{
    Tolerances t;
    TVexERecordList records;
    records.push_back(text(300, 40, "c2"));
    records.push_back(text(10, 40, "a2"));
    records.push_back(text(300, 10, "c1"));
    records.push_back(text(150, 12, "b1"));
    records.push_back(text(12, 9, "a1"));
    records.push_back(text(150, 70, "b3"));
    std::vector<std::int32_t> columns;
    std::int32_t rows = BuildGrid(records, columns);
    EXPECT_EQ(rows, 3);
    // The first column is 12, not the smaller 10: a1 sorts first and sets it, and a2 at 10 falls
    // within the tolerance. The last row holds 2 entries instead of 3, as nothing follows b3.
    EXPECT_EQ(columns, (std::vector<std::int32_t> { 12, 150, 300 }));
    EXPECT_EQ(cells(records), "a1@12,9 b1@150,12 c1@300,10 a2@10,40 _@150,40 c2@300,40 _@12,70 b3@150,70 ");
    // Fillers copy the font of the record after them and share it.
    EXPECT_EQ(records[4]->Font.get(), records[5]->Font.get());
    EXPECT_EQ(records[4]->Width, 0);
    EXPECT_EQ(records[4]->Height, 0);
}

// A filler is a mark in the list, read as the empty text of the record after it
// (the one it was made in front of); only writing through a slot makes it a record.
TEST(RecordList, FillersReadAsTheRecordAfterThemUntilWrittenTo)
{
    Tolerances t;
    TVexERecordList records;
    auto a = text(10, 0, "a");
    a->Color = 0x0000FF;
    a->Alignment = 1;
    records.push_back(std::move(a));
    auto b = text(200, 20, "b");
    b->Color = 0x00FF00;
    b->Alignment = 2;
    records.push_back(std::move(b));
    records.push_back(text(10, 40, "c")); // the last record: the fillers after it go in front of it
    std::vector<std::int32_t> columns;
    ASSERT_EQ(BuildGrid(records, columns), 3);
    ASSERT_EQ(cells(records), "a@10,0 _@200,0 _@10,20 b@200,20 c@10,40 ");
    // Indexing through a const reference only reads. The same index on the non-const list may turn
    // a filler into a record, which would spoil the IsFiller checks.
    const TVexERecordList& view = records;
    struct Case {
        std::size_t at;
        bool filler;
        TColor color;
        std::uint8_t alignment;
    } cases[] = {
        { 0, false, 0x0000FF, 1 },
        { 1, true, 0x00FF00, 2 }, // made in front of b, in the row of a
        { 2, true, 0x00FF00, 2 },
        { 3, false, 0x00FF00, 2 },
    };
    for (const Case& k : cases) {
        EXPECT_EQ(records.IsFiller(k.at), k.filler) << k.at;
        EXPECT_EQ(view[k.at]->Color, k.color) << k.at;
        EXPECT_EQ(view[k.at]->Alignment, k.alignment) << k.at;
        EXPECT_EQ(view[k.at]->Kind, TVexRecordKind::rkText) << k.at;
        EXPECT_FALSE(view[k.at]->Picture) << k.at;
    }
    EXPECT_EQ(view[1]->Font, view[3]->Font);
    EXPECT_TRUE(records.IsFiller(1)) << "reading leaves a filler a mark";

    // Non-const access makes a record of this one slot; the filler at index 2 has the same model,
    // b, and stays a mark.
    records[1]->Text = "x";
    EXPECT_FALSE(records.IsFiller(1));
    EXPECT_TRUE(records.IsFiller(2));
    EXPECT_EQ(cells(records), "a@10,0 x@200,0 _@10,20 b@200,20 c@10,40 ");

    // A record put in front moves the marks and their models with it.
    records.insert(records.begin(), text(0, 0, "first"));
    // This is the filler that was at index 2. Its model b moved from 3 to 4 with it, so the colour
    // read through it is unchanged.
    EXPECT_TRUE(records.IsFiller(3));
    EXPECT_EQ(view[3]->Color, 0x00FF00u);
    records.pop_back();
    EXPECT_EQ(cells(records), "first@0,0 a@10,0 x@200,0 _@10,20 b@200,20 ");
}

TEST(RecordList, AFillerBeforeARecordLeftOverPastTheCellsTakesThatRecordsLooks)
{
    Tolerances t;
    TVexERecordList records;
    records.push_back(text(0, 0, "a"));
    records.push_back(text(200, 4, "b"));
    auto c = text(400, 8, "c");
    c->Color = 0x123456;
    records.push_back(std::move(c));
    std::vector<std::int32_t> columns;
    // Neighbouring tops differ by 4, so there is one row of three cells. The third cell measures c
    // against the row's top, 8 against a limit of 5, and gets a filler, which pushes c to index 3,
    // past the cells.
    ASSERT_EQ(BuildGrid(records, columns), 1);
    ASSERT_EQ(cells(records), "a@0,0 b@200,4 _@400,0 c@400,8 ");
    EXPECT_TRUE(records.IsFiller(2));
    const TVexERecordList& view = records;
    EXPECT_EQ(view[2]->Color, 0x123456u);
    EXPECT_EQ(view[2]->Font, view[3]->Font);
}

TEST(CellGrid, ToleranceDecidesColumns)
{
    for (auto [tolerance, expected] : { std::pair { 120, 1u }, std::pair { 10, 2u } }) {
        // Built anew in each pass: the records are 100 apart, which is within 120 and gives one
        // column, but beyond 10 and gives two.
        Tolerances t(tolerance, 5);
        TVexERecordList records;
        records.push_back(text(0, 0, "a"));
        records.push_back(text(100, 0, "b"));
        std::vector<std::int32_t> columns;
        BuildGrid(records, columns);
        EXPECT_EQ(columns.size(), expected) << tolerance;
    }
}

TEST(CellGrid, PicturesAndBlankTextTakeCellsButMakeNoColumns)
{
    Tolerances t;
    TVexERecordList records;
    records.push_back(text(10, 0, "a"));
    records.push_back(text(400, 0, "", TVexRecordKind::rkPicture));
    records.push_back(text(600, 0, "  "));
    records.push_back(text(200, 0, "b"));
    std::vector<std::int32_t> columns;
    EXPECT_EQ(BuildGrid(records, columns), 1);
    // Neither the picture at 400 nor the text of two spaces at 600 adds a column, so the grid has
    // 2 cells for 4 records and the last two stay behind them.
    EXPECT_EQ(columns, (std::vector<std::int32_t> { 10, 200 }));
    EXPECT_EQ(records.size(), 4u) << "no filler after the last record";
}

TEST(CellGrid, PictureRightOfTheLastColumnTakesTheLastCell)
{
    // Regression: tested against every column, the picture got a filler in each of
    // the four cells and the two texts fell out of the grid behind them.
    Tolerances t;
    TVexERecordList records;
    records.push_back(text(900, 0, "", TVexRecordKind::rkPicture));
    records.push_back(text(10, 20, "a"));
    records.push_back(text(200, 20, "b"));
    std::vector<std::int32_t> columns;
    EXPECT_EQ(BuildGrid(records, columns), 2);
    // The first "_" is a filler, as 900 is 890 past column 10. The second is the picture itself,
    // which keeps its own left of 900 instead of taking the column's 200.
    EXPECT_EQ(cells(records), "_@10,0 _@900,0 a@10,20 b@200,20 ");
}

TEST(CellGrid, RowCountComparesNeighboursAndTopEdgeStartsRealRows)
{
    Tolerances t;
    struct Case {
        std::vector<std::int32_t> tops;
        std::int32_t rows;
        const char* why;
    };
    const Case cases[] = {
        { { -1, 40 }, 2, "a first row at -1 still counts the next" },
        { { 0, 40 }, 2, "a first row at 0 still counts the next" },
        { { 0, 4, 8, 12, 16 }, 1, "a slope of 4 per record is one row" },
        { {}, 1, "no records: one row" },
    };
    for (const auto& k : cases) {
        TVexERecordList records;
        std::int32_t left = 0;
        for (auto top : k.tops) {
            records.push_back(text(left, top, "x"));
            // A step of 200 exceeds the horizontal tolerance, so the records never share a column
            // and only their tops decide the row count.
            left += 200;
        }
        std::vector<std::int32_t> columns;
        EXPECT_EQ(BuildGrid(records, columns), k.rows) << k.why;
    }
}

TEST(CellGrid, SlopedRowFillsWhereDriftPassesTheTolerance)
{
    Tolerances t;
    TVexERecordList records;
    records.push_back(text(0, 0, "a"));
    records.push_back(text(200, 4, "b"));
    records.push_back(text(400, 8, "c"));
    std::vector<std::int32_t> columns;
    EXPECT_EQ(BuildGrid(records, columns), 1);
    // "c" is 8 below the row's first cell: the fill puts a filler in its cell, and "c"
    // stays behind it, the last record, short of a whole row.
    EXPECT_EQ(cells(records), "a@0,0 b@200,4 _@400,0 c@400,8 ");
}

TEST(CellGrid, OnePassFillEqualsInsertionOnRandomLayouts)
{
    Tolerances t;
    std::mt19937 random(20240611);
    for (int round = 0; round < 400; ++round) {
        const int count = 1 + static_cast<int>(random() % 40);
        const int spread = round % 2 ? 8 : 40;
        TVexERecordList a, b, c;
        for (int i = 0; i < count; ++i) {
            std::int32_t left = static_cast<std::int32_t>(random() % 6) * 130 + static_cast<std::int32_t>(random() % 30);
            std::int32_t top = static_cast<std::int32_t>(random() % spread) * 3 - 1;
            auto kind = random() % 7 == 0 ? TVexRecordKind::rkPicture : TVexRecordKind::rkText;
            std::string s = random() % 9 == 0 ? " " : "t" + std::to_string(i);
            a.push_back(text(left, top, s, kind));
            b.push_back(text(left, top, s, kind));
            c.push_back(text(left, top, s, kind));
        }
        std::vector<std::int32_t> columns;
        std::int32_t rows = BuildGrid(a, columns);
        // The reference: the same sort, then insertion.
        SortRecords(b);
        fill_by_insertion(b, columns, rows);
        ASSERT_EQ(cells(a), cells(b)) << "round " << round;
        // The walk without the grid sees the grid's cells, each with its top and text.
        std::string made, walked;
        for (const auto& r : a)
            made += r->Text + "@" + std::to_string(r->Top) + " ";
        std::vector<std::int32_t> walked_columns;
        ASSERT_EQ(VisitGrid(c, walked_columns,
                      [&](std::int32_t top, const std::string& cell) { walked += cell + "@" + std::to_string(top) + " "; }),
            rows);
        ASSERT_EQ(walked_columns, columns);
        ASSERT_EQ(walked, made) << "round " << round;
    }
}

TEST(CellGrid, GridBeyondAWorksheetIsRefused)
{
    Tolerances t(0, 0);
    TVexERecordList records;
    // With zero tolerances each record opens its own row and column, which would make a grid of
    // 5000 by 5000, or 25 million cells.
    for (int i = 0; i < 5000; ++i)
        records.push_back(text(i * 10, i * 10, "d"));
    std::vector<std::int32_t> columns;
    EXPECT_THROW(BuildGrid(records, columns), Error);
}

TEST(CsvExport, WritesRowsWithCrLfAndNoFinalBreak)
{
    Tolerances t;
    EmfBuilder emf;
    emf.header()
        .text_w(10, 10, 60, 22, "Name")
        .text_w(200, 10, 240, 22, "Qty")
        .text_w(10, 40, 60, 52, "Bolt")
        .text_w(200, 40, 240, 52, "12")
        .eof();
    EXPECT_EQ(convert_csv(emf), "Name;Qty\r\nBolt;12");
}

TEST(CsvExport, QuotesOnlyFieldsThatNeedIt)
{
    // The separator is a semicolon, so commas and outer spaces need no quotes. A semicolon, a
    // quote or a line break does, even a lone LF, and inner quotes are doubled.
    const std::pair<const char*, const char*> cases[] = {
        { "plain", "plain" },
        { "a;b", "\"a;b\"" },
        { "say \"hi\"", "\"say \"\"hi\"\"\"" },
        { "two\r\nlines", "\"two\r\nlines\"" },
        { "lf\n", "\"lf\n\"" },
        { " spaced, comma ", " spaced, comma " },
        { "", "" },
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(CsvField(in), out) << in;
}

TEST(CsvExport, FieldsAboutAndPastTheWritersBufferAreWrittenWhole)
{
    Tolerances t;
    // The writer gathers 64 KiB before writing; a field that might not fit once
    // quoted is written on its own.
    const std::string plain(30000, 'p');
    const std::string quoted = "\"" + std::string(40000, 'q') + ";";
    const std::string quoted_out = "\"\"\"" + std::string(40000, 'q') + ";\"";
    EmfBuilder emf;
    emf.header()
        .text_w(10, 10, 60, 22, plain)
        .text_w(10, 40, 60, 52, quoted)
        .text_w(10, 70, 60, 82, plain)
        .text_w(10, 100, 60, 112, "end")
        .eof();
    EXPECT_EQ(convert_csv(emf), plain + "\r\n" + quoted_out + "\r\n" + plain + "\r\nend");
}

TEST(CsvExport, FirstRowAtTheTopEdgeStillBreaksTheLine)
{
    Tolerances t;
    for (int top : { 0, 1 }) { // inflated tops -1 and 0
        EmfBuilder emf;
        emf.header().text_w(10, top, 60, top + 12, "top").text_w(10, 40, 60, 52, "next").eof();
        EXPECT_EQ(convert_csv(emf), "top\r\nnext") << top;
    }
}

TEST(CsvExport, EmptyMetafileGivesAnEmptyFile)
{
    EmfBuilder emf;
    emf.header().eof();
    // BuildGrid reports one row even for no records, yet the file must not contain so much as a
    // line break.
    EXPECT_EQ(convert_csv(emf), "");
}

TEST(CsvExport, FillersKeepCellsInTheirColumns)
{
    Tolerances t;
    EmfBuilder emf;
    emf.header()
        .text_w(10, 10, 60, 22, "a")
        .text_w(200, 10, 240, 22, "b")
        .text_w(400, 10, 440, 22, "c")
        .text_w(400, 40, 440, 52, "z;")
        .eof();
    // "z;" lies 390 past the first column and 200 past the second, so two fillers precede it and
    // come out as two empty fields. Its own semicolon is quoted and adds no column.
    EXPECT_EQ(convert_csv(emf), "a;b;c\r\n;;\"z;\"");
}

// The table layout's grid: an empty cell of a row reads, left-aligned, the font and
// colour of the row's last cell, and is a mark rather than a record; in a row without
// cells it is a record with the plain font.
TEST(RecordList, TableGridEmptyCellsReadTheirRowsLastCell)
{
    TVexERecordList records;
    const auto font = std::make_shared<const TFont>();
    const auto other = std::make_shared<const TFont>();
    auto with = [&](std::string t, TColor color, std::uint8_t alignment, const std::shared_ptr<const TFont>& f) {
        auto r = text(0, 0, std::move(t));
        r->Color = color;
        r->Alignment = alignment;
        r->Font = f;
        return r;
    };
    records.push_back(with("a", 0x0000FF, 0, other));
    records.push_back(with("b", 0x00FF00, 1, font));
    records.push_back(with("c", 0x123456, 0, other));
    TableResult table;
    table.ColumnLeft = { 0, 100, 200 };
    auto cell = [](std::int32_t column, std::uint32_t tag, std::string t, std::uint8_t alignment) {
        TableCell c;
        c.Column = column;
        c.Tag = tag;
        c.Text = std::move(t);
        c.Right = 30;
        c.Alignment = alignment;
        return c;
    };
    table.Rows.resize(3);
    table.Rows[0].Cells = { cell(0, 0, "a", 0), cell(1, 1, "b", 1) };
    table.Rows[0].Bottom = 12;
    table.Rows[1].Cells = { cell(1, 2, "c", 0) };
    table.Rows[1].Top = 20;
    table.Rows[1].Bottom = 32;
    table.Rows[2].Top = 40; // no cell at all
    table.Rows[2].Bottom = 52;
    std::vector<std::int32_t> columns;
    ASSERT_EQ(BuildTableGrid(records, std::move(table), columns, 0, 0), 3);
    ASSERT_EQ(cells(records), "a@0,0 b@100,0 _@200,0 _@0,20 c@100,20 _@200,20 _@0,40 _@100,40 _@200,40 ");
    const TVexERecordList& view = records;
    struct Case {
        std::size_t at;
        bool filler;
        TColor color;
        std::uint8_t alignment;
        const TFont* font; // null: the plain one
    } cases[] = {
        { 1, false, 0x00FF00, 1, font.get() },
        { 2, true, 0x00FF00, 0, font.get() }, // b's looks, but left-aligned
        { 3, true, 0x123456, 0, other.get() }, // before its row's last cell
        { 5, true, 0x123456, 0, other.get() },
        { 6, false, clWhite, 0, nullptr },
        { 8, false, clWhite, 0, nullptr },
    };
    for (const Case& k : cases) {
        EXPECT_EQ(records.IsFiller(k.at), k.filler) << k.at;
        EXPECT_EQ(view[k.at]->Kind, TVexRecordKind::rkText) << k.at;
        EXPECT_EQ(view[k.at]->Color, k.color) << k.at;
        EXPECT_EQ(view[k.at]->Alignment, k.alignment) << k.at;
        ASSERT_TRUE(view[k.at]->Font) << k.at;
        if (k.font)
            EXPECT_EQ(view[k.at]->Font.get(), k.font) << k.at;
        else
            EXPECT_TRUE(view[k.at]->Font != font && view[k.at]->Font != other) << k.at;
    }
    EXPECT_EQ(view[8]->Font, view[6]->Font) << "one plain font";
}

TEST(FieldList, TheLastItemGrowsAndShrinksAndTheOthersKeepTheirPlaces)
{
    // AddText appends to the last item, and cuts a spread run's head short before the
    // next item comes; a text cut short and then grown moves to the texts' end, past
    // whatever they hold.
    TVexEFieldList fields;
    TVexEFieldList::Item item;
    item.Left = 5;
    item.Top = 7;
    fields.push_back(item, "ab");
    fields.AppendText(fields.Last(), "x");
    item.Kind = TVexRecordKind::rkPicture;
    item.Left = 9;
    auto& second = fields.push_back(item, "cd");
    fields.AppendText(second, "e");
    TVexEFieldList::TruncateText(second, 1);
    fields.AppendText(second, "yz");
    for (int i = 0; i < 3000; ++i) // past the first chunk of places; the texts move as they grow
        fields.push_back({}, "filler");
    fields.AppendText(fields.Last(), std::string(300, 'q'));
    ASSERT_EQ(fields.size(), 3002u);
    EXPECT_EQ(fields.Text(fields.At(0)), "abx");
    EXPECT_EQ(fields.At(0).Left, 5);
    EXPECT_EQ(fields.At(0).Top, 7);
    EXPECT_EQ(fields.Text(fields.At(1)), "cyz");
    EXPECT_EQ(fields.At(1).Kind, TVexRecordKind::rkPicture);
    EXPECT_EQ(fields.At(1).Left, 9);
    EXPECT_EQ(fields.Text(fields.At(2500)), "filler");
    EXPECT_EQ(fields.Text(fields.At(3001)), "filler" + std::string(300, 'q'));
    // Sealed for the grid, the last item's place stands with the others'; an item added
    // after it still follows it.
    fields.Seal();
    fields.Seal();
    ASSERT_EQ(fields.size(), 3002u);
    EXPECT_EQ(fields.Text(fields.Placed(3001)), "filler" + std::string(300, 'q'));
    fields.push_back(item, "after");
    ASSERT_EQ(fields.size(), 3003u);
    EXPECT_EQ(fields.Text(fields.At(3001)), "filler" + std::string(300, 'q'));
    EXPECT_EQ(fields.Text(fields.At(3002)), "after");

    // A font is its snapshot: the same one is the same index, a new one (even of equal
    // values) another.
    const auto a = std::make_shared<const TFont>();
    const auto b = std::make_shared<const TFont>(*a);
    const std::uint32_t ia = fields.FontIndex(a);
    EXPECT_EQ(fields.FontIndex(a), ia);
    EXPECT_NE(fields.FontIndex(b), ia);
    TVexEFieldList::Item plain;
    EXPECT_EQ(fields.Font(plain).Height, TFont().Height) << "an item without a font reads the default one";
}
