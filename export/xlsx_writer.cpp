// The Excel 2007 writer: an Office Open XML workbook (.xlsx) of one worksheet, made by
// libxlsxwriter, which writes the package (ECMA-376 Part 1: SpreadsheetML in a zip
// container) so that we do not have to.
//
// The grid comes through the template's walk, as the BIFF writer's does, so whatever
// layout built the grid feeds this writer too. Unlike the BIFF writer, the first grid
// column lands in sheet column A, so the sheet holds the cells where our CSV has them,
// and a text is written whole (a shared string holds 32767 characters, the BIFF label
// 255). Every text is a string cell, as in the BIFF file.
#include "export/vex_tables.h"

#include "export/vex_utils.h"
#include "platform/runtime/codepage.h"
#include "platform/gdi/color.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"

#include "export/xlsx_library.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <map>
#include <tuple>
#include <utility>
#include <unistd.h>

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToXLSX, TVexExportToSpreadsheet)

namespace {

// ECMA-376 Part 1, 18.3.1.13: a sheet has 1,048,576 rows and 16,384 columns.
constexpr std::int64_t MaxSheetRows = 1048576;
constexpr std::int64_t MaxSheetColumns = 16384;
// A shared string holds at most 32,767 characters (libxlsxwriter's LXW_STR_MAX).
constexpr std::size_t MaxCellText = 32767;

// Removes the temporary workbook unless it was handed on.
struct TempFile {
    std::string name;
    ~TempFile()
    {
        if (!name.empty())
            ::unlink(name.c_str());
    }
};

} // namespace

struct TVexExportToXLSX::Book {
    lxw_workbook* workbook = nullptr;
    lxw_worksheet* sheet = nullptr;
    // One format per distinct font and alignment: a workbook's cell styles are shared.
    std::map<std::tuple<std::string, std::int32_t, bool, bool, bool, TColor, std::uint8_t>, lxw_format*> formats;
    ~Book()
    {
        if (workbook)
            workbook_close(workbook); // after a failure: frees it, the file is discarded
    }
};

TVexExportToXLSX::TVexExportToXLSX() = default;
TVexExportToXLSX::~TVexExportToXLSX() = default;

void TVexExportToXLSX::SaveToFile(const std::string& FileName)
{
    // The grid, as the template builds it; the template's own file is not wanted.
    TVexExportAttributes::SaveToFile(FileName);
    SkippedCells = 0;

    // libxlsxwriter writes a file by name; it goes to a fresh file beside the target,
    // and its bytes are then written to the target through the platform's stream, so
    // a failure leaves an existing target as it was and reports as every format does.
    std::string folder = DirectoryOf(FileName);
    std::string pattern = (folder.empty() ? std::string(".") : folder) + "/.glyphmill-xlsx-XXXXXX";
    TempFile temp;
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throw Error(ErrorCategory::FileCreate, fmt::format("Cannot create file {}", FileName));
    ::close(fd);
    temp.name = pattern;

    m_book = std::make_unique<Book>();
    m_book->workbook = workbook_new(temp.name.c_str());
    if (!m_book->workbook)
        throw Error(ErrorCategory::FileCreate, fmt::format("Cannot create file {}", FileName));
    m_book->sheet = workbook_add_worksheet(m_book->workbook, nullptr);
    if (!m_book->sheet)
        throw Error(ErrorCategory::General, "The workbook has no worksheet");
    // The document properties, as the other documents carry them. The creation time
    // follows SOURCE_DATE_EPOCH where it is set, as the PDF's does; libxlsxwriter takes
    // 0 for "now", so the epoch itself is written one second later.
    const TKoProperty& p = Properties();
    std::string title = AnsiToUtf8(p.Title), author = AnsiToUtf8(p.Author), subject = AnsiToUtf8(p.Subject);
    std::string comment_lines;
    for (const std::string& line : p.Comments)
        comment_lines += (comment_lines.empty() ? "" : "\n") + line;
    std::string keywords = AnsiToUtf8(p.Keywords), comments = AnsiToUtf8(comment_lines);
    lxw_doc_properties properties {};
    properties.title = title.data();
    properties.author = author.data();
    properties.subject = subject.data();
    properties.keywords = keywords.data();
    properties.comments = comments.data();
    std::time_t clock = 0;
    if (SourceDateEpoch(clock))
        properties.created = std::max<std::time_t>(clock, 1);
    workbook_set_properties(m_book->workbook, &properties);

    MemorySink unused; // the cells go to the worksheet, not to a byte stream
    WriteGrid(unused);

    lxw_workbook* workbook = std::exchange(m_book->workbook, nullptr);
    m_book.reset();
    errno = 0;
    lxw_error status = workbook_close(workbook);
    // The zip layer reports a failed write only as a zip error; the system's reason
    // (a full disk, the file size limit) is what the user needs to hear.
    if (status != LXW_NO_ERROR && errno != 0) {
        int reason = errno;
        throw InOutError(reason, InOutMessage(reason));
    }
    if (status != LXW_NO_ERROR)
        throw Error(ErrorCategory::InOut, fmt::format("Cannot write the workbook {}: {}", FileName, lxw_strerror(status)));

    std::vector<std::uint8_t> bytes = ReadWholeFile(temp.name);
    TFileStream file(FileName, TFileStream::Mode::Create);
    file.Write(bytes);
    file.Close();
}

void TVexExportToXLSX::EndExport()
{
    m_book.reset();
    TVexExportToSpreadsheet::EndExport();
}

void TVexExportToXLSX::WriteDimensions(std::uint16_t RowLimit, std::uint16_t ColumnLimit)
{
    TVexExportToSpreadsheet::WriteDimensions(RowLimit, ColumnLimit);
    if (!m_book)
        return;
    // Column widths from the layout: each column as wide as the distance to the next
    // one, the last as wide as its widest text; positions are device pixels.
    const std::size_t count = std::min<std::size_t>(Columns.size(), MaxSheetColumns);
    std::vector<std::int64_t> widths(count, 0);
    for (std::size_t i = 0; i + 1 < count; ++i)
        widths[i] = static_cast<std::int64_t>(Columns[i + 1]) - Columns[i];
    if (count > 0) {
        std::int64_t right = Columns[count - 1];
        for (const auto& rec : Records) {
            if (rec->Kind == TVexRecordKind::rkText && rec->Left >= Columns[count - 1])
                right = std::max<std::int64_t>(right, static_cast<std::int64_t>(rec->Left) + rec->Width);
        }
        widths[count - 1] = right - Columns[count - 1];
    }
    for (std::size_t i = 0; i < count; ++i) {
        auto pixels = static_cast<std::uint32_t>(std::clamp<std::int64_t>(widths[i], 8, 1790)); // 255 characters
        auto column = static_cast<lxw_col_t>(i);
        worksheet_set_column_pixels(m_book->sheet, column, column, pixels, nullptr);
    }
}

void TVexExportToXLSX::WriteCell(std::uint8_t Kind, const TVexERecord& Cell, std::int32_t Row, std::int32_t Column,
    const std::string& Text, std::uint8_t Alignment, TColor Color)
{
    TVexExportToSpreadsheet::WriteCell(Kind, Cell, Row, Column, Text, Alignment, Color);
    if (!m_book || Kind != TextCell)
        return; // an empty cell stays absent: the sheet has no blank cells to read
    if (Row < 0 || Row >= MaxSheetRows || Column < 1 || Column > MaxSheetColumns) {
        ++SkippedCells;
        return;
    }
    std::string text = AnsiToUtf8(Cell.Text);
    if (text.size() > MaxCellText) {
        // Cut at a character boundary: never inside a UTF-8 sequence.
        std::size_t cut = MaxCellText;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    worksheet_write_string(m_book->sheet, static_cast<lxw_row_t>(Row), static_cast<lxw_col_t>(Column - 1), text.c_str(),
        CellFormat(Cell, Alignment));
}

lxw_format* TVexExportToXLSX::CellFormat(const TVexERecord& Cell, std::uint8_t Alignment)
{
    TFont font = Cell.Font ? *Cell.Font : TFont();
    TColor color = ColorToRGB(font.Color) & 0xFFFFFF;
    // The size in points is the magnitude: a positive logical height is a cell height.
    std::int32_t size = std::abs(font.Size());
    auto key = std::make_tuple(
        font.Name, size, font.Style.Bold, font.Style.Italic, font.Style.Underline, color, Alignment);
    auto found = m_book->formats.find(key);
    if (found != m_book->formats.end())
        return found->second;
    lxw_format* format = workbook_add_format(m_book->workbook);
    std::string name = AnsiToUtf8(font.Name);
    if (!name.empty())
        format_set_font_name(format, name.c_str());
    if (size > 0)
        format_set_font_size(format, size);
    if (font.Style.Bold)
        format_set_bold(format);
    if (font.Style.Italic)
        format_set_italic(format);
    if (font.Style.Underline)
        format_set_underline(format, LXW_UNDERLINE_SINGLE);
    // TColor keeps red in the low byte; the workbook wants 0xRRGGBB.
    format_set_font_color(format,
        (static_cast<lxw_color_t>(GetRValue(color)) << 16) | (static_cast<lxw_color_t>(GetGValue(color)) << 8)
            | GetBValue(color));
    format_set_align(format, Alignment == 1 ? LXW_ALIGN_RIGHT : Alignment == 2 ? LXW_ALIGN_CENTER : LXW_ALIGN_LEFT);
    m_book->formats.emplace(std::move(key), format);
    return format;
}

} // namespace glyphmill
