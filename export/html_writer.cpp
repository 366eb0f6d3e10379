// The HTML writer: one page with one bordered table, cells with their font, colour
// and alignment, pictures as BMP files beside the page.
#include "export/vex_tables.h"

#include "export/vex_pictures.h"
#include "export/vex_utils.h"
#include "platform/runtime/codepage.h"

#include <fmt/format.h>

#include <cstdio>

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToHTML, TVexExportToSpreadsheet)

std::string HtmlColorAttribute(TColor color, bool background)
{
    // The value's hexadecimal digits are blue, green, red; HTML wants red first.
    std::string bgr = fmt::format("{:06X}", ColorToRGB(color));
    // Black yields an empty string, which HtmlFontMarkup tests for to leave the colour out of its
    // tag.
    if (bgr == "000000")
        return {};
    // Swaps the outer pairs of digits: pure red is 0000FF in the value and becomes FF0000 here.
    std::string rgb = bgr.substr(4, 2) + bgr.substr(2, 2) + bgr.substr(0, 2);
    return std::string(background ? "bg" : "") + "color=\"#" + rgb + "\"";
}

namespace {

// Maps a point size to an HTML font size from 1 to 6. Sizes of 10 to 13 points, and those below 6
// or above 35, give null, and the caller then writes no size.
const char* size_code(std::int32_t points)
{
    if (points >= 6 && points <= 7)
        return "1";
    if (points >= 8 && points <= 9)
        return "2";
    if (points >= 14 && points <= 17)
        return "4";
    if (points >= 18 && points <= 23)
        return "5";
    if (points >= 24 && points <= 35)
        return "6";
    return nullptr;
}

} // namespace

// Wraps the content from the inside out: underline, italic, bold, then the font tag. The content
// must already be escaped, since only the font name is escaped here. Bold Arial of 9 points gets
// the face, size 2 and a bold pair inside.
std::string HtmlFontMarkup(const std::string& content, const TFont& font)
{
    std::string inner = content;
    if (font.Style.Underline)
        inner = "<u>" + inner + "</u>";
    if (font.Style.Italic)
        inner = "<i>" + inner + "</i>";
    if (font.Style.Bold)
        inner = "<b>" + inner + "</b>";
    std::string tag = "<font ";
    if (font.Name != "MS Sans Serif")
        tag += "face=\"" + EscapeMarkup(font.Name) + "\" ";
    if (const char* code = size_code(font.Size()))
        tag += std::string("size=") + code;
    std::string colour = HtmlColorAttribute(font.Color, false);
    tag += colour.empty() ? ">" : " " + colour + ">";
    return tag + inner + "</font>";
}

// The base class drives the writing and calls the Write methods below. The folder must be set
// before that, because WriteCell creates its picture files there and notes each in m_pictures,
// which belongs to this one save.
void TVexExportToHTML::SaveToFile(const std::string& FileName)
{
    PictureFolder = DirectoryOf(FileName);
    m_pictures.clear();
    try {
        TVexExportToSpreadsheet::SaveToFile(FileName);
    } catch (...) {
        // A page that is not written leaves no pictures behind either.
        for (const std::string& path : m_pictures)
            std::remove(path.c_str());
        m_pictures.clear();
        throw;
    }
    m_pictures.clear();
}

void TVexExportToHTML::WriteFileHeader()
{
    TVexExportToSpreadsheet::WriteFileHeader();
    // Kept for the whole page: WriteCell compares each text cell with this value, so it must be
    // set before the first cell.
    PageColor = BkColor;
    const TKoProperty& p = Properties();
    std::string head = "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\"\r\ncontent=\"text/html; charset=";
    // The page declares the thread's code page, for example windows-1252 for 1252, so the setting
    // must be the one its texts are encoded in.
    head += IsUtf8CodePage() ? std::string("utf-8") : "windows-" + std::to_string(AnsiCodePage());
    head += "\">\r\n";
    head += "<meta name=\"AUTHOR\" content=\"" + EscapeMarkup(p.Author) + "\">\r\n";
    head += "<meta name=\"KEYWORDS\" content=\"" + EscapeMarkup(p.Keywords) + "\">\r\n";
    head += "<meta name=\"GENERATOR\" content=\"Merolith Tessaro\">\r\n";
    head += "<title>" + EscapeMarkup(p.Title) + "</title>\r\n";
    head += "</head>\r\n\r\n";
    head += "<body " + HtmlColorAttribute(PageColor, true) + ">\r\n";
    head += "<table border=1>\r\n";
    WriteString(head);
}

void TVexExportToHTML::WriteFileFooter()
{
    TVexExportToSpreadsheet::WriteFileFooter();
    WriteString("</table>\r\n</body>\r\n</html>\r\n");
}

void TVexExportToHTML::WriteRowStart()
{
    TVexExportToSpreadsheet::WriteRowStart();
    WriteString("  <TR>\r\n");
}

void TVexExportToHTML::WriteRowEnd()
{
    TVexExportToSpreadsheet::WriteRowEnd();
    WriteString("  </TR>\r\n");
}

// Text that is not blank comes first, then a picture, then an empty cell. Background and font come
// from the record itself; the Kind and Color arguments only go on to the base class.
void TVexExportToHTML::WriteCell(std::uint8_t Kind, const TVexERecord& Cell, std::int32_t Row, std::int32_t Column,
    const std::string& Text, std::uint8_t Alignment, TColor Color)
{
    TVexExportToSpreadsheet::WriteCell(Kind, Cell, Row, Column, Text, Alignment, Color);
    std::string attributes;
    // A cell in the page's own colour needs no attribute, which keeps the markup short.
    if (Cell.Kind == TVexRecordKind::rkText && Cell.Color != PageColor)
        attributes = " " + HtmlColorAttribute(Cell.Color, true);
    std::string content;
    if (!IsBlankText(Text)) {
        // The font is dereferenced without a test, so a record that comes with visible text must
        // have one.
        content = HtmlFontMarkup(EscapeMarkup(Text), *Cell.Font);
        static const char* const alignments[] = { "", " align=\"right\"", " align=\"center\"" };
        // 0 is the default alignment, 1 right and 2 centre; a value beyond the table is treated as
        // 0.
        attributes += alignments[Alignment < 3 ? Alignment : 0];
    } else if (Cell.Kind == TVexRecordKind::rkPicture && Cell.Picture && !Cell.Picture->Empty()) {
        // The picture goes beside the page, under a name created for it alone, and
        // the page names it without a folder, so both can be moved together.
        TExclusiveFile file(PictureFolder, ".bmp");
        try {
            Cell.Picture->SaveToStream(file);
            file.Close();
        } catch (...) {
            // A picture file cut short is worth nothing; the error says why.
            std::remove(file.Path().c_str());
            // This file is not in m_pictures yet, so it has to be removed here; rethrowing lets
            // SaveToFile remove the pictures finished earlier.
            throw;
        }
        m_pictures.push_back(file.Path());
        content = fmt::format("<img src=\"{}\" width=\"{}\" height=\"{}\">", file.Name(), Cell.Picture->Width(),
            Cell.Picture->Height());
    } else {
        content = "&nbsp";
    }
    WriteString("    <TD" + attributes + ">" + content + "</TD>\r\n");
}

} // namespace glyphmill
