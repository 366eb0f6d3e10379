// The values of GDI's record fields that more than one part of the program reads or
// writes: text options and alignment, modes, pen and brush styles, DIB colour usage
// and compression, stock objects, character sets. One definition each.
#pragma once

#include <cstdint>

namespace glyphmill {

// ExtTextOut options ([MS-EMF] 2.1.11, [MS-WMF] 2.1.2.2).
constexpr std::uint32_t ETO_OPAQUE = 0x0002, ETO_CLIPPED = 0x0004, ETO_GLYPH_INDEX = 0x0010, ETO_NO_RECT = 0x0100,
                        ETO_SMALL_CHARS = 0x0200, ETO_PDY = 0x2000;

// Text alignment ([MS-WMF] 2.1.2.3): TA_LEFT and TA_TOP are 0.
constexpr std::uint32_t TA_UPDATECP = 0x0001, TA_RIGHT = 0x0002, TA_CENTER = 0x0006, TA_HORIZONTAL_MASK = 0x0006,
                        TA_BOTTOM = 0x0008, TA_BASELINE = 0x0018, TA_VERTICAL_MASK = 0x0018,
                        TA_RTLREADING = 0x0100;

// Background modes, polygon fill modes, arc directions, graphics modes, region modes.
constexpr std::int32_t TRANSPARENT = 1, OPAQUE = 2;
constexpr std::int32_t ALTERNATE = 1, WINDING = 2;
constexpr std::int32_t AD_COUNTERCLOCKWISE = 1, AD_CLOCKWISE = 2;
constexpr std::uint32_t GM_COMPATIBLE = 1;
constexpr std::uint32_t RGN_COPY = 5;

// Pen style bits ([MS-WMF] 2.1.1.23, [MS-EMF] 2.2.20).
constexpr std::uint32_t PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4, PS_NULL = 5,
                        PS_INSIDEFRAME = 6, PS_USERSTYLE = 7, PS_ALTERNATE = 8, PS_STYLE_MASK = 0xF;
constexpr std::uint32_t PS_ENDCAP_ROUND = 0x000, PS_ENDCAP_SQUARE = 0x100, PS_ENDCAP_FLAT = 0x200,
                        PS_ENDCAP_MASK = 0xF00;
constexpr std::uint32_t PS_JOIN_ROUND = 0x0000, PS_JOIN_BEVEL = 0x1000, PS_JOIN_MITER = 0x2000,
                        PS_JOIN_MASK = 0xF000;
constexpr std::uint32_t PS_GEOMETRIC = 0x10000;

// Brush styles ([MS-WMF] 2.1.1.4).
constexpr std::uint32_t BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2, BS_PATTERN = 3, BS_DIBPATTERN = 5,
                        BS_DIBPATTERNPT = 6;

/// Hatch styles ([MS-WMF] 2.1.1.12).
enum HatchStyle : std::int32_t {
    HS_HORIZONTAL = 0,
    HS_VERTICAL = 1,
    HS_FDIAGONAL = 2,
    HS_BDIAGONAL = 3,
    HS_CROSS = 4,
    HS_DIAGCROSS = 5,
};

/// The binary raster operations (mix modes) of [MS-WMF] 2.1.1.3; R2_COPYPEN is the default.
constexpr std::int32_t R2_BLACK = 1, R2_NOT = 6, R2_XORPEN = 7, R2_NOP = 11, R2_COPYPEN = 13, R2_WHITE = 16;

/// DIB_RGB_COLORS / DIB_PAL_COLORS ([MS-EMF] 2.1.8).
constexpr std::uint32_t DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1;

// DIB compression ([MS-WMF] 2.1.1.7).
constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

/// AlphaBlend's AC_SRC_ALPHA: the source carries premultiplied per-pixel alpha.
constexpr std::uint32_t AC_SRC_ALPHA = 1;

/// The stock objects of GetStockObject ([MS-EMF] 2.1.31), selected by an index with
/// the high bit set.
constexpr std::uint32_t ENHMETA_STOCK_OBJECT = 0x80000000;
constexpr std::uint32_t STOCK_NULL_BRUSH = 0x80000005, STOCK_NULL_PEN = 0x80000008, STOCK_SYSTEM_FONT = 0x8000000D;

// Character sets ([MS-WMF] 2.1.1.5).
constexpr std::uint8_t DEFAULT_CHARSET = 1;
constexpr std::uint8_t SYMBOL_CHARSET = 2;

} // namespace glyphmill
