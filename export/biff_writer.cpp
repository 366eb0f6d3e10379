// The Excel writer: a BIFF worksheet of BLANK and LABEL cells. The beginning-of-file
// record is BIFF5's (0x0809) while DIMENSIONS and the cells are BIFF2 records with
// their three attribute bytes ("Microsoft Excel File Format", BIFF2 records 0x0001,
// 0x0004; BIFF3+ DIMENSIONS 0x0200).
//
// Every cell's attribute bytes name XF 0 and font 0, and a reader that resolves them
// (gnumeric) reads no cell of a file without those records ("excel_get_xf"). So one
// BIFF2 FONT and one BIFF2 XF follow the BOF: the least that makes the references
// resolve; the cells stay as they were, and readers that ignored the attributes
// (LibreOffice, xlrd) read the same cells as before.
#include "export/vex_tables.h"

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToExcel, TVexExportToSpreadsheet)

// Row and column numbers are 16-bit fields; the first sheet column stays empty, so
// the grid's columns are numbered from 1.
void TVexExportToExcel::CheckGridSize() const { RequireGridWithin("XLS", 0xFFFF, 0xFFFF); }

void TVexExportToExcel::WriteFileHeader()
{
    WriteRecordHeader(0x0809, 6); // BOF
    Stream->WriteU16(0x0000);     // version
    Stream->WriteU16(0x0010);     // document type: worksheet
    Stream->WriteU16(0x0000);

    static constexpr std::string_view font_name = "Arial";
    WriteRecordHeader(0x0031, static_cast<std::uint16_t>(5 + font_name.size())); // FONT (BIFF2)
    Stream->WriteU16(200);                                      // height in twips: 10 points
    Stream->WriteU16(0x0000);                                   // options: not bold, italic, underlined, struck
    Stream->WriteU8(static_cast<std::uint8_t>(font_name.size())); // name length
    WriteString(font_name);

    WriteRecordHeader(0x0043, 4); // XF (BIFF2)
    Stream->WriteU8(0x00);        // font index 0
    Stream->WriteU8(0x00);        // not used
    Stream->WriteU8(0x00);        // number format 0, not locked, not hidden
    Stream->WriteU8(0x00);        // horizontal alignment general, no borders, not shaded
}

void TVexExportToExcel::WriteDimensions(std::uint16_t RowLimit, std::uint16_t ColumnLimit)
{
    WriteRecordHeader(0x0200, 10); // DIMENSIONS
    Stream->WriteU16(0);           // first row
    Stream->WriteU16(RowLimit);    // row limit
    Stream->WriteU16(0);           // first column
    Stream->WriteU16(ColumnLimit); // column limit
    Stream->WriteU16(0);           // reserved
}

void TVexExportToExcel::WriteCell(std::uint8_t Kind, const TVexERecord& Cell, std::int32_t Row, std::int32_t Column,
    const std::string& Text, std::uint8_t Alignment, TColor Color)
{
    TVexExportToSpreadsheet::WriteCell(Kind, Cell, Row, Column, Text, Alignment, Color);
    // BIFF2 horizontal alignment: 1 left, 2 centred, 3 right.
    static const std::uint8_t alignment_codes[] = { 1, 3, 2 };
    const bool label = Kind == TextCell;
    const std::size_t length = label ? Text.size() : 0; // at most 255, the template cuts
    WriteRecordHeader(label ? 0x0004 : 0x0001, static_cast<std::uint16_t>(label ? 8 + length : 7));
    Stream->WriteU16(SheetIndex(Row));    // row
    Stream->WriteU16(SheetIndex(Column)); // column
    Stream->WriteU8(0x00);                                         // attributes index, not locked, not hidden
    Stream->WriteU8(0x00);                                         // number format 0, font 0
    Stream->WriteU8(alignment_codes[Alignment < 3 ? Alignment : 0]); // horizontal alignment
    if (label) {
        Stream->WriteU8(static_cast<std::uint8_t>(length)); // text length
        WriteString(Text);
    }
}

void TVexExportToExcel::WriteFileFooter()
{
    WriteRecordHeader(0x000A, 0); // EOF
}

} // namespace glyphmill
