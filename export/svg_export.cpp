// The SVG exporter: the player that draws the BMP draws onto the SVG canvas (SVG
// 1.1), so paths stay paths and pictures are embedded as PNG images. Text is written
// as glyph outlines, which every viewer shows as the page drew it, with the font the
// raster picture used, whether or not the viewer has that font.
#include "export/vex_pictures.h"

#include "platform/render/svg_canvas.h"
#include "platform/render/emf_player.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"

#include <algorithm>
#include <fmt/format.h>
#include <memory>

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToSVG, TVexExport)

void TVexExportToSVG::BeginExport()
{
    TVexExport::BeginExport();
    Drawing.clear();
}

void TVexExportToSVG::ExportGraphic(const TMetafile& Graphic)
{
    TVexExport::ExportGraphic(Graphic);
    // The drawing keeps the bitmap exporters' bound on the picture's size, with their
    // message: a frame that no bitmap may take is refused here as there.
    if (static_cast<std::uint64_t>(std::max(ImageWidth, 0)) * static_cast<std::uint64_t>(std::max(ImageHeight, 0))
        > MaxBitmapPixels)
        throw Error(ErrorCategory::Limit, fmt::format("Bitmap of {} x {} pixels is too large", ImageWidth, ImageHeight));
    if (ImageWidth <= 0 || ImageHeight <= 0)
        throw Error(ErrorCategory::General, "A picture of 0 pixels cannot be written as SVG");
    Drawing.clear();
    SvgCanvas canvas(ImageWidth, ImageHeight);
    RectI dest { OffsetX, OffsetY, OffsetX + Graphic.Width(), OffsetY + Graphic.Height() };
    PlayEnhMetaFile(Graphic, canvas, dest);
    canvas.Finish();
    Drawing = std::move(canvas.Document());
}

void TVexExportToSVG::SaveToFile(const std::string& FileName)
{
    TVexExport::SaveToFile(FileName);
    if (Drawing.empty())
        return;
    TFileStream file(FileName, TFileStream::Mode::Parts);
    for (const std::string& part : Drawing)
        file.Write(part);
    file.Close();
    Drawing.clear();
}

void TVexExportToSVG::EndExport()
{
    Drawing.clear();
    TVexExport::EndExport();
}

} // namespace glyphmill
