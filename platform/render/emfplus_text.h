// The layout of an EMF+ DrawString ([MS-EMFPLUS] 2.3.4.14): the string broken into
// lines in its layout rectangle and each line placed, as GDI+ lays it out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace glyphmill {

/// [MS-EMFPLUS] 2.1.2.8 StringFormat flags that the layout reads.
constexpr std::uint32_t StringFormatDirectionRightToLeft = 0x00000001;
constexpr std::uint32_t StringFormatMeasureTrailingSpaces = 0x00000800;
constexpr std::uint32_t StringFormatNoWrap = 0x00001000;
constexpr std::uint32_t StringFormatLineLimit = 0x00002000;
constexpr std::uint32_t StringFormatNoClip = 0x00004000;

struct StringLayoutRequest {
    std::u16string Text;
    std::u16string Family;
    bool Bold = false, Italic = false;
    double Em = 12;                 // the font's em in the units of the rectangle
    double X = 0, Y = 0, Width = 0, Height = 0; // the layout rectangle
    std::uint32_t Flags = 0;
    std::uint32_t Align = 0, LineAlign = 0; // [MS-EMFPLUS] 2.1.1.29 StringAlignment: near, centre, far
    double FirstTabOffset = 0;
    std::vector<double> TabStops;   // each from the one before
};

/// One line or, after a tab, one piece of a line: its characters and where its
/// reference point lies (the top of the line; left, centre or right as `Align` says).
struct StringLayoutPiece {
    std::u16string Text;
    double X = 0, Y = 0;
    std::uint32_t Align = 0; // 0 left, 1 centre, 2 right
};

struct StringLayout {
    std::vector<StringLayoutPiece> Pieces;
    double LineHeight = 0;
    bool Clip = false; // the pieces are to be clipped to the layout rectangle
};

/// Lays a string out: line feeds always break; spaces that end a line are dropped
/// unless StringFormatMeasureTrailingSpaces; a line wider than the rectangle (less
/// GDI+'s margin of a sixth of the em each side) wraps at the last space that fits,
/// or inside a word that fits nowhere, unless StringFormatNoWrap or the rectangle has
/// no width; lines go down by the font's line spacing, aligned in the rectangle as
/// the format says; with LineLimit only whole lines inside the rectangle are kept, and
/// lines wholly below it are dropped unless NoClip. Measures with the platform's font
/// resolver; never throws.
[[nodiscard]] StringLayout LayOutString(const StringLayoutRequest& request);

} // namespace glyphmill
