/*
 * Exercises the PDF exporter, and in one test the RTF exporter too, by writing documents to a
 * temporary directory and comparing what is read back. Most tests build records by hand, push them
 * into a PdfRun in drawing order and save; the others feed a metafile built in memory through
 * Execute, so that collection of records is covered as well. The finished bytes are then taken
 * apart by object number with checked_xref, object_text and stream_data. Expected coordinates
 * count up from the bottom of the page, so a text at Top 250 on a page of 1000 is looked for at
 * 740.
 */
#include "export/vex_documents.h"
#include "platform/io/errors.h"
#include "tests/emf_builder.h"
#include "tests/wmf_builder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <map>
#include <sys/resource.h>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;
using glyphmill::test::TempDir;

namespace {

// The default height of -16 comes out as 12 points with a leading of 14 in the expected streams
// (16 x 72 / 96 = 12). A test that passes another height must work out its size the same way: -13
// gives 9.75, written as 10, with a leading of 12.
std::shared_ptr<const TFont> make_font(const std::string& name, std::int32_t height = -16, bool bold = false,
    TColor color = clBlack)
{
    auto font = std::make_shared<TFont>();
    font->Name = name;
    font->Height = height;
    font->Style.Bold = bold;
    font->Color = color;
    return font;
}

// The default font is made anew at each call, so two records without a font argument hold separate
// but equal TFont objects. Tests that expect one shared PDF font therefore rely on the writer
// matching fonts by what they say and not by pointer. The fixed width of 50 is part of the
// page-growth arithmetic further down.
std::unique_ptr<TVexERecord> text_record(std::int32_t left, std::int32_t top, const std::string& text,
    std::shared_ptr<const TFont> font = make_font("Arial"))
{
    auto record = std::make_unique<TVexERecord>();
    record->Kind = TVexRecordKind::rkText;
    record->Left = left;
    record->Top = top;
    record->Width = 50;
    record->Height = 14;
    record->Text = text;
    record->Font = std::move(font);
    return record;
}

// A null picture is accepted and gives a record of size 0 x 0, which the test of skipped pictures
// needs.
std::unique_ptr<TVexERecord> picture_record(std::int32_t left, std::int32_t top, std::unique_ptr<TBitmap> picture)
{
    auto record = std::make_unique<TVexERecord>();
    record->Kind = TVexRecordKind::rkPicture;
    record->Left = left;
    record->Top = top;
    // The size has to be read before the picture is moved into the record; after the move the
    // pointer is null and both extents would come out 0.
    record->Width = picture ? picture->Width() : 0;
    record->Height = picture ? picture->Height() : 0;
    record->Picture = std::move(picture);
    return record;
}

// The colour is 0xRRGGBB, red first: the default comes back from the file as the digits FF0000.
// TColor constants such as clRed are a separate type, used for fonts and lines.
std::unique_ptr<TBitmap> bitmap(std::int32_t width, std::int32_t height, std::uint32_t rgb = 0xFF0000)
{
    auto picture = std::make_unique<TBitmap>(width, height, TPixelFormat::pf24bit);
    picture->Fill(rgb);
    return picture;
}

// A line record as the layout engine makes it: start point, absolute extents, end point.
std::unique_ptr<TVexERecord> line_record(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
    TColor background = clWhite, TColor pen = clBlack)
{
    auto record = std::make_unique<TVexERecord>();
    record->Kind = TVexRecordKind::rkLine;
    record->Left = x1;
    record->Top = y1;
    record->EndX = x2;
    record->EndY = y2;
    // The extents lose the direction of the line; it survives in the start and end points alone. A
    // line from 300 to 100 has the same Width, 200, as one from 100 to 300.
    record->Width = std::abs(x2 - x1);
    record->Height = std::abs(y2 - y1);
    record->Color = background;
    // A line has no pen field of its own here: the pen colour travels in the font, and the
    // record's Color holds the background.
    record->Font = make_font("Arial", -16, false, pen);
    return record;
}

// A fixed clock, so that whole files can be compared byte for byte. The fields of std::tm count
// years from 1900 and months from 0, so the month 2 is March and the date reads 20240314090507.
std::tm fixed_time()
{
    std::tm t {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    return t;
}

// The PDF made of a whole metafile, in its mended page units or, when `raw_units`,
// in device pixels.
std::string pdf_of(const TMetafile& metafile, bool raw_units)
{
    // The directory is declared before the exporter and so is destroyed after it, and the file is
    // read while both still exist. Each call has a directory of its own, so two calls in one test
    // cannot mix up their out.pdf.
    TempDir dir;
    TVexExportToPDF pdf;
    pdf.RawUnits = raw_units;
    pdf.Execute(&metafile, dir.file("out.pdf"));
    return glyphmill::test::read_file(dir.file("out.pdf"));
}

// One exporter with its page size, clock and target directory. The exporter stays reachable after
// save, so a test can compare the bytes with counters and lists such as PageCount, FontList or
// NextObjectNumber. The member order matters: the directory is constructed first and destroyed
// last.
struct PdfRun {
    TempDir dir;
    TVexExportToPDF pdf;

    explicit PdfRun(std::int32_t width = 600, std::int32_t height = 1000)
    {
        pdf.ImageWidth = width;
        pdf.PageHeight = height;
        pdf.CreationTime = fixed_time;
    }
    PdfRun& add(std::unique_ptr<TVexERecord> record)
    {
        // Records go straight into the exporter's list, in the order of the calls, and no metafile
        // is involved. Page breaks and object numbers follow from that order, so moving an add
        // call changes the numbers a test expects.
        pdf.Records.push_back(std::move(record));
        return *this;
    }
    std::string save()
    {
        pdf.SaveToFile(dir.file("out.pdf"));
        return glyphmill::test::read_file(dir.file("out.pdf"));
    }
};

// The cross-reference table of a finished file: every entry line is 20 bytes, each
// offset is the first byte of "N 0 obj", startxref is the offset of "xref", and
// /Size is the number of entries. Returns the offsets by object number.
std::map<int, std::size_t> checked_xref(const std::string& pdf)
{
    std::map<int, std::size_t> offsets;
    // The search runs from the end because the last startxref is the valid one. The keyword and
    // its CR LF take 11 bytes, and the number behind them is where the table must begin.
    std::size_t startxref = pdf.rfind("startxref\r\n");
    EXPECT_NE(startxref, std::string::npos);
    if (startxref == std::string::npos)
        return offsets;
    std::size_t xref = std::stoull(pdf.substr(startxref + 11));
    EXPECT_EQ(pdf.compare(xref, 6, "xref\r\n"), 0) << "startxref " << xref;
    std::size_t pos = xref + 6;
    std::size_t eol = pdf.find("\r\n", pos);
    // The subsection line reads "0 10" for nine objects: the two skipped characters are the first
    // object number and a blank, and the count includes the free entry 0. The loop therefore
    // starts at 1 and stops before the count.
    int count = std::stoi(pdf.substr(pos + 2, eol - pos - 2));
    pos = eol + 2;
    EXPECT_EQ(pdf.substr(pos, 20), "0000000000 65535 f\r\n");
    pos += 20;
    for (int n = 1; n < count; ++n, pos += 20) {
        std::string entry = pdf.substr(pos, 20);
        // An entry is ten digits of offset followed by ten bytes that are the same for each object
        // in use. Testing this tail also shows that the walk in steps of 20 is still aligned.
        EXPECT_EQ(entry.substr(10), " 00000 n\r\n") << "entry " << n;
        std::size_t offset = std::stoull(entry.substr(0, 10));
        std::string head = std::to_string(n) + " 0 obj\r\n";
        EXPECT_EQ(pdf.compare(offset, head.size(), head), 0) << "object " << n << " at " << offset;
        // The byte before the offset must end a line. Without this test an offset pointing at the
        // second digit of "11 0 obj" would pass for object 1, since the text from there on reads
        // "1 0 obj".
        EXPECT_TRUE(offset == 0 || pdf[offset - 1] == '\n') << "object " << n;
        offsets[n] = offset;
    }
    EXPECT_EQ(pdf.compare(pos, 9, "trailer\r\n"), 0);
    EXPECT_NE(pdf.find("/Size " + std::to_string(count) + " >> \r\n", pos), std::string::npos);
    return offsets;
}

// The text of object n, from its first line to its "endobj" line.
std::string object_text(const std::string& pdf, int n)
{
    // The leading line feed ties the match to the start of a line, so that asking for object 1
    // does not find object 11 or 21. It is stepped over before the text is cut out. An unknown
    // number gives an empty string, which fails the caller's comparison instead of throwing.
    std::string head = "\n" + std::to_string(n) + " 0 obj\r\n";
    std::size_t start = pdf.find(head);
    if (start == std::string::npos)
        return {};
    ++start;
    std::size_t end = pdf.find("endobj\r\n", start);
    // The 8 takes in "endobj" and its CR LF, so expected texts must end with them.
    return pdf.substr(start, end + 8 - start);
}

// The data of the stream of object n, between "stream" CR LF and "endstream".
std::string stream_data(const std::string& pdf, int n)
{
    std::string object = object_text(pdf, n);
    // The first match is the opening keyword, because "endstream" with the same ending comes
    // later; the closing one is sought from the back. For an empty stream the two are adjacent and
    // the result is an empty string, the same as for an object that has no stream.
    std::size_t start = object.find("stream\r\n");
    std::size_t end = object.rfind("endstream\r\n");
    if (start == std::string::npos || end == std::string::npos)
        return {};
    return object.substr(start + 8, end - start - 8);
}

// Object numbers in the order their objects appear in the file.
std::vector<int> object_order(const std::string& pdf)
{
    std::vector<int> order;
    std::size_t pos = 0;
    // The pattern matches definitions alone: references end in " 0 R". The number is then read
    // back from the preceding line feed, and the search goes on 8 bytes further, past the whole
    // match.
    while ((pos = pdf.find(" 0 obj\r\n", pos)) != std::string::npos) {
        std::size_t line = pdf.rfind('\n', pos);
        order.push_back(std::stoi(pdf.substr(line + 1, pos - line - 1)));
        pos += 8;
    }
    return order;
}

// Builds the expected hexadecimal image data. Digits run on across row ends and break after 78,
// that is 13 pixels of 6 digits; the rest is closed by ">" and CR LF. With exactly 13 pixels the
// rest is empty and ">" stands on a line of its own; with 14 the second line holds 6 digits and
// ">".
std::string hex_lines(const std::vector<std::uint32_t>& pixels)
{
    std::string all;
    for (std::uint32_t p : pixels)
        all += fmt::format("{:06X}", p & 0xFFFFFF);
    std::string out;
    for (std::size_t i = 0; i + 78 <= all.size(); i += 78)
        out += all.substr(i, 78) + "\r\n";
    return out + all.substr(all.size() - all.size() % 78) + ">\r\n";
}

} // namespace

TEST(PdfWriter, EmptyDocumentIsNineObjectsWithAnEmptyStreamOfLengthZero)
{
    // With no records one page is still written. The numbers 1 to 9 are catalogue, information,
    // page root, page node, page, content, length, procedure set and resources, but they appear in
    // the file in another order, because the root and the node can be written only once their kids
    // and counts are known.
    PdfRun run;
    std::string pdf = run.save();
    std::string title = run.pdf.DefaultTitle();
    std::string body = "%PDF-1.2\r\n"
                       "1 0 obj\r\n<< /Type /Catalog \r\n/Pages 3 0 R >> \r\nendobj\r\n"
                       "5 0 obj\r\n<< /Type /Page \r\n/Parent 4 0 R \r\n/MediaBox [0 0 600 1000] \r\n"
                       "/Resources 9 0 R\r\n/Contents 6 0 R >> \r\nendobj\r\n"
                       "9 0 obj\r\n<<\r\n/ProcSet 8 0 R\r\n>>\r\nendobj\r\n"
                       "6 0 obj\r\n<< /Length 7 0 R >> \r\nstream\r\nendstream\r\nendobj\r\n"
                       "7 0 obj\r\n0\r\nendobj\r\n"
                       "8 0 obj\r\n[ /PDF /Text ] \r\nendobj\r\n"
                       "2 0 obj\r\n<< /Creator ("
        + title
        + ")\r\n/CreationDate (D:20240314090507)\r\n/Title ()\r\n/Author ()\r\n"
          "/Producer (Merolith Tessaro)\r\n/Keywords ()\r\n/Subject () >>\r\nendobj\r\n"
          "3 0 obj\r\n<< /Type /Pages \r\n/Kids [ 4 0 R  ] \r\n/Count 1 >> \r\nendobj\r\n"
          "4 0 obj\r\n<< /Type /Pages \r\n/Kids [  5 0 R ] \r\n/Count 1 \r\n/Parent 3 0 R >> \r\nendobj\r\n";
    std::string xref = "xref\r\n0 10\r\n0000000000 65535 f\r\n";
    for (int n = 1; n <= 9; ++n) {
        // Offsets are worked out from the expected body and not copied in as numbers, so a change
        // to a line above needs no new offsets. The added 1 steps over the line feed that the
        // search includes.
        std::size_t offset = n == 1 ? body.find("1 0 obj") : body.find("\n" + std::to_string(n) + " 0 obj") + 1;
        xref += fmt::format("{:010} 00000 n\r\n", offset);
    }
    std::string expected = body + xref + "trailer\r\n<< /Root 1 0 R \r\n/Info 2 0 R \r\n/Size 10 >> \r\nstartxref\r\n"
        + std::to_string(body.size()) + "\r\n%%EOF\r\n";
    EXPECT_EQ(pdf, expected);
    checked_xref(pdf);
    // The byte counter and the file must agree, as the offsets are counted in the same bytes.
    // Nothing may be left pending after a save, or the end of the file would be missing.
    EXPECT_EQ(run.pdf.TotalBytes, static_cast<std::int64_t>(pdf.size()));
    EXPECT_EQ(run.pdf.PendingBytes, 0);
}

TEST(PdfWriter, WorkedNumberingOfOnePageWithTextAndPicture)
{
    PdfRun run;
    run.add(text_record(20, 30, "Hello")).add(picture_record(100, 200, bitmap(2, 2)));
    std::string pdf = run.save();
    // The first page with its parts takes 5 to 9, so the font gets 10, the image 11 and the
    // image's length 12. The information object, the page root and the page node hold 2, 3 and 4
    // but come last.
    EXPECT_EQ(object_order(pdf), (std::vector<int> { 1, 5, 9, 6, 7, 8, 10, 11, 12, 2, 3, 4 }));
    EXPECT_EQ(checked_xref(pdf).size(), 12u);
    EXPECT_NE(pdf.find("xref\r\n0 13\r\n"), std::string::npos);
    EXPECT_EQ(object_text(pdf, 9),
        "9 0 obj\r\n<<\r\n/Font << /F0 10 0 R >>\r\n/XObject << /Im1 11 0 R >>\r\n/ProcSet 8 0 R\r\n>>\r\nendobj\r\n");
    EXPECT_EQ(object_text(pdf, 8), "8 0 obj\r\n[ /PDF /Text /ImageC ] \r\nendobj\r\n");
    EXPECT_EQ(object_text(pdf, 10),
        "10 0 obj\r\n<< /Type /Font \r\n/Subtype /Type1 \r\n/Name /F0 \r\n/BaseFont /Helvetica \r\n"
        "/FirstChar 32 \r\n/LastChar 255 \r\n/Encoding /WinAnsiEncoding >> \r\nendobj\r\n");
    // The length object holds the content's byte count less one.
    std::string content = stream_data(pdf, 6);
    EXPECT_EQ(object_text(pdf, 7), "7 0 obj\r\n" + std::to_string(content.size() - 1) + "\r\nendobj\r\n");
    EXPECT_EQ(object_text(pdf, 12), "12 0 obj\r\n27\r\nendobj\r\n"); // 4 pixels: 24 digits, ">", CR LF
}

TEST(PdfWriter, TextRunLinesAndPositions)
{
    PdfRun run;
    run.add(text_record(0, 0, "Hello"));
    // The baseline lies 10 below the record's top and the text 10 to its right: 100 becomes 110
    // and 1000 - 250 - 10 is 740. Parentheses and the backslash in the text must come out escaped,
    // or the PDF string would end early or change.
    run.add(text_record(100, 250, "a(b)c\\d", make_font("Courier New", -13, true, clRed)));
    std::string content = run.save().substr(0);
    EXPECT_EQ(stream_data(content, 6),
        "BT\r\n0.000 0.000 0.000 rg\r\n/F0 12 Tf\r\n14 TL\r\n10 990 Td (Hello) Tj \r\n0.000 0.000 0.000 RG\r\nET\r\n"
        "BT\r\n1.000 0.000 0.000 rg\r\n/F1 10 Tf\r\n12 TL\r\n110 740 Td (a\\(b\\)c\\\\d) Tj \r\n0.000 0.000 0.000 RG\r\n"
        "ET\r\n");
}

TEST(PdfWriter, PositiveLogicalHeightIsWrittenAsItsMagnitude)
{
    // Height +16 is a cell height: the size in points comes out -12, which would
    // mirror the text; it used to be written as "-12 Tf" and "-10 TL".
    PdfRun run;
    run.add(text_record(0, 0, "x", make_font("Arial", 16)));
    std::string content = stream_data(run.save(), 6);
    EXPECT_NE(content.find("/F0 12 Tf\r\n14 TL\r\n"), std::string::npos) << content;
}

TEST(PdfWriter, BlankTextsMakeNothingAndOpenNoPage)
{
    PdfRun run;
    // Top 5000 lies far beyond the first page of 1000, so a text with something to show would have
    // opened a second page. A page count of 1 and an empty font list show that a blank text is
    // dropped before both the page test and the font lookup.
    run.add(text_record(0, 5000, " \t\r\n\x01"));
    std::string pdf = run.save();
    EXPECT_EQ(stream_data(pdf, 6), "");
    EXPECT_EQ(run.pdf.PageCount, 1);
    EXPECT_TRUE(run.pdf.FontList.empty());
}

TEST(PdfWriter, BaseFontNames)
{
    // The name is tested without regard to case and by the words it contains, and several words
    // may match. Names outside the three families fall to Times-Roman.
    struct Case {
        const char* name;
        bool bold;
        const char* expected;
    };
    const Case cases[] = {
        { "Arial", false, "Helvetica" },
        { "Arial Narrow", true, "Helvetica-Bold" },
        { "arial", true, "Helvetica-Bold" },
        { "Courier New", false, "Courier" },
        { "courier", true, "Courier-Bold" },
        { "Times New Roman", false, "Times-Roman" },
        { "Times New Roman", true, "Times-Bold" },
        { "Arial Times", true, "Times-Bold" },     // the last test wins
        { "Courier Arial", false, "Helvetica" },   // ARIAL is tested after COURIER
        { "MS Sans Serif", true, "Times-Roman" },  // outside the families: never bold
        { "", false, "Times-Roman" },
    };
    for (const Case& c : cases) {
        TFont font;
        font.Name = c.name;
        font.Style.Bold = c.bold;
        font.Style.Italic = true; // italic does not count
        EXPECT_EQ(TVexExportToPDF::BaseFontName(font), c.expected) << c.name << (c.bold ? " bold" : "");
    }
}

TEST(PdfWriter, FontsShareObjectsAndNumbersInterleaveWithPages)
{
    PdfRun run;
    run.add(text_record(0, 10, "one", make_font("Times New Roman")));
    // Two different font names that map to one base font share /F0 and object 10, which keeps the
    // font list at two entries.
    run.add(text_record(0, 20, "two", make_font("MS Sans Serif"))); // also Times-Roman
    run.add(text_record(0, 1010, "three", make_font("Courier New")));
    std::string pdf = run.save();
    checked_xref(pdf);
    EXPECT_EQ(run.pdf.FontList, (std::vector<std::string> { "Times-Roman", "Courier" }));
    // Page 1: 5 to 9, its font 10; page 2: 11 to 15, its font 16.
    EXPECT_EQ(run.pdf.FontObjects, (std::vector<std::string> { "10", "16" }));
    EXPECT_NE(object_text(pdf, 9).find("/Font << /F0 10 0 R >>\r\n"), std::string::npos);
    // The second page lists both fonts although it uses just the Courier one: resources name the
    // fonts known up to the end of that page. The first page, finished before the third text is
    // reached, cannot name /F1.
    EXPECT_NE(object_text(pdf, 15).find("/Font << /F0 10 0 R /F1 16 0 R >>\r\n"), std::string::npos);
    std::string page1 = stream_data(pdf, 6);
    EXPECT_EQ(page1.find("/F1"), std::string::npos);
    EXPECT_NE(stream_data(pdf, 12).find("/F1 12 Tf"), std::string::npos);
}

TEST(PdfWriter, ColorOperators)
{
    EXPECT_EQ(TVexExportToPDF::ColorOperator(clRed, false), "1.000 0.000 0.000 rg");
    // The flag picks the operator: RG for strokes when true, rg for fills when false. 128 / 255 is
    // 0.50196, written as 0.502.
    EXPECT_EQ(TVexExportToPDF::ColorOperator(RGB(128, 0, 255), true), "0.502 0.000 1.000 RG");
    // System colours hold an index and not a colour, so they have to be resolved before the
    // components are split: window text becomes black and the window white.
    EXPECT_EQ(TVexExportToPDF::ColorOperator(clWindowText, false), "0.000 0.000 0.000 rg");
    EXPECT_EQ(TVexExportToPDF::ColorOperator(clWindow, true), "1.000 1.000 1.000 RG");
    // Every component value rounds to three decimals.
    for (int v = 0; v < 256; ++v) {
        std::string op = TVexExportToPDF::ColorOperator(RGB(static_cast<std::uint8_t>(v), 0, 0), false);
        char expected[16];
        std::snprintf(expected, sizeof expected, "%.3f", v / 255.0);
        EXPECT_EQ(op.substr(0, op.find(' ')), expected) << v;
    }
}

// A comma in a number would break the content stream, whose syntax knows just the point. The test
// switches the process to a German locale, takes one operator string and switches back before it
// checks anything.
TEST(PdfWriter, ColorOperatorsKeepThePointUnderACommaLocale)
{
    TempDir locales;
    const char* names[] = { "de_DE.UTF-8", "de_DE.utf8" };
    const char* have = nullptr;
    for (const char* name : names) {
        // Once a name has worked the test on have stops further calls, so the second name cannot
        // replace the first.
        if (!have && std::setlocale(LC_ALL, name))
            have = name;
    }
    if (!have
        && std::system(("localedef -i de_DE -f UTF-8 " + locales.file("de_DE.UTF-8") + " >/dev/null 2>&1").c_str()) == 0) {
        // LOCPATH tells the C library to look in the temporary directory, where localedef has just
        // put the compiled locale. It must be set before setlocale is called again.
        setenv("LOCPATH", locales.path().c_str(), 1);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8"))
            have = "de_DE.UTF-8";
    }
    if (!have)
        GTEST_SKIP() << "no German locale here and localedef could not make one";
    // Setting the global C++ locale by name also sets the C locale, so both streams and
    // printf-style formatting would use the comma.
    std::locale::global(std::locale(have));
    char probe[16];
    // The probe proves that the comma was in force while the operator was made. Without it the
    // test would also pass under a locale that changes nothing.
    std::snprintf(probe, sizeof probe, "%.3f", 0.5);
    std::string op = TVexExportToPDF::ColorOperator(RGB(128, 64, 255), false);
    // The locales go back before the assertions, since a failed ASSERT leaves the function at once
    // and the comma would stay on for later tests.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    ASSERT_STREQ(probe, "0,500") << "the locale does not use a comma";
    EXPECT_EQ(op, "0.502 0.251 1.000 rg");
}

TEST(PdfWriter, LineBoxes)
{
    struct Case {
        std::int32_t x1, y1, x2, y2;
        TColor background, pen;
        const char* expected;
        const char* why;
    };
    // Each extent is written less one, so a span of 200 gives 199 and a span of 0 gives -1. The
    // corner is the left and lower one: from (100, 50) to (100, 150) the lower end is 1000 - 150 =
    // 850 and the box rises 99 from there. The order of the end points must not matter.
    const Case cases[] = {
        { 100, 50, 300, 50, clWhite, clBlack, "100 950 199 -1 re\r\nB\r\n", "horizontal: height -1" },
        { 300, 50, 100, 50, clWhite, clBlack, "100 950 199 -1 re\r\nB\r\n", "drawn leftward: same box" },
        { 100, 50, 101, 50, clWhite, clBlack, "100 950 0 -1 re\r\nB\r\n", "width 1 gives 0" },
        // A vertical rule drawn downward lies below its start point; it used to be
        // drawn above it, from 950 up.
        { 100, 50, 100, 150, clWhite, clBlack, "100 850 -1 99 re\r\nB\r\n", "drawn downward" },
        { 100, 150, 100, 50, clWhite, clBlack, "100 850 -1 99 re\r\nB\r\n", "drawn upward" },
        { 10, 20, 30, 40, clRed, clBlue,
            "0.000 0.000 1.000 rg\r\n1.000 0.000 0.000 RG\r\n10 960 19 19 re\r\nB\r\n1.000 1.000 1.000 RG\r\n"
            "0.000 0.000 0.000 rg\r\n",
            "colours set and reset" },
        { 10, 20, 30, 40, clWindow, clWindowText, "10 960 19 19 re\r\nB\r\n", "system colours resolved" },
    };
    for (const Case& c : cases) {
        PdfRun run;
        run.add(line_record(c.x1, c.y1, c.x2, c.y2, c.background, c.pen));
        EXPECT_EQ(stream_data(run.save(), 6), c.expected) << c.why;
    }
}

TEST(PdfWriter, ImageDataLines)
{
    struct Case {
        std::int32_t width, height;
        const char* why;
    };
    const Case cases[] = {
        { 1, 1, "one pixel" },
        { 13, 1, "13 pixels fill one line of 78 digits" },
        { 7, 2, "14 pixels: the line runs on across the row end" },
        { 5, 3, "15 pixels over three rows" },
        { 22000, 2, "rows longer than 65535 bytes" },
    };
    for (const Case& c : cases) {
        auto picture = std::make_unique<TBitmap>(c.width, c.height, TPixelFormat::pf24bit);
        std::vector<std::uint32_t> pixels;
        for (std::int32_t y = 0; y < c.height; ++y) {
            for (std::int32_t x = 0; x < c.width; ++x) {
                // Mixes the position into a value that looks scattered, so that swapped rows, a
                // dropped pixel or a wrong byte order show up as a difference. The multiplication
                // is unsigned and wraps around, which is well defined, and the mask keeps 24 bits.
                std::uint32_t rgb = (static_cast<std::uint32_t>(x * 7919 + y * 104729) * 2654435761u) & 0xFFFFFF;
                picture->SetPixel(x, y, rgb);
                pixels.push_back(rgb);
            }
        }
        PdfRun run;
        run.add(picture_record(0, 0, std::move(picture)));
        std::string pdf = run.save();
        std::string expected = hex_lines(pixels);
        // There is no font, so the image itself takes number 10 and its length 11.
        EXPECT_EQ(stream_data(pdf, 10), expected) << c.why;
        // An image's length counts the whole data with line ends, ">" and the last CR LF: a single
        // red pixel gives 6 + 1 + 2 = 9. Unlike the length of a page's content it is not less one.
        EXPECT_EQ(object_text(pdf, 11), "11 0 obj\r\n" + std::to_string(expected.size()) + "\r\nendobj\r\n") << c.why;
        std::string head = object_text(pdf, 10);
        EXPECT_EQ(head.substr(0, head.find("stream\r\n")),
            fmt::format("10 0 obj\r\n<< \r\n/Type /XObject\r\n/Subtype /Image\r\n/Name /Im1\r\n/Width {}\r\n/Height "
                        "{}\r\n/BitsPerComponent 8\r\n/ColorSpace /DeviceRGB\r\n/Filter /ASCIIHexDecode \r\n/Length 11 0 "
                        "R >> \r\n",
                c.width, c.height))
            << c.why;
    }
    PdfRun red;
    red.add(picture_record(0, 0, bitmap(1, 1, 0xFF0000)));
    std::string pdf = red.save();
    EXPECT_EQ(stream_data(pdf, 10), "FF0000>\r\n");
    EXPECT_EQ(object_text(pdf, 11), "11 0 obj\r\n9\r\nendobj\r\n");
}

TEST(PdfWriter, PicturesHangDownFromTheRecordsTop)
{
    // The picture's top edge sits at the record's position less 10; it used to be
    // its bottom edge, so the picture stood above its place.
    PdfRun run;
    run.add(picture_record(0, 0, bitmap(40, 20)));
    run.add(picture_record(50, 100, bitmap(3, 4)));
    std::string pdf = run.save();
    // A picture is placed by its lower left corner, so its height is taken off too: 1000 - 0 - 10
    // - 20 = 970 for the first and 1000 - 100 - 10 - 4 = 886 for the second. The q and Q around
    // each keep its matrix from moving what follows.
    EXPECT_EQ(stream_data(pdf, 6),
        "q\r\n40 0 0 20 10 970 cm\r\n/Im1 Do\r\nQ\r\nq\r\n3 0 0 4 60 886 cm\r\n/Im2 Do\r\nQ\r\n");
    // Both images are numbered when the page's resources are written, 10 and 11, and their lengths
    // get 12 and 13 as each image is written out. That is why 12 stands between 10 and 11.
    EXPECT_EQ(object_order(pdf), (std::vector<int> { 1, 5, 9, 6, 7, 8, 10, 12, 11, 13, 2, 3, 4 }));
    EXPECT_NE(object_text(pdf, 10).find("/Name /Im1\r\n"), std::string::npos);
    EXPECT_NE(object_text(pdf, 11).find("/Name /Im2\r\n"), std::string::npos);
    checked_xref(pdf);
}

TEST(PdfWriter, MissingAndEmptyPicturesAreSkipped)
{
    PdfRun run;
    run.add(picture_record(0, 0, nullptr));
    run.add(picture_record(0, 0, bitmap(0, 0)));
    // A picture with a width but no height holds no pixels either. Skipped pictures take no object
    // numbers, so the file has the nine objects of an empty document.
    run.add(picture_record(0, 0, bitmap(5, 0)));
    std::string pdf = run.save();
    EXPECT_EQ(stream_data(pdf, 6), "");
    EXPECT_TRUE(run.pdf.ImageList.empty());
    EXPECT_EQ(checked_xref(pdf).size(), 9u);
}

TEST(PdfWriter, PictureOfPageTwoIsListedFromPageTwoOn)
{
    PdfRun run;
    run.add(text_record(0, 10, "page one"));
    run.add(text_record(0, 1010, "page two"));
    // Page one uses 5 to 9 and its font 10, so page two has 11 to 15 and this picture 16. Within
    // the page its lower edge is at 1000 - 100 - 10 - 2 = 888.
    run.add(picture_record(0, 1100, bitmap(2, 2)));
    std::string pdf = run.save();
    checked_xref(pdf);
    EXPECT_EQ(object_text(pdf, 9).find("/XObject"), std::string::npos);
    EXPECT_EQ(object_text(pdf, 8), "8 0 obj\r\n[ /PDF /Text ] \r\nendobj\r\n");
    EXPECT_NE(object_text(pdf, 15).find("/XObject << /Im1 16 0 R >>\r\n"), std::string::npos);
    EXPECT_EQ(object_text(pdf, 14), "14 0 obj\r\n[ /PDF /Text /ImageC ] \r\nendobj\r\n");
    // Within page two's band: Top 1100 is 100 below its top edge.
    EXPECT_NE(stream_data(pdf, 12).find("2 0 0 2 10 888 cm"), std::string::npos);
}

TEST(PdfWriter, PageTestAndBands)
{
    PdfRun run;
    run.add(text_record(0, 999, "last of one"));  // 1 less than PageHeight x PageCount: same page
    run.add(text_record(0, 1000, "first of two")); // equal: a new page
    run.add(text_record(0, 1005, "two"));
    // The gap of pages is not filled: one page is opened, and heights are measured from 5000, the
    // start of the record's own band. So 5300 is drawn at 1000 - 300 - 10 = 690, and the line at
    // 5400 goes on the same page at 600.
    run.add(text_record(0, 5300, "band five"));     // a page opened once, showing the record's own band
    run.add(line_record(20, 5400, 80, 5400));
    std::string pdf = run.save();
    checked_xref(pdf);
    EXPECT_EQ(run.pdf.PageCount, 3);
    EXPECT_NE(stream_data(pdf, 6).find("10 -9 Td (last of one)"), std::string::npos);
    std::string two = stream_data(pdf, 12);
    EXPECT_NE(two.find("10 990 Td (first of two)"), std::string::npos) << two;
    EXPECT_NE(two.find("10 985 Td (two)"), std::string::npos);
    // The third page needs no new font and so starts directly after the second, at 16, with its
    // content in 17.
    std::string three = stream_data(pdf, 17);
    EXPECT_NE(three.find("10 690 Td (band five)"), std::string::npos) << three;
    EXPECT_NE(three.find("20 600 59 -1 re"), std::string::npos) << three;
}

TEST(PdfWriter, TwelvePagesMakeTwoNodes)
{
    PdfRun run(300, 100);
    // With a page height of 100 each text falls on its own page. A node takes ten pages, so the
    // eleventh opens a second one, which gets its number before its first page: 56, then 57 to 61
    // and 62 to 66.
    for (int page = 0; page < 12; ++page)
        run.add(text_record(0, page * 100 + 5, "page " + std::to_string(page + 1)));
    std::string pdf = run.save();
    auto offsets = checked_xref(pdf);
    // Page 1: node 4, objects 5 to 9, font 10; pages 2 to 10: five objects each; page 11
    // opens node 56.
    EXPECT_EQ(run.pdf.NodeList.size(), 2u);
    EXPECT_EQ(object_text(pdf, 3), "3 0 obj\r\n<< /Type /Pages \r\n/Kids [ 4 0 R 56 0 R  ] \r\n/Count 12 >> \r\nendobj\r\n");
    EXPECT_EQ(object_text(pdf, 4),
        "4 0 obj\r\n<< /Type /Pages \r\n/Kids [  5 0 R 11 0 R 16 0 R 21 0 R 26 0 R 31 0 R 36 0 R 41 0 R 46 0 R 51 0 R "
        "] \r\n/Count 10 \r\n/Parent 3 0 R >> \r\nendobj\r\n");
    EXPECT_EQ(object_text(pdf, 56),
        "56 0 obj\r\n<< /Type /Pages \r\n/Kids [  57 0 R 62 0 R ] \r\n/Count 2 \r\n/Parent 3 0 R >> \r\nendobj\r\n");
    EXPECT_NE(object_text(pdf, 57).find("/Parent 56 0 R \r\n"), std::string::npos);
    EXPECT_EQ(offsets.size(), 66u);
}

TEST(PdfWriter, ZeroHeightGetsNoPageBreaks)
{
    PdfRun run(300, 0);
    // With a height of 0 a page test by height would find each record beyond the page. One page
    // holds them all, and the positions run below zero: 0 - 5000 - 10 is -5010.
    run.add(text_record(0, 0, "a")).add(text_record(0, 10, "b")).add(text_record(0, 5000, "c"));
    std::string pdf = run.save();
    checked_xref(pdf);
    EXPECT_EQ(run.pdf.PageCount, 1);
    EXPECT_NE(stream_data(pdf, 6).find("10 -5010 Td (c)"), std::string::npos);
}

TEST(PdfWriter, PageGrowsOverTextsThatStartOffIt)
{
    // A 600 x 1000 page; a text is drawn 10 units in from its record's left and with
    // its baseline 10 under its top, 50 wide, in a 12-point font.
    struct Case {
        std::int32_t left, top;
        bool line, raw;
        const char* box;
        const char* why;
    };
    // The text of the third row starts at -95 and the box at -105. In the fourth it spans 610 to
    // 660, so the edge is 670. In the fifth the baseline is at 1020, and 12 for the font and 10
    // clear make 1042. The rule's box ends at -50 + 699 = 649, which gives 659. A start at -700
    // would need a page 1300 wide, more than twice 600, so the page is left alone.
    const Case cases[] = {
        { 0, 100, false, false, "[0 0 600 1000]", "a text on the page leaves it" },
        { 580, 100, false, false, "[0 0 600 1000]", "a text that starts on it and runs past the edge too" },
        { -105, 100, false, false, "[-105 0 600 1000]", "left of it: 10 clear of the text's start" },
        { 600, 100, false, false, "[0 0 670 1000]", "right of it: 10 clear of the text's end" },
        { 0, -30, false, false, "[0 0 600 1042]", "above it: 10 clear of the font's height over the baseline" },
        { -105, 100, true, false, "[-105 0 659 1000]", "across, the page also spans the rule drawn" },
        { -700, 100, false, false, "[0 0 600 1000]", "more than twice the page across stays" },
        { 0, -1100, false, false, "[0 0 600 1000]", "more than twice the page high stays" },
        { -105, 100, false, true, "[0 0 600 1000]", "--raw-units keeps the frame" },
    };
    for (const auto& c : cases) {
        PdfRun run;
        run.pdf.RawUnits = c.raw;
        run.add(text_record(c.left, c.top, "Code"));
        if (c.line)
            run.add(line_record(-50, 200, 650, 200));
        std::string pdf = run.save();
        checked_xref(pdf);
        EXPECT_NE(pdf.find(fmt::format("/MediaBox {} ", c.box)), std::string::npos) << c.why << "\n" << pdf.substr(0, 300);
        // The content stays where it was: only the page's box moves.
        EXPECT_NE(stream_data(pdf, 6).find(fmt::format("{} {} Td (Code)", c.left + 10, 1000 - c.top - 10)),
            std::string::npos)
            << c.why;
    }
    // Every page has the one box, whichever page the text off it is on.
    PdfRun run;
    run.add(text_record(0, 100, "one")).add(text_record(-105, 1010, "two"));
    std::string pdf = run.save();
    checked_xref(pdf);
    EXPECT_EQ(run.pdf.PageCount, 2);
    std::size_t first = pdf.find("/MediaBox [-105 0 600 1000] ");
    ASSERT_NE(first, std::string::npos) << pdf.substr(0, 300);
    EXPECT_NE(pdf.find("/MediaBox [-105 0 600 1000] ", first + 1), std::string::npos);
}

TEST(PdfWriter, PageGrowsOverTheTextsOfAPlaceableWmfThatLieLeftOfItsFrame)
{
    // As LibreOffice writes a WMF from a picture whose frame it misread: A4 less the
    // margins in 0.01 mm, the texts 27 mm left of the frame.
    glyphmill::test::WmfBuilder wmf;
    // The frame is 19000 x 27700 units at 2540 an inch. At 96 pixels an inch that makes 718 x
    // 1047, the right and upper edges looked for below.
    wmf.placeable(0, 0, 19000, 27700, 2540).window_org(0, 0).window_ext(19000, 27700);
    wmf.font(-353, "Arial").select_object(0).text_align(24);
    wmf.ext_text_out(-2728, 7913, "Code").ext_text_out(-1500, 7913, "Item").ext_text_out(1000, 8500, "Note");
    TMetafile metafile;
    metafile.LoadFromBytes(wmf.bytes());
    // When there is no page box the result is 1, which cannot equal the negative edge expected
    // below; in the same way text_x answers 0 for a text that is not found, so the check against
    // -80 fails. The number parser stops at the first character that does not belong to a number.
    auto box_left = [](const std::string& pdf) {
        const std::size_t at = pdf.find("/MediaBox [");
        return at == std::string::npos ? 1 : std::stoi(pdf.substr(at + 11));
    };
    auto text_x = [](const std::string& pdf, const std::string& text) {
        const std::size_t at = pdf.find(" Td (" + text + ")");
        if (at == std::string::npos)
            return 0;
        const std::size_t line = pdf.rfind('\n', at);
        return std::stoi(pdf.substr(line + 1));
    };
    const std::string mended = pdf_of(metafile, false);
    // -2728 x 96 / 2540 is -103 pixels.
    ASSERT_LT(text_x(mended, "Code"), -80) << mended;
    EXPECT_EQ(box_left(mended), text_x(mended, "Code") - 10);
    EXPECT_GT(text_x(mended, "Note"), 0);
    EXPECT_NE(mended.find("/MediaBox [" + std::to_string(box_left(mended)) + " 0 718 1047]"), std::string::npos)
        << mended.substr(0, 400);
    EXPECT_EQ(box_left(pdf_of(metafile, true)), 0);
}

// What a content stream shows: each Tj's string, where its text matrix puts it and
// in which size (Td moves are relative within a BT block).
struct ShownText {
    std::string text;
    double x = 0, y = 0, size = 0;
};
// Reads the stream line by line and relies on the writer's layout of one operator group a line. A
// size set by Tf lasts until the next Tf, even across blocks, while BT puts the position back to
// 0. Moves add up: "10 990 Td" followed by "5 -12 Td" in one block leaves the second string at 15,
// 978. Strings are returned still escaped.
std::vector<ShownText> shown_texts(const std::string& content)
{
    std::vector<ShownText> out;
    double x = 0, y = 0, size = 0;
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find("\r\n", pos);
        if (end == std::string::npos)
            end = content.size();
        const std::string line = content.substr(pos, end - pos);
        pos = end + 2;
        if (line == "BT")
            x = y = 0;
        else if (line.size() > 3 && line.compare(line.size() - 3, 3, " Tf") == 0)
            size = std::stod(line.substr(line.find(' ') + 1));
        const std::size_t td = line.find(" Td (");
        if (td == std::string::npos)
            continue;
        const std::size_t blank = line.find(' ');
        x += std::stod(line.substr(0, blank));
        y += std::stod(line.substr(blank + 1, td - blank - 1));
        // Searched from the back, so that a parenthesis inside the text does not end the string
        // early.
        const std::size_t close = line.rfind(") Tj");
        out.push_back({ line.substr(td + 5, close - td - 5), x, y, size });
    }
    return out;
}

TEST(PdfWriter, TextsInOnePixelFontsKeepTheirWordsFromPieces)
{
    // As LibreOffice writes a table it drew about thirteen times smaller than its
    // frame: 0.01 mm at 96 pixels an inch, fonts of 36 to 39 units (1.4 to 1.5
    // pixels), each cell's text in pieces, which whole pixels put apart or together.
    struct Piece {
        std::int32_t x;
        std::string text;
        std::vector<std::int32_t> dx;
        bool bold = false;
    };
    struct Case {
        const char* writer;
        const char* face;
        std::int32_t height;
        std::vector<Piece> pieces;
        std::vector<std::string> shown; // the strings of the PDF, in order
    };
    const auto spread = [](std::size_t n, std::int32_t advance) { return std::vector<std::int32_t>(n, advance); };
    const std::vector<Case> cases = {
        // groff through pstoedit: runs glued across words and cells, their width
        // spread evenly over them and often too wide.
        { "pieces with spread advances", "Times New Roman", -39,
            { { 1000, "P-001 He", spread(8, 28) }, { 1195, "xb", spread(2, 58) }, { 1243, "olt M6", spread(6, 21) },
                { 1486, "pcs 1200", spread(8, 29) }, { 1768, "0.08", { 23, 22, 23, 22 } } },
            { "P-001", "Hex bolt M6", "pcs", "1200", "0.08" } },
        // pstoedit from PDF: a glyph a record, advances of 0, spaces only gaps.
        { "a glyph a record", "Arial", -36,
            { { 1000, "H", { 0 } }, { 1026, "e", { 0 } }, { 1046, "x", { 0 } }, { 1073, "b", { 0 } },
                { 1093, "o", { 0 } }, { 1113, "l", { 0 } }, { 1121, "t", { 0 } }, { 1141, "M", { 0 } },
                { 1171, "6", { 0 } }, { 1421, "p", { 0 } }, { 1441, "c", { 0 } }, { 1459, "s", { 0 } } },
            { "Hex bolt M6", "pcs" } },
        // Pieces that meet in two fonts are two strings, each in its own.
        { "a bold word and a plain one that meet", "Arial", -36,
            { { 1000, "Total", std::vector<std::int32_t>(5, 0), true }, { 1086, "42", { 0, 0 } } },
            { "Total", "42" } },
    };
    for (const Case& c : cases) {
        EmfBuilder emf;
        emf.header(19000, 27700, 718, 1047, 190, 277);
        // A window of 2540 units on a viewport of 96 pixels makes one unit 0.01 mm at 96 an inch,
        // so 1000 units are 37.8 pixels and a font of 36 units is 1.36 pixels high.
        emf.map_mode(8).window_ext(2540, 2540).viewport_ext(96, 96);
        emf.text_align(24);
        for (const Piece& piece : c.pieces) {
            // A font a text, as LibreOffice writes them.
            emf.font(1, c.height, c.face, piece.bold ? 700 : 400).select_object(1);
            std::int32_t width = 0;
            for (std::int32_t d : piece.dx)
                width += d;
            // Advances of 0 add up to no width at all; the 1 keeps the bounding rectangle from
            // being empty in that case.
            emf.text_w(piece.x, 5000, piece.x + std::max(width, 1), 5025, piece.text, piece.x, 5000, 0, piece.dx);
        }
        emf.eof();
        TMetafile metafile;
        metafile.LoadFromBytes(emf.bytes());
        const std::vector<ShownText> texts = shown_texts(stream_data(pdf_of(metafile, false), 6));
        std::vector<std::string> shown;
        for (const ShownText& t : texts)
            shown.push_back(t.text);
        EXPECT_EQ(shown, c.shown) << c.writer;
        if (texts.empty())
            continue;
        // Where the mapping puts the first piece's reference point, 10 points in, and
        // on its baseline; its font's pixels as points at the screen's 96 an inch,
        // as every text's size on a page of pixels.
        EXPECT_NEAR(texts.front().x, c.pieces.front().x * 96.0 / 2540 + 10, 0.002) << c.writer;
        EXPECT_NEAR(texts.front().y, 1047 - 5000 * 96.0 / 2540 - 10, 0.002) << c.writer;
        EXPECT_NEAR(texts.front().size, -c.height * 72.0 / 2540, 0.002) << c.writer;
        // The stored units keep the pieces as they are.
        EXPECT_NE(pdf_of(metafile, true).find("(" + c.pieces.front().text + ") Tj"), std::string::npos) << c.writer;
    }
}

TEST(PdfWriter, InformationDictionaryIsEscaped)
{
    PdfRun run;
    run.pdf.Properties().Title = "Q(3) report";
    run.pdf.Properties().Author = "A\\B";
    run.pdf.Properties().Keywords = "x)";
    run.pdf.Properties().Subject = "(y";
    // Object 2 is the information dictionary whatever the document holds. The four properties go
    // through the same escaping as page texts, since an open parenthesis would swallow the entries
    // behind it.
    std::string info = object_text(run.save(), 2);
    EXPECT_NE(info.find("/Title (Q\\(3\\) report)\r\n/Author (A\\\\B)\r\n"), std::string::npos) << info;
    EXPECT_NE(info.find("/Keywords (x\\))\r\n/Subject (\\(y) >>\r\n"), std::string::npos) << info;
}

TEST(PdfWriter, EscapeTextAndDate)
{
    EXPECT_EQ(TVexExportToPDF::EscapeText("a(b"), "a\\(b");
    // Just the backslash and the two parentheses get a backslash in front; the byte E9 and the
    // carriage return pass through as they are.
    EXPECT_EQ(TVexExportToPDF::EscapeText("\\)\xE9\r"), "\\\\\\)\xE9\r");
    EXPECT_EQ(TVexExportToPDF::PDFDate(fixed_time()), "20240314090507");
}

TEST(PdfWriter, ThousandsOfPagesKeepExactOffsets)
{
    // Pages 10 high turn each text into a page of its own, with a picture on six of them and a
    // rule on each seventh. The file becomes large enough to try wide offsets, and checked_xref
    // follows them one by one.
    PdfRun run(200, 10);
    for (int page = 0; page < 3000; ++page) {
        run.add(text_record(0, page * 10, "p"));
        if (page % 500 == 0)
            run.add(picture_record(0, page * 10, bitmap(3, 3)));
        if (page % 7 == 0)
            run.add(line_record(0, page * 10 + 2, 50, page * 10 + 2));
    }
    std::string pdf = run.save();
    auto offsets = checked_xref(pdf);
    EXPECT_EQ(run.pdf.PageCount, 3000);
    EXPECT_EQ(run.pdf.NodeList.size(), 300u);
    // Each number handed out must have been written exactly once and listed in the table; a number
    // reserved but not used would make the two sides differ.
    EXPECT_EQ(static_cast<std::int64_t>(offsets.size()), run.pdf.NextObjectNumber - 1);
}

TEST(PdfWriter, TargetThatCannotBeCreatedIsAClearError)
{
    TVexExportToPDF pdf;
    try {
        pdf.SaveToFile("/nonexistent-dir/out.pdf");
        FAIL() << "no error";
    } catch (const Error& e) {
        // The category is compared as well as the text, so callers can tell a target that cannot
        // be created from a failure while writing.
        EXPECT_EQ(e.category(), ErrorCategory::FileCreate);
        EXPECT_STREQ(e.what(), "Cannot create file /nonexistent-dir/out.pdf");
    }
}

TEST(PdfWriter, FullDiskIsReportedNotSwallowed)
{
    // The file size limit stands in for a full disk: writes past it fail with EFBIG.
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Passing the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write return an error that the writer can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Just the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again at the end without privileges.
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    PdfRun run;
    // The strings alone make 100 x 32 = 3200 bytes and the operators around them more than the
    // rest up to 4096, so the limit is reached during the save.
    for (int i = 0; i < 100; ++i)
        run.add(text_record(0, i * 5, "some text to pass four kilobytes"));
    // An EXPECT and not an ASSERT: a failure here must not leave the function before the limit and
    // the signal handler are put back, or later tests could not write their files.
    EXPECT_THROW(run.save(), InOutError);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
}

TEST(PdfWriter, ConvertsAMetafileEndToEnd)
{
    EmfBuilder emf;
    emf.header(10000, 5000, 1000, 500, 100, 50); // 100 x 50 mm at 10 px/mm: 1000 x 500 px
    emf.font(1, -16, "Arial", 700);
    emf.text_w(100, 50, 200, 70, "Title");
    emf.move_to(100, 80);
    emf.line_to(900, 80);
    emf.rectangle(10, 10, 20, 20); // not collected
    emf.stretch_dibits_24(300, 100, 2, 1, { { 0x112233, 0x445566 } });
    emf.eof();
    TempDir dir;
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    TVexExportToPDF pdf;
    pdf.CreationTime = fixed_time;
    // A 254-dpi device: the mended form would put the page in points; these are the
    // device-pixel pages of --raw-units.
    pdf.RawUnits = true;
    pdf.Execute(&metafile, dir.file("out.pdf"));
    std::string out = glyphmill::test::read_file(dir.file("out.pdf"));
    checked_xref(out);
    EXPECT_NE(out.find("/MediaBox [0 0 1000 500] "), std::string::npos);
    std::string content = stream_data(out, 6);
    // Collected texts and pictures lie one pixel left of and above their metafile position, lines
    // do not. The title at (100, 50) is drawn at 99 + 10 = 109 and 500 - 49 - 10 = 441, the
    // picture at 309 and 500 - 99 - 10 - 1 = 390, and the line at 100 and 500 - 80 = 420.
    EXPECT_EQ(content,
        "BT\r\n0.000 0.000 0.000 rg\r\n/F0 12 Tf\r\n14 TL\r\n109 441 Td (Title) Tj \r\n0.000 0.000 0.000 RG\r\nET\r\n"
        "100 420 799 -1 re\r\nB\r\n"
        "q\r\n2 0 0 1 309 390 cm\r\n/Im1 Do\r\nQ\r\n");
    EXPECT_EQ(stream_data(out, 11), "112233445566>\r\n");
    EXPECT_NE(object_text(out, 10).find("/BaseFont /Helvetica-Bold "), std::string::npos);
}

// Runs the same metafile through both exporters, and each result must either have its proper
// structure and the given piece of text or be an error of the Limit category.
TEST(DocumentWriters, HostileInputsConvertOrFailClearly)
{
    struct Case {
        const char* why;
        EmfBuilder emf;
        std::string pdf_has; // in the PDF when it converts
        std::string rtf_has; // in the RTF when it converts
    };
    std::vector<Case> cases(8);
    cases[0] = { "empty font name", {}, "/BaseFont /Times-Roman ", "{\\fonttbl{\\f0 }}" };
    cases[0].emf.header().font(1, -16, "").text_w(10, 10, 50, 25, "x").eof();
    cases[1] = { "32-character font name without terminator", {}, "/BaseFont /Times-Roman ",
        "{\\f0 ABCDEFGHIJKLMNOPQRSTUVWXYZ\\{\\}\\\\()!}" };
    // The name fills the 32 characters of the font record's face field, so there is no terminating
    // zero and a reader must stop at the field's end. The RTF needs backslashes before the braces
    // and the backslash, but not before the parentheses.
    cases[1].emf.header().font(1, -16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ{}\\()!").text_w(10, 10, 50, 25, "y").eof();
    cases[2] = { "texts of control characters only", {}, "stream\r\nendstream", "\\trleft36\r\n\\pard\\par}" };
    cases[2].emf.header().text_w(10, 10, 50, 25, "\x01\x02\t\r\n\x1f").text_w(10, 40, 50, 55, " \x1b ").eof();
    cases[3] = { "text with embedded control characters", {}, "(a\x01\x08z) Tj", " a\x01\x08z}" };
    cases[3].emf.header().text_w(10, 10, 50, 25, "a\x01\x08z").eof();
    cases[4] = { "picture of 0 x 0", {}, "[ /PDF /Text ] ", "\\cellx144\r\n\\pard\\intbl\\li30\\ri30 \\cell \\row" };
    // The PDF names no image procedures for a picture without pixels, while the RTF still gives it
    // a cell with nothing in it.
    cases[4].emf.header().stretch_dibits_24(10, 10, 0, 0, { { 0xFF0000 } }).eof();
    cases[5] = { "picture of absurd size", {}, "", "" };
    cases[5].emf.header().stretch_dibits_24(10, 10, 2000000000, 2000000000, { { 0xFF0000 } }).eof();
    cases[6] = { "picture of negative size: its magnitude", {}, "5 0 0 5 19 136 cm", "{\\pict\\dibitmap " };
    cases[6].emf.header().stretch_dibits_24(10, 10, -5, -5, { { 0xFF0000 } }).eof();
    cases[7] = { "2500 pages of 10 pixels", {}, "/Count 2500 >> ", "{\\f0\\fs16\\cf1 p2499} \\cell \\row\r\n" };
    cases[7].emf.header(10000, 100, 1000, 10, 100, 1); // 1 mm at 10 pixels a mm
    for (int i = 0; i < 2500; ++i)
        cases[7].emf.text_w(10, i * 10 + 1, 50, i * 10 + 8, "p" + std::to_string(i));
    cases[7].emf.eof();

    for (Case& c : cases) {
        TMetafile metafile;
        metafile.LoadFromBytes(c.emf.bytes());
        TempDir dir;
        TVexExportToPDF pdf;
        pdf.CreationTime = fixed_time;
        TVexExportToRTF rtf;
        for (TVexExport* exporter : { static_cast<TVexExport*>(&pdf), static_cast<TVexExport*>(&rtf) }) {
            bool is_pdf = exporter == &pdf;
            std::string target = dir.file(is_pdf ? "out.pdf" : "out.rtf");
            try {
                exporter->Execute(&metafile, target);
            } catch (const Error& e) {
                // Only the absurd picture may fail, and then with a message.
                EXPECT_EQ(std::string(c.why), "picture of absurd size") << e.what();
                EXPECT_EQ(e.category(), ErrorCategory::Limit) << c.why;
                continue;
            }
            std::string out = glyphmill::test::read_file(target);
            if (is_pdf)
                checked_xref(out);
            else
                EXPECT_EQ(out.substr(out.size() - 10), "\\pard\\par}") << c.why;
            const std::string& has = is_pdf ? c.pdf_has : c.rtf_has;
            EXPECT_NE(out.find(has), std::string::npos) << c.why << (is_pdf ? " (PDF)" : " (RTF)");
        }
        // The temporary file next to the target must be gone after a success and after an error
        // alike. It is checked once both exporters have run.
        EXPECT_FALSE(glyphmill::test::file_exists(dir.file("out.$$$"))) << c.why;
    }
}

// Without a creation clock of its own the writer takes SOURCE_DATE_EPOCH, in UTC,
// whatever the local zone; a value that is not whole seconds is ignored.
TEST(PdfWriter, CreationDateFollowsSourceDateEpoch)
{
    struct Case {
        const char* epoch;
        const char* date;
    };
    const Case cases[] = {
        { "0", "D:19700101000000" },
        { "1710407107", "D:20240314090507" },
    };
    const char* zone = std::getenv("TZ");
    // The value is copied because the pointer from getenv may no longer be valid after setenv
    // changes the same variable.
    std::string saved_zone = zone ? zone : "";
    // Tokyo is nine hours ahead of UTC, so a writer using local time would print 18:05:07 in place
    // of 09:05:07. The call to tzset makes the change take effect.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    for (const Case& c : cases) {
        setenv("SOURCE_DATE_EPOCH", c.epoch, 1);
        PdfRun run;
        // PdfRun installs the fixed clock in its constructor; it has to be removed here, or the
        // environment variable would not be consulted.
        run.pdf.CreationTime = nullptr;
        std::string pdf = run.save();
        EXPECT_NE(pdf.find(std::string("/CreationDate (") + c.date + ")"), std::string::npos) << c.epoch;
    }
    for (const char* ignored : { "12x", "-5", "" }) {
        setenv("SOURCE_DATE_EPOCH", ignored, 1);
        PdfRun run;
        run.pdf.CreationTime = nullptr;
        std::string pdf = run.save();
        // A parser that stops at the first odd character would read 12x as twelve seconds and
        // print 19700101000012, which this search would find.
        EXPECT_EQ(pdf.find("/CreationDate (D:1970"), std::string::npos) << ignored;
    }
    unsetenv("SOURCE_DATE_EPOCH");
    // A zone that was not set before is removed again and not set to an empty text, since the two
    // can mean different zones to the C library. The last tzset makes later tests see the old
    // zone.
    if (zone)
        setenv("TZ", saved_zone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
