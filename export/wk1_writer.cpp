// The Lotus 1-2-3 writer: a WK1 worksheet of BLANK and LABEL cells ("Lotus 1-2-3
// Worksheet File Format", release 2: BOF 0x0000, RANGE 0x0006, BLANK 0x000C, LABEL
// 0x000F, EOF 0x0001).
//
// The file names no code page, and its readers (gnumeric, and libwps, which LibreOffice
// uses) decode labels in the DOS code page 850, so the text is written in it: a
// character that 850 lacks becomes "?", ASCII is unchanged.
#include "export/vex_tables.h"

#include "platform/runtime/codepage.h"

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToLotus, TVexExportToSpreadsheet)

// Row and column numbers are 16-bit fields; the first sheet column stays empty, so
// the grid's columns are numbered from 1.
void TVexExportToLotus::CheckGridSize() const { RequireGridWithin("WK1", 0xFFFF, 0xFFFF); }

namespace {

// The label prefix character carries the alignment: ' left, " right, ^ centre.
constexpr char Prefixes[] = { '\'', '"', '^' };

} // namespace

void TVexExportToLotus::WriteFileHeader()
{
    TVexExportToSpreadsheet::WriteFileHeader();
    WriteRecordHeader(0x0000, 2); // BOF
    Stream->WriteU16(0x0404);     // version: 1-2-3 release 2
}

void TVexExportToLotus::WriteDimensions(std::uint16_t RowLimit, std::uint16_t ColumnLimit)
{
    TVexExportToSpreadsheet::WriteDimensions(RowLimit, ColumnLimit);
    WriteRecordHeader(0x0006, 8);                               // RANGE
    Stream->WriteU16(0);                                        // start column
    Stream->WriteU16(0);                                        // start row
    Stream->WriteU16(static_cast<std::uint16_t>(ColumnLimit - 1)); // end column
    Stream->WriteU16(static_cast<std::uint16_t>(RowLimit - 1));    // end row
}

void TVexExportToLotus::WriteCell(std::uint8_t Kind, const TVexERecord& Cell, std::int32_t Row, std::int32_t Column,
    const std::string& Text, std::uint8_t Alignment, TColor Color)
{
    TVexExportToSpreadsheet::WriteCell(Kind, Cell, Row, Column, Text, Alignment, Color);
    const bool label = Kind == TextCell;
    const std::string text = label ? Utf16ToCodePageBytes(AnsiToUtf16(Text), LotusCodePage) : std::string();
    // A label of 255 characters is written whole: the body is the 5-byte header, the
    // prefix, the text and its zero, and the length counts exactly that.
    WriteRecordHeader(label ? 0x000F : 0x000C, static_cast<std::uint16_t>(label ? text.size() + 7 : 5));
    Stream->WriteU8(label ? 0xF1 : 0x22);                          // format: protected general / currency 2
    Stream->WriteU16(SheetIndex(Column)); // column
    Stream->WriteU16(SheetIndex(Row));    // row
    if (label) {
        Stream->WriteU8(static_cast<std::uint8_t>(Prefixes[Alignment < 3 ? Alignment : 0]));
        WriteString(text);
        Stream->WriteU8(0);
    }
}

void TVexExportToLotus::WriteFileFooter()
{
    TVexExportToSpreadsheet::WriteFileFooter();
    WriteRecordHeader(0x0001, 0); // EOF
}

} // namespace glyphmill
