/*
 * Plays a metafile into a canvas that paints nothing and only grows a bounding box around the
 * points it is handed. Both entry points play at the metafile's own pixel size, so the box is
 * measured in pixels from the frame's top left corner. One returns that box; the other scales it
 * back into the header's units to put a new frame around a drawing that lies wholly outside its
 * own. Clipping and raster modes are ignored, so the box can be larger than what would be visible.
 */
#include "platform/render/drawing_extent.h"

#include "platform/render/emf_player.h"
#include "platform/render/gdi_canvas.h"

#include <algorithm>
#include <cmath>

namespace glyphmill {

namespace {

// A canvas that draws nothing and remembers where everything would have gone.
class ExtentCanvas final : public GdiCanvas {
public:
    /// With `stop_on_frame`, the canvas is satisfied as soon as the extent meets the
    /// frame (0, 0, width, height): a growing extent never leaves it again.
    ExtentCanvas(std::int32_t width, std::int32_t height, bool stop_on_frame = false)
        : m_width(width)
        , m_height(height)
        , m_stop_on_frame(stop_on_frame)
    {
    }

    [[nodiscard]] std::int32_t Width() const override { return m_width; }
    [[nodiscard]] std::int32_t Height() const override { return m_height; }

    void FillPath(const DevicePath& path, FillRule, const BrushDesc& brush) override
    {
        if (brush.Style != BrushDesc::Kind::Null)
            add(path, 0);
    }
    void StrokePath(const DevicePath& path, const PenDesc& pen) override
    {
        if (!pen.Null)
            add(path, pen.Width / 2);
    }
    void DrawGlyphs(const GlyphRun& run) override
    {
        // Glyph shapes are not measured: each origin counts with one em on every side, or as a
        // bare point when the run has no font.
        double em = run.Font ? run.Font->EmSize() : 0;
        for (const PointD& p : run.Origins) {
            add(p.x - em, p.y - em);
            add(p.x + em, p.y + em);
        }
    }
    void DrawImage(const ImagePlacement& where, const DecodedDib*, std::int32_t, std::int32_t, std::int32_t,
        std::int32_t, const ImageBlend&, const BrushDesc&) override
    {
        add(where.TopLeft.x, where.TopLeft.y);
        add(where.TopRight.x, where.TopRight.y);
        add(where.BottomLeft.x, where.BottomLeft.y);
        // The fourth corner of the parallelogram follows from the other three: (0,0), (10,2) and
        // (-3,8) give (7,10), here the lowest point.
        add(where.TopRight.x + where.BottomLeft.x - where.TopLeft.x, where.TopRight.y + where.BottomLeft.y - where.TopLeft.y);
    }
    void PatBlt(double x0, double y0, double x1, double y1, std::uint32_t, const BrushDesc&) override
    {
        add(x0, y0);
        add(x1, y1);
    }
    void SetPixel(std::int32_t x, std::int32_t y, std::uint32_t) override { add(x, y); }
    void FillGradientRect(const GradientVertex& a, const GradientVertex& b, bool) override
    {
        add(a.P.x, a.P.y);
        add(b.P.x, b.P.y);
    }
    void FillGradientTriangle(const GradientVertex& a, const GradientVertex& b, const GradientVertex& c) override
    {
        for (const auto* v : { &a, &b, &c })
            add(v->P.x, v->P.y);
    }
    void SetClip(const Region*) override { }
    void SetRop2(std::int32_t) override { }
    [[nodiscard]] bool Satisfied() const override { return m_stop_on_frame && MeetsFrame(); }

    [[nodiscard]] std::optional<RectI> Extent() const
    {
        if (!m_any)
            return std::nullopt;
        // Clamped before the cast, since converting an out-of-range double is undefined; 1e9 also
        // leaves room for the + 1 and for right minus left.
        auto clamp = [](double v) { return static_cast<std::int32_t>(std::clamp(v, -1e9, 1e9)); };
        // Right and bottom are exclusive, so a single point at (5,5) gives 5, 5, 6, 6 and is not
        // empty.
        return RectI { clamp(std::floor(m_x0)), clamp(std::floor(m_y0)), clamp(std::ceil(m_x1)) + 1, clamp(std::ceil(m_y1)) + 1 };
    }

    [[nodiscard]] bool MeetsFrame() const
    {
        auto extent = Extent();
        return extent && extent->left < m_width && extent->right > 0 && extent->top < m_height && extent->bottom > 0;
    }

private:
    void add(const DevicePath& path, double grow)
    {
        double x0, y0, x1, y1;
        if (!path.Bounds(x0, y0, x1, y1))
            return;
        add(x0 - grow, y0 - grow);
        add(x1 + grow, y1 + grow);
    }
    void add(double x, double y)
    {
        // A NaN stored first would survive every later min and max, and an infinity would stretch
        // the box for good.
        if (!std::isfinite(x) || !std::isfinite(y))
            return;
        // The first point sets both corners; growing from the initial zeros would pull the origin
        // into every extent.
        if (!m_any) {
            m_x0 = m_x1 = x;
            m_y0 = m_y1 = y;
            m_any = true;
            return;
        }
        m_x0 = std::min(m_x0, x);
        m_y0 = std::min(m_y0, y);
        m_x1 = std::max(m_x1, x);
        m_y1 = std::max(m_y1, y);
    }

    std::int32_t m_width, m_height;
    bool m_stop_on_frame;
    bool m_any = false;
    double m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0;
};

} // namespace

std::optional<RectI> DrawingExtent(const TMetafile& metafile)
{
    ExtentCanvas canvas(metafile.Width(), metafile.Height());
    PlayEnhMetaFile(metafile, canvas, { 0, 0, metafile.Width(), metafile.Height() });
    return canvas.Extent();
}

bool MoveFrameOntoDrawing(TMetafile& metafile)
{
    std::int32_t w = metafile.Width(), h = metafile.Height();
    if (w <= 0 || h <= 0)
        return false;
    // The playback ends at the first record that brings the drawing into the frame,
    // which for most pictures is one of the first.
    ExtentCanvas canvas(w, h, true);
    PlayEnhMetaFile(metafile, canvas, { 0, 0, w, h });
    auto extent = canvas.Extent();
    // Past this test the frame was never met, so the playback was not cut short by it and the
    // extent covers the whole drawing.
    if (!extent || extent->Empty() || canvas.MeetsFrame())
        return false;
    // The extent back into the frame's hundredths of a millimetre.
    EmfHeaderInfo header = metafile.Header();
    // Units per pixel: a frame from 1000 to 3000 over 100 pixels gives 20, so an extent starting
    // at pixel 150 maps to 1000 + 150 * 20 = 4000.
    double sx = (static_cast<double>(header.frame_right) - header.frame_left) / w;
    double sy = (static_cast<double>(header.frame_bottom) - header.frame_top) / h;
    auto to_frame = [](double origin, double v, double scale) {
        return static_cast<std::int32_t>(std::clamp(std::round(origin + v * scale), -2147483647.0, 2147483647.0));
    };
    return metafile.ReplaceFrame(to_frame(header.frame_left, extent->left, sx), to_frame(header.frame_top, extent->top, sy),
        to_frame(header.frame_left, extent->right, sx), to_frame(header.frame_top, extent->bottom, sy));
}

} // namespace glyphmill
