// Fills thinner than a pixel: GDI's rule fills the pixels whose centres lie inside a
// figure, so a rule 0.68 pixels wide (LibreOffice's table borders are such polygons)
// may cover no centre on any row and vanish, where every antialiasing reader shows it
// and a printer at its finer resolution draws it. This canvas sits in front of another
// and grows such figures to one pixel across, so that they cover at least one pixel
// along their length; every other call passes through unchanged.
#pragma once

#include "platform/render/gdi_canvas.h"

namespace glyphmill {

/// The figures of `path` thinner than `min_width` device pixels, each grown to about
/// that width (every figure counter-clockwise, to be filled with the winding rule);
/// empty when no figure is thin. A figure whose bounding box meets another figure's is
/// left alone: it may be a hole, and a grown hole drawn on its own would fill it.
[[nodiscard]] DevicePath GrowThinFigures(const DevicePath& path, double min_width = 1.0);

/// Forwards every call to `inner`, adding to a fill the grown form of its thin figures
/// (drawn in the same brush over the original fill, under the copy mix only: with
/// another mix the second fill would show).
class ThinFigureCanvas final : public GdiCanvas {
public:
    explicit ThinFigureCanvas(GdiCanvas& inner)
        : m_inner(inner)
    {
    }

    [[nodiscard]] std::int32_t Width() const override { return m_inner.Width(); }
    [[nodiscard]] std::int32_t Height() const override { return m_inner.Height(); }

    void FillPath(const DevicePath& path, FillRule rule, const BrushDesc& brush) override;
    void StrokePath(const DevicePath& path, const PenDesc& pen) override { m_inner.StrokePath(path, pen); }
    void DrawGlyphs(const GlyphRun& run) override { m_inner.DrawGlyphs(run); }
    void DrawImage(const ImagePlacement& where, const DecodedDib* src, std::int32_t sx, std::int32_t sy, std::int32_t sw,
        std::int32_t sh, const ImageBlend& blend, const BrushDesc& brush) override
    {
        m_inner.DrawImage(where, src, sx, sy, sw, sh, blend, brush);
    }
    void PatBlt(double x0, double y0, double x1, double y1, std::uint32_t rop, const BrushDesc& brush) override
    {
        m_inner.PatBlt(x0, y0, x1, y1, rop, brush);
    }
    void SetPixel(std::int32_t x, std::int32_t y, std::uint32_t color) override { m_inner.SetPixel(x, y, color); }
    void FillGradientRect(const GradientVertex& a, const GradientVertex& b, bool vertical) override
    {
        m_inner.FillGradientRect(a, b, vertical);
    }
    void FillGradientTriangle(const GradientVertex& a, const GradientVertex& b, const GradientVertex& c) override
    {
        m_inner.FillGradientTriangle(a, b, c);
    }
    void SetClip(const Region* region) override { m_inner.SetClip(region); }
    void SetRop2(std::int32_t rop2) override
    {
        m_rop2 = rop2;
        m_inner.SetRop2(rop2);
    }
    void Finish() override { m_inner.Finish(); }

private:
    GdiCanvas& m_inner;
    std::int32_t m_rop2 = R2_COPYPEN;
};

} // namespace glyphmill
