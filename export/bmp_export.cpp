// The bitmap exporter: the source drawn into a bitmap and saved as a BMP file.
#include "export/vex_pictures.h"

#include "platform/render/cairo_canvas.h"
#include "platform/render/emf_player.h"

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToBMP, TVexExportToEMF)

TVexExportToBMP::TVexExportToBMP()
{
    SaveMetafile = false;
    SaveBitmap = true;
}

TVexExportToBMP::~TVexExportToBMP() = default;

void TVexExportToBMP::DescribeProperties(TPropertyList& list)
{
    TVexExportToEMF::DescribeProperties(list);
    PublishEnumeration(list, "HandleType", HandleType, { "bmDIB", "bmDDB" });
    PublishBoolean(list, "Monochrome", Monochrome);
    PublishEnumeration(list, "PixelFormat", PixelFormat,
        { "pfDevice", "pf1bit", "pf4bit", "pf8bit", "pf15bit", "pf16bit", "pf24bit", "pf32bit", "pfCustom" });
    PublishBoolean(list, "Transparent", Transparent);
    PublishColor(list, "TransparentColor", TransparentColor);
    PublishEnumeration(list, "TransparentMode", TransparentMode, { "tmAuto", "tmFixed" });
    PublishBoolean(list, "Antialias", Antialias);
}

void TVexExportToBMP::BeginExport()
{
    TVexExportToEMF::BeginExport();
    Bitmap = std::make_unique<TBitmap>();
    // The size is bounded before any pixel is allocated: an absurd frame is an
    // Error(Limit), not an out-of-memory failure.
    Bitmap->SetSize(ImageWidth, ImageHeight);
    Bitmap->HandleType = HandleType;
    Bitmap->Monochrome = Monochrome;
    Bitmap->PixelFormat = PixelFormat;
    Bitmap->Transparent = Transparent;
    Bitmap->TransparentColor = TransparentColor;
    Bitmap->TransparentMode = TransparentMode;
}

void TVexExportToBMP::ExportGraphic(const TMetafile& Graphic)
{
    TVexExportToEMF::ExportGraphic(Graphic);
    if (!Bitmap)
        return;
    // The canvas Draw of a metafile: the picture at (OffsetX, OffsetY), its own size.
    CairoCanvas canvas(*Bitmap, Antialias ? CairoCanvas::Antialias::Yes : CairoCanvas::Antialias::No);
    Play(Graphic, canvas);
}

void TVexExportToBMP::SaveToFile(const std::string& FileName)
{
    TVexExportToEMF::SaveToFile(FileName);
    if (!Bitmap)
        return;
    if (SaveBitmap)
        Bitmap->SaveToFile(FileName);
    Bitmap.reset();
}

void TVexExportToBMP::EndExport()
{
    Bitmap.reset();
    TVexExportToEMF::EndExport();
}

} // namespace glyphmill
