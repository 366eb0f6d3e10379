// The metafile exporter: the source replayed into a new enhanced metafile.
#include "export/vex_pictures.h"

#include "platform/gdi/font.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"
#include "platform/render/emf_player.h"
#include "platform/render/emf_recorder.h"
#include "platform/render/thin_figures.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <typeinfo>

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToEMF, TVexExport)

TVexExportToEMF::TVexExportToEMF() { SaveMetafile = true; }

TVexExportToEMF::~TVexExportToEMF() = default;

void TVexExportToEMF::DescribeProperties(TPropertyList& list)
{
    TVexExport::DescribeProperties(list);
    PublishBoolean(list, "StrictPixelCentres", StrictPixelCentres);
    PublishString(list, "Scale", Scale);
    PublishInteger(list, "Width", Width);
    PublishInteger(list, "Height", Height);
    PublishInteger(list, "Dpi", Dpi);
}

TVexExportToEMF::Size TVexExportToEMF::PictureSize(std::int32_t width, std::int32_t height) const
{
    if (Width < 0 || Height < 0 || Dpi < 0)
        throw Error(ErrorCategory::Convert, "A picture's width, height and resolution cannot be negative");
    auto fit = [](double pixels) {
        // Half a pixel rounds up; a picture that has pixels keeps at least one.
        const double rounded = std::max(1.0, std::floor(pixels + 0.5));
        if (!(rounded <= INT32_MAX))
            throw Error(ErrorCategory::Limit, fmt::format("A picture of {:.0f} pixels across is too large", pixels));
        return static_cast<std::int32_t>(rounded);
    };
    auto along = [&](std::int32_t extent, double factor) { return extent == 0 ? 0 : fit(extent * factor); };
    if (Width > 0 && Height > 0)
        return { Width, Height };
    if (Width > 0)
        return { Width, width == 0 ? height : along(height, static_cast<double>(Width) / width) };
    if (Height > 0)
        return { height == 0 ? width : along(width, static_cast<double>(Height) / height), Height };
    double factor = 1.0;
    if (!Scale.empty()) {
        // Parsed by hand: the decimal point is "." whatever the locale says.
        double value = 0;
        const char* end = Scale.data() + Scale.size();
        auto [stop, error] = std::from_chars(Scale.data(), end, value);
        if (error != std::errc() || stop != end || !(value > 0) || !std::isfinite(value))
            throw Error(ErrorCategory::Convert, fmt::format("Scale {} is not a positive number", Scale));
        factor = value;
    }
    if (Dpi > 0)
        factor *= Dpi / static_cast<double>(ScreenPixelsPerInch);
    if (factor == 1.0)
        return { width, height };
    return { along(width, factor), along(height, factor) };
}

void TVexExportToEMF::Play(const TMetafile& Graphic, GdiCanvas& canvas, const RectI& dest) const
{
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
    const Size size = PictureSize(ImageWidth, ImageHeight);
    // A frame of 0, an inverted one or a reference size that maps it to nothing
    // leaves no pixel to draw (unless a size was asked for); an empty picture file
    // would pass for a conversion.
    if (size.Width <= 0 || size.Height <= 0)
        throw Error(ErrorCategory::Limit,
            fmt::format("The picture is {} x {} pixels, nothing to draw", size.Width, size.Height));
    ImageWidth = size.Width;
    ImageHeight = size.Height;
    OutputMetafile = std::make_unique<TMetafile>();
    OutputMetafile->SetWidth(ImageWidth);
    OutputMetafile->SetHeight(ImageHeight);
    // An EMF output is recorded straight into its own temporary file, which is then
    // renamed instead of copied; the other formats convert the recording first.
    std::unique_ptr<TSpoolFile> spool;
    if (typeid(*this) == typeid(TVexExportToEMF) && SaveMetafile && !TargetFileName.empty())
        spool = TSpoolFile::IntoOutput(TargetFileName);
    m_into_output = spool != nullptr;
    MetafileCanvas = spool ? std::make_unique<EmfRecorder>(*OutputMetafile, std::move(spool))
                           : std::make_unique<EmfRecorder>(*OutputMetafile);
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
    // PlayEnhMetaFile into the rectangle at the offsets, at the size asked for (the
    // source's own by default).
    const Size size = PictureSize(Graphic.Width(), Graphic.Height());
    RectI dest { OffsetX, OffsetY, OffsetX + size.Width, OffsetY + size.Height };
    try {
        Play(Graphic, *MetafileCanvas, dest);
    } catch (...) {
        drop_output();
        throw;
    }
}

void TVexExportToEMF::drop_output()
{
    // A failed output leaves no temporary file behind, whatever the caller does with
    // the exporter next.
    if (m_into_output)
        MetafileCanvas.reset();
    m_into_output = false;
}

void TVexExportToEMF::SaveToFile(const std::string& FileName)
{
    TVexExport::SaveToFile(FileName);
    std::unique_ptr<TSpoolFile> spool;
    if (MetafileCanvas) {
        // Ending the recording leaves the picture in OutputMetafile.
        try {
            MetafileCanvas->Close();
        } catch (...) {
            drop_output();
            throw;
        }
        spool = MetafileCanvas->TakeSpool();
        MetafileCanvas.reset();
    }
    m_into_output = false;
    if (SaveMetafile && OutputMetafile && spool && FileName == TargetFileName && OutputMetafile->Enhanced()
        && spool->Holds(OutputMetafile->EmfBytes()))
        spool->Commit();
    else if (SaveMetafile && OutputMetafile)
        OutputMetafile->SaveToFile(FileName);
    // An uncommitted spool removes its temporary file here.
    spool.reset();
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
