#include "export/vex_layout.h"

#include "export/csv_fields.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToCSV, TVexExportAttributes)

std::string CsvField(const std::string& text)
{
    std::string out;
    CsvAppendField(out, text);
    return out;
}

namespace {

// A row's top in 32 bits, as BuildTableGrid rounds it.
std::int32_t clamp32(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<std::int32_t>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));
}

// The tops BuildTableGrid gives the rows, which tell CsvCellWriter where lines
// break: each more than VertTolerance below the one before, or, where 32 bits do not
// hold them so, spaced by the row's index (the last ones then glued at the end).
std::vector<std::int32_t> table_tops(TableRows& rows, std::int64_t step, std::int32_t offset_y)
{
    std::vector<std::int64_t> tops;
    bool fits = true;
    TableRow row;
    while (rows.Next(row)) {
        std::int64_t top = std::int64_t { clamp32(row.Top) } + offset_y;
        if (!tops.empty())
            top = std::max(top, tops.back() + step);
        fits = fits && top >= INT32_MIN && top <= INT32_MAX;
        tops.push_back(top);
    }
    std::vector<std::int32_t> out(tops.size());
    for (std::size_t r = 0; r < tops.size(); ++r)
        out[r] = static_cast<std::int32_t>(
            fits ? tops[r] : std::min<std::int64_t>(static_cast<std::int64_t>(r) * step, INT32_MAX));
    return out;
}

} // namespace

void TVexExportToCSV::BeginExport()
{
    TVexExportAttributes::BeginExport();
    // In the grid layout only each cell's place and text are written; in the table
    // layout only each cell's text, read from the layout's rows.
    m_collects_fields = !TableMode();
    m_reads_table_rows = TableMode();
}

std::int32_t TVexExportToCSV::WriteTableRows(CsvCellWriter& fields)
{
    // The fields BuildTableGrid's records would give, without the records: a field per
    // column of every row, a cell's text, or the empty one of a filler or a picture.
    TableRows rows = TakeTableRows();
    const std::size_t column_count = std::max<std::size_t>(1, rows.ColumnLeft().size());
    const std::int64_t step = std::int64_t { VertTolerance } + 1;
    // Rows spaced by their index break lines where the grid's tops do, unless so many
    // rows that the index's tops pass 32 bits: then the tops themselves are read first.
    const std::uint64_t lines = rows.LineCount();
    std::vector<std::int32_t> tops;
    if (step <= 0 || (lines > 1 && lines - 1 > INT32_MAX / static_cast<std::uint64_t>(step))) {
        rows.Keep(true);
        tops = table_tops(rows, step, OffsetY);
        rows.Keep(false);
        rows.Rewind();
    }
    // A picture's record gives its first cell an empty text, as the grid moves the
    // record there; a cell of text, or a second one of the same record, has the text.
    std::vector<char> taken(Records.size());
    auto text_of = [&](const TableRows::CellView& cell) -> std::string_view {
        if (cell.Tag >= Records.size() || taken[cell.Tag])
            return cell.Text;
        taken[cell.Tag] = 1;
        const TVexERecord* record = Records[cell.Tag].get();
        return !record || record->Kind == TVexRecordKind::rkText ? cell.Text : std::string_view(record->Text);
    };
    std::vector<TableRows::CellView> cells;
    std::size_t r = 0;
    while (rows.NextCells(cells)) {
        const std::int32_t top = tops.empty() ? static_cast<std::int32_t>(static_cast<std::int64_t>(r) * step)
                                              : tops[std::min(r, tops.size() - 1)];
        std::size_t next = 0;
        for (std::size_t c = 0; c < column_count; ++c) {
            if (next < cells.size() && static_cast<std::size_t>(cells[next].Column) == c)
                fields.Put(top, text_of(cells[next++]));
            else
                fields.Put(top, {});
        }
        ++r;
    }
    ColCount = static_cast<std::int32_t>(column_count);
    return static_cast<std::int32_t>(std::min<std::size_t>(r, INT32_MAX));
}

void TVexExportToCSV::SaveToFile(const std::string& FileName)
{
    CsvFieldWriter out(FileName);
    CsvCellWriter fields(out);
    if (TableMode() && m_reads_table_rows) {
        TVexExport::SaveToFile(FileName);
        RowCount = WriteTableRows(fields);
    } else if (TableMode()) {
        // Records collected without BeginExport's choice (a caller's own protocol).
        TVexExportAttributes::SaveToFile(FileName);
        Records.ForEachTopAndText([&](std::int32_t top, const std::string& text) { fields.Put(top, text); });
    } else if (m_collects_fields) {
        // The grid is walked, not made.
        TVexExport::SaveToFile(FileName);
        RowCount = VisitFieldGrid(Fields, Columns, fields);
        ColCount = static_cast<std::int32_t>(Columns.size());
    } else {
        // Records collected without BeginExport's choice (a caller's own protocol).
        TVexExport::SaveToFile(FileName);
        RowCount = VisitGrid(Records, Columns, [&](std::int32_t top, const std::string& text) { fields.Put(top, text); });
        ColCount = static_cast<std::int32_t>(Columns.size());
    }
    out.Close();
}

} // namespace glyphmill
