// Picture exporters: plain text on a character grid, and the exporters that redraw
// the metafile (EMF, WMF, BMP, TIFF).
#pragma once

#include "export/text_box.h"
#include "export/vex_export.h"

#include <string>
#include <vector>

namespace glyphmill {

/// Lays every text-output record onto a fixed character grid (cells of 6.5 by 16
/// logical units) and writes the lines as a text file.
class TVexExportToText : public TVexExport {
public:
    GLYPHMILL_DECLARE_CLASS()

    double CellWidth = 6.5;
    double LineHeight = 16.0;
    std::vector<std::string> Lines; // index 0 = top line; exists between BeginExport and EndExport

    void BeginExport() override;
    void EndExport() override;
    void ProcessRecord(THandleTable* HandleTable, const EmfRecord& EMFRecord, int HandleCount, void* Data) override;
    void SaveToFile(const std::string& FileName) override;

    /// Puts `text` into the grid at the cell of a grown box's left and top.
    void PlaceText(std::int32_t grown_left, std::int32_t grown_top, const std::string& text);

private:
    /// Places texts whose bounds rectangle is empty, as the layout engine does.
    TextBoxState m_text_box;
};

/// Trims leading and trailing characters of code 32 or less.
[[nodiscard]] std::string TrimControl(const std::string& text);

/// The text of an EMR_EXTTEXTOUTA/W record as ANSI text; empty when the count or
/// the string offset lies outside the record.
[[nodiscard]] std::string ReadRecordText(const EmfRecord& record);

} // namespace glyphmill
