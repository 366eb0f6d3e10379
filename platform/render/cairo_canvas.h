// The raster canvas: draws the player's calls into a bitmap's pixels with cairo,
// aliased as GDI draws, with GDI's binary and ternary raster operations done here on
// the pixels (cairo has none of them).
#pragma once

#include "platform/gdi/bitmap.h"
#include "platform/render/gdi_canvas.h"

#include <memory>
#include <optional>

struct _cairo;
struct _cairo_surface;
struct _cairo_pattern;

namespace glyphmill {

class CairoCanvas final : public GdiCanvas {
public:
    enum class Antialias { No, Yes };

    /// Draws into `bitmap`'s pixels, which must keep their size while the canvas lives.
    explicit CairoCanvas(TBitmap& bitmap, Antialias antialias = Antialias::No);
    ~CairoCanvas() override;
    CairoCanvas(const CairoCanvas&) = delete;
    CairoCanvas& operator=(const CairoCanvas&) = delete;

    [[nodiscard]] std::int32_t Width() const override { return m_bitmap.Width(); }
    [[nodiscard]] std::int32_t Height() const override { return m_bitmap.Height(); }

    void FillPath(const DevicePath& path, FillRule rule, const BrushDesc& brush) override;
    void StrokePath(const DevicePath& path, const PenDesc& pen) override;
    void DrawGlyphs(const GlyphRun& run) override;
    void DrawImage(const ImagePlacement& where, const DecodedDib* src, std::int32_t sx, std::int32_t sy, std::int32_t sw,
        std::int32_t sh, const ImageBlend& blend, const BrushDesc& brush) override;
    void PatBlt(double x0, double y0, double x1, double y1, std::uint32_t rop, const BrushDesc& brush) override;
    void SetPixel(std::int32_t x, std::int32_t y, std::uint32_t color) override;
    void FillGradientRect(const GradientVertex& a, const GradientVertex& b, bool vertical) override;
    void FillGradientTriangle(const GradientVertex& a, const GradientVertex& b, const GradientVertex& c) override;
    void SetClip(const Region* region) override;
    void SetRop2(std::int32_t rop2) override { m_rop2 = rop2; }
    void Finish() override;

private:
    void add_path(_cairo* cr, const DevicePath& path, double offset) const;
    void set_brush_source(_cairo* cr, const BrushDesc& brush);
    void apply_clip(_cairo* cr, double dx, double dy) const;
    /// Draws with `paint` (a cairo context set up like the main one, translated by the
    /// box) into a scratch surface, then mixes it into the pixels with the ROP2 mode.
    template<typename Paint>
    void with_rop2(double x0, double y0, double x1, double y1, Paint paint);
    /// Calls `fn(x0, x1, y)` for the runs of row y inside both the clip and [x0, x1).
    template<typename Fn>
    void for_each_clipped_run(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Fn fn) const;
    [[nodiscard]] std::uint32_t brush_pixel(const BrushDesc& brush, std::int32_t x, std::int32_t y) const;
    void pixel_blit(const ImagePlacement& where, const DecodedDib* src, std::int32_t sx, std::int32_t sy,
        std::int32_t sw, std::int32_t sh, const ImageBlend& blend, const BrushDesc& brush);
    /// One-pixel pens are drawn pixel by pixel as GDI draws them: each segment from
    /// its first pixel up to, not including, its last, the style advancing per pixel.
    void cosmetic_stroke(const DevicePath& path, const PenDesc& pen);
    void begin_pixels();
    void end_pixels();
    void set_up_context(Antialias antialias);
    TBitmap& m_bitmap;
    Antialias m_antialias;
    _cairo_surface* m_surface = nullptr;
    _cairo* m_cr = nullptr;
    std::optional<Region> m_clip;
    std::int32_t m_rop2 = R2_COPYPEN;
    // The surface of the last pattern brush, kept while the same pattern is in use.
    // Held, not only compared: a freed pattern's address may come back for another
    // pattern, which would then be drawn with the old one's pixels.
    std::shared_ptr<const DecodedDib> m_pattern_key;
    _cairo_surface* m_pattern_surface = nullptr;
};

} // namespace glyphmill
