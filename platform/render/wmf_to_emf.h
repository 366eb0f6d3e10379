// Translating the 16-bit records of a placeable WMF into enhanced-metafile records:
// the conversion the platform performs when it loads a WMF that carries no EMF of
// its own. It draws nothing; the EMF it writes is played like any other.
#pragma once

#include "platform/format/metafile_container.h"
#include "platform/format/wmf_records.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace glyphmill {

/// What the text-extent measure needs of a font: its LOGFONT with the height and
/// width already in device pixels.
struct WmfTextFont {
    std::u16string Face;
    std::int32_t Height = 0; // device pixels: below 0 the em height, above 0 the cell height
    std::int32_t Width = 0;  // device pixels
    std::int32_t Weight = 400;
    bool Italic = false, Underline = false, StrikeOut = false;
    std::uint8_t Charset = 1;
    std::int32_t Escapement = 0;
};

/// A text's vertical metrics and each character's advance, in device pixels.
struct WmfTextMetrics {
    double Ascent = 0, Descent = 0;
    std::vector<double> Advances; // one per UTF-16 unit (0 for the second half of a pair)
};

/// Measures a text in a font. The default resolves the font with the platform's font
/// resolver; tests may pass their own.
using WmfTextMeasure = std::function<WmfTextMetrics(const WmfTextFont&, std::u16string_view)>;

/// The resolver's metrics: ascent, descent and advances of the face the font maps to.
[[nodiscard]] WmfTextMetrics MeasureWithFontResolver(const WmfTextFont& font, std::u16string_view text);

/// Translates the framed records into EMF bytes for a 96 dpi reference device, starting in
/// MM_ANISOTROPIC with the window on the placeable header's bounding box and the
/// viewport on the picture's size in pixels; the frame is the bounding box in 0.01 mm.
/// Records that cannot be translated (an object index out of range, counts past the
/// record, a bitmap that overruns it) are skipped; nothing is read outside a record.
/// Text becomes EMR_EXTTEXTOUTW in UTF-16, decoded by the code page of the selected
/// font's character set, with the bounds that a recording device context computes
/// from the font's metrics.
[[nodiscard]] std::vector<std::uint8_t> TranslateWmfToEmf(
    const WmfRecords& records, const PlaceableHeader& header, const WmfTextMeasure& measure = MeasureWithFontResolver);

} // namespace glyphmill
