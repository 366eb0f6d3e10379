// The font object, used as a holder of a font's attributes.
#pragma once

#include "platform/format/gdi_constants.h"
#include "platform/gdi/color.h"
#include "platform/io/int_math.h"

#include <cstdint>
#include <string>

namespace glyphmill {

/// Screen resolution of the virtual screen that the platform models.
constexpr int ScreenPixelsPerInch = 96;

enum class TFontPitch : std::uint8_t { fpDefault, fpVariable, fpFixed };

struct TFontStyles {
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    bool operator==(const TFontStyles&) const = default;
};

/// Name, height, style, character set, pitch and colour. `Height` is the logical
/// height as a LOGFONT holds it (negative: a character height); the size in points
/// derives from it at 96 pixels per inch.
class TFont {
public:
    std::string Name = "MS Sans Serif"; // single-byte, ANSI code page
    std::int32_t Height = -11;          // 8 points
    TFontStyles Style;
    std::uint8_t Charset = DEFAULT_CHARSET;
    TFontPitch Pitch = TFontPitch::fpDefault;
    TColor Color = clWindowText;

    /// Size in points: round(-Height × 72 / 96), so a positive height gives a negative size.
    [[nodiscard]] std::int32_t Size() const { return -MulDiv(Height, 72, ScreenPixelsPerInch); }
    void SetSize(std::int32_t points) { Height = -MulDiv(points, ScreenPixelsPerInch, 72); }

    bool operator==(const TFont&) const = default;
};

} // namespace glyphmill
