// What the device context hands to a canvas, in device space: paths in doubles, pens
// and brushes resolved to device units, glyph runs with their font and positions,
// images with their raster operations.
#pragma once

#include "platform/format/gdi_constants.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc_mapping.h"
#include "platform/gdi/font_resolver.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace glyphmill {

/// A device-space path: figures of lines and cubic Béziers.
class DevicePath {
public:
    enum class Verb : std::uint8_t { Move, Line, Cubic, Close };
    struct Element {
        Verb verb;
        PointD p[3]; // Move/Line: p[0]; Cubic: control 1, control 2, end
    };

    void MoveTo(PointD p) { add(Verb::Move, p); }
    void LineTo(PointD p) { add(Verb::Line, p); }
    void CubicTo(PointD c1, PointD c2, PointD p) { m_elements.push_back({ Verb::Cubic, { c1, c2, p } }); }
    void Close() { add(Verb::Close, {}); }
    void Clear() { m_elements.clear(); }
    void Append(const DevicePath& other) { m_elements.insert(m_elements.end(), other.m_elements.begin(), other.m_elements.end()); }
    [[nodiscard]] bool Empty() const { return m_elements.empty(); }
    [[nodiscard]] std::size_t Size() const { return m_elements.size(); }
    [[nodiscard]] const std::vector<Element>& Elements() const { return m_elements; }
    [[nodiscard]] std::vector<Element>& Elements() { return m_elements; }

    /// The figures with every curve replaced by lines (flatness in device pixels).
    [[nodiscard]] std::vector<std::vector<PointD>> Flatten(double tolerance = 0.25) const;
    /// Smallest rectangle around every point (control points included); false when empty.
    bool Bounds(double& x0, double& y0, double& x1, double& y1) const;

private:
    // Made in place, field by field: an element built on the stack and copied in was
    // read back before its byte-wide verb had been stored, a stall on every point of
    // every path.
    void add(Verb verb, PointD p)
    {
        Element& e = m_elements.emplace_back();
        e.verb = verb;
        e.p[0] = p;
    }

    std::vector<Element> m_elements;
};

/// GDI's polygon fill modes ([MS-EMF] 2.1.27).
enum class FillRule : std::uint8_t { Alternate = 1, Winding = 2 };

enum class LineCap : std::uint8_t { Round, Square, Flat };
enum class LineJoin : std::uint8_t { Round, Bevel, Miter };

/// A pen resolved for drawing: width and dashes in device pixels.
struct PenDesc {
    bool Null = false;
    std::uint32_t Color = 0; // COLORREF, 0x00BBGGRR
    double Width = 1;        // at least 1
    bool Cosmetic = true;    // one device pixel wide whatever the transform
    LineCap Cap = LineCap::Round;
    LineJoin Join = LineJoin::Round;
    double MiterLimit = 10;
    std::vector<double> Dashes; // on, off, on, ...; empty: solid
    /// The original style bits, for back ends that record the pen.
    std::uint32_t Style = PS_SOLID;
    bool operator==(const PenDesc&) const = default;
};

/// A brush resolved for drawing. Hatches and patterns repeat in device pixels from
/// the brush origin.
struct BrushDesc {
    enum class Kind : std::uint8_t { Null, Solid, Hatched, Pattern };
    Kind Style = Kind::Solid;
    std::uint32_t Color = 0xFFFFFF; // COLORREF; the hatch colour for hatched brushes
    std::int32_t Hatch = HS_HORIZONTAL;
    /// Pattern pixels (0x00RRGGBB, top row first). A monochrome pattern has been
    /// coloured already with the text and background colours.
    std::shared_ptr<const DecodedDib> Pattern;
    /// For hatches: whether the gaps are filled with the background colour.
    bool OpaqueBackground = false;
    std::uint32_t BackgroundColor = 0xFFFFFF; // COLORREF
    std::int32_t OriginX = 0, OriginY = 0;
    bool operator==(const BrushDesc&) const = default;
};

/// A run of glyphs in one font: origins on the baseline in device space.
struct GlyphRun {
    std::shared_ptr<const ResolvedFont> Font;
    std::u16string Text;                 // the characters (for recorders); may be empty for glyph indexes
    std::vector<std::uint32_t> Glyphs;   // the glyphs drawn, one per position
    std::vector<PointD> Origins;         // device space
    /// Baseline direction in device space, an angle counter-clockwise on the page, in
    /// radians, and the horizontal stretch of the glyphs.
    double Angle = 0;
    double StretchX = 1;
    std::uint32_t Color = 0; // COLORREF
    bool Underline = false;
    bool StrikeOut = false;
    /// The run's total advance along the baseline (for underline and strike-out).
    double Advance = 0;
    /// True when `Glyphs` came from the record as glyph indexes (ETO_GLYPH_INDEX).
    bool GlyphIndexes = false;
};

/// Where an image lands: the device points of the source rectangle's top-left,
/// top-right and bottom-left corners (a parallelogram, for rotated transforms).
struct ImagePlacement {
    PointD TopLeft, TopRight, BottomLeft;
};

/// How an image meets the pixels under it: a ternary raster operation (BitBlt and
/// its kin), alpha blending (AlphaBlend, [MS-EMF] 2.3.1.1) or a transparent colour
/// (TransparentBlt).
struct ImageBlend {
    enum class Mode : std::uint8_t { Rop, Alpha, Transparent };
    Mode Kind = Mode::Rop;
    std::uint32_t Rop = 0x00CC0020; // SRCCOPY
    std::uint8_t ConstantAlpha = 255;
    /// Per-pixel alpha of the source (AC_SRC_ALPHA: colours are premultiplied), one
    /// byte per pixel in the layout of the source's pixels; null: opaque.
    std::shared_ptr<const std::vector<std::uint8_t>> SourceAlpha;
    std::uint32_t TransparentRgb = 0; // 0x00RRGGBB
    /// HALFTONE stretching: a picture drawn smaller averages the source pixels under
    /// each destination pixel instead of taking one of them.
    bool Halftone = false;
    /// MaskBlt: where the monochrome mask (one pixel per source pixel, offset by
    /// MaskX/MaskY) is black, the background operation `BackRop` applies instead.
    std::shared_ptr<const DecodedDib> Mask;
    std::int32_t MaskX = 0, MaskY = 0;
    std::uint32_t BackRop = 0x00AA0029; // the destination unchanged
};

/// One corner of a gradient fill: a device point and its colour (COLORREF).
struct GradientVertex {
    PointD P;
    std::uint32_t Color = 0;
};

/// The ternary raster operations that draw without a source.
[[nodiscard]] inline bool RopUsesSource(std::uint32_t rop)
{
    std::uint32_t index = (rop >> 16) & 0xFF;
    return ((index >> 2) & 0x33) != (index & 0x33);
}

} // namespace glyphmill
