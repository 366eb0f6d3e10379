// The PNG exporter: the bitmap exporter's picture, saved as PNG instead of BMP.
#include "export/vex_pictures.h"

#include "platform/gdi/color.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"
#include "platform/render/png_writer.h"

#include <fmt/format.h>

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToPNG, TVexExportToBMP)

void TVexExportToPNG::SaveToFile(const std::string& FileName)
{
    // The bitmap's own save is the BMP; this one takes the pixels before it.
    SaveBitmap = false;
    if (Bitmap && Bitmap->Empty())
        throw Error(ErrorCategory::General, "A picture of 0 pixels cannot be written as PNG");
    // The BMP and TIFF writers draw a tall picture strip by strip while they write it;
    // the PNG encoder takes the whole picture at once, which cairo holds only up to
    // WholeRows rows (32767), so such a picture is refused rather than written in part.
    if (m_strips)
        throw Error(ErrorCategory::Limit,
            fmt::format("The picture is {} x {} pixels, too tall for a PNG image here (at most {} rows)",
                m_strips->Width, m_strips->Height, WholeRows));
    if (Bitmap) {
        std::optional<std::uint32_t> key;
        if (Transparent && TransparentMode == TTransparentMode::tmFixed) {
            TColor colour = ColorToRGB(TransparentColor); // red in the low byte
            key = (static_cast<std::uint32_t>(GetRValue(colour)) << 16)
                | (static_cast<std::uint32_t>(GetGValue(colour)) << 8) | GetBValue(colour);
        } else if (Transparent) {
            key = Bitmap->Pixel(0, Bitmap->Height() - 1); // 0x00RRGGBB
        }
        TFileStream file(FileName, TFileStream::Mode::Create);
        WritePng(*Bitmap, key, file);
        file.Close();
    }
    TVexExportToBMP::SaveToFile(FileName);
}

} // namespace glyphmill
