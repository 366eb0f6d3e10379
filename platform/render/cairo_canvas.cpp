/*
 * Draws paths, glyphs, images and gradients into the memory of a bitmap. cairo paints straight
 * into that memory through an image surface, while raster operations, thin aliased lines and image
 * transfers read and write the pixels themselves. The two routes share the same memory, so direct
 * access stands between begin_pixels and end_pixels. They share the clip as well: SetClip keeps a
 * region for the pixel loops and gives the same shape to the cairo context. A raster operation
 * that cairo does not draw here goes through a scratch surface in with_rop2. Finish has to run
 * before the bitmap is read, and the destructor runs it too.
 */
#include "platform/render/cairo_canvas.h"

#include "platform/gdi/graphics_libraries.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace glyphmill {

namespace {

// A brush's cell repeated over the page from the brush origin, pixel for pixel.
void set_tiled_source(cairo_t* cr, cairo_surface_t* cell, const BrushDesc& brush)
{
    // The pattern takes its own reference to the surface, so a caller may drop the cell as soon as
    // the source is set.
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(cell);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    // Nearest keeps the cell's pixels unblended; a smoothing filter would mix neighbouring
    // colours.
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
    cairo_matrix_t m;
    // A pattern matrix maps page to cell, hence the minus signs. With OriginX 3, page column 3
    // reads cell column 0, and column 11 reads 8, which the repeat wraps to 0 in a cell 8 wide.
    cairo_matrix_init_translate(&m, -brush.OriginX, -brush.OriginY);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_set_source(cr, pattern);
    // The context holds a reference from cairo_set_source on, so this gives up just the local one.
    cairo_pattern_destroy(pattern);
}

// The colour has red in its lowest byte: 0x0000FF sets full red, not blue.
void set_colorref(cairo_t* cr, std::uint32_t c)
{
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

// Swaps the red and blue bytes to get the bitmap's order, with red in bits 16 to 23, and clears
// the top byte: 0x112233 becomes 0x332211.
std::uint32_t colorref_to_rgb(std::uint32_t c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// A binary raster operation: for code c, bit (P << 1 | D) of c - 1 is the result for
// pen bit P and destination bit D ([MS-WMF] 2.1.1.3).
std::uint32_t apply_rop2(std::int32_t code, std::uint32_t pen, std::uint32_t dest)
{
    // The named codes are shortcuts for results the general form below would give too. R2_COPYPEN,
    // for instance, is 13, so n is 12 and (pen & ~dest) | (pen & dest) is the pen itself.
    switch (code) {
    case R2_COPYPEN:
        return pen;
    case R2_XORPEN:
        return (pen ^ dest) & 0xFFFFFF;
    case R2_NOT:
        return ~dest & 0xFFFFFF;
    case R2_BLACK:
        return 0;
    case R2_WHITE:
        return 0xFFFFFF;
    case R2_NOP:
        return dest;
    default:
        break;
    }
    // Each set bit of n adds one of the four combinations of pen and destination bits. Code 9
    // makes n 8, which leaves pen & dest: pen 0xFF00FF over 0x00FFFF gives 0x0000FF.
    std::uint32_t n = static_cast<std::uint32_t>(code - 1);
    std::uint32_t r = 0;
    if (n & 1)
        r |= ~pen & ~dest;
    if (n & 2)
        r |= ~pen & dest;
    if (n & 4)
        r |= pen & ~dest;
    if (n & 8)
        r |= pen & dest;
    // The complements set the top byte, which has to stay zero in the bitmap's pixels.
    return r & 0xFFFFFF;
}

// A remainder in [0, m) for positive m, where % alone would follow the sign of a: -3 in a cell of
// 8 gives 5. Brush cells therefore repeat evenly to the left of and above their origin. The result
// is below m, so it fits 32 bits when m does.
std::int32_t floor_mod(std::int64_t a, std::int64_t m)
{
    std::int64_t r = a % m;
    return static_cast<std::int32_t>(r < 0 ? r + m : r);
}

// Rounds to the nearest pixel edge, halves upward: 2.5 gives 3 and -2.5 gives -2. The clamp comes
// first because casting a double outside the integer's range is undefined.
std::int32_t to_pixel(double v) { return static_cast<std::int32_t>(std::floor(ClampCanvasCoordinate(v) + 0.5)); }

} // namespace

// The canvas keeps a reference to the bitmap, and cairo a pointer to its pixels, so the bitmap
// must outlive the canvas and must not move its pixel storage meanwhile.
CairoCanvas::CairoCanvas(TBitmap& bitmap, Antialias antialias)
    : m_bitmap(bitmap)
    , m_antialias(antialias)
{
    // An empty bitmap gets no surface and no context; the public drawing methods test m_cr and
    // return.
    if (bitmap.Empty())
        return;
    // Rows follow one another without padding at four bytes a pixel, which is the row length that
    // the pixel loops assume as well.
    m_surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(bitmap.Pixels().data()),
        CAIRO_FORMAT_RGB24, bitmap.Width(), bitmap.Height(), bitmap.Width() * 4);
    set_up_context(antialias);
}

// Antialiasing is set twice because cairo keeps separate settings for shapes (on the context) and
// for glyphs (in the font options).
void CairoCanvas::set_up_context(Antialias antialias)
{
    m_cr = cairo_create(m_surface);
    cairo_set_antialias(m_cr, antialias == Antialias::Yes ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(
        options, antialias == Antialias::Yes ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
    // Glyph positions come from the player; cairo must not round them again.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    // The context copies the options, so they can be destroyed right after.
    cairo_set_font_options(m_cr, options);
    cairo_font_options_destroy(options);
}

CairoCanvas::~CairoCanvas()
{
    // This has to come first: it still needs the surface and the bitmap's pixels.
    Finish();
    if (m_pattern_surface)
        cairo_surface_destroy(m_pattern_surface);
    if (m_cr)
        cairo_destroy(m_cr);
    if (m_surface) {
        // Finishing cuts the surface off from the bitmap's memory even if something still holds a
        // reference to it; destroying alone would drop just this reference.
        cairo_surface_finish(m_surface);
        cairo_surface_destroy(m_surface);
    }
}

// Completes cairo's pending drawing and brings the pixels into the bitmap's own form. The flush
// precedes the loop, since drawing written out later would fill the unused byte again. It walks
// the whole bitmap, so it belongs at the end of drawing rather than after each call.
void CairoCanvas::Finish()
{
    if (!m_surface)
        return;
    cairo_surface_flush(m_surface);
    // cairo fills the unused byte of its RGB24 pixels; a bitmap's pixels keep it zero.
    for (auto& px : m_bitmap.Pixels())
        px &= 0xFFFFFF;
}

// Has cairo write out what it still holds back, so that the pixels read next include the earlier
// drawing and nothing late lands on top of the direct changes.
void CairoCanvas::begin_pixels()
{
    if (m_surface)
        cairo_surface_flush(m_surface);
}

// Tells cairo that the memory changed behind its back; without it, later drawing could work from a
// stale copy of the pixels.
void CairoCanvas::end_pixels()
{
    if (m_surface)
        cairo_surface_mark_dirty(m_surface);
}

// Replaces the context's current path with this one. The offset is added to both coordinates
// before the clamp: FillPath passes 0 and StrokePath 0.5.
void CairoCanvas::add_path(cairo_t* cr, const DevicePath& path, double offset) const
{
    cairo_new_path(cr);
    for (const auto& e : path.Elements()) {
        switch (e.verb) {
        case DevicePath::Verb::Move:
            cairo_move_to(cr, ClampCanvasCoordinate(e.p[0].x + offset), ClampCanvasCoordinate(e.p[0].y + offset));
            break;
        case DevicePath::Verb::Line:
            cairo_line_to(cr, ClampCanvasCoordinate(e.p[0].x + offset), ClampCanvasCoordinate(e.p[0].y + offset));
            break;
        // The first two points are the control points and the third is the end, the order
        // cairo_curve_to takes.
        case DevicePath::Verb::Cubic:
            cairo_curve_to(cr, ClampCanvasCoordinate(e.p[0].x + offset), ClampCanvasCoordinate(e.p[0].y + offset),
                ClampCanvasCoordinate(e.p[1].x + offset), ClampCanvasCoordinate(e.p[1].y + offset),
                ClampCanvasCoordinate(e.p[2].x + offset), ClampCanvasCoordinate(e.p[2].y + offset));
            break;
        case DevicePath::Verb::Close:
            cairo_close_path(cr);
            break;
        }
    }
}

// Sets the clip of any context from m_clip, the canvas's own or that of a scratch surface; dx and
// dy shift the region into that context's coordinates.
void CairoCanvas::apply_clip(cairo_t* cr, double dx, double dy) const
{
    // cairo_clip can only narrow the clip in force, so the old one is removed first; otherwise a
    // larger new region would stay cut to the earlier one.
    cairo_reset_clip(cr);
    if (!m_clip)
        return;
    cairo_new_path(cr);
    // The sides are subtracted as doubles, so a rectangle reaching across the integer range does
    // not overflow.
    for (const RectI& r : m_clip->Rects())
        cairo_rectangle(cr, r.left + dx, r.top + dy, static_cast<double>(r.right) - r.left,
            static_cast<double>(r.bottom) - r.top);
    // No region means no clipping, but an empty region hides everything. The zero-size rectangle
    // gives cairo a path that encloses nothing.
    if (m_clip->Empty())
        cairo_rectangle(cr, 0, 0, 0, 0);
    cairo_clip(cr);
}

// Null lifts the clip. Otherwise the canvas keeps its own region, so the caller's need not live
// on. The pixel loops read m_clip and cairo reads its context, so both are updated here.
void CairoCanvas::SetClip(const Region* region)
{
    if (region) {
        // Only the part over the bitmap matters; keeping just that bounds the work.
        Region visible = region->Combine(Region(RectI { 0, 0, Width(), Height() }), RegionOp::And);
        m_clip = std::move(visible);
    } else {
        m_clip.reset();
    }
    if (m_cr)
        apply_clip(m_cr, 0, 0);
}

// Makes the brush the context's source. Hatches and patterns become a small surface repeated from
// the brush origin, other kinds a plain colour. brush_pixel answers the same question pixel by
// pixel, so a change in one usually needs its match in the other.
void CairoCanvas::set_brush_source(cairo_t* cr, const BrushDesc& brush)
{
    switch (brush.Style) {
    case BrushDesc::Kind::Hatched: {
        cairo_surface_t* cell = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
        cairo_surface_flush(cell);
        auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(cell));
        // cairo gives the stride in bytes; the rows are indexed in 32-bit pixels.
        int stride = cairo_image_surface_get_stride(cell) / 4;
        std::uint32_t fg = 0xFF000000 | colorref_to_rgb(brush.Color);
        // With a transparent background the gaps have alpha 0, so what lies under them stays
        // visible, both in direct painting and in with_rop2.
        std::uint32_t bg = brush.OpaqueBackground ? 0xFF000000 | colorref_to_rgb(brush.BackgroundColor) : 0;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x)
                data[y * stride + x] = HatchBit(brush.Hatch, x, y) ? fg : bg;
        }
        cairo_surface_mark_dirty(cell);
        set_tiled_source(cr, cell, brush);
        cairo_surface_destroy(cell);
        return;
    }
    case BrushDesc::Kind::Pattern: {
        // A pattern that is missing or has no area is painted as the brush's plain colour, since a
        // cell without pixels cannot be repeated.
        if (!brush.Pattern || brush.Pattern->Width <= 0 || brush.Pattern->Height <= 0) {
            set_colorref(cr, brush.Color);
            return;
        }
        // The last pattern's surface is kept, so a run of fills with one brush converts it once.
        // The test compares the pattern's pointer, not its pixels: a pattern altered in place
        // would still be painted from the old surface.
        if (m_pattern_key != brush.Pattern || !m_pattern_surface) {
            if (m_pattern_surface)
                cairo_surface_destroy(m_pattern_surface);
            const DecodedDib& dib = *brush.Pattern;
            m_pattern_surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, dib.Width, dib.Height);
            cairo_surface_flush(m_pattern_surface);
            auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(m_pattern_surface));
            int stride = cairo_image_surface_get_stride(m_pattern_surface) / 4;
            for (std::int32_t y = 0; y < dib.Height; ++y) {
                for (std::int32_t x = 0; x < dib.Width; ++x)
                    data[y * stride + x] = dib.Pixels[static_cast<std::size_t>(y) * dib.Width + x];
            }
            cairo_surface_mark_dirty(m_pattern_surface);
            m_pattern_key = brush.Pattern;
        }
        set_tiled_source(cr, m_pattern_surface, brush);
        return;
    }
    // FillPath has returned before this for a Null brush, so what arrives from there is painted in
    // its colour.
    default:
        set_colorref(cr, brush.Color);
        return;
    }
}

// Applies a raster operation that cairo is not asked to do. `paint` draws onto a transparent
// scratch surface over the box [x0, x1] by [y0, y1], and the pixels it covered are then combined
// with the bitmap by apply_rop2. The box must enclose what `paint` draws, because anything outside
// it is lost.
template<typename Paint>
void CairoCanvas::with_rop2(double x0, double y0, double x1, double y1, Paint paint)
{
    if (m_rop2 == R2_NOP)
        return;
    // The box is grown and then cut to the bitmap, its right and bottom ends excluded. From 10.3
    // to 20.2 the columns are 10 - 1 = 9 up to, but not including, 21 + 2 = 23.
    std::int32_t ix0 = std::max(0, to_pixel(std::floor(x0)) - 1), iy0 = std::max(0, to_pixel(std::floor(y0)) - 1);
    std::int32_t ix1 = std::min(Width(), to_pixel(std::ceil(x1)) + 2), iy1 = std::min(Height(), to_pixel(std::ceil(y1)) + 2);
    if (ix0 >= ix1 || iy0 >= iy1)
        return;
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, ix1 - ix0, iy1 - iy0);
    cairo_t* cr = cairo_create(scratch);
    // Without antialiasing a pixel is either covered or not; a bitwise operation has no meaning
    // for a half-covered one.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    // After this shift page coordinates hold on the scratch surface, so `paint`, the clip and a
    // brush's origin need no adjustment.
    cairo_translate(cr, -ix0, -iy0);
    apply_clip(cr, 0, 0);
    paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(scratch);
    begin_pixels();
    const auto* data = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(scratch));
    int stride = cairo_image_surface_get_stride(scratch) / 4;
    for (std::int32_t y = iy0; y < iy1; ++y) {
        auto row = m_bitmap.Row(y);
        const std::uint32_t* src = data + static_cast<std::ptrdiff_t>(y - iy0) * stride;
        for (std::int32_t x = ix0; x < ix1; ++x) {
            std::uint32_t s = src[x - ix0];
            // Alpha tells covered pixels from untouched ones. The gaps of a transparent hatch have
            // alpha 0 and so leave the bitmap as it was.
            if ((s >> 24) >= 0x80)
                row[static_cast<std::size_t>(x)] = apply_rop2(m_rop2, s & 0xFFFFFF, row[static_cast<std::size_t>(x)]);
        }
    }
    end_pixels();
    cairo_surface_destroy(scratch);
}

void CairoCanvas::FillPath(const DevicePath& path, FillRule rule, const BrushDesc& brush)
{
    if (!m_cr || brush.Style == BrushDesc::Kind::Null || path.Empty())
        return;
    // Written once for both routes, so a fill has the same shape and brush whether it goes to the
    // page or to the scratch surface.
    auto paint = [&](cairo_t* cr) {
        add_path(cr, path, 0);
        cairo_set_fill_rule(cr, rule == FillRule::Winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        set_brush_source(cr, brush);
        cairo_fill(cr);
    };
    if (m_rop2 == R2_COPYPEN) {
        paint(m_cr);
        return;
    }
    double x0, y0, x1, y1;
    // A path without bounds has nothing to combine and is dropped.
    if (path.Bounds(x0, y0, x1, y1))
        with_rop2(x0, y0, x1, y1, paint);
}

// Draws lines one pixel wide without cairo, stepping along the longer side of each segment. The
// pixel at a segment's end is left to the next segment, so a joint is not drawn twice; under
// R2_XORPEN a second pass would erase it. The last point of a figure therefore stays undrawn.
void CairoCanvas::cosmetic_stroke(const DevicePath& path, const PenDesc& pen)
{
    const std::int32_t width = Width(), height = Height();
    const std::uint32_t color = colorref_to_rgb(pen.Color);
    auto& pixels = m_bitmap.Pixels();
    // Negative dash lengths count as zero. If the sum is zero the pen is solid, which also keeps
    // fmod from dividing by zero.
    double period = 0;
    for (double d : pen.Dashes)
        period += std::max(0.0, d);
    auto on_at = [&](double step) {
        if (!(period > 0))
            return true;
        // Even entries are drawn and odd ones are gaps. With dashes 3 and 2 the period is 5: step
        // 7 has phase 2, inside the first dash, and is drawn; step 4 passes the 3, leaves 1 inside
        // the gap of 2, and is not.
        double phase = std::fmod(step, period);
        for (std::size_t i = 0; i < pen.Dashes.size(); ++i) {
            double d = std::max(0.0, pen.Dashes[i]);
            if (phase < d)
                return i % 2 == 0;
            phase -= d;
        }
        // Reached when rounding in the subtractions leaves a sliver past the last entry; that
        // counts as drawn.
        return true;
    };
    begin_pixels();
    for (const auto& figure : path.Flatten(0.25)) {
        double style_position = 0; // the style runs on along the figure
        for (std::size_t i = 0; i + 1 < figure.size(); ++i) {
            double x0 = std::floor(ClampCanvasCoordinate(figure[i].x) + 0.5), y0 = std::floor(ClampCanvasCoordinate(figure[i].y) + 0.5);
            double x1 = std::floor(ClampCanvasCoordinate(figure[i + 1].x) + 0.5), y1 = std::floor(ClampCanvasCoordinate(figure[i + 1].y) + 0.5);
            double dx = x1 - x0, dy = y1 - y0;
            // One step per pixel of the longer side leaves no holes. For dx 5 and dy 2 there are 5
            // steps, and the rows move by 0, 0, 1, 1, 2.
            double steps = std::max(std::fabs(dx), std::fabs(dy));
            if (steps == 0)
                continue;
            // Only the steps that can land on the bitmap are walked (Liang-Barsky on
            // the bitmap grown by a pixel), so a line across the plane costs no more
            // than one across the page.
            double t0 = 0, t1 = 1;
            // Narrows [t0, t1], the visible part of the segment, by one edge, written as t * p <=
            // q. A negative p means the line enters there and raises t0; a positive p means it
            // leaves and lowers t1. For p of 0 the line runs along the edge and is wholly inside
            // or outside. False means nothing is left.
            auto clip = [&](double p, double q) {
                if (p == 0)
                    return q >= 0;
                double r = q / p;
                if (p < 0) {
                    if (r > t1)
                        return false;
                    t0 = std::max(t0, r);
                } else {
                    if (r < t0)
                        return false;
                    t1 = std::min(t1, r);
                }
                return true;
            };
            bool visible = clip(-dx, x0 + 1) && clip(dx, width - x0) && clip(-dy, y0 + 1) && clip(dy, height - y0);
            if (visible) {
                auto first = static_cast<std::int64_t>(std::max(0.0, std::floor(t0 * steps)));
                // Stopping at steps - 1 leaves out the end pixel. On a bitmap 100 wide, a level
                // line from -1000 to 1000 has t from about 0.4995 to 0.55, so about 100 of its
                // 2000 steps are walked.
                auto last = static_cast<std::int64_t>(std::min(steps - 1, std::ceil(t1 * steps)));
                for (std::int64_t k = first; k <= last; ++k) {
                    // k counts from the segment's true start, not from the first visible step, so
                    // cutting a line does not shift its dashes.
                    if (!on_at(style_position + static_cast<double>(k)))
                        continue;
                    auto x = static_cast<std::int64_t>(x0 + std::floor(static_cast<double>(k) * dx / steps + 0.5));
                    auto y = static_cast<std::int64_t>(y0 + std::floor(static_cast<double>(k) * dy / steps + 0.5));
                    // The range was cut against a box one pixel larger than the bitmap, so the
                    // first and last steps may still fall outside.
                    if (x < 0 || y < 0 || x >= width || y >= height)
                        continue;
                    if (m_clip && !m_clip->Contains(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)))
                        continue;
                    auto& px = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
                    px = m_rop2 == R2_COPYPEN ? color : apply_rop2(m_rop2, color, px);
                }
            }
            // Added for an invisible segment as well; otherwise the dashes would depend on how
            // much of the figure lies off the page.
            style_position += steps;
        }
    }
    end_pixels();
}

// Takes one of three ways: cosmetic_stroke for a cosmetic pen without antialiasing, cairo directly
// for R2_COPYPEN, and with_rop2 for the other operations.
void CairoCanvas::StrokePath(const DevicePath& path, const PenDesc& pen)
{
    if (!m_cr || pen.Null || path.Empty())
        return;
    if (pen.Cosmetic && m_antialias == Antialias::No) {
        // Tested here because cosmetic_stroke has no such test, while with_rop2 makes its own.
        if (m_rop2 != R2_NOP)
            cosmetic_stroke(path, pen);
        return;
    }
    auto paint = [&](cairo_t* cr) {
        // GDI's coordinates name pixel centres; cairo's name pixel corners.
        add_path(cr, path, 0.5);
        cairo_set_line_width(cr, pen.Width);
        if (pen.Cosmetic) {
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        } else {
            cairo_set_line_cap(cr, pen.Cap == LineCap::Round ? CAIRO_LINE_CAP_ROUND
                    : pen.Cap == LineCap::Square            ? CAIRO_LINE_CAP_SQUARE
                                                            : CAIRO_LINE_CAP_BUTT);
            cairo_set_line_join(cr, pen.Join == LineJoin::Round ? CAIRO_LINE_JOIN_ROUND
                    : pen.Join == LineJoin::Bevel             ? CAIRO_LINE_JOIN_BEVEL
                                                              : CAIRO_LINE_JOIN_MITER);
        }
        // A miter's length is at least the line's width, so a limit below one would mean nothing.
        cairo_set_miter_limit(cr, std::max(1.0, pen.MiterLimit));
        // The context keeps its dashes between calls, so a solid pen has to clear those of the pen
        // before it.
        if (!pen.Dashes.empty())
            cairo_set_dash(cr, pen.Dashes.data(), static_cast<int>(pen.Dashes.size()), 0);
        else
            cairo_set_dash(cr, nullptr, 0, 0);
        set_colorref(cr, pen.Color);
        cairo_stroke(cr);
    };
    if (m_rop2 == R2_COPYPEN) {
        paint(m_cr);
        return;
    }
    double x0, y0, x1, y1;
    if (path.Bounds(x0, y0, x1, y1)) {
        // The bounds cover the path's points, not the ink around them. A miter can reach half the
        // width times the limit, and 2 more leaves room for the half-pixel offset: width 4 and
        // limit 10 give 4 * 10 / 2 + 2 = 22.
        double margin = pen.Width * std::max(1.0, pen.MiterLimit) / 2 + 2;
        with_rop2(x0 - margin, y0 - margin, x1 + margin, y1 + margin, paint);
    }
}

// Draws a run of glyphs at the origins it brings, then the decoration bars. cairo paints them with
// the clip in force; m_rop2 plays no part.
void CairoCanvas::DrawGlyphs(const GlyphRun& run)
{
    if (!m_cr || !run.Font || run.Glyphs.empty())
        return;
    const ResolvedFont& font = *run.Font;
    const GlyphPlacement placement = PlaceGlyphs(run, font);
    const double c = placement.Cos, s = placement.Sin;
    cairo_matrix_t m;
    m.xx = placement.Xx;
    m.xy = placement.Xy;
    m.yx = placement.Yx;
    m.yy = placement.Yy;
    // The matrix carries size and slant but no shift, because each glyph brings its own position.
    m.x0 = 0;
    m.y0 = 0;
    // The font, its matrix and the colour last until the restore, so later drawing does not
    // inherit them.
    cairo_save(m_cr);
    cairo_set_font_face(m_cr, font.CairoFace());
    cairo_set_font_matrix(m_cr, &m);
    set_colorref(m_cr, run.Color);
    std::vector<cairo_glyph_t> glyphs;
    glyphs.reserve(run.Glyphs.size());
    // Ends with the shorter of the two lists, so a glyph without an origin is not drawn. One whose
    // origin is infinite or NaN is skipped and the rest of the run stays.
    for (std::size_t i = 0; i < run.Glyphs.size() && i < run.Origins.size(); ++i) {
        if (!std::isfinite(run.Origins[i].x) || !std::isfinite(run.Origins[i].y))
            continue;
        glyphs.push_back({ run.Glyphs[i], ClampCanvasCoordinate(run.Origins[i].x), ClampCanvasCoordinate(run.Origins[i].y) });
    }
    cairo_show_glyphs(m_cr, glyphs.data(), static_cast<int>(glyphs.size()));
    // A bold that the font lacks is made by drawing the run twice, the second time moved along the
    // baseline. y grows downward, hence the minus: for Cos 0 and Sin 1 the copy moves up by the
    // shift. The positions are changed in place, so the first drawing has to come before.
    if (font.SyntheticBold()) {
        double shift = placement.BoldShift;
        for (auto& g : glyphs) {
            g.x += c * shift;
            g.y -= s * shift;
        }
        cairo_show_glyphs(m_cr, glyphs.data(), static_cast<int>(glyphs.size()));
    }
    // The bars arrive as four corners rather than rectangles, so they can turn with the text. They
    // are filled with the run's colour, still set as the source.
    ForEachDecorationBar(run, font, placement, [&](const PointD (&corners)[4]) {
        cairo_new_path(m_cr);
        cairo_move_to(m_cr, corners[0].x, corners[0].y);
        for (int i = 1; i < 4; ++i)
            cairo_line_to(m_cr, corners[i].x, corners[i].y);
        cairo_close_path(m_cr);
        cairo_fill(m_cr);
    });
    cairo_restore(m_cr);
}

// Calls fn(a, b, y) for the visible stretches of the rectangle's rows, with b excluded. They lie
// inside both the bitmap and the clip, and callers index rows with them without further checks, so
// the cuts at the top must stay.
template<typename Fn>
void CairoCanvas::for_each_clipped_run(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Fn fn) const
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, Width());
    y1 = std::min(y1, Height());
    if (x0 >= x1 || y0 >= y1)
        return;
    if (!m_clip) {
        for (std::int32_t y = y0; y < y1; ++y)
            fn(x0, x1, y);
        return;
    }
    for (const auto& band : m_clip->Bands()) {
        std::int32_t top = std::max(band.top, y0), bottom = std::min(band.bottom, y1);
        for (std::int32_t y = top; y < bottom; ++y) {
            // Spans are pairs of start and end. With spans 2, 5, 9, 12 and a rectangle from 4 to
            // 10, the runs are 4 to 5 and 9 to 10.
            for (std::size_t k = 0; k + 1 < band.spans.size(); k += 2) {
                std::int32_t a = std::max(band.spans[k], x0), b = std::min(band.spans[k + 1], x1);
                if (a < b)
                    fn(a, b, y);
            }
        }
    }
}

// The brush's colour at one page pixel, in the bitmap's byte order, for loops that combine pixels
// themselves.
std::uint32_t CairoCanvas::brush_pixel(const BrushDesc& brush, std::int32_t x, std::int32_t y) const
{
    switch (brush.Style) {
    case BrushDesc::Kind::Hatched: {
        // The origin is subtracted in 64 bits, so one far from the page does not overflow. With
        // OriginX 5, column 2 is at -3 and reads cell column 5.
        bool on = HatchBit(brush.Hatch, floor_mod(static_cast<std::int64_t>(x) - brush.OriginX, 8),
            floor_mod(static_cast<std::int64_t>(y) - brush.OriginY, 8));
        return colorref_to_rgb(on || !brush.OpaqueBackground ? brush.Color : brush.BackgroundColor);
    }
    case BrushDesc::Kind::Pattern:
        if (brush.Pattern && brush.Pattern->Width > 0 && brush.Pattern->Height > 0) {
            std::int32_t px = floor_mod(static_cast<std::int64_t>(x) - brush.OriginX, brush.Pattern->Width);
            std::int32_t py = floor_mod(static_cast<std::int64_t>(y) - brush.OriginY, brush.Pattern->Height);
            // Pattern pixels are in the bitmap's order already and are not swapped, unlike the
            // brush's colours.
            return brush.Pattern->Pixels[static_cast<std::size_t>(py) * brush.Pattern->Width + px];
        }
        return colorref_to_rgb(brush.Color);
    case BrushDesc::Kind::Null:
        return 0;
    default:
        return colorref_to_rgb(brush.Color);
    }
}

// Combines a brush with the rectangle's pixels by a ternary raster operation that has no source.
// The corners may come in any order.
void CairoCanvas::PatBlt(double x0, double y0, double x1, double y1, std::uint32_t rop, const BrushDesc& brush)
{
    if (!m_cr)
        return;
    // Rounding the edges, rather than a position and a size, lets rectangles with a common edge
    // meet without gap or overlap: from 2.4 to 5.6 fills columns 2 to 5, and a neighbour starting
    // at 5.6 begins at 6.
    std::int32_t l = to_pixel(std::min(x0, x1)), r = to_pixel(std::max(x0, x1));
    std::int32_t t = to_pixel(std::min(y0, y1)), b = to_pixel(std::max(y0, y1));
    begin_pixels();
    // A plain colour is converted once before the loop; hatches and patterns are looked up for
    // each pixel.
    bool solid = brush.Style != BrushDesc::Kind::Hatched && brush.Style != BrushDesc::Kind::Pattern;
    std::uint32_t pattern = colorref_to_rgb(brush.Color);
    for_each_clipped_run(l, t, r, b, [&](std::int32_t a, std::int32_t e, std::int32_t y) {
        auto row = m_bitmap.Row(y);
        for (std::int32_t x = a; x < e; ++x) {
            auto& px = row[static_cast<std::size_t>(x)];
            px = ApplyRop3(rop, px, 0, solid ? pattern : brush_pixel(brush, x, y));
        }
    });
    end_pixels();
}

// Chooses how an image is drawn: PatBlt when a source is missing and the placement is upright,
// StretchPixels for a plain upright copy, and pixel_blit for the rest, such as rotation, masks,
// transparency and averaging.
void CairoCanvas::DrawImage(const ImagePlacement& where, const DecodedDib* src, std::int32_t sx, std::int32_t sy,
    std::int32_t sw, std::int32_t sh, const ImageBlend& blend, const BrushDesc& brush)
{
    if (!m_cr)
        return;
    // Compares exactly, so even a slight turn goes to pixel_blit. A mirrored placement still
    // counts as upright.
    bool axis_aligned = where.TopLeft.y == where.TopRight.y && where.TopLeft.x == where.BottomLeft.x;
    // Without a source only a raster operation can draw something; the other blend kinds do
    // nothing.
    if (!src) {
        if (blend.Kind == ImageBlend::Mode::Rop && axis_aligned)
            PatBlt(where.TopLeft.x, where.TopLeft.y, where.TopRight.x, where.BottomLeft.y, blend.Rop, brush);
        else if (blend.Kind == ImageBlend::Mode::Rop)
            pixel_blit(where, nullptr, 0, 0, 0, 0, blend, brush);
        return;
    }
    if (sw == 0 || sh == 0)
        return;
    bool solid = brush.Style != BrushDesc::Kind::Hatched && brush.Style != BrushDesc::Kind::Pattern;
    double u_len = std::hypot(where.TopRight.x - where.TopLeft.x, where.TopRight.y - where.TopLeft.y);
    double v_len = std::hypot(where.BottomLeft.x - where.TopLeft.x, where.BottomLeft.y - where.TopLeft.y);
    // A halftone image with more source pixels than the placement has room for goes to pixel_blit,
    // which can average them.
    bool shrinking = blend.Halftone && (std::abs(sw) > u_len + 0.5 || std::abs(sh) > v_len + 0.5);
    if (axis_aligned && blend.Kind == ImageBlend::Mode::Rop && solid && !shrinking && !blend.Mask) {
        std::int32_t dx = to_pixel(where.TopLeft.x), dy = to_pixel(where.TopLeft.y);
        // Width and height are differences of rounded edges and may be negative for a mirrored
        // image; the box below sorts them.
        std::int32_t dw = to_pixel(where.TopRight.x) - dx, dh = to_pixel(where.BottomLeft.y) - dy;
        if (dw == 0 || dh == 0)
            return;
        RectI box { std::min(dx, dx + dw), std::min(dy, dy + dh), std::max(dx, dx + dw), std::max(dy, dy + dh) };
        // StretchPixels is not given the clip, so it may run only if the clip hides nothing of the
        // box on the bitmap. Off-page parts do not count: on a bitmap 100 wide, a box from 90 to
        // 120 and a clip covering the page both come to 90 to 100.
        bool whole = !m_clip || m_clip->Combine(Region(box), RegionOp::And) == Region(box).Combine(Region(RectI { 0, 0, Width(), Height() }), RegionOp::And);
        if (whole) {
            begin_pixels();
            StretchPixels(m_bitmap, dx, dy, dw, dh, *src, sx, sy, sw, sh, blend.Rop, colorref_to_rgb(brush.Color));
            end_pixels();
            return;
        }
    }
    pixel_blit(where, src, sx, sy, sw, sh, blend, brush);
}

// Every destination pixel whose centre falls in the placement takes the source pixel
// under it (nearest), combined as the blend says. Bounded by the bitmap's pixels.
void CairoCanvas::pixel_blit(const ImagePlacement& where, const DecodedDib* src, std::int32_t sx, std::int32_t sy,
    std::int32_t sw, std::int32_t sh, const ImageBlend& blend, const BrushDesc& brush)
{
    // The placement is a parallelogram with corner o and sides u and v, which covers rotation,
    // shear and mirroring alike.
    PointD o = where.TopLeft;
    PointD u { where.TopRight.x - o.x, where.TopRight.y - o.y };
    PointD v { where.BottomLeft.x - o.x, where.BottomLeft.y - o.y };
    double det = u.x * v.y - u.y * v.x;
    // HALFTONE: source pixels per destination pixel along each side, when above one.
    double foot_u = blend.Halftone ? std::abs(sw) / std::max(1e-9, std::hypot(u.x, u.y)) : 0;
    double foot_v = blend.Halftone ? std::abs(sh) / std::max(1e-9, std::hypot(v.x, v.y)) : 0;
    // Averaging starts above 1.5 source pixels per destination pixel on either side: 300 columns
    // drawn 100 wide give a footprint of 3.
    bool average = src && (foot_u > 1.5 || foot_v > 1.5);
    // Sides that are parallel or have no length enclose no area, and det is a divisor below. The
    // negated test refuses NaN as well.
    if (!(std::fabs(det) > 1e-12) || !std::isfinite(det))
        return;
    double xs[4] = { o.x, o.x + u.x, o.x + v.x, o.x + u.x + v.x };
    double ys[4] = { o.y, o.y + u.y, o.y + v.y, o.y + u.y + v.y };
    // This box only bounds the search, with a pixel to spare; the test on fu and fv decides which
    // pixels belong.
    std::int32_t x0 = to_pixel(*std::min_element(xs, xs + 4)) - 1, x1 = to_pixel(*std::max_element(xs, xs + 4)) + 1;
    std::int32_t y0 = to_pixel(*std::min_element(ys, ys + 4)) - 1, y1 = to_pixel(*std::max_element(ys, ys + 4)) + 1;
    begin_pixels();
    for_each_clipped_run(x0, y0, x1, y1, [&](std::int32_t a, std::int32_t e, std::int32_t y) {
        auto row = m_bitmap.Row(y);
        for (std::int32_t x = a; x < e; ++x) {
            // Solves o + fu * u + fv * v for the pixel's centre. With o (10, 10), u (20, 0) and v
            // (0, 10), det is 200; pixel (15, 12) gives fu 5.5 * 10 / 200 = 0.275 and fv 20 * 2.5
            // / 200 = 0.25.
            double px = x + 0.5 - o.x, py = y + 0.5 - o.y;
            double fu = (px * v.y - py * v.x) / det;
            double fv = (u.x * py - u.y * px) / det;
            // Zero is inside and one outside, so images placed side by side do not both claim a
            // pixel on their common edge.
            if (fu < 0 || fu >= 1 || fv < 0 || fv >= 1)
                continue;
            auto& dest = row[static_cast<std::size_t>(x)];
            std::uint32_t pattern = brush_pixel(brush, x, y);
            if (!src) {
                dest = ApplyRop3(blend.Rop, dest, 0, pattern);
                continue;
            }
            // floor, not truncation: a position of -0.3 has to become -1 and be refused below, not
            // turn into column 0. An sw of 40 from sx 0 takes fu 0.275 to column 11.
            auto six = static_cast<std::int64_t>(std::floor(sx + fu * sw));
            auto siy = static_cast<std::int64_t>(std::floor(sy + fv * sh));
            if (six < 0 || siy < 0 || six >= src->Width || siy >= src->Height)
                continue;
            std::size_t index = static_cast<std::size_t>(siy) * static_cast<std::size_t>(src->Width) + static_cast<std::size_t>(six);
            std::uint32_t s = src->Pixels[index];
            if (average) {
                // The mean of the source pixels under this one (a box of the footprint).
                auto half_u = static_cast<std::int64_t>(std::max(0.0, std::floor(foot_u / 2)));
                auto half_v = static_cast<std::int64_t>(std::max(0.0, std::floor(foot_v / 2)));
                // The box includes both ends and is cut at the image's edges; dividing by the
                // counted n keeps the mean right there. A footprint of 3 gives half 1, so three
                // columns away from an edge.
                std::int64_t bx0 = std::max<std::int64_t>(0, six - half_u), bx1 = std::min<std::int64_t>(src->Width - 1, six + half_u);
                std::int64_t by0 = std::max<std::int64_t>(0, siy - half_v), by1 = std::min<std::int64_t>(src->Height - 1, siy + half_v);
                std::uint64_t r = 0, g = 0, bl = 0, n = 0;
                for (std::int64_t yy = by0; yy <= by1; ++yy) {
                    const std::uint32_t* row_px = src->Pixels.data() + static_cast<std::size_t>(yy) * static_cast<std::size_t>(src->Width);
                    for (std::int64_t xx = bx0; xx <= bx1; ++xx) {
                        std::uint32_t p = row_px[xx];
                        r += (p >> 16) & 0xFF;
                        g += (p >> 8) & 0xFF;
                        bl += p & 0xFF;
                        ++n;
                    }
                }
                if (n > 0)
                    s = static_cast<std::uint32_t>(((r / n) << 16) | ((g / n) << 8) | (bl / n));
            }
            switch (blend.Kind) {
            case ImageBlend::Mode::Rop: {
                std::uint32_t rop = blend.Rop;
                if (blend.Mask) {
                    // A mask pixel of its second colour (white) is a set bit: foreground.
                    std::int64_t mx = blend.MaskX + (six - sx), my = blend.MaskY + (siy - sy);
                    const DecodedDib& m = *blend.Mask;
                    // The mask moves in step with the source, from its own starting point. A
                    // position outside it counts as background and takes BackRop; the bounds are
                    // tested before the pixel is read.
                    bool fore = mx >= 0 && my >= 0 && mx < m.Width && my < m.Height
                        && m.Pixels[static_cast<std::size_t>(my) * static_cast<std::size_t>(m.Width) + static_cast<std::size_t>(mx)] == m.Color1;
                    if (!fore)
                        rop = blend.BackRop;
                }
                dest = ApplyRop3(rop, dest, s, pattern);
                break;
            }
            case ImageBlend::Mode::Transparent:
                // Source pixels of the key colour leave the destination as it was.
                if (s != blend.TransparentRgb)
                    dest = s;
                break;
            case ImageBlend::Mode::Alpha: {
                std::uint32_t ca = blend.ConstantAlpha;
                std::uint32_t sa = blend.SourceAlpha && index < blend.SourceAlpha->size() ? (*blend.SourceAlpha)[index] : 255;
                bool premultiplied = blend.SourceAlpha != nullptr;
                // Both alphas are scaled to 255. Without per-pixel alpha and with a constant of
                // 128, alpha is 128: source 200 over destination 100 gives 100 + 49 = 149,
                // fractions dropped.
                std::uint32_t alpha = sa * ca / 255;
                std::uint32_t out = 0;
                for (int shift = 0; shift <= 16; shift += 8) {
                    std::uint32_t sc = (s >> shift) & 0xFF, dc = (dest >> shift) & 0xFF;
                    // Colours that come with per-pixel alpha are taken as already multiplied by
                    // it, so just the constant is applied; multiplying by alpha again would darken
                    // them.
                    std::uint32_t sv = premultiplied ? sc * ca / 255 : sc * alpha / 255;
                    // A colour brighter than its own alpha can push the sum past 255, which would
                    // carry into the next channel. Source 255 with alpha 0 over 100 makes 355 and
                    // is held to 255.
                    std::uint32_t value = std::min<std::uint32_t>(255, sv + dc * (255 - alpha) / 255);
                    out |= value << shift;
                }
                dest = out;
                break;
            }
            }
        }
    });
    end_pixels();
}

// Sets one pixel if it lies on the bitmap and inside the clip; the colour replaces what was there,
// whatever m_rop2 says.
void CairoCanvas::SetPixel(std::int32_t x, std::int32_t y, std::uint32_t color)
{
    if (!m_cr || x < 0 || y < 0 || x >= Width() || y >= Height())
        return;
    if (m_clip && !m_clip->Contains(x, y))
        return;
    begin_pixels();
    m_bitmap.SetPixel(x, y, colorref_to_rgb(color));
    end_pixels();
}

void CairoCanvas::FillGradientRect(const GradientVertex& a, const GradientVertex& b, bool vertical)
{
    if (!m_cr)
        return;
    double x0 = ClampCanvasCoordinate(std::min(a.P.x, b.P.x)), x1 = ClampCanvasCoordinate(std::max(a.P.x, b.P.x));
    double y0 = ClampCanvasCoordinate(std::min(a.P.y, b.P.y)), y1 = ClampCanvasCoordinate(std::max(a.P.y, b.P.y));
    // The negated tests treat a NaN extent as empty too.
    if (!(x1 > x0) || !(y1 > y0))
        return;
    // The rectangle was sorted, but the gradient runs from a to b as given, so a lower a keeps its
    // colour at the bottom. Only the chosen axis varies: with a at y 0 and b at y 100, row 50 is
    // an even mix.
    cairo_pattern_t* pattern = vertical ? cairo_pattern_create_linear(0, ClampCanvasCoordinate(a.P.y), 0, ClampCanvasCoordinate(b.P.y))
                                        : cairo_pattern_create_linear(ClampCanvasCoordinate(a.P.x), 0, ClampCanvasCoordinate(b.P.x), 0);
    auto stop = [&](double offset, std::uint32_t c) {
        cairo_pattern_add_color_stop_rgb(pattern, offset, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
    };
    stop(0, a.Color);
    stop(1, b.Color);
    // The gradient is the source just until the restore, and the context lets go of it there; the
    // last reference is dropped below.
    cairo_save(m_cr);
    cairo_set_source(m_cr, pattern);
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, x0, y0, x1 - x0, y1 - y0);
    cairo_fill(m_cr);
    cairo_restore(m_cr);
    cairo_pattern_destroy(pattern);
}

// Shades a triangle between its three corner colours with a mesh pattern of one patch.
void CairoCanvas::FillGradientTriangle(const GradientVertex& a, const GradientVertex& b, const GradientVertex& c)
{
    if (!m_cr)
        return;
    cairo_pattern_t* mesh = cairo_pattern_create_mesh();
    cairo_mesh_pattern_begin_patch(mesh);
    cairo_mesh_pattern_move_to(mesh, ClampCanvasCoordinate(a.P.x), ClampCanvasCoordinate(a.P.y));
    cairo_mesh_pattern_line_to(mesh, ClampCanvasCoordinate(b.P.x), ClampCanvasCoordinate(b.P.y));
    cairo_mesh_pattern_line_to(mesh, ClampCanvasCoordinate(c.P.x), ClampCanvasCoordinate(c.P.y));
    // Corners are numbered in the order the patch's points were given, so this list has to stay in
    // the order a, b, c.
    const GradientVertex* corners[3] = { &a, &b, &c };
    for (unsigned i = 0; i < 3; ++i) {
        std::uint32_t col = corners[i]->Color;
        cairo_mesh_pattern_set_corner_color_rgb(
            mesh, i, (col & 0xFF) / 255.0, ((col >> 8) & 0xFF) / 255.0, ((col >> 16) & 0xFF) / 255.0);
    }
    // Ending the patch closes the outline from c back to a; before that the mesh cannot be used as
    // a source.
    cairo_mesh_pattern_end_patch(mesh);
    cairo_save(m_cr);
    cairo_set_source(m_cr, mesh);
    cairo_new_path(m_cr);
    // The fill follows the patch's outline, with the same clamped points. FillPath may have left
    // either fill rule in the context, but a triangle fills alike under both.
    cairo_move_to(m_cr, ClampCanvasCoordinate(a.P.x), ClampCanvasCoordinate(a.P.y));
    cairo_line_to(m_cr, ClampCanvasCoordinate(b.P.x), ClampCanvasCoordinate(b.P.y));
    cairo_line_to(m_cr, ClampCanvasCoordinate(c.P.x), ClampCanvasCoordinate(c.P.y));
    cairo_close_path(m_cr);
    cairo_fill(m_cr);
    cairo_restore(m_cr);
    cairo_pattern_destroy(mesh);
}

} // namespace glyphmill
