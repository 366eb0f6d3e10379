// The layout engine: positioned records collected from a metafile's text, font,
// colour, shape, line and picture records, and the cell grid built from them.
#pragma once

#include "export/table_layout.h"
#include "export/text_box.h"
#include "export/vex_export.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc_mapping.h"
#include "platform/gdi/font.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace glyphmill {

enum class TVexRecordKind : std::uint8_t { rkText, rkLine, rkRectangle, rkEllipse, rkPicture };

/// A set of record kinds; bit n stands for the kind of value n.
class TVexRecordKinds {
public:
    constexpr TVexRecordKinds() = default;
    constexpr TVexRecordKinds(std::initializer_list<TVexRecordKind> kinds)
    {
        for (auto k : kinds)
            m_bits = static_cast<std::uint8_t>(m_bits | (1u << static_cast<unsigned>(k)));
    }
    [[nodiscard]] constexpr bool Contains(TVexRecordKind k) const { return (m_bits >> static_cast<unsigned>(k)) & 1u; }
    [[nodiscard]] constexpr std::uint8_t Bits() const { return m_bits; }
    constexpr bool operator==(const TVexRecordKinds&) const = default;

private:
    std::uint8_t m_bits = 0;
};

/// One positioned item of the picture and, after the grid step, one grid cell.
/// Filler cells share the font of the record they were made from (`Font` is
/// shared and never changed after the record is made), so memory grows with the
/// cells, not with fonts.
class TVexERecord : public TPersistent {
public:
    GLYPHMILL_DECLARE_CLASS()
    TVexERecord();

    /// Records come from a pool of blocks of their size, in large chunks: a run makes
    /// one per text and per filler cell, millions for a large table, and a general
    /// allocator would add its own bookkeeping to each.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    TVexRecordKind Kind = TVexRecordKind::rkText;
    std::uint8_t Alignment = 0; // 0 left, 1 right, 2 centre
    TColor Color = 0;           // background colour when the record was made
    std::shared_ptr<const TFont> Font;
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::string Text;                 // ANSI, untrimmed
    std::unique_ptr<TBitmap> Picture; // rkPicture only: a 24-bit bitmap
    /// Line records: the end point (OffsetX/OffsetY included), so a writer knows the
    /// direction in which the line was drawn.
    std::int32_t EndX = 0;
    std::int32_t EndY = 0;
};

using TVexERecordList = std::vector<std::unique_ptr<TVexERecord>>;


/// Sort order of two records within the tolerances: negative, 0 or positive.
[[nodiscard]] int CompareRecords(const TVexERecord& A, const TVexERecord& B);

/// Base of every exporter that rebuilds the picture's content as positioned records
/// (CSV, the table writers, RTF, PDF). `ProcessRecord` collects records; its
/// `SaveToFile` builds the grid (sort, columns, rows, fillers) and writes no file.
class TVexExportAttributes : public TVexExport {
public:
    GLYPHMILL_DECLARE_CLASS()
    TVexExportAttributes();

    std::int32_t ColCount = 0;
    std::int32_t RowCount = 0;
    TVexRecordKinds Kinds { TVexRecordKind::rkText, TVexRecordKind::rkPicture };
    std::unique_ptr<TFont> CurrentFont;
    std::uint8_t TextAlign = 0;
    TColor BkColor = clWhite;
    std::int32_t CurrentX = 0;
    std::int32_t CurrentY = 0;
    TVexERecordList Records;
    std::vector<std::int32_t> Columns;

    // Published.
    /// The stored text bounds and font heights as they are, without the mends for
    /// logical units (TextUnits::Raw).
    bool RawUnits = false;
    TVexLayout Layout = TVexLayout::Grid;

    void DescribeProperties(TPropertyList& list) override;
    void BeginExport() override;
    void EndExport() override;
    void ProcessRecord(THandleTable* HandleTable, const EmfRecord& EMFRecord, int HandleCount, void* Data) override;
    void SaveToFile(const std::string& FileName) override;

protected:
    /// The state that places texts whose bounds rectangle is empty.
    TextBoxState m_text_box;
    /// False for writers that keep positions (PDF): they ignore Layout.
    bool m_layout_applies = true;

    /// True while this run collects for the table layout.
    [[nodiscard]] bool TableMode() const { return m_layout_applies && Layout == TVexLayout::Table; }

private:
    void AddText(const EmfRecord& record);
    void AddShape(const EmfRecord& record, TVexRecordKind kind);
    void AddLine(const EmfRecord& record);
    void AddPicture(const EmfRecord& record);
    void ApplyFont(const EmfRecord& record);
    /// The current font as a shared, unchanging copy; made again only when the
    /// current font has changed since the last copy.
    [[nodiscard]] std::shared_ptr<const TFont> FontSnapshot();

    std::shared_ptr<const TFont> m_font_snapshot;
    // The face of the last font record and its converted name.
    std::array<char16_t, 32> m_face_units {};
    std::size_t m_face_length = 0;
    std::optional<std::string> m_face;
    std::uint64_t m_picture_pixels = 0;
    TableLayout m_table;
};

/// Sorts `records` in place with CompareRecords by the one quicksort whose result the
/// grid depends on (the comparison is not a consistent order, so no other sort gives
/// the same grid).
void SortRecords(TVexERecordList& records);

/// Most cells a grid may have (65536 rows of 256 columns, a worksheet's size).
constexpr std::int64_t MaxGridCells = 1 << 24;

/// Builds the grid from `records` (any order): sorts them, fills `columns` with the
/// left edges of the columns and returns the row count; `records` becomes the grid,
/// row-major, with filler cells. Throws Error(Limit) for more than MaxGridCells
/// cells. Used by TVexExportAttributes::SaveToFile.
std::int32_t BuildGrid(TVexERecordList& records, std::vector<std::int32_t>& columns);

/// Turns the table layout's `table` into the grid form that the table writers read:
/// `records` (the records whose indexes the cells' tags are) becomes row-major, a cell
/// per column with fillers, each row's Top apart from the previous one by more than
/// VertTolerance; `columns` gets the columns' left edges. Records in no cell are
/// dropped. Returns the row count. `table` is used up row by row, so that it and the
/// grid are not held whole at once.
std::int32_t BuildTableGrid(TVexERecordList& records, TableResult&& table, std::vector<std::int32_t>& columns,
    std::int32_t offset_x, std::int32_t offset_y);

/// Writes the grid as lines of fields separated by ";", a line per row (a new line
/// where `Top` changes by more than VertTolerance), CR LF between lines and none at
/// the end. A field holding ";", a quotation mark, CR or LF is quoted, with inner
/// quotation marks doubled; other fields are written as they are.
class TVexExportToCSV : public TVexExportAttributes {
public:
    GLYPHMILL_DECLARE_CLASS()
    void SaveToFile(const std::string& FileName) override;
};

/// One CSV field as the CSV exporter writes it.
[[nodiscard]] std::string CsvField(const std::string& text);

} // namespace glyphmill
