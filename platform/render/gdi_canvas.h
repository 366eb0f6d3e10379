// The drawing interface that the metafile player drives, in device space: paths in
// doubles, pens and brushes resolved to device units, glyph runs with their font and
// positions, images with raster operations, and clipping by regions.
//
// One state machine (the player with its device context) turns records into these
// calls; each back end (the raster canvas, the metafile recorder) draws or records
// them. Coordinates follow GDI's pixel model: a fill covers the pixels whose centres
// lie inside the path; a stroke of a one-pixel pen runs through pixel centres, so a
// back end that samples at pixel corners shifts strokes by half a pixel.
#pragma once

#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc_mapping.h"
#include "platform/gdi/drawing.h"
#include "platform/gdi/font_resolver.h"
#include "platform/gdi/region.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace glyphmill {

/// Canvas coordinates are held to the range the raster canvas keeps (cairo's 24.8
/// fixed point); far outside the page nothing they draw can be seen anyway, and NaN
/// becomes 0. Every back end clamps alike, so that they draw the same picture.
inline constexpr double CanvasCoordinateLimit = 4194304;

inline double ClampCanvasCoordinate(double v)
{
    if (!(v == v))
        return 0;
    return v < -CanvasCoordinateLimit ? -CanvasCoordinateLimit : v > CanvasCoordinateLimit ? CanvasCoordinateLimit : v;
}

/// How a run's glyphs are placed: glyph space to device as a 2 x 2 matrix (the
/// rotation, counter-clockwise on a y-down page, after the scale and the slant), the
/// baseline direction, and how far a synthetic bold copy is drawn along it (0 when
/// the face needs none). Every back end places glyphs alike.
struct GlyphPlacement {
    double Xx, Yx, Xy, Yy;
    double Cos, Sin;
    double BoldShift;
};

inline GlyphPlacement PlaceGlyphs(const GlyphRun& run, const ResolvedFont& font)
{
    double em = font.EmSize();
    // FreeType sizes a face to at most 65535 pixels per em, and cairo keeps (leaks) a
    // scaled font it could not make; a glyph past the largest em the resolver gives
    // shows nothing of itself on a picture anyway, so both scales are held to it.
    constexpr double max_glyph_scale = 16384;
    double sx = std::clamp(em * font.WidthScale() * run.StretchX, -max_glyph_scale, max_glyph_scale);
    double sy = std::clamp(em, -max_glyph_scale, max_glyph_scale);
    double shear = font.SyntheticItalic() ? -0.2 * em : 0;
    double c = std::cos(run.Angle), s = std::sin(run.Angle);
    // Emboldened as GDI does for faces without a bold design: drawn again a pixel
    // further along the baseline.
    double bold = font.SyntheticBold() ? std::max(1.0, em / 32) : 0;
    return { c * sx, -s * sx, c * shear + s * sy, -s * shear + c * sy, c, s, bold };
}

/// Calls `bar(corners)` for the run's underline, then its strike-out, when it has
/// them: each a parallelogram from the first glyph's origin along the baseline for
/// the run's advance, a line of the font thick, its four corners held to the canvas
/// range. Every back end draws them alike.
template<typename Bar>
void ForEachDecorationBar(const GlyphRun& run, const ResolvedFont& font, const GlyphPlacement& placement, Bar bar)
{
    if ((!run.Underline && !run.StrikeOut) || run.Origins.empty())
        return;
    const PointD o = run.Origins.front();
    const PointD dir { placement.Cos, -placement.Sin }, down { placement.Sin, placement.Cos };
    const double thick = font.LineThickness();
    auto one = [&](double offset_down) {
        const PointD a { o.x + down.x * offset_down, o.y + down.y * offset_down };
        const PointD corners[4] = {
            { ClampCanvasCoordinate(a.x), ClampCanvasCoordinate(a.y) },
            { ClampCanvasCoordinate(a.x + dir.x * run.Advance), ClampCanvasCoordinate(a.y + dir.y * run.Advance) },
            { ClampCanvasCoordinate(a.x + dir.x * run.Advance + down.x * thick),
                ClampCanvasCoordinate(a.y + dir.y * run.Advance + down.y * thick) },
            { ClampCanvasCoordinate(a.x + down.x * thick), ClampCanvasCoordinate(a.y + down.y * thick) },
        };
        bar(corners);
    };
    if (run.Underline)
        one(font.UnderlinePosition());
    if (run.StrikeOut)
        one(-font.StrikeOutPosition());
}

/// The 8 x 8 hatch patterns: whether pixel (x, y) of the cell is a hatch line.
inline bool HatchBit(std::int32_t style, std::int32_t x, std::int32_t y)
{
    switch (style) {
    case HS_HORIZONTAL:
        return y == 7;
    case HS_VERTICAL:
        return x == 7;
    case HS_FDIAGONAL:
        return x == y;
    case HS_BDIAGONAL:
        return x + y == 7;
    case HS_CROSS:
        return x == 7 || y == 7;
    case HS_DIAGCROSS:
        return x == y || x + y == 7;
    default:
        return false;
    }
}

/// The drawing interface. Call order: any sequence of drawing and clipping calls;
/// `Finish` once at the end. The canvas owns nothing of the caller's; descriptions
/// are copied or read during the call.
class GdiCanvas {
public:
    virtual ~GdiCanvas() = default;

    /// Device size in pixels (drawing outside is clipped by the canvas).
    [[nodiscard]] virtual std::int32_t Width() const = 0;
    [[nodiscard]] virtual std::int32_t Height() const = 0;

    virtual void FillPath(const DevicePath& path, FillRule rule, const BrushDesc& brush) = 0;
    virtual void StrokePath(const DevicePath& path, const PenDesc& pen) = 0;
    virtual void DrawGlyphs(const GlyphRun& run) = 0;
    /// Draws the part `sx`, `sy`, `sw`, `sh` of `src` (in its pixels, y from the top
    /// row) onto the placement, combined as `blend` says; `brush` is the pattern for
    /// raster operations that use one. `src` may be null for operations without source.
    virtual void DrawImage(const ImagePlacement& where, const DecodedDib* src, std::int32_t sx, std::int32_t sy,
        std::int32_t sw, std::int32_t sh, const ImageBlend& blend, const BrushDesc& brush)
        = 0;
    /// A ternary raster operation without source over a device rectangle (PatBlt).
    virtual void PatBlt(double x0, double y0, double x1, double y1, std::uint32_t rop, const BrushDesc& brush) = 0;
    virtual void SetPixel(std::int32_t x, std::int32_t y, std::uint32_t color) = 0;
    /// A rectangle shaded from `a` to `b` (the corners), across x or, when
    /// `vertical`, across y ([MS-EMF] 2.3.5.12 GRADIENT_FILL_RECT_H/V).
    virtual void FillGradientRect(const GradientVertex& a, const GradientVertex& b, bool vertical) = 0;
    /// A triangle shaded between its three corners.
    virtual void FillGradientTriangle(const GradientVertex& a, const GradientVertex& b, const GradientVertex& c) = 0;

    /// The clip region in device pixels; null for no clipping.
    virtual void SetClip(const Region* region) = 0;
    virtual void SetRop2(std::int32_t rop2) = 0;

    /// True once a canvas that measures has its answer: the player stops there rather
    /// than play records whose drawing can no longer change it.
    [[nodiscard]] virtual bool Satisfied() const { return false; }

    virtual void Finish() { }
};

} // namespace glyphmill
