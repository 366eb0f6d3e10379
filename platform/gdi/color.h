// Colours as GDI stores them: 0x00BBGGRR, or a system-colour index (high byte 0x80).
#pragma once

#include <cstdint>

namespace glyphmill {

using TColor = std::uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clNavy = 0x800000;

// System colours: 0x80000000 or the COLOR_* index of the Windows system palette.
constexpr TColor clScrollBar = 0x80000000;
constexpr TColor clBackground = 0x80000001;
constexpr TColor clWindow = 0x80000005;
constexpr TColor clWindowText = 0x80000008;
constexpr TColor clBtnFace = 0x8000000F;
constexpr TColor clHighlight = 0x8000000D;
constexpr TColor clHighlightText = 0x8000000E;

[[nodiscard]] constexpr bool IsSystemColor(TColor color) { return (color >> 24) == 0x80; }

/// Resolves a system-colour index through the classic Windows default scheme;
/// other values lose their high byte.
[[nodiscard]] TColor ColorToRGB(TColor color);

[[nodiscard]] constexpr std::uint8_t GetRValue(TColor c) { return static_cast<std::uint8_t>(c & 0xFF); }
[[nodiscard]] constexpr std::uint8_t GetGValue(TColor c) { return static_cast<std::uint8_t>((c >> 8) & 0xFF); }
[[nodiscard]] constexpr std::uint8_t GetBValue(TColor c) { return static_cast<std::uint8_t>((c >> 16) & 0xFF); }
[[nodiscard]] constexpr TColor RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}

} // namespace glyphmill
