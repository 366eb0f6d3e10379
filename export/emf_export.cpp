// The metafile exporter: the source replayed into a new enhanced metafile.
#include "export/vex_pictures.h"

#include "platform/io/errors.h"
#include "platform/render/emf_player.h"
#include "platform/render/emf_recorder.h"

#include <fmt/format.h>

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToEMF, TVexExport)

TVexExportToEMF::TVexExportToEMF() { SaveMetafile = true; }

TVexExportToEMF::~TVexExportToEMF() = default;

void TVexExportToEMF::BeginExport()
{
    // A frame of 0, an inverted one or a reference size that maps it to nothing
    // leaves no pixel to draw; an empty picture file would pass for a conversion.
    if (ImageWidth <= 0 || ImageHeight <= 0)
        throw Error(ErrorCategory::Limit,
            fmt::format("The picture is {} x {} pixels, nothing to draw", ImageWidth, ImageHeight));
    TVexExport::BeginExport();
    OutputMetafile = std::make_unique<TMetafile>();
    OutputMetafile->SetWidth(ImageWidth);
    OutputMetafile->SetHeight(ImageHeight);
    MetafileCanvas = std::make_unique<EmfRecorder>(*OutputMetafile);
}

void TVexExportToEMF::NewPage(std::int32_t PageIndex, std::int32_t PageFlag)
{
    TVexExport::NewPage(PageIndex, PageFlag);
    if (OutputMetafile)
        OutputMetafile->SetEnhanced(true);
}

void TVexExportToEMF::ExportGraphic(const TMetafile& Graphic)
{
    TVexExport::ExportGraphic(Graphic);
    if (!MetafileCanvas)
        return;
    // PlayEnhMetaFile into the rectangle at the offsets, at the source's own size.
    RectI dest { OffsetX, OffsetY, OffsetX + Graphic.Width(), OffsetY + Graphic.Height() };
    PlayEnhMetaFile(Graphic, *MetafileCanvas, dest);
}

void TVexExportToEMF::SaveToFile(const std::string& FileName)
{
    TVexExport::SaveToFile(FileName);
    if (MetafileCanvas) {
        // Ending the recording leaves the picture in OutputMetafile.
        MetafileCanvas->Close();
        MetafileCanvas.reset();
    }
    if (SaveMetafile && OutputMetafile)
        OutputMetafile->SaveToFile(FileName);
    if (OutputMetafile)
        MetafileCanvas = std::make_unique<EmfRecorder>(*OutputMetafile);
}

void TVexExportToEMF::EndExport()
{
    MetafileCanvas.reset();
    OutputMetafile.reset();
    TVexExport::EndExport();
}

} // namespace glyphmill
