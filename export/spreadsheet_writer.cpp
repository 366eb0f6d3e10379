/*
 * Turns the record list into a grid file, filling cells left to right and starting a new row
 * whenever the column count is used up. SaveToFile runs the inherited save, checks the size and
 * opens the file, then WriteGrid drives header, dimensions, rows, cells and footer in that order.
 * The write helpers go through the shared Stream pointer, which WriteGrid sets first, so they must
 * run inside it.
 */
#include "export/vex_tables.h"

#include "export/vex_pictures.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"
#include "platform/runtime/codepage.h"

#include <algorithm>
#include <fmt/format.h>

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToSpreadsheet, TVexExportAttributes)

void TVexExportToSpreadsheet::WriteRecordHeader(std::uint16_t Code, std::uint16_t Size)
{
    Stream->WriteU16(Code);
    Stream->WriteU16(Size);
}

void TVexExportToSpreadsheet::WriteCell(
    std::uint8_t, const TVexERecord&, std::int32_t, std::int32_t, const std::string&, std::uint8_t, TColor)
{
}

void TVexExportToSpreadsheet::WriteString(std::string_view S) { Stream->Write(S); }

// The limits are inclusive: a grid of exactly max_rows by max_columns passes.
void TVexExportToSpreadsheet::RequireGridWithin(std::string_view format, std::int32_t max_rows, std::int32_t max_columns) const
{
    if (RowCount > max_rows || ColCount > max_columns)
        throw Error(ErrorCategory::Limit,
            fmt::format("The table of {} rows and {} columns is larger than {} can hold ({} rows and {} columns at most)",
                RowCount, ColCount, format, max_rows, max_columns));
}

std::uint16_t TVexExportToSpreadsheet::SheetIndex(std::int32_t value)
{
    // Without this check the cast would wrap, turning 65536 into 0.
    if (value < 0 || value > 0xFFFF)
        throw Error(ErrorCategory::Limit, fmt::format("Row or column {} does not fit a 16-bit sheet field", value));
    return static_cast<std::uint16_t>(value);
}

void TVexExportToSpreadsheet::SaveToFile(const std::string& FileName)
{
    TVexExportAttributes::SaveToFile(FileName);
    // Checked before the file is created, so a refused grid never gets that far; WriteGrid repeats
    // it for direct callers.
    CheckGridSize();
    TFileStream file(FileName, TFileStream::Mode::Create);
    WriteGrid(file);
    file.Close();
}

void TVexExportToSpreadsheet::WriteGrid(ByteSink& sink)
{
    CheckGridSize();
    Stream = &sink;
    try {
        WriteFileHeader();
        // The text formats ignore the dimensions; the sheet formats have checked them.
        WriteDimensions(static_cast<std::uint16_t>(std::clamp(RowCount, 0, 0xFFFF)),
            static_cast<std::uint16_t>(std::clamp(ColCount, 0, 0xFFFF)));
        std::int32_t row = 0;
        std::size_t column = 0;
        bool row_open = false;
        for (const auto& rec : Records) {
            // A row closes only when a further record arrives: with 3 columns, the fourth record
            // ends row 0 and becomes column 1 of row 1.
            if (column >= Columns.size()) {
                WriteRowEnd();
                ++row;
                row_open = false;
                column = 0;
            }
            ++column;
            if (column == 1) {
                WriteRowStart();
                row_open = true;
            }
            // Columns reach WriteCell counted from 1, rows from 0.
            const auto col = static_cast<std::int32_t>(column);
            if (rec->Kind == TVexRecordKind::rkText && !IsBlankText(rec->Text))
                WriteCell(TextCell, *rec, row, col,
                    rec->Text.substr(0, IsUtf8CodePage() ? Utf8Boundary(rec->Text, 255) : 255), rec->Alignment,
                    rec->Color);
            else
                WriteCell(EmptyCell, *rec, row, col, std::string(), 0, clWhite);
        }
        // Closes the last row, which no later record has ended; an empty list opens none.
        if (row_open)
            WriteRowEnd();
    } catch (...) {
        // What was written stays; the footer still closes the document's structure.
        try {
            // A second failure here is swallowed so that the first one is rethrown.
            WriteFileFooter();
        } catch (...) {
        }
        Stream = nullptr;
        throw;
    }
    WriteFileFooter();
    Stream = nullptr;
}

} // namespace glyphmill
