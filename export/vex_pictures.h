// Picture exporters: plain text on a character grid, and the exporters that redraw
// the metafile (EMF, WMF, BMP, TIFF).
#pragma once

#include "export/text_box.h"
#include "export/vex_export.h"
#include "platform/gdi/bitmap.h"

#include <memory>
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

    // Published. False: a fill thinner than a pixel is grown to cover one pixel along
    // its length; True: GDI's strict rule (only pixels whose centres lie inside).
    bool StrictPixelCentres = false;

    void DescribeProperties(TPropertyList& list) override;
    void BeginExport() override;
    void EndExport() override;
    void NewPage(std::int32_t PageIndex, std::int32_t PageFlag) override;
    void SaveToFile(const std::string& FileName) override;
    void ExportGraphic(const TMetafile& Graphic) override;

protected:
    /// Plays `Graphic` onto `canvas` at the offsets, at its own size, growing thin
    /// fills unless `StrictPixelCentres` is set.
    void Play(const TMetafile& Graphic, GdiCanvas& canvas) const;
};

/// The same picture saved in the 16-bit Windows metafile format, as a placeable WMF
/// that carries the replayed EMF in comment chunks.
class TVexExportToWMF : public TVexExportToEMF {
public:
    GLYPHMILL_DECLARE_CLASS()

    void NewPage(std::int32_t PageIndex, std::int32_t PageFlag) override;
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

    void DescribeProperties(TPropertyList& list) override;
    void BeginExport() override;
    void EndExport() override;
    void SaveToFile(const std::string& FileName) override;
    void ExportGraphic(const TMetafile& Graphic) override;
};

/// The same picture saved as an uncompressed TIFF file (SaveTIFF).
class TVexExportToTIFF : public TVexExportToBMP {
public:
    GLYPHMILL_DECLARE_CLASS()

    TVexExportToTIFF();
    void SaveToFile(const std::string& FileName) override;
};

/// Trims leading and trailing characters of code 32 or less.
[[nodiscard]] std::string TrimControl(const std::string& text);

/// The text of an EMR_EXTTEXTOUTA/W record as ANSI text; empty when the count or
/// the string offset lies outside the record.
[[nodiscard]] std::string ReadRecordText(const EmfRecord& record);

} // namespace glyphmill
