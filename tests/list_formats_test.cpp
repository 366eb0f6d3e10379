// glyphmill --list-formats, run as a user runs it.
#include "export/vex_export.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

using glyphmill::test::TempDir;

namespace {

struct RunResult {
    int status;
    std::string out;
    std::string err;
};

// Runs the built program through the shell and returns its exit status and both output streams.
// The arguments are pasted in unquoted, so the shell splits them into words. DISPLAY is removed
// from the environment, so the listing has to work without an X display.
RunResult run(const std::string& arguments)
{
    TempDir capture;
    std::string command = "env -u DISPLAY '" GLYPHMILL_BINARY "' " + arguments + " >" + capture.file("out") + " 2>"
        + capture.file("err");
    // system() returns a wait status, not the exit code; a command that did not exit normally is
    // reported as -1. Both files are read into strings before the temporary directory goes out of
    // scope.
    int raw = std::system(command.c_str());
    return { WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, glyphmill::test::read_file(capture.file("out")),
        glyphmill::test::read_file(capture.file("err")) };
}

struct Format {
    const char* class_name;
    const char* line;
};

// The listing's lines for this build: the rows whose exporter exists, in order.
std::string expected_listing(const std::vector<Format>& formats)
{
    std::string listing;
    for (const Format& format : formats) {
        // The lookup runs in the test binary, so its set of exporters has to match that of the
        // program it starts.
        if (glyphmill::FindExportClass(format.class_name))
            listing += std::string(format.line) + "\n";
    }
    return listing;
}

} // namespace

// The whole output is compared, so a missing, additional or reordered line fails. The extension
// column is not taken from the file pattern: HTML shows .html beside *.htm, and TIFF .tiff beside
// *.tif. Language 0 has to equal the default.
TEST(ListFormats, EnglishListsTheRegisteredFormatsInRegistrationOrder)
{
    const std::vector<Format> english = {
        { "TVexExportToText", "TXT  .txt  Text export filter  Text file (*.txt)" },
        { "TVexExportToCSV", "CSV  .csv  CSV export filter  CSV file (*.csv)" },
        { "TVexExportToEMF", "EMF  .emf  EMF export filter  Enhanced Metafile (*.emf)" },
        { "TVexExportToWMF", "WMF  .wmf  WMF export filter  Metafile (*.wmf)" },
        { "TVexExportToBMP", "BMP  .bmp  Bitmap export filter  Windows Bitmap (*.bmp)" },
        { "TVexExportToHTML", "HTML  .html  HTML export filter  HTML file (*.htm)" },
        { "TVexExportToXML", "XML  .xml  XML export filter  XML file (*.xml)" },
        { "TVexExportToExcel", "XLS  .xls  MS Excel export filter  MS Excel file (*.xls)" },
        { "TVexExportToLotus", "WK1  .wk1  Lotus 1-2-3 export filter  Lotus 1-2-3 spreadsheet (*.wk1)" },
        { "TVexExportToQuattroPro", "WQ1  .wq1  QuattroPro export filter  QuattroPro spreadsheet (*.wq1)" },
        { "TVexExportToRTF", "RTF  .rtf  RichText export filter  Richtext document (*.rtf)" },
        { "TVexExportToPDF", "PDF  .pdf  PDF export filter  Adobe Acrobat document (*.pdf)" },
        { "TVexExportToTIFF", "TIFF  .tiff  TIFF (fax picture) filter  TIFF picture files (*.tif)" },
        { "TVexExportToPNG", "PNG  .png  PNG export filter  PNG picture (*.png)" },
        { "TVexExportToSVG", "SVG  .svg  SVG export filter  SVG drawing (*.svg)" },
        { "TVexExportToXLSX", "XLSX  .xlsx  MS Excel 2007 export filter  MS Excel 2007 workbook (*.xlsx)" },
    };
    RunResult r = run("--list-formats");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected_listing(english));
    EXPECT_EQ(run("--lang 0 --list-formats").out, r.out);
}

TEST(ListFormats, AnotherLanguageBlockPassesThroughTheChosenCodePage)
{
    // German fits code page 1252; Russian needs 1251, and without it every Cyrillic
    // letter becomes "?" (the digits, blanks and the file pattern stay).
    RunResult german = run("--list-formats --lang 3");
    // Takes the first line with its newline. If there is none, npos + 1 wraps to 0 and the empty
    // string fails the comparison.
    EXPECT_EQ(german.status, 0) << german.err;
    EXPECT_EQ(german.out.substr(0, german.out.find('\n') + 1), "TXT  .txt  Textexportfilter  Textdatei (*.txt)\n");

    RunResult russian = run("--list-formats --lang 1 --code-page 1251");
    EXPECT_EQ(russian.status, 0) << russian.err;
    EXPECT_EQ(russian.out.substr(0, russian.out.find('\n') + 1),
        "TXT  .txt  Фильтр экспорта в текст  Текстовый файл (*.txt)\n");
    // One "?" stands for one letter, not for one UTF-8 byte: the six-letter first word becomes six
    // of them.
    RunResult unfit = run("--list-formats --lang 1");
    EXPECT_EQ(unfit.out.substr(0, unfit.out.find('\n') + 1), "TXT  .txt  ?????? ???????? ? ?????  ????????? ???? (*.txt)\n");

}

TEST(ListFormats, ALanguageOutsideTheBlocksIsAnOptionError)
{
    // 8 is the first number past the last block. The empty standard output shows that the check
    // comes before any line is printed.
    RunResult r = run("--list-formats --lang 8");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "glyphmill: Language 8 does not exist (0 to 7)\n");
}
