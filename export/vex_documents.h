// Document writers: RTF (one table holding the cell grid) and PDF 1.2 (the records
// in drawing order, in the standard Type 1 fonts).
#pragma once

#include "export/vex_layout.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glyphmill {

/// Writes the cell grid as an RTF document holding one table: a row per grid row,
/// a cell per grid record, with fonts, sizes, styles, colours, alignment and
/// embedded pictures.
///
/// The body of the document goes to a file beside the target (the target's name
/// with the extension ".$$$", created exclusively) while the font and colour tables
/// are collected; the tables are then written to the target, the body is appended
/// and the body file is deleted, also when writing failed.
///
/// The one row definition has a cell boundary at each column after the first, one
/// at the table's right edge, and one more per cell for rows that hold more cells
/// than the grid has columns, so that readers keep every cell.
class TVexExportToRTF final : public TVexExportAttributes {
public:
    GLYPHMILL_DECLARE_CLASS()
    TVexExportToRTF();
    [[nodiscard]] bool HoldsUtf8Text() const override { return false; }

    /// Builds the grid and writes `FileName`. Throws Error(FileCreate) when the target
    /// or the body file cannot be created, InOutError when writing fails.
    void SaveToFile(const std::string& FileName) override;

    // The writer's small text routines, exposed for unit testing.

    /// Backslash and both braces preceded by a backslash, bytes above 127 as "\\'hh".
    [[nodiscard]] static std::string EscapeText(std::string_view text);
    /// "\qr" for 1, "\qc" for 2, empty otherwise.
    [[nodiscard]] static std::string AlignmentTag(std::uint8_t alignment);
    /// "\i", "\b", "\ul" in that order, for the styles the font has.
    [[nodiscard]] static std::string StyleTags(const TFontStyles& style);
    /// 14.4 twips per unit, truncated toward zero.
    [[nodiscard]] static std::int64_t ToTwips(std::int64_t coordinate);
    /// The name of the body file for a target: its extension replaced by ".$$$"
    /// (appended when it has none; doubled when the target itself ends so).
    [[nodiscard]] static std::string BodyFileName(const std::string& target);
};

/// Writes the collected records, in collection order, as a PDF 1.2 file: text runs
/// in the six standard Type 1 fonts, line boxes and ASCII-hex RGB images, over as
/// many pages of `ImageWidth` x `PageHeight` units as the texts' positions need.
/// Unless `RawUnits`, a text that starts off the page (left of it, right of it or
/// above it) grows every page over what is drawn (see `PageBoxOverTexts`), and a
/// text in a font of fewer than SmallFontPixels device pixels is written where the
/// table layout places it, to the thousandth of a point, the texts of a line that
/// meet as one string (see `TableLayout::Runs`).
///
/// Objects are written in one pass; only the content stream of the open page is
/// held in memory. Cross-reference offsets are taken from a counting sink and
/// checked against the running `TotalBytes` - `PendingBytes`.
class TVexExportToPDF final : public TVexExportAttributes {
public:
    GLYPHMILL_DECLARE_CLASS()
    TVexExportToPDF();
    [[nodiscard]] bool HoldsUtf8Text() const override { return false; }
    ~TVexExportToPDF() override;

    /// Writes `FileName`. Throws Error(FileCreate) when it cannot be created,
    /// InOutError when writing fails, Error(Limit) for a document past the reach of
    /// the cross-reference table (more than 8,388,607 objects or a 10-digit offset).
    void SaveToFile(const std::string& FileName) override;
    /// Takes the page unit from the reference device (see PageUnit).
    void ExportGraphic(const TMetafile& Graphic) override;

    /// Points per device unit on the page: 1 (a device pixel is a point, as earlier
    /// versions wrote every file), or 72 over the reference device's pixels per inch
    /// when that is at least twice the screen's and the units are mended, so that a
    /// picture recorded for a printer comes out at its size rather than 12x larger.
    [[nodiscard]] static double PageUnit(const EmfHeaderInfo& header, bool raw_units);

    /// A page's box in points, as its MediaBox: the origin stays at the frame's
    /// lower left corner, so content is written where it always was.
    struct PageBox {
        std::int64_t Left = 0, Bottom = 0, Right = 0, Top = 0;
        bool operator==(const PageBox&) const = default;
    };
    /// The frame's box (0, 0, width, height), grown where a text starts off it: to
    /// the left or right, the page then spans every text, line and picture drawn
    /// across; above, it reaches their top; 10 points clear of them, as the writer
    /// sets texts in from the frame's edge. A way that would take more than twice the
    /// frame stays. Downward the pages go on as before: a text below opens a page.
    [[nodiscard]] PageBox PageBoxOverTexts() const;

    /// The local time written as the creation date; empty: the clock. Tests set it
    /// to get exact bytes.
    std::function<std::tm()> CreationTime;

    // The state of one document; observable after SaveToFile for tests.
    std::int32_t NodeCapacity = 10;
    std::int64_t NextObjectNumber = 4;
    std::vector<std::string> XRefList;
    std::vector<std::string> FontList;
    std::vector<std::string> FontObjects;
    struct TImageEntry {
        std::string ObjectNumber;
        const TBitmap* Picture; // owned by its record: valid until EndExport
    };
    std::vector<TImageEntry> ImageList;
    std::vector<std::string> NodeList;
    std::int64_t PageCount = 0;
    std::int64_t PendingBytes = 0;
    std::int64_t TotalBytes = 0;
    std::string LengthObject;
    std::string ProcSetObject;
    std::string ContentsObject;
    std::string ResourcesObject;
    bool ToBuffer = false;

    // Routines exposed for unit testing.

    /// Backslash and both parentheses preceded by a backslash, for literal strings
    /// (PDF Reference 3.2.3).
    [[nodiscard]] static std::string EscapeText(std::string_view text);
    /// "r g b rg" (or "RG" for the stroke colour), three decimals with a point
    /// whatever the locale; system colours resolved.
    [[nodiscard]] static std::string ColorOperator(TColor color, bool stroke);
    /// One of Times-Roman, Times-Bold, Courier, Courier-Bold, Helvetica, Helvetica-Bold.
    [[nodiscard]] static std::string BaseFontName(const TFont& font);
    /// "yyyymmddhhnnss".
    [[nodiscard]] static std::string PDFDate(const std::tm& time);

private:
    struct Run;

    void WriteLine(std::string_view text);
    void AddXRef(const std::string& number);
    [[nodiscard]] std::string NewObjectNumber();
    void OpenDocument();
    void OpenPage();
    void ClosePage();
    void CloseDocument();
    void WriteXRef();
    void WriteFonts();
    void WriteImage(std::size_t index, const std::string& number, const TBitmap& bitmap);
    [[nodiscard]] std::size_t FontIndex(const TFont& font);
    void WriteTextRun(const TVexERecord& record);
    /// A text placed exactly (a small font): `runs` are the runs that start in it.
    void WriteExactText(const TVexERecord& record, std::span<const TableLayout::PlacedRun> runs);
    void WriteLineRecord(const TVexERecord& record);
    void DrawLineBox(std::int64_t X, std::int64_t Y, TColor Color, TColor FillColor, std::int64_t Height,
        std::int64_t Width);
    void PlacePicture(const TVexERecord& record);
    /// Where the record's band starts: 0 on the first page, else the start of the
    /// band of `PageHeight` units that holds the record's `Top`.
    [[nodiscard]] std::int64_t BandTop(const TVexERecord& record) const { return BandTop(record, PageCount); }
    /// The same with `pages` pages open.
    [[nodiscard]] std::int64_t BandTop(const TVexERecord& record, std::int64_t pages) const;
    /// The point size a text run is written in.
    [[nodiscard]] std::int64_t TextSize(const TFont& font) const;
    /// The vertical page position of `y` within the band that starts at `band_top`.
    [[nodiscard]] std::int64_t PagePosition(std::int64_t y, std::int64_t band_top) const;
    /// Whether a text at the record's top opens a page after `pages` pages. The
    /// writer and `PageBoxOverTexts` count pages by this one test, so that the box
    /// is taken where the texts are written.
    [[nodiscard]] bool OpensPage(const TVexERecord& record, std::int64_t pages) const;
    struct PagePoint {
        std::int64_t X = 0, Y = 0;
    };
    /// Where a text's first baseline or a picture's top left corner goes, 10 points
    /// in from the record's position, with `pages` pages open.
    [[nodiscard]] PagePoint TextOrigin(const TVexERecord& record, std::int64_t pages) const;
    /// A line box's lower left corner, with `pages` pages open.
    [[nodiscard]] PagePoint LineCorner(const TVexERecord& record, std::int64_t pages) const;
    /// A device-unit coordinate on the page, in points.
    [[nodiscard]] std::int64_t ToPage(std::int64_t v) const;
    /// A device-unit length on the page, in points, at least 1 when `v` is.
    [[nodiscard]] std::int64_t LengthToPage(std::int64_t v) const;

    std::unique_ptr<Run> m_run;
    double m_unit = 1.0;
    PageBox m_box;
};

} // namespace glyphmill
