// The metafile exporter: the source replayed into a new enhanced metafile.
#include "export/vex_pictures.h"

#include "platform/render/emf_player.h"
#include "platform/render/emf_recorder.h"
#include "platform/render/thin_figures.h"

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToEMF, TVexExport)

TVexExportToEMF::TVexExportToEMF() { SaveMetafile = true; }

TVexExportToEMF::~TVexExportToEMF() = default;

void TVexExportToEMF::DescribeProperties(TPropertyList& list)
{
    TVexExport::DescribeProperties(list);
    PublishBoolean(list, "StrictPixelCentres", StrictPixelCentres);
}

void TVexExportToEMF::Play(const TMetafile& Graphic, GdiCanvas& canvas) const
{
    RectI dest { OffsetX, OffsetY, OffsetX + Graphic.Width(), OffsetY + Graphic.Height() };
    if (StrictPixelCentres) {
        PlayEnhMetaFile(Graphic, canvas, dest);
        return;
    }
    ThinFigureCanvas widened(canvas);
    PlayEnhMetaFile(Graphic, widened, dest);
}

void TVexExportToEMF::BeginExport()
{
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
    Play(Graphic, *MetafileCanvas);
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
