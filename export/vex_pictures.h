// Picture exporters: plain text on a character grid, and the exporters that redraw
// the metafile (EMF, WMF, BMP, TIFF).
#pragma once

#include "export/table_layout.h"
#include "export/text_box.h"
#include "export/vex_export.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/region.h"
#include "platform/io/large_chunks.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphmill {

/// Lays every text-output record onto a fixed character grid (cells of 6.5 by 16
/// logical units) and writes the lines as a text file.
class TVexExportToText : public TVexExport {
public:
    GLYPHMILL_DECLARE_CLASS()

    double CellWidth = 6.5;
    double LineHeight = 16.0;
    /// Lines of the grid (0 = the top line), as they stand after the texts placed so
    /// far; between BeginExport and EndExport.
    [[nodiscard]] std::size_t LineCount() const { return m_line_count; }
    [[nodiscard]] std::string Line(std::size_t row) const;

    // Published.
    /// The stored text bounds as they are, without the mend for logical units.
    bool RawUnits = false;
    TVexLayout Layout = TVexLayout::Grid;

    void DescribeProperties(TPropertyList& list) override;
    void BeginExport() override;
    void EndExport() override;
    void ProcessRecord(THandleTable* HandleTable, const EmfRecord& EMFRecord, int HandleCount, void* Data) override;
    void SaveToFile(const std::string& FileName) override;
    /// In the grid layout: the text records and what places them.
    [[nodiscard]] const RecordTypeSet* TypesRead() const override;

    /// Puts `text` into the grid at the cell of a grown box's left and top.
    void PlaceText(std::int32_t grown_left, std::int32_t grown_top, const std::string& text);

    /// The table layout's rows as lines whose columns are padded with blanks to line
    /// up (two blanks between columns; right-aligned texts padded on the left).
    [[nodiscard]] static std::vector<std::string> PaddedLines(const TableResult& table);

private:
    /// One placed text: its row, its 1-based column (0 inserts it in front), and its
    /// bytes in m_piece_text. Lines are made from these only when written, so that a
    /// grid of long, mostly blank lines is never held whole.
    struct Piece {
        const char* Text; // in m_piece_text
        std::uint32_t Row;
        std::int32_t Column;
    };
    /// The placed texts' bytes, each after its length, in blocks that stay where they
    /// are: one string grown by doubling would touch twice the memory the texts take,
    /// page by new page.
    class TextBlocks {
    public:
        TextBlocks() = default;
        ~TextBlocks() { Clear(); }
        TextBlocks(const TextBlocks&) = delete;
        TextBlocks& operator=(const TextBlocks&) = delete;
        [[nodiscard]] const char* Add(std::string_view text);
        [[nodiscard]] static std::string_view View(const char* added);
        void Clear();

    private:
        // The first block from the heap, the others large chunks.
        std::unique_ptr<char[]> m_first;
        std::vector<std::unique_ptr<char[]>> m_long; // a text longer than a chunk, in a block of its own
        std::vector<char*> m_chunks;
        char* m_block = nullptr;
        std::size_t m_used = 0, m_room = 0;
    };
    [[gnu::noinline]] void add_text(const EmfRecord& record);
    void clear_pieces();
    /// Lays the pieces of `row` (in the order they were placed) onto `line`.
    void render(std::size_t row, std::string& line) const;
    /// The same, appended to `out`.
    void append_row(std::size_t row, std::string& out) const;
    void index_rows() const;

    /// Places texts whose bounds rectangle is empty, as the layout engine does.
    TextBoxState m_text_box;
    TableLayout m_table;
    ChunkedList<Piece> m_pieces; // grows without moving (or copying) what it holds
    TextBlocks m_piece_text;
    std::size_t m_line_count = 0;
    // The pieces grouped by row, made when lines are first read.
    mutable std::vector<std::uint32_t> m_row_start;
    mutable std::vector<std::uint32_t> m_row_pieces;
    mutable bool m_rows_indexed = false;
};

class ConcurrentWmfConversion;
class EmfRecorder;
class GdiCanvas;

/// Replays the metafile into a new enhanced metafile and saves it. `ExportGraphic`
/// plays the source into `MetafileCanvas` at (OffsetX, OffsetY), at its own size;
/// `SaveToFile` ends the recording, leaving the picture in `OutputMetafile`, writes
/// it when `SaveMetafile` is set and opens a fresh recording.
class TVexExportToEMF : public TVexExport {
public:
    GLYPHMILL_DECLARE_CLASS()

    TVexExportToEMF();
    ~TVexExportToEMF() override;

    std::unique_ptr<EmfRecorder> MetafileCanvas; // open while a picture is recorded
    bool SaveMetafile = true;
    std::unique_ptr<TMetafile> OutputMetafile;   // from BeginExport to EndExport
    // Published: the size the picture is drawn at. Width and Height in pixels (one of
    // them alone keeps the aspect ratio), else the source's size times Scale (a
    // decimal, "" for 1) and Dpi / 96 (0 for 96). All unset: the source's own size.
    std::string Scale;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t Dpi = 0;

    // Published. False: a fill thinner than a pixel is grown to cover one pixel along
    // its length; True: GDI's strict rule (only pixels whose centres lie inside).
    bool StrictPixelCentres = false;

    struct Size {
        std::int32_t Width, Height;
    };
    /// The size in pixels at which a picture of `width` x `height` is drawn. Throws
    /// Error(Convert) for a scale that is no positive number or a negative size, and
    /// Error(Limit) for a size beyond 32 bits.
    [[nodiscard]] Size PictureSize(std::int32_t width, std::int32_t height) const;

    void DescribeProperties(TPropertyList& list) override;
    void BeginExport() override;
    void EndExport() override;
    void NewPage(std::int32_t PageIndex, std::int32_t PageFlag) override;
    void SaveToFile(const std::string& FileName) override;
    void ExportGraphic(const TMetafile& Graphic) override;

protected:
    /// Plays `Graphic` onto `canvas` into `dest`, growing thin fills unless
    /// `StrictPixelCentres` is set.
    void Play(const TMetafile& Graphic, GdiCanvas& canvas, const RectI& dest) const;

private:
    void drop_output();
    bool m_into_output = false; // MetafileCanvas records into the output's temporary file
};

/// The same picture saved in the 16-bit Windows metafile format, as a placeable WMF
/// that carries the replayed EMF in comment chunks.
class TVexExportToWMF : public TVexExportToEMF {
public:
    GLYPHMILL_DECLARE_CLASS()

    TVexExportToWMF();
    ~TVexExportToWMF() override;

    void BeginExport() override;
    void EndExport() override;
    void NewPage(std::int32_t PageIndex, std::int32_t PageFlag) override;
    void SaveToFile(const std::string& FileName) override;
    void ExportGraphic(const TMetafile& Graphic) override;

private:
    void stop_concurrent();
    bool m_fresh_canvas = false; // MetafileCanvas has drawn nothing yet
    // The 16-bit records made while the EMF is recorded; see ConcurrentWmfConversion.
    std::unique_ptr<ConcurrentWmfConversion> m_concurrent;
};

/// Draws the metafile into a bitmap of `ImageWidth` x `ImageHeight` pixels and saves
/// it as a BMP file. The six published bitmap properties are copied to the bitmap in
/// `BeginExport`.
class TVexExportToBMP : public TVexExportToEMF {
public:
    GLYPHMILL_DECLARE_CLASS()

    TVexExportToBMP();
    ~TVexExportToBMP() override;

    // Published.
    TBitmapHandleType HandleType = TBitmapHandleType::bmDIB;
    bool Monochrome = false;
    TPixelFormat PixelFormat = TPixelFormat::pfDevice;
    bool Transparent = false;
    TColor TransparentColor = clBlack;
    TTransparentMode TransparentMode = TTransparentMode::tmAuto;
    /// Smooth edges and text (off: aliased, as GDI draws).
    bool Antialias = false;

    bool SaveBitmap = true;
    std::unique_ptr<TBitmap> Bitmap; // from BeginExport until SaveToFile

    /// A picture taller than `WholeRows` rows is never whole in memory: `Bitmap` is one
    /// strip of `StripRows` rows (0: as many as fit in 64 MiB, a multiple of 8, at most
    /// 16384), `ExportGraphic` only notes the graphic (which must then live until
    /// `SaveToFile`), and `SaveToFile` draws the strips one by one as it writes them.
    /// The bytes are those of the whole picture drawn at once.
    std::int32_t WholeRows = 32767;
    std::int32_t StripRows = 0;

    void DescribeProperties(TPropertyList& list) override;
    void BeginExport() override;
    void EndExport() override;
    void SaveToFile(const std::string& FileName) override;
    void ExportGraphic(const TMetafile& Graphic) override;

protected:
    /// The picture drawn in strips, between BeginExport and SaveToFile of a picture
    /// taller than WholeRows.
    struct Strips {
        std::int32_t Width = 0;
        std::int32_t Height = 0;
        std::int32_t Rows = 0;
        std::vector<std::pair<const TMetafile*, std::array<std::int32_t, 4>>> Graphics; // and their destinations
    };
    std::optional<Strips> m_strips;
    /// Draws the strip of rows from `top` into Bitmap (resized to the strip's height).
    const TBitmap& DrawStrip(std::int32_t top);

private:
    void SaveStrips(const std::string& FileName);
};

/// The same picture saved as an uncompressed TIFF file (SaveTIFF).
class TVexExportToTIFF : public TVexExportToBMP {
public:
    GLYPHMILL_DECLARE_CLASS()

    TVexExportToTIFF();
    void SaveToFile(const std::string& FileName) override;
};

/// The same picture saved as a PNG image: 8-bit RGB, or RGBA when `Transparent` is
/// set, the transparent colour taken as the bitmap does (tmFixed: TransparentColor;
/// tmAuto: the colour of the bottom-left pixel). PixelFormat and Monochrome shape only
/// the BMP's device-independent form; the PNG keeps every drawn colour.
class TVexExportToPNG : public TVexExportToBMP {
public:
    GLYPHMILL_DECLARE_CLASS()

    void SaveToFile(const std::string& FileName) override;
};

/// The same picture drawn by the same player onto the SVG canvas: vector paths, glyph
/// outlines, images embedded as PNG; the picture's pixel size is the drawing's size.
class TVexExportToSVG : public TVexExport {
public:
    GLYPHMILL_DECLARE_CLASS()

    void BeginExport() override;
    void EndExport() override;
    void SaveToFile(const std::string& FileName) override;
    void ExportGraphic(const TMetafile& Graphic) override;

    std::vector<std::string> Drawing; // the SVG document in parts, from ExportGraphic until SaveToFile
};

/// Trims leading and trailing characters of code 32 or less.
[[nodiscard]] std::string TrimControl(const std::string& text);

/// True when TrimControl would leave nothing of `text`, without making the copy.
[[nodiscard]] inline bool IsBlankText(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) > 32)
            return false;
    }
    return true;
}

/// The text of an EMR_EXTTEXTOUTA/W record as ANSI text; empty when the count or
/// the string offset lies outside the record.
[[nodiscard]] std::string ReadRecordText(const EmfRecord& record);

} // namespace glyphmill
