// The table writers: a row-and-cell template over the cell grid, and its HTML, XML,
// Excel (BIFF), Lotus 1-2-3 (WK1) and Quattro Pro (WQ1) formats.
#pragma once

#include "export/vex_layout.h"
#include "platform/io/byte_sink.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct lxw_format;

namespace glyphmill {

/// The walk over the grid that the table formats share. `SaveToFile` builds the grid,
/// creates the file and calls, in this order: WriteFileHeader; WriteDimensions(rows,
/// columns); per row WriteRowStart, one WriteCell per grid record, WriteRowEnd;
/// WriteFileFooter. Rows are cut every ColCount records. A failure still runs
/// WriteFileFooter and closes the file before it propagates. `Stream` is valid only
/// during SaveToFile; formats write through WriteString and WriteRecordHeader.
class TVexExportToSpreadsheet : public TVexExportAttributes {
public:
    GLYPHMILL_DECLARE_CLASS()

    /// The cell kinds that WriteCell receives.
    static constexpr std::uint8_t EmptyCell = 0;
    static constexpr std::uint8_t TextCell = 3;

    void SaveToFile(const std::string& FileName) override;

    /// Writes the grid to `sink` as SaveToFile does to its file (for tests and hosts
    /// that keep the bytes in memory); the grid must have been built.
    void WriteGrid(ByteSink& sink);

    /// The code, then the size, each as 16 bits little-endian.
    virtual void WriteRecordHeader(std::uint16_t Code, std::uint16_t Size);
    virtual void WriteFileHeader() { }
    virtual void WriteFileFooter() { }
    virtual void WriteDimensions(std::uint16_t RowLimit, std::uint16_t ColumnLimit)
    {
        (void)RowLimit;
        (void)ColumnLimit;
    }
    virtual void WriteRowStart() { }
    virtual void WriteRowEnd() { }
    /// `Row` counts from 0, `Column` from 1; `Text` is the record's text cut to 255
    /// characters (empty for an empty cell); `Alignment` 0 left, 1 right, 2 centre.
    virtual void WriteCell(std::uint8_t Kind, const TVexERecord& Cell, std::int32_t Row, std::int32_t Column,
        const std::string& Text, std::uint8_t Alignment, TColor Color);

    /// The bytes of `S`, no terminator.
    void WriteString(std::string_view S);

protected:
    /// Throws Error(Limit) when the grid has more rows or columns than the format's
    /// fields address; called before anything is written, so a grid too large never
    /// wraps onto other cells and leaves an existing target as it was. The text
    /// formats have no such limit.
    virtual void CheckGridSize() const { }
    /// The check of the binary sheet formats: at most `max_rows` rows and
    /// `max_columns` columns (the sheet's first column, left empty, not counted).
    void RequireGridWithin(std::string_view format, std::int32_t max_rows, std::int32_t max_columns) const;
    /// A row or column number as the 16 bits of a cell record; throws Error(Limit)
    /// past them (CheckGridSize has refused such a grid before).
    [[nodiscard]] static std::uint16_t SheetIndex(std::int32_t value);

    ByteSink* Stream = nullptr;
};

/// One HTML page with one bordered table. Pictures are saved as BMP files in the
/// folder of the page, under fresh names, and referred to by bare file name.
class TVexExportToHTML final : public TVexExportToSpreadsheet {
public:
    GLYPHMILL_DECLARE_CLASS()

    TColor PageColor = clWhite;

    void SaveToFile(const std::string& FileName) override;
    void WriteFileHeader() override;
    void WriteFileFooter() override;
    void WriteRowStart() override;
    void WriteRowEnd() override;
    void WriteCell(std::uint8_t Kind, const TVexERecord& Cell, std::int32_t Row, std::int32_t Column,
        const std::string& Text, std::uint8_t Alignment, TColor Color) override;

    /// The folder that picture files go to; SaveToFile sets it to the page's folder.
    std::string PictureFolder = ".";

private:
    // The pictures of this run, deleted again when the page itself cannot be written.
    std::vector<std::string> m_pictures;
};

/// The colour attribute of the HTML writer: "color=\"#RRGGBB\"" (with "bg" in front
/// for a background), empty for black.
[[nodiscard]] std::string HtmlColorAttribute(TColor color, bool background);
/// The font markup of the HTML writer around already escaped content.
[[nodiscard]] std::string HtmlFontMarkup(const std::string& content, const TFont& font);

/// A small XML document: one RECORD element per row holding an empty ROW element with
/// one ColumnN attribute per non-empty cell.
class TVexExportToXML final : public TVexExportToSpreadsheet {
public:
    GLYPHMILL_DECLARE_CLASS()
    void WriteFileHeader() override;
    void WriteFileFooter() override;
    void WriteRowStart() override;
    void WriteRowEnd() override;
    void WriteCell(std::uint8_t Kind, const TVexERecord& Cell, std::int32_t Row, std::int32_t Column,
        const std::string& Text, std::uint8_t Alignment, TColor Color) override;
};

/// XML attribute text: the five XML entities, no character that XML 1.0 forbids, and
/// at most `max_length` bytes, cut only between whole characters or escapes.
[[nodiscard]] std::string EscapeXmlAttribute(const std::string& text, std::size_t max_length);

/// A BIFF worksheet (.xls): BOF, DIMENSIONS, one BLANK or LABEL per cell, EOF. Rows
/// and columns are 16-bit fields: a grid of more than 65535 rows or columns is refused.
class TVexExportToExcel final : public TVexExportToSpreadsheet {
public:
    GLYPHMILL_DECLARE_CLASS()
    [[nodiscard]] bool HoldsUtf8Text() const override { return false; }
    void CheckGridSize() const override;
    void WriteFileHeader() override;
    void WriteFileFooter() override;
    void WriteDimensions(std::uint16_t RowLimit, std::uint16_t ColumnLimit) override;
    void WriteCell(std::uint8_t Kind, const TVexERecord& Cell, std::int32_t Row, std::int32_t Column,
        const std::string& Text, std::uint8_t Alignment, TColor Color) override;
};

/// A Lotus 1-2-3 worksheet (.wk1): BOF, RANGE, one BLANK or LABEL per cell, EOF.
/// Rows and columns are 16-bit fields: a grid of more than 65535 of either is refused.
class TVexExportToLotus final : public TVexExportToSpreadsheet {
public:
    GLYPHMILL_DECLARE_CLASS()
    void CheckGridSize() const override;
    void WriteFileHeader() override;
    void WriteFileFooter() override;
    void WriteDimensions(std::uint16_t RowLimit, std::uint16_t ColumnLimit) override;
    void WriteCell(std::uint8_t Kind, const TVexERecord& Cell, std::int32_t Row, std::int32_t Column,
        const std::string& Text, std::uint8_t Alignment, TColor Color) override;
};

/// A Quattro Pro worksheet (.wq1): the Lotus records with a Quattro Pro version word,
/// format byte 0 and one-byte column numbers. Cells beyond sheet column 255 cannot be
/// addressed and are left out; rows are 16-bit, and a grid of more than 65535 rows
/// (or columns) is refused.
class TVexExportToQuattroPro final : public TVexExportToSpreadsheet {
public:
    GLYPHMILL_DECLARE_CLASS()
    void CheckGridSize() const override;
    void WriteFileHeader() override;
    void WriteFileFooter() override;
    void WriteDimensions(std::uint16_t RowLimit, std::uint16_t ColumnLimit) override;
    void WriteCell(std::uint8_t Kind, const TVexERecord& Cell, std::int32_t Row, std::int32_t Column,
        const std::string& Text, std::uint8_t Alignment, TColor Color) override;

    /// Cells left out because their column lies beyond 255, this run.
    std::int32_t SkippedCells = 0;
};

/// An Excel 2007 workbook (.xlsx) of one worksheet: the grid's texts as string cells
/// with their fonts (name, size, bold, italic, underline, colour) and alignment, the
/// columns as wide as the layout's. The first grid column is sheet column A.
class TVexExportToXLSX final : public TVexExportToSpreadsheet {
public:
    GLYPHMILL_DECLARE_CLASS()
    TVexExportToXLSX();
    ~TVexExportToXLSX() override;

    void SaveToFile(const std::string& FileName) override;
    void EndExport() override;
    void WriteDimensions(std::uint16_t RowLimit, std::uint16_t ColumnLimit) override;
    void WriteCell(std::uint8_t Kind, const TVexERecord& Cell, std::int32_t Row, std::int32_t Column,
        const std::string& Text, std::uint8_t Alignment, TColor Color) override;

    /// Cells beyond the sheet's last row or column, left out this run.
    std::int32_t SkippedCells = 0;

private:
    struct Book;
    lxw_format* CellFormat(const TVexERecord& Cell, std::uint8_t Alignment);
    std::unique_ptr<Book> m_book; // during SaveToFile
};

} // namespace glyphmill
