#include "export/vex_layout.h"

#include "export/csv_fields.h"

#include <string>

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToCSV, TVexExportAttributes)

std::string CsvField(const std::string& text)
{
    std::string out;
    CsvAppendField(out, text);
    return out;
}

void TVexExportToCSV::BeginExport()
{
    TVexExportAttributes::BeginExport();
    // In the grid layout only each cell's place and text are written.
    m_collects_fields = !TableMode();
}

void TVexExportToCSV::SaveToFile(const std::string& FileName)
{
    CsvFieldWriter out(FileName);
    CsvCellWriter fields(out);
    if (TableMode()) {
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
