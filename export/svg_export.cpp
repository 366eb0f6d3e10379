// The SVG exporter: the player that draws the BMP draws onto cairo's SVG surface
// (SVG 1.1), so paths stay paths and pictures are embedded as PNG images. cairo writes
// text as glyph outlines (symbols), which every viewer shows as the page drew it,
// with the font the raster picture used, whether or not the viewer has that font.
#include "export/vex_pictures.h"

#include "platform/render/cairo_canvas.h"
#include "platform/render/emf_player.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"

#include "platform/gdi/graphics_libraries.h"

#include <algorithm>
#include <fmt/format.h>
#include <memory>

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToSVG, TVexExport)

namespace {

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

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
    std::unique_ptr<cairo_surface_t, CairoSurfaceRelease> surface(
        cairo_svg_surface_create_for_stream(append_to_string, &Drawing, ImageWidth, ImageHeight));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw Error(ErrorCategory::General, "The SVG drawing could not be made");
    // One user unit per pixel: width and height in px, the view box in pixels.
    cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PX);
    cairo_svg_surface_restrict_to_version(surface.get(), CAIRO_SVG_VERSION_1_1);
    // What SVG 1.1 cannot say (mesh gradients among it) cairo draws as an image at the
    // fallback resolution; at one pixel per pixel it is the BMP's resolution, and a
    // page of 14,000 pixels stays within the largest image cairo makes (32,767).
    cairo_surface_set_fallback_resolution(surface.get(), 72, 72);
    {
        CairoCanvas canvas(ImageWidth, ImageHeight, surface.get(), CairoCanvas::Antialias::Yes);
        RectI dest { OffsetX, OffsetY, OffsetX + Graphic.Width(), OffsetY + Graphic.Height() };
        PlayEnhMetaFile(Graphic, canvas, dest);
    }
    cairo_surface_finish(surface.get());
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw Error(ErrorCategory::General,
            std::string("The SVG drawing could not be written: ") + cairo_status_to_string(cairo_surface_status(surface.get())));
}

void TVexExportToSVG::SaveToFile(const std::string& FileName)
{
    TVexExport::SaveToFile(FileName);
    if (Drawing.empty())
        return;
    TFileStream file(FileName, TFileStream::Mode::Create);
    file.Write(Drawing);
    file.Close();
    Drawing.clear();
}

void TVexExportToSVG::EndExport()
{
    Drawing.clear();
    TVexExport::EndExport();
}

} // namespace glyphmill
