// The bitmap exporter: the source drawn into a bitmap and saved as a BMP file.
#include "export/vex_pictures.h"

#include "platform/io/errors.h"
#include "platform/io/file_stream.h"
#include "platform/render/cairo_canvas.h"
#include "platform/render/emf_player.h"

#include <fmt/format.h>

#include <algorithm>

namespace glyphmill {

namespace {

// The largest image cairo draws into, in either direction: it draws nothing at all
// into a larger one.
constexpr std::int32_t MaxCairoSide = 32767;

void check_drawable_width(std::int32_t width)
{
    if (width > MaxCairoSide)
        throw Error(ErrorCategory::Limit,
            fmt::format("The picture is {} pixels wide, too large to draw (at most {}; see --scale and --width)",
                width, MaxCairoSide));
}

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
    PublishBoolean(list, "Antialias", Antialias);
}

void TVexExportToBMP::BeginExport()
{
    TVexExportToEMF::BeginExport();
    Bitmap = std::make_unique<TBitmap>();
    m_strips.reset();
    if (ImageHeight > WholeRows && ImageWidth > 0) {
        // A tall picture is drawn strip by strip while it is written, so its memory is
        // one strip's whatever its height; the file's own limits bound it instead.
        check_drawable_width(ImageWidth);
        std::int32_t rows = StripRows;
        if (rows <= 0) {
            const std::int64_t fit = (std::int64_t { 64 } << 20) / (std::int64_t { ImageWidth } * 4);
            rows = static_cast<std::int32_t>(std::clamp<std::int64_t>(fit / 8 * 8, 8, 16384));
        }
        m_strips = Strips { ImageWidth, ImageHeight, rows, {} };
        Bitmap->SetSize(ImageWidth, std::min(rows, ImageHeight));
    } else {
        // The size is bounded before any pixel is allocated: an absurd frame is an
        // Error(Limit), not an out-of-memory failure.
        Bitmap->SetSize(ImageWidth, ImageHeight);
    }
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
    check_drawable_width(Bitmap->Width());
    if (m_strips) {
        m_strips->Graphics.push_back({ &Graphic, { dest.left, dest.top, dest.right, dest.bottom } });
        return;
    }
    CairoCanvas canvas(*Bitmap, Antialias ? CairoCanvas::Antialias::Yes : CairoCanvas::Antialias::No);
    Play(Graphic, canvas, dest);
}

// Each strip starts white, as a new bitmap does, and has every graphic played into it
// with the strip's top as its origin. Strips start on a multiple of 8 rows, so brush
// patterns (8 x 8) keep their phase.
const TBitmap& TVexExportToBMP::DrawStrip(std::int32_t top)
{
    const std::int32_t rows = std::min(m_strips->Rows, m_strips->Height - top);
    Bitmap->SetSize(m_strips->Width, rows);
    Bitmap->Fill(0xFFFFFF);
    for (const auto& [graphic, d] : m_strips->Graphics) {
        CairoCanvas canvas(*Bitmap, Antialias ? CairoCanvas::Antialias::Yes : CairoCanvas::Antialias::No);
        Play(*graphic, canvas, { d[0], d[1] - top, d[2], d[3] - top });
    }
    return *Bitmap;
}

void TVexExportToBMP::SaveToFile(const std::string& FileName)
{
    TVexExportToEMF::SaveToFile(FileName);
    if (!Bitmap)
        return;
    if (SaveBitmap && m_strips)
        SaveStrips(FileName);
    else if (SaveBitmap)
        Bitmap->SaveToFile(FileName);
    Bitmap.reset();
    m_strips.reset();
}

// The file TBitmap::SaveToFile writes of the whole picture: its header with the whole
// height, then the rows bottom first, a strip at a time from the last strip up.
void TVexExportToBMP::SaveStrips(const std::string& FileName)
{
    constexpr std::size_t file_header_size = 14;
    std::size_t header_size = 0;
    std::size_t strip_bits = 0;
    Bitmap->GetDIBSizes(header_size, strip_bits);
    const std::uint64_t stride = strip_bits / static_cast<std::size_t>(Bitmap->Height());
    const std::uint64_t bits_size = stride * static_cast<std::uint64_t>(m_strips->Height);
    const std::uint64_t file_size = file_header_size + header_size + bits_size;
    if (file_size > 0xFFFFFFFFu)
        throw Error(ErrorCategory::Limit,
            fmt::format("Bitmap of {} x {} pixels is too large", m_strips->Width, m_strips->Height));
    std::vector<std::uint8_t> header = Bitmap->DIBHeader();
    auto patch = [&header](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            header[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    patch(8, static_cast<std::uint32_t>(m_strips->Height)); // biHeight
    patch(20, static_cast<std::uint32_t>(bits_size));       // biSizeImage

    TFileStream file(FileName, TFileStream::Mode::Create);
    file.Write(std::string_view("BM"));                                          // bfType
    file.WriteU32(static_cast<std::uint32_t>(file_size));                       // bfSize
    file.WriteU16(0);                                                            // bfReserved1
    file.WriteU16(0);                                                            // bfReserved2
    file.WriteU32(static_cast<std::uint32_t>(file_header_size + header_size)); // bfOffBits
    file.Write(header);
    const std::int32_t last = (m_strips->Height - 1) / m_strips->Rows * m_strips->Rows;
    for (std::int32_t top = last; top >= 0; top -= m_strips->Rows)
        file.Write(DrawStrip(top).DIBBits());
    file.Close();
}

void TVexExportToBMP::EndExport()
{
    Bitmap.reset();
    m_strips.reset();
    TVexExportToEMF::EndExport();
}

} // namespace glyphmill
