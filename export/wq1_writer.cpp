// The Quattro Pro writer: a WQ1 worksheet (Quattro Pro for DOS), the Lotus record
// set with version word 0x5120, format byte 0 and one-byte column numbers.
//
// Labels: Quattro Pro's DOS format stores a label's text as a counted string after
// the prefix character (prefix, length byte, the characters), not as the Lotus
// zero-terminated one; readers of the format (libwps, which LibreOffice uses) read
// it so, and take a zero-terminated text as a length and lose its first character.
// The record keeps the Lotus record's length: header, prefix, one byte, the text.
//
// Quattro Pro readers (libwps, which LibreOffice uses; gnumeric has none) decode the
// labels in the DOS code page 437, so the text is written in it: a character that 437
// lacks becomes "?", ASCII is unchanged.
#include "export/vex_tables.h"

#include "platform/runtime/codepage.h"

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToQuattroPro, TVexExportToSpreadsheet)

// Rows are 16-bit fields, and so is the column count that the dimensions take;
// cells past column 255 are left out one by one (WriteCell), not refused.
void TVexExportToQuattroPro::CheckGridSize() const { RequireGridWithin("WQ1", 0xFFFF, 0xFFFF); }

namespace {

constexpr char Prefixes[] = { '\'', '"', '^' };
// Sheet columns are one byte wide.
constexpr std::int32_t LastSheetColumn = 255;

} // namespace

void TVexExportToQuattroPro::WriteFileHeader()
{
    TVexExportToSpreadsheet::WriteFileHeader();
    SkippedCells = 0;
    WriteRecordHeader(0x0000, 2); // BOF
    Stream->WriteU16(0x5120);     // version: Quattro Pro for DOS
}

void TVexExportToQuattroPro::WriteDimensions(std::uint16_t RowLimit, std::uint16_t ColumnLimit)
{
    TVexExportToSpreadsheet::WriteDimensions(RowLimit, ColumnLimit);
    // The end column is count - 1 modulo 256 (0xFF for no column), but never past
    // the last addressable column.
    std::uint8_t end_column = ColumnLimit > LastSheetColumn + 1 ? LastSheetColumn
                                                            : static_cast<std::uint8_t>((ColumnLimit - 1) & 0xFF);
    WriteRecordHeader(0x0006, 8); // RANGE
    Stream->WriteU8(0);           // start column
    Stream->WriteU8(0);
    Stream->WriteU16(0);          // start row
    Stream->WriteU8(end_column);  // end column
    Stream->WriteU8(0);
    Stream->WriteU16(static_cast<std::uint16_t>(RowLimit - 1)); // end row
}

void TVexExportToQuattroPro::WriteCell(std::uint8_t Kind, const TVexERecord& Cell, std::int32_t Row,
    std::int32_t Column, const std::string& Text, std::uint8_t Alignment, TColor Color)
{
    TVexExportToSpreadsheet::WriteCell(Kind, Cell, Row, Column, Text, Alignment, Color);
    // A cell past the last sheet column has no address; writing its low byte would
    // put it over another column's cell.
    if (Column < 0 || Column > LastSheetColumn) {
        ++SkippedCells;
        return;
    }
    const bool label = Kind == TextCell;
    const std::string text = label ? Utf16ToCodePageBytes(AnsiToUtf16(Text), QuattroProCodePage) : std::string();
    WriteRecordHeader(label ? 0x000F : 0x000C, static_cast<std::uint16_t>(label ? text.size() + 7 : 5));
    Stream->WriteU8(0x00);                                      // format
    Stream->WriteU8(static_cast<std::uint8_t>(Column));         // column
    Stream->WriteU8(0x00);                                      // column, high byte
    Stream->WriteU16(SheetIndex(Row)); // row
    if (label) {
        Stream->WriteU8(static_cast<std::uint8_t>(Prefixes[Alignment < 3 ? Alignment : 0]));
        Stream->WriteU8(static_cast<std::uint8_t>(text.size())); // text length, at most 255
        WriteString(text);
    }
}

void TVexExportToQuattroPro::WriteFileFooter()
{
    TVexExportToSpreadsheet::WriteFileFooter();
    WriteRecordHeader(0x0001, 0); // EOF
}

} // namespace glyphmill
