// The bitmap exporter: the source drawn into a bitmap and saved as a BMP file.
#include "export/vex_pictures.h"

#include "platform/cairo_canvas.h"
#include "platform/emf_player.h"
#include "platform/errors.h"

#include <fmt/format.h>

#include <algorithm>

namespace glyphmill {

namespace {

// The largest image cairo draws into, in either direction.
constexpr std::int32_t MaxCairoSide = 32767;

} // namespace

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
    // The canvas Draw of a metafile: the picture at (OffsetX, OffsetY), at the size
    // asked for (its own by default).
    const Size size = PictureSize(Graphic.Width(), Graphic.Height());
    RectI dest { OffsetX, OffsetY, OffsetX + size.Width, OffsetY + size.Height };
    if (Bitmap->Width() > MaxCairoSide)
        throw Error(ErrorCategory::Limit,
            fmt::format("The picture is {} pixels wide; at most {} can be drawn (see --scale and --width)",
                Bitmap->Width(), MaxCairoSide));
    if (Bitmap->Height() <= MaxCairoSide) {
        CairoCanvas canvas(*Bitmap);
        PlayEnhMetaFile(Graphic, canvas, dest);
        return;
    }
    // cairo draws into images of at most 32767 rows, and draws nothing at all into a
    // taller one. A taller bitmap is drawn band by band, the picture played into each
    // with the band's top as its origin. Bands start on a multiple of 8 rows, so brush
    // patterns (8 x 8) keep their phase.
    constexpr std::int32_t band_rows = 16384;
    const std::int32_t width = Bitmap->Width();
    TBitmap band(width, band_rows, TPixelFormat::pf32bit);
    auto& pixels = Bitmap->Pixels();
    for (std::int32_t top = 0; top < Bitmap->Height(); top += band_rows) {
        const std::int32_t rows = std::min(band_rows, Bitmap->Height() - top);
        band.SetSize(width, rows);
        const auto first = pixels.begin() + static_cast<std::ptrdiff_t>(top) * width;
        const auto count = static_cast<std::ptrdiff_t>(rows) * width;
        std::copy(first, first + count, band.Pixels().begin());
        {
            CairoCanvas canvas(band);
            PlayEnhMetaFile(Graphic, canvas, { dest.left, dest.top - top, dest.right, dest.bottom - top });
        }
        std::copy(band.Pixels().begin(), band.Pixels().begin() + count, first);
    }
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
