// EMF+ brush data ([MS-EMFPLUS] 2.2.2.24 EmfPlusLinearGradientBrushData, 2.2.2.29
// EmfPlusPathGradientBrushData, 2.2.2.44 EmfPlusTextureBrushData, 2.2.2.20
// EmfPlusHatchBrushData) and their painting, sampled at pixel centres.
#include "platform/render/emfplus_brushes.h"

#include "platform/io/saturate.h"

#include <algorithm>
#include <cmath>

namespace glyphmill {

namespace {

constexpr std::size_t MaxBlendPositions = 4096;
constexpr std::size_t MaxBoundaryPoints = EmfPlusMaxBoundaryPoints;
// Pixels times boundary edges of one path gradient: a bound on the work a file buys.
constexpr double MaxPathGradientWork = 1u << 25;
// Gradients are smooth: a picture of this many pixels holds them at any size, and a
// gradient that changes along one device axis only is one row or column of at most
// MaxStrip pixels.
constexpr std::size_t MaxGradientPixels = 1u << 14;
// A hatch on no background is painted pixel for pixel up to this size; a larger one
// is coarser, each pixel the hatch's share of what it covers.
constexpr std::size_t MaxHatchPixels = 1u << 14;
constexpr double MaxStrip = 4096;

std::uint32_t channel(std::uint32_t c, int shift) { return (c >> shift) & 0xFF; }

std::uint32_t lerp(std::uint32_t a, std::uint32_t b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 24; shift += 8) {
        double v = channel(a, shift) + (static_cast<double>(channel(b, shift)) - channel(a, shift)) * t;
        out |= static_cast<std::uint32_t>(std::lround(v)) << shift;
    }
    return out;
}

bool finite(double v) { return std::isfinite(v); }

// `from` and `to` mixed in the share `t` of `to`, as light adds up (alpha weighs).
std::uint32_t mix_premultiplied(std::uint32_t from, std::uint32_t to, double t)
{
    double fa = channel(from, 24) / 255.0 * (1 - t), ta = channel(to, 24) / 255.0 * t;
    double a = fa + ta;
    if (!(a > 0))
        return 0;
    std::uint32_t out = static_cast<std::uint32_t>(std::lround(a * 255)) << 24;
    for (int shift = 0; shift <= 16; shift += 8)
        out |= static_cast<std::uint32_t>(std::lround((channel(from, shift) * fa + channel(to, shift) * ta) / a)) << shift;
    return out;
}

bool read_transform(ByteReader& r, XForm& m)
{
    double v[6];
    for (double& x : v)
        x = r.f32();
    for (double x : v)
        if (!finite(x))
            return false;
    m = { v[0], v[1], v[2], v[3], v[4], v[5] };
    return r.ok();
}

// [MS-EMFPLUS] 2.2.2.5 EmfPlusBlendFactors and 2.2.2.4 EmfPlusBlendColors: a count,
// the positions, then as many factors or colours.
bool read_positions(ByteReader& r, std::vector<double>& positions)
{
    std::uint32_t n = r.u32();
    if (n == 0 || n > MaxBlendPositions || n > r.remaining() / 8)
        return false;
    positions.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
        double p = r.f32();
        positions.push_back(finite(p) ? p : 0);
    }
    return r.ok();
}

bool read_factors(ByteReader& r, std::vector<double>& positions, std::vector<double>& factors)
{
    if (!read_positions(r, positions))
        return false;
    factors.clear();
    for (std::size_t i = 0; i < positions.size(); ++i) {
        double f = r.f32();
        factors.push_back(finite(f) ? f : 0);
    }
    return r.ok();
}

bool read_colors(ByteReader& r, std::vector<double>& positions, std::vector<std::uint32_t>& colors)
{
    if (!read_positions(r, positions))
        return false;
    colors.clear();
    for (std::size_t i = 0; i < positions.size(); ++i)
        colors.push_back(r.u32());
    return r.ok();
}

// The blend pattern that follows a gradient's transform: preset colours, or blend
// factors (horizontal, then vertical).
bool read_blend(ByteReader& r, std::uint32_t flags, EmfPlusPaint& p)
{
    if (flags & 0x04) // BrushDataPresetColors
        return read_colors(r, p.preset_positions, p.preset_colors);
    bool ok = true;
    if (flags & 0x08) // BrushDataBlendFactorsH
        ok = read_factors(r, p.positions, p.factors);
    if (ok && (flags & 0x10)) { // BrushDataBlendFactorsV
        std::vector<double> positions, factors;
        ok = read_factors(r, positions, factors);
        if (ok && !(flags & 0x08)) {
            p.positions = std::move(positions);
            p.factors = std::move(factors);
            p.vertical = true;
        }
    }
    return ok;
}

// A piecewise-linear curve through (positions, values), flat past its ends.
template <class Values, class Mix>
auto along(const std::vector<double>& positions, const Values& values, double t, Mix mix)
{
    if (t <= positions.front())
        return values.front();
    for (std::size_t i = 1; i < positions.size(); ++i) {
        if (t <= positions[i]) {
            double span = positions[i] - positions[i - 1];
            return mix(values[i - 1], values[i], span > 0 ? (t - positions[i - 1]) / span : 1.0);
        }
    }
    return values.back();
}

// A gradient's colour at `t` from 0 (start, or a path gradient's boundary) to 1.
std::uint32_t gradient_color(const EmfPlusPaint& p, std::uint32_t from, std::uint32_t to, double t)
{
    if (!p.preset_colors.empty())
        return along(p.preset_positions, p.preset_colors, t, lerp);
    if (!p.factors.empty())
        t = along(p.positions, p.factors, t, [](double a, double b, double s) { return a + (b - a) * s; });
    return lerp(from, to, t);
}

// Where a coordinate falls in its tile of the wrap mode: tiles repeat, or mirror
// every other one; clamp keeps what lies past the ends at the ends.
double wrap_unit(double t, bool mirror, bool clamp)
{
    if (clamp)
        return std::clamp(t, 0.0, 1.0);
    t = std::clamp(t, -1e9, 1e9); // far tiles: where in one is not worth exactness
    double k = std::floor(t);
    double f = t - k;
    if (mirror && static_cast<std::int64_t>(k) % 2 != 0)
        f = 1 - f;
    return f;
}

// The 8 x 8 hatch cells of [MS-EMFPLUS] 2.1.1.12 HatchStyle, aligned with the device
// pixels: the six of GDI first, then the densities as an ordered dither, then the
// lines, grids and checks; the pictorial ones (bricks, waves, shingles, spheres) are
// drawn as the density that looks nearest.
bool hatch_on(std::int32_t style, std::int32_t x, std::int32_t y)
{
    static constexpr std::uint8_t bayer[8][8] = {
        { 0, 32, 8, 40, 2, 34, 10, 42 }, { 48, 16, 56, 24, 50, 18, 58, 26 },
        { 12, 44, 4, 36, 14, 46, 6, 38 }, { 60, 28, 52, 20, 62, 30, 54, 22 },
        { 3, 35, 11, 43, 1, 33, 9, 41 }, { 51, 19, 59, 27, 49, 17, 57, 25 },
        { 15, 47, 7, 39, 13, 45, 5, 37 }, { 63, 31, 55, 23, 61, 29, 53, 21 },
    };
    auto density = [&](int percent) { return bayer[y][x] < percent * 64 / 100; };
    int down = (x - y + 8) % 8, up = (x + y) % 8;
    switch (style) {
    case 0: return y == 0;                              // Horizontal
    case 1: return x == 0;                              // Vertical
    case 2: return down == 0;                           // ForwardDiagonal
    case 3: return up == 7;                             // BackwardDiagonal
    case 4: return x == 0 || y == 0;                    // LargeGrid (Cross)
    case 5: return down == 0 || up == 7;                // DiagonalCross
    case 6: return density(5);
    case 7: return density(10);
    case 8: return density(20);
    case 9: return density(25);
    case 10: return density(30);
    case 11: return density(40);
    case 12: return density(50);
    case 13: return density(60);
    case 14: return density(70);
    case 15: return density(75);
    case 16: return density(80);
    case 17: return density(90);
    case 18: return down % 4 == 0;                      // LightDownwardDiagonal
    case 19: return up % 4 == 3;                        // LightUpwardDiagonal
    case 20: return down % 4 < 2;                       // DarkDownwardDiagonal
    case 21: return up % 4 >= 2;                        // DarkUpwardDiagonal
    case 22: return down < 3;                           // WideDownwardDiagonal
    case 23: return up >= 5;                            // WideUpwardDiagonal
    case 24: return x % 4 == 0;                         // LightVertical
    case 25: return y % 4 == 0;                         // LightHorizontal
    case 26: return x % 2 == 0;                         // NarrowVertical
    case 27: return y % 2 == 0;                         // NarrowHorizontal
    case 28: return x % 4 < 2;                          // DarkVertical
    case 29: return y % 4 < 2;                          // DarkHorizontal
    case 30: return down % 4 == 0 && y < 4;             // DashedDownwardDiagonal
    case 31: return up % 4 == 3 && y < 4;               // DashedUpwardDiagonal
    case 32: return y % 4 == 0 && (x + (y / 4) * 4) % 8 < 4; // DashedHorizontal
    case 33: return x % 4 == 0 && (y + (x / 4) * 4) % 8 < 4; // DashedVertical
    case 43: return (x == 0 && y % 2 == 0) || (y == 0 && x % 2 == 0); // DottedGrid
    case 46: return density(50) != ((x + y) % 4 == 0);  // Trellis
    case 48: return x % 4 == 0 || y % 4 == 0;           // SmallGrid
    case 49: return ((x / 2) + (y / 2)) % 2 == 0;       // SmallCheckerBoard
    case 50: return ((x / 4) + (y / 4)) % 2 == 0;       // LargeCheckerBoard
    case 51: return down == 0 || up == 7;               // OutlinedDiamond
    case 52: return std::abs(x - 3.5) + std::abs(y - 3.5) <= 4;                    // SolidDiamond
    case 34: return density(10);                        // SmallConfetti
    case 35: return density(20);                        // LargeConfetti
    case 36:
    case 37:
    case 38:
    case 39:
    case 40:
    case 41:
    case 42:
    case 44:
    case 45:
    case 47:
    default:
        return density(25);
    }
}

struct PathEdges {
    struct Edge {
        PointD d, e;
        double den = 0;
        std::uint32_t ca = 0, cb = 0;
    };
    std::vector<Edge> edges;
};

PathEdges path_edges(const EmfPlusPaint& p)
{
    PathEdges out;
    std::size_t n = p.boundary.size();
    auto color = [&](std::size_t i) {
        if (p.surround.empty())
            return p.color;
        return p.surround[std::min(i % n, p.surround.size() - 1)];
    };
    for (std::size_t i = 0; i < n; ++i) {
        PointD a = p.boundary[i], b = p.boundary[(i + 1) % n];
        PathEdges::Edge e;
        e.d = { a.x - p.center.x, a.y - p.center.y };
        e.e = { b.x - p.center.x, b.y - p.center.y };
        e.den = e.d.x * e.e.y - e.d.y * e.e.x;
        e.ca = color(i);
        e.cb = color(i + 1);
        if (std::fabs(e.den) > 1e-12 && finite(e.den))
            out.edges.push_back(e);
    }
    return out;
}

// A path gradient at brush point q: in the triangle of the centre and the boundary
// edge that holds q, the centre's weight says how far in q lies.
std::uint32_t path_gradient_at(const EmfPlusPaint& p, const PathEdges& edges, PointD q)
{
    PointD w { q.x - p.center.x, q.y - p.center.y };
    constexpr double eps = 1e-9;
    for (const auto& e : edges.edges) {
        double u = (w.x * e.e.y - w.y * e.e.x) / e.den;
        double v = (e.d.x * w.y - e.d.y * w.x) / e.den;
        if (u < -eps || v < -eps || u + v > 1 + eps)
            continue;
        double out = u + v;
        std::uint32_t edge = out > 0 ? lerp(e.ca, e.cb, v / out) : e.ca;
        return gradient_color(p, edge, p.color, 1 - out);
    }
    return 0;
}

} // namespace

bool EmfPlusHatchBit(std::int32_t style, std::int32_t x, std::int32_t y)
{
    return x >= 0 && x < 8 && y >= 0 && y < 8 && hatch_on(style, x, y);
}

bool InvertXForm(const XForm& m, XForm& inverse)
{
    double det = m.Determinant();
    if (!finite(det) || !(std::fabs(det) > 1e-300))
        return false;
    XForm i { m.eM22 / det, -m.eM12 / det, -m.eM21 / det, m.eM11 / det, 0, 0 };
    i.eDx = -(m.eDx * i.eM11 + m.eDy * i.eM21);
    i.eDy = -(m.eDx * i.eM12 + m.eDy * i.eM22);
    if (!finite(i.eM11) || !finite(i.eM12) || !finite(i.eM21) || !finite(i.eM22) || !finite(i.eDx) || !finite(i.eDy))
        return false;
    inverse = i;
    return true;
}

std::uint32_t EmfPlusPaint::Representative() const
{
    switch (kind) {
    case Kind::Solid:
        return color;
    case Kind::Hatch:
    case Kind::Linear:
        if (!preset_colors.empty())
            return along(preset_positions, preset_colors, 0.5, lerp);
        return lerp(color, color2, 0.5);
    case Kind::PathGradient:
        return lerp(color, surround.empty() ? color : surround.front(), 0.5);
    case Kind::Texture: {
        if (!texture || texture->argb.empty())
            return 0xFF808080;
        double sum[4] = {};
        std::size_t step = std::max<std::size_t>(1, texture->argb.size() / 4096), n = 0;
        for (std::size_t i = 0; i < texture->argb.size(); i += step, ++n)
            for (int c = 0; c < 4; ++c)
                sum[c] += channel(texture->argb[i], 8 * c);
        std::uint32_t out = 0;
        for (int c = 0; c < 4; ++c)
            out |= static_cast<std::uint32_t>(std::lround(sum[c] / static_cast<double>(n))) << (8 * c);
        return out;
    }
    }
    return color;
}

bool ReadEmfPlusPaint(std::uint32_t type, ByteReader& r, const EmfPlusBrushReaders& readers, EmfPlusPaint& p)
{
    std::uint32_t flags = r.u32();
    p.wrap = r.i32();
    switch (type) {
    case 2: { // BrushTypeTextureFill: flags, wrap, [transform], the image
        p.kind = EmfPlusPaint::Kind::Texture;
        if ((flags & 0x02) && !read_transform(r, p.transform))
            return false;
        auto image = std::make_shared<ArgbImage>();
        (void)r.u32(); // the image's Version
        if (!r.ok() || !readers.image || !readers.image(r, *image))
            return false;
        p.texture = std::move(image);
        return true;
    }
    case 3: { // BrushTypePathGradient
        p.kind = EmfPlusPaint::Kind::PathGradient;
        p.color = r.u32();
        double cx = r.f32(), cy = r.f32();
        p.center = { finite(cx) ? cx : 0, finite(cy) ? cy : 0 };
        std::uint32_t n = r.u32();
        if (!r.ok() || n > MaxBoundaryPoints || n > r.remaining() / 4)
            return false;
        for (std::uint32_t i = 0; i < n; ++i)
            p.surround.push_back(r.u32());
        if (flags & 0x01) { // BrushDataPath: BoundaryPathSize, then an EmfPlusPath
            std::uint32_t size = r.u32();
            ByteReader sub = r.sub(size);
            (void)sub.u32(); // Version
            if (!r.ok() || !readers.path || !readers.path(sub, p.boundary))
                return false;
        } else {
            std::uint32_t count = r.u32();
            if (!r.ok() || count > MaxBoundaryPoints || count > r.remaining() / 8)
                return false;
            for (std::uint32_t i = 0; i < count; ++i) {
                double x = r.f32(), y = r.f32();
                p.boundary.push_back({ finite(x) ? x : 0, finite(y) ? y : 0 });
            }
        }
        if (p.boundary.size() > MaxBoundaryPoints)
            return false;
        if ((flags & 0x02) && !read_transform(r, p.transform))
            return false;
        if ((flags & 0x1C) && !read_blend(r, flags & ~0x10u, p))
            return false;
        if (flags & 0x40) { // BrushDataFocusScales: count, then the scales (not drawn)
            std::uint32_t count = r.u32();
            if (count > 16)
                return false;
            for (std::uint32_t i = 0; i < count; ++i)
                (void)r.f32();
        }
        return r.ok();
    }
    case 4: { // BrushTypeLinearGradient: flags, wrap, rect, colours, two reserved
        p.kind = EmfPlusPaint::Kind::Linear;
        for (double& v : p.rect) {
            v = r.f32();
            if (!finite(v))
                v = 0;
        }
        p.color = r.u32();
        p.color2 = r.u32();
        (void)r.u32();
        (void)r.u32();
        if ((flags & 0x02) && !read_transform(r, p.transform))
            return false;
        if ((flags & 0x1C) && !read_blend(r, flags, p))
            return false;
        return r.ok();
    }
    default:
        return false;
    }
}

ArgbImage PaintEmfPlusBrush(const EmfPlusPaint& p, const XForm& world_to_device, double x0, double y0, double x1,
    double y1, std::size_t max_pixels)
{
    ArgbImage img;
    double bw = x1 - x0, bh = y1 - y0;
    if (!(bw > 0) || !(bh > 0) || !finite(bw) || !finite(bh))
        return img;
    if (p.kind == EmfPlusPaint::Kind::Solid) {
        img.width = img.height = 1;
        img.argb = { p.color };
        return img;
    }
    XForm to_world, to_brush;
    if (!InvertXForm(world_to_device, to_world) || !InvertXForm(p.transform, to_brush))
        return img;
    XForm device_to_brush = XForm::Then(to_world, to_brush);
    PathEdges edges;
    if (p.kind == EmfPlusPaint::Kind::PathGradient) {
        edges = path_edges(p);
        if (edges.edges.empty())
            return img;
        double work_bound = MaxPathGradientWork / static_cast<double>(edges.edges.size());
        max_pixels = std::min(max_pixels, static_cast<std::size_t>(std::max(256.0, work_bound)));
    }
    if (p.kind == EmfPlusPaint::Kind::Texture && (!p.texture || p.texture->width <= 0 || p.texture->height <= 0))
        return img;
    bool one_row = false, one_column = false;
    if (p.kind == EmfPlusPaint::Kind::Linear || p.kind == EmfPlusPaint::Kind::PathGradient)
        max_pixels = std::min(max_pixels, MaxGradientPixels);
    if (p.kind == EmfPlusPaint::Kind::Hatch)
        max_pixels = std::min(max_pixels, MaxHatchPixels);
    if (p.kind == EmfPlusPaint::Kind::Linear) {
        // How fast the gradient's parameter runs along each device axis.
        double extent = p.vertical ? p.rect[3] : p.rect[2];
        double along_x = (p.vertical ? device_to_brush.eM12 : device_to_brush.eM11) / (extent != 0 ? extent : 1);
        double along_y = (p.vertical ? device_to_brush.eM22 : device_to_brush.eM21) / (extent != 0 ? extent : 1);
        one_row = !(std::fabs(along_y) * bh > 1e-3);
        one_column = !one_row && !(std::fabs(along_x) * bw > 1e-3);
    }
    // One pixel per device pixel, or a coarser grid when the box is too large.
    double cells = bw * bh;
    double scale = cells > static_cast<double>(max_pixels) ? std::sqrt(cells / static_cast<double>(max_pixels)) : 1;
    // A box far longer than it is wide keeps few cells but not a short side: each
    // side is held to the whole budget (NaN gives one pixel).
    const auto budget = static_cast<std::int32_t>(std::clamp<std::size_t>(max_pixels, 1, INT32_MAX));
    img.width = std::max(1, saturate_cast(std::ceil(bw / scale), 1, budget));
    img.height = std::max(1, saturate_cast(std::ceil(bh / scale), 1, budget));
    if (one_row) {
        img.width = static_cast<std::int32_t>(std::clamp(std::ceil(bw), 1.0, MaxStrip));
        img.height = 1;
    } else if (one_column) {
        img.width = 1;
        img.height = static_cast<std::int32_t>(std::clamp(std::ceil(bh), 1.0, MaxStrip));
    }
    while (!one_row && !one_column
        && static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) > std::max<std::size_t>(max_pixels, 1)) {
        img.width = std::max(1, img.width - 1);
        img.height = std::max(1, img.height - 1);
    }
    double step_x = bw / img.width, step_y = bh / img.height;
    img.argb.resize(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height));
    bool mirror_x = p.wrap == 1 || p.wrap == 3, mirror_y = p.wrap == 2 || p.wrap == 3, clamp = p.wrap == 4;
    // Coarser than the device: a hatch's pixels take the share of its cell it covers.
    bool coarse = p.kind == EmfPlusPaint::Kind::Hatch && (step_x > 1.5 || step_y > 1.5);
    double coverage = 0;
    if (coarse) {
        int on = 0;
        for (std::int32_t y = 0; y < 8; ++y)
            for (std::int32_t x = 0; x < 8; ++x)
                on += hatch_on(p.hatch, x, y) ? 1 : 0;
        coverage = on / 64.0;
    }
    for (std::int32_t j = 0; j < img.height; ++j) {
        for (std::int32_t i = 0; i < img.width; ++i) {
            PointD d { x0 + (i + 0.5) * step_x, y0 + (j + 0.5) * step_y };
            PointD q = device_to_brush.Apply(d.x, d.y);
            std::uint32_t c = 0;
            switch (p.kind) {
            case EmfPlusPaint::Kind::Solid:
                c = p.color;
                break;
            case EmfPlusPaint::Kind::Hatch: {
                if (coarse) {
                    c = mix_premultiplied(p.color2, p.color, coverage);
                    break;
                }
                auto hx = static_cast<std::int32_t>(static_cast<std::int64_t>(std::floor(d.x)) & 7);
                auto hy = static_cast<std::int32_t>(static_cast<std::int64_t>(std::floor(d.y)) & 7);
                c = hatch_on(p.hatch, hx, hy) ? p.color : p.color2;
                break;
            }
            case EmfPlusPaint::Kind::Linear: {
                double origin = p.vertical ? p.rect[1] : p.rect[0];
                double extent = p.vertical ? p.rect[3] : p.rect[2];
                double t = extent != 0 ? ((p.vertical ? q.y : q.x) - origin) / extent : 0;
                if (!finite(t))
                    t = 0;
                t = wrap_unit(t, p.vertical ? mirror_y : mirror_x, clamp);
                c = gradient_color(p, p.color, p.color2, t);
                break;
            }
            case EmfPlusPaint::Kind::PathGradient:
                c = path_gradient_at(p, edges, q);
                break;
            case EmfPlusPaint::Kind::Texture: {
                const ArgbImage& t = *p.texture;
                double u = q.x / t.width, v = q.y / t.height;
                if (!finite(u) || !finite(v) || (clamp && (u < 0 || u >= 1 || v < 0 || v >= 1)))
                    break;
                u = wrap_unit(u, mirror_x, false);
                v = wrap_unit(v, mirror_y, false);
                auto tx = std::clamp(static_cast<std::int32_t>(u * t.width), 0, t.width - 1);
                auto ty = std::clamp(static_cast<std::int32_t>(v * t.height), 0, t.height - 1);
                c = t.argb[static_cast<std::size_t>(ty) * static_cast<std::size_t>(t.width) + static_cast<std::size_t>(tx)];
                break;
            }
            }
            img.argb[static_cast<std::size_t>(j) * static_cast<std::size_t>(img.width) + static_cast<std::size_t>(i)] = c;
        }
    }
    // One colour all over (a coarse hatch, a gradient between equal colours): one pixel.
    if (std::all_of(img.argb.begin(), img.argb.end(), [&](std::uint32_t c) { return c == img.argb.front(); })) {
        img.width = img.height = 1;
        img.argb.resize(1);
    }
    return img;
}

} // namespace glyphmill
