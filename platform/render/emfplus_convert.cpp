// EMF+ records ([MS-EMFPLUS] 2.3) rewritten as GDI records ([MS-EMF] 2.3).
//
// Coordinates: GDI+ maps a world point through the world transform and the page
// transform (page unit x page scale) to pixels of a device of the header's logical
// dpi; the reference device of the EMF header relates those to its own pixels. Each
// drawing record is written in logical units of 1/16 of a device pixel: the GDI world
// transform is the whole EMF+ mapping scaled by 1/k, and the points are world points
// times k, so that fonts, pens and curves keep their sizes and rotations exactly and
// the GDI player does the rest. What no GDI brush or pen can draw (gradients,
// textures, most hatches, alpha) is painted into a 32-bit picture over the figure's
// device box (emfplus_brushes.h) and drawn through the figure as a clip path.
#include "platform/render/emfplus_convert.h"

#include "platform/format/emf_writer.h"
#include "platform/format/metafile_container.h"
#include "platform/format/records.h"
#include "platform/gdi/dc_mapping.h"
#include "platform/gdi/region.h"
#include "platform/io/byte_reader.h"
#include "platform/render/emfplus_brushes.h"
#include "platform/render/emfplus_embedded.h"
#include "platform/render/emfplus_images.h"
#include "platform/render/emfplus_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>

namespace glyphmill {

namespace {

using RT = EmfPlusRecordType;

constexpr std::size_t MaxObjects = 64;        // object ids are 0..63
constexpr std::size_t MaxPoints = 1u << 22;   // per path or record, far above real files
constexpr std::size_t MaxObjectBytes = 1u << 28;
// A picture of at most this many pixels per figure, and all of a file's pictures
// together at most the budget (32 MB of pixels); past either the pictures are
// coarser, down to the floor, and stretched.
constexpr std::size_t MaxPaintPixels = 1u << 20;
constexpr std::size_t PaintBudget = 1u << 23;
constexpr std::size_t MinPaintPixels = 1u << 12;

// A double from the file as an integer in [lo, hi]; NaN gives lo.
std::int32_t saturate(double v, double lo, double hi)
{
    if (!(v >= lo))
        return static_cast<std::int32_t>(lo);
    return static_cast<std::int32_t>(std::min(v, hi));
}

// ---- small geometry ------------------------------------------------------------

struct Figure {
    struct Segment {
        bool bezier = false;
        std::vector<PointD> points; // lines: end points; Béziers: c1, c2, end per curve
    };
    PointD start;
    std::vector<Segment> segments;
    bool closed = false;
};

using Shape = std::vector<Figure>;

void line_to(Figure& f, PointD p)
{
    if (f.segments.empty() || f.segments.back().bezier)
        f.segments.push_back({ false, {} });
    f.segments.back().points.push_back(p);
}

void curve_to(Figure& f, PointD c1, PointD c2, PointD p)
{
    if (f.segments.empty() || !f.segments.back().bezier)
        f.segments.push_back({ true, {} });
    auto& pts = f.segments.back().points;
    pts.insert(pts.end(), { c1, c2, p });
}

Shape polygon(const std::vector<PointD>& pts, bool closed)
{
    Shape s;
    if (pts.empty())
        return s;
    Figure f;
    f.start = pts.front();
    for (std::size_t i = 1; i < pts.size(); ++i)
        line_to(f, pts[i]);
    f.closed = closed;
    s.push_back(std::move(f));
    return s;
}

Shape rectangle(double x, double y, double w, double h)
{
    return polygon({ { x, y }, { x + w, y }, { x + w, y + h }, { x, y + h } }, true);
}

// An arc of the ellipse in the box, from `start` through `sweep` degrees clockwise
// (y down) as GDI+ measures them: angles on the ellipse itself, not its circle.
void arc(Figure& f, bool first, double x, double y, double w, double h, double start, double sweep)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(start)
        || !std::isfinite(sweep)) {
        f.start = {};
        return;
    }
    double rx = w / 2, ry = h / 2, cx = x + rx, cy = y + ry;
    auto parametric = [&](double degrees) {
        double a = degrees * std::numbers::pi / 180;
        return std::atan2(rx * std::sin(a), ry * std::cos(a));
    };
    sweep = std::clamp(sweep, -360.0, 360.0);
    double t0 = parametric(start);
    double d = parametric(start + sweep) - t0;
    if (std::fabs(sweep) >= 360) {
        d = (sweep > 0 ? 2 : -2) * std::numbers::pi;
    } else if (sweep > 0) {
        while (d < 0)
            d += 2 * std::numbers::pi;
    } else if (sweep < 0) {
        while (d > 0)
            d -= 2 * std::numbers::pi;
    } else {
        d = 0;
    }
    double t1 = t0 + d;
    int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(t1 - t0) / (std::numbers::pi / 2) - 1e-9)));
    double step = (t1 - t0) / pieces;
    double kappa = 4.0 / 3 * std::tan(step / 4);
    auto at = [&](double t) { return PointD { cx + rx * std::cos(t), cy + ry * std::sin(t) }; };
    if (first)
        f.start = at(t0);
    else
        line_to(f, at(t0));
    for (int i = 0; i < pieces; ++i) {
        double a = t0 + step * i, b = a + step;
        PointD p0 = at(a), p3 = at(b);
        PointD c1 { p0.x - kappa * rx * std::sin(a), p0.y + kappa * ry * std::cos(a) };
        PointD c2 { p3.x + kappa * rx * std::sin(b), p3.y - kappa * ry * std::cos(b) };
        curve_to(f, c1, c2, p3);
    }
}

// A cardinal spline through the points as Béziers ([MS-EMFPLUS] 2.3.4.5: "the tension
// controls how far the curve bends"; GDI+ puts the control points tension / 3 along
// the neighbours' chord).
Shape cardinal(const std::vector<PointD>& p, double tension, bool closed, std::size_t first = 0,
    std::size_t segments = SIZE_MAX)
{
    Shape s;
    std::size_t n = p.size();
    if (n < 2)
        return s;
    auto at = [&](std::ptrdiff_t i) {
        if (closed)
            return p[static_cast<std::size_t>((i % static_cast<std::ptrdiff_t>(n) + static_cast<std::ptrdiff_t>(n)) % static_cast<std::ptrdiff_t>(n))];
        return p[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(n) - 1))];
    };
    std::size_t count = closed ? n : n - 1;
    first = std::min(first, count);
    count = std::min(count - first, segments);
    double t = tension / 3;
    Figure f;
    f.start = at(static_cast<std::ptrdiff_t>(first));
    for (std::size_t k = 0; k < count; ++k) {
        auto i = static_cast<std::ptrdiff_t>(first + k);
        PointD p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
        curve_to(f, { p1.x + t * (p2.x - p0.x), p1.y + t * (p2.y - p0.y) },
            { p2.x - t * (p3.x - p1.x), p2.y - t * (p3.y - p1.y) }, p2);
    }
    f.closed = closed;
    s.push_back(std::move(f));
    return s;
}

// ---- objects --------------------------------------------------------------------

struct Color {
    std::uint8_t a = 0, r = 0, g = 0, b = 0;
    [[nodiscard]] std::uint32_t colorref() const { return r | (g << 8) | (b << 16); }
};

Color argb(std::uint32_t v)
{
    return { static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
        static_cast<std::uint8_t>(v) };
}

Color mix(Color a, Color b)
{
    return { static_cast<std::uint8_t>((a.a + b.a) / 2), static_cast<std::uint8_t>((a.r + b.r) / 2),
        static_cast<std::uint8_t>((a.g + b.g) / 2), static_cast<std::uint8_t>((a.b + b.b) / 2) };
}

struct Brush {
    bool hatched = false;
    std::int32_t hatch = 0;
    Color color;      // solid colour, hatch foreground, or a gradient's middle
    Color background; // hatch background
    std::shared_ptr<const EmfPlusPaint> paint; // what is painted when GDI cannot draw it
};

// Whether a GDI brush draws it: one opaque colour, a hatch in opaque colours (GDI's
// six hatches are GDI+'s first six; the others are pattern brushes of their cell), or
// one of the six on no background. Alpha 0 draws nothing either way.
bool gdi_draws(const Brush& b)
{
    if (b.paint && b.paint->kind != EmfPlusPaint::Kind::Hatch)
        return false;
    if (b.hatched) {
        bool gdi_hatch = b.hatch >= 0 && b.hatch <= 5;
        return b.color.a == 255 && (b.background.a == 255 || (gdi_hatch && b.background.a == 0));
    }
    return b.color.a == 255 || b.color.a == 0;
}

// Whether the brush paints nothing at all.
bool invisible(const Brush& b)
{
    if (b.paint && b.paint->kind != EmfPlusPaint::Kind::Hatch)
        return false;
    return b.color.a == 0 && (!b.hatched || b.background.a == 0);
}

struct Pen {
    double width = 1;
    std::uint32_t unit = 0;
    std::int32_t start_cap = 0, end_cap = 0;
    std::uint32_t join = 0;
    std::int32_t dash_style = 0;
    std::vector<double> dashes;
    Brush brush;
};

struct Font {
    double em = 12;
    std::uint32_t unit = 3;
    std::int32_t style = 0;
    std::u16string family;
};

struct StringFormat {
    std::uint32_t flags = 0, align = 0, line_align = 0;
    double first_tab = 0;
    std::vector<double> tabs;
};

struct Image : ArgbImage {
    // An embedded metafile instead: its MetafileDataType and bytes.
    std::uint32_t metafile_type = 0;
    std::vector<std::uint8_t> metafile;
    // Its last recording and that recording's size: a picture drawn many times
    // at one size is drawn once.
    std::int32_t recorded_width = 0, recorded_height = 0;
    std::vector<std::uint8_t> recorded;
};

// [MS-EMFPLUS] 2.2.1.6 region nodes, kept as a tree of leaves and operators.
struct RegionNode {
    enum class Kind { Op, Rect, Path, Empty, Infinite } kind = Kind::Empty;
    std::uint32_t op = 0;
    std::array<double, 4> rect {};
    Shape path;
    std::vector<RegionNode> children;
};

struct Object {
    enum class Kind { None, Brush, Pen, Path, Region, Image, Font, Format } kind = Kind::None;
    Brush brush;
    Pen pen;
    Shape path;
    RegionNode region;
    Image image;
    Font font;
    StringFormat format;
};

double unit_pixels(std::uint32_t unit, double dpi)
{
    switch (unit) {
    case 3: // UnitTypePoint
        return dpi / 72;
    case 4: // UnitTypeInch
        return dpi;
    case 5: // UnitTypeDocument, 1/300 inch
        return dpi / 300;
    case 6: // UnitTypeMillimeter
        return dpi / 25.4;
    default: // world, display and pixel: one device pixel
        return 1;
    }
}

// ---- readers of the record data ------------------------------------------------

PointD read_point(ByteReader& r, bool compressed)
{
    if (compressed) {
        double x = r.i16();
        double y = r.i16();
        return { x, y };
    }
    double x = r.f32();
    double y = r.f32();
    return { x, y };
}

// [MS-EMFPLUS] 2.2.2.37/38 EmfPlusInteger7 and EmfPlusInteger15, big-endian.
double relative_coordinate(ByteReader& r)
{
    std::uint8_t first = r.u8();
    if (!(first & 0x80))
        return static_cast<double>(static_cast<std::int8_t>(static_cast<std::uint8_t>(first << 1)) >> 1);
    std::uint8_t second = r.u8();
    auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(((first & 0x7F) << 9) | (second << 1)));
    return static_cast<double>(v >> 1);
}

// Points as the record's flags say: C (0x4000) 16-bit integers, P (0x0800) relative
// to the previous point, else 32-bit floats. Empty when they do not fit.
std::vector<PointD> read_points(ByteReader& r, std::uint32_t count, std::uint16_t flags)
{
    std::vector<PointD> pts;
    if (count > MaxPoints || count > r.remaining())
        return pts;
    pts.reserve(count);
    if (flags & 0x0800) {
        PointD p {};
        for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
            p.x += relative_coordinate(r);
            p.y += relative_coordinate(r);
            pts.push_back(p);
        }
    } else {
        for (std::uint32_t i = 0; i < count && r.ok(); ++i)
            pts.push_back(read_point(r, flags & 0x4000));
    }
    if (!r.ok())
        pts.clear();
    return pts;
}

std::array<double, 4> read_rect(ByteReader& r, bool compressed)
{
    if (compressed) {
        double x = r.i16(), y = r.i16(), w = r.i16(), h = r.i16();
        return { x, y, w, h };
    }
    double x = r.f32(), y = r.f32(), w = r.f32(), h = r.f32();
    return { x, y, w, h };
}

bool read_path(ByteReader& r, Shape& shape);
bool read_image(ByteReader& r, Image& img, std::string& why);

// The figures of a shape as one polygon, each Bézier as eight chords; empty when
// that would be more than `limit` points.
std::vector<PointD> flatten(const Shape& shape, std::size_t limit)
{
    std::vector<PointD> out;
    std::size_t count = 0;
    for (const Figure& f : shape) {
        ++count;
        for (const auto& s : f.segments)
            count += s.bezier ? s.points.size() / 3 * 8 : s.points.size();
    }
    if (count > limit)
        return out;
    for (const Figure& f : shape) {
        out.push_back(f.start);
        for (const auto& s : f.segments) {
            if (!s.bezier) {
                out.insert(out.end(), s.points.begin(), s.points.end());
                continue;
            }
            for (std::size_t i = 0; i + 2 < s.points.size(); i += 3) {
                PointD p0 = out.back(), c1 = s.points[i], c2 = s.points[i + 1], p3 = s.points[i + 2];
                for (int k = 1; k <= 8; ++k) {
                    double t = k / 8.0, u = 1 - t;
                    out.push_back({ u * u * u * p0.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p3.x,
                        u * u * u * p0.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p3.y });
                }
            }
        }
    }
    return out;
}

// [MS-EMFPLUS] 2.2.1.1 EmfPlusBrush (after its Version): solid and hatch here, the
// gradients and textures through emfplus_brushes.h; `color` keeps one colour that
// stands for the brush, for what draws one colour only.
bool read_brush(ByteReader& r, Brush& b)
{
    std::uint32_t type = r.u32();
    switch (type) {
    case 0: // BrushTypeSolidColor
        b.color = argb(r.u32());
        break;
    case 1: { // BrushTypeHatchFill
        b.hatch = r.i32();
        b.color = argb(r.u32());
        b.background = argb(r.u32());
        b.hatched = true;
        auto paint = std::make_shared<EmfPlusPaint>();
        paint->kind = EmfPlusPaint::Kind::Hatch;
        paint->hatch = b.hatch;
        paint->color = (static_cast<std::uint32_t>(b.color.a) << 24) | (b.color.r << 16) | (b.color.g << 8) | b.color.b;
        paint->color2 = (static_cast<std::uint32_t>(b.background.a) << 24) | (b.background.r << 16)
            | (b.background.g << 8) | b.background.b;
        b.paint = std::move(paint);
        break;
    }
    case 2:
    case 3:
    case 4: {
        EmfPlusBrushReaders readers;
        readers.path = [](ByteReader& in, std::vector<PointD>& polygon) {
            Shape shape;
            if (!read_path(in, shape))
                return false;
            polygon = flatten(shape, EmfPlusMaxBoundaryPoints);
            return !polygon.empty();
        };
        readers.image = [](ByteReader& in, ArgbImage& img) {
            // A texture of an embedded metafile has no pixels to repeat: not read.
            Image read;
            std::string why;
            if (!read_image(in, read, why) || read.argb.empty())
                return false;
            img = std::move(read);
            return true;
        };
        auto paint = std::make_shared<EmfPlusPaint>();
        if (!ReadEmfPlusPaint(type, r, readers, *paint)) {
            if (type != 2)
                return false;
            b.color = { 255, 128, 128, 128 }; // a picture we cannot read: a mid grey stands for it
            return true;
        }
        b.color = argb(paint->Representative());
        b.paint = std::move(paint);
        break;
    }
    default:
        return false;
    }
    return r.ok();
}

// [MS-EMFPLUS] 2.2.1.7 EmfPlusPen: Version, Type, then EmfPlusPenData (flags, unit,
// width and the optional fields in flag order) and the brush.
bool read_pen(ByteReader& r, Pen& p)
{
    (void)r.u32(); // Type
    std::uint32_t flags = r.u32();
    p.unit = r.u32();
    p.width = r.f32();
    if (flags & 0x0001) // PenDataTransform
        (void)r.bytes(24);
    if (flags & 0x0002)
        p.start_cap = r.i32();
    if (flags & 0x0004)
        p.end_cap = r.i32();
    if (flags & 0x0008)
        p.join = r.u32();
    if (flags & 0x0010)
        (void)r.f32(); // MiterLimit
    if (flags & 0x0020)
        p.dash_style = r.i32();
    if (flags & 0x0040)
        (void)r.i32(); // DashedLineCapType
    if (flags & 0x0080)
        (void)r.f32(); // DashedLineOffset
    if (flags & 0x0100) {
        std::uint32_t n = r.u32();
        if (n > 1024)
            return false;
        for (std::uint32_t i = 0; i < n && r.ok(); ++i)
            p.dashes.push_back(r.f32());
    }
    if (flags & 0x0200)
        (void)r.i32(); // PenAlignment
    if (flags & 0x0400) {
        std::uint32_t n = r.u32();
        if (n > r.remaining() / 4)
            return false;
        (void)r.bytes(static_cast<std::size_t>(n) * 4);
    }
    if (flags & 0x0800)
        (void)r.bytes(r.u32());
    if (flags & 0x1000)
        (void)r.bytes(r.u32());
    if (!r.ok())
        return false;
    (void)r.u32(); // the brush's Version
    return read_brush(r, p.brush);
}

// [MS-EMFPLUS] 2.2.1.6 EmfPlusPath: count, flags, points, then a type byte per point
// (or RLE runs, flag R 0x1000): 0 start, 1 line, 3 Bézier; 0x80 closes the figure.
bool read_path(ByteReader& r, Shape& shape)
{
    std::uint32_t count = r.u32();
    auto flags = static_cast<std::uint16_t>(r.u32());
    std::vector<PointD> pts = read_points(r, count, flags);
    if (pts.size() != count)
        return count == 0 && r.ok();
    std::vector<std::uint8_t> types;
    types.reserve(count);
    if (flags & 0x1000) {
        while (types.size() < count && r.ok()) {
            std::uint8_t run = r.u8();
            std::uint8_t type = r.u8();
            for (int i = 0; i < (run & 0x3F) && types.size() < count; ++i)
                types.push_back(type);
        }
    } else {
        for (std::uint32_t i = 0; i < count && r.ok(); ++i)
            types.push_back(r.u8());
    }
    if (!r.ok() || types.size() != count)
        return false;
    Figure* f = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t kind = types[i] & 0x07;
        if (kind == 0 || !f) {
            shape.push_back({});
            f = &shape.back();
            f->start = pts[i];
        } else if (kind == 3 && i + 2 < count) {
            curve_to(*f, pts[i], pts[i + 1], pts[i + 2]);
            i += 2;
        } else {
            line_to(*f, pts[i]);
        }
        if (types[i] & 0x80)
            f->closed = true;
    }
    return true;
}

bool read_region_node(ByteReader& r, RegionNode& node, int depth)
{
    if (depth > 32)
        return false;
    std::uint32_t type = r.u32();
    switch (type) {
    case 0x10000000: // RegionNodeDataTypeRect
        node.kind = RegionNode::Kind::Rect;
        node.rect = read_rect(r, false);
        return r.ok();
    case 0x10000001: { // RegionNodeDataTypePath: size, then an EmfPlusPath
        node.kind = RegionNode::Kind::Path;
        std::uint32_t size = r.u32();
        ByteReader sub = r.sub(size);
        (void)sub.u32(); // Version
        return r.ok() && read_path(sub, node.path);
    }
    case 0x10000002:
        node.kind = RegionNode::Kind::Empty;
        return true;
    case 0x10000003:
        node.kind = RegionNode::Kind::Infinite;
        return true;
    default:
        if (type < 1 || type > 5)
            return false;
        node.kind = RegionNode::Kind::Op;
        node.op = type;
        node.children.resize(2);
        return read_region_node(r, node.children[0], depth + 1) && read_region_node(r, node.children[1], depth + 1);
    }
}

// [MS-EMFPLUS] 2.2.1.4 EmfPlusImage: an EmfPlusBitmap of pixels (32-bit ARGB,
// premultiplied or not, 32-, 24- and 16-bit RGB, 16-bit grey, palettes of 1, 4 and 8
// bits) or of a compressed picture file (2.2.2.2 BitmapDataTypeCompressed, whose
// own header gives the size), or an EmfPlusMetafile (2.2.2.27: Type,
// MetafileDataSize, MetafileData). `why` says why a picture is not drawn.
bool read_image(ByteReader& r, Image& img, std::string& why)
{
    std::uint32_t kind = r.u32();
    if (kind == 2) { // ImageDataTypeMetafile
        img.metafile_type = r.u32();
        std::uint32_t size = r.u32();
        if (!r.ok() || size > r.remaining() || size > MaxEmbeddedMetafileBytes) {
            why = "an embedded metafile larger than its object";
            return false;
        }
        auto data = r.bytes(size);
        img.metafile.assign(data.begin(), data.end());
        return r.ok() && !img.metafile.empty();
    }
    if (kind != 1) // ImageDataTypeBitmap
        return false;
    std::int32_t w = r.i32(), h = r.i32(), stride = r.i32();
    std::uint32_t format = r.u32();
    std::uint32_t type = r.u32();
    if (r.ok() && type == 1) { // BitmapDataTypeCompressed: the sizes above may be 0
        auto decoded = DecodeCompressedImage(r.bytes(r.remaining()), why);
        if (!decoded)
            return false;
        img.width = decoded->Width;
        img.height = decoded->Height;
        img.argb = std::move(decoded->Argb);
        return true;
    }
    if (!r.ok() || type != 0 || w <= 0 || h <= 0 || w > 1 << 15 || h > 1 << 15)
        return false;
    std::uint32_t bits = (format >> 8) & 0xFF;
    std::vector<std::uint32_t> palette;
    if (format & 0x00010000) { // PixelFormatIndexed: an EmfPlusPalette first
        (void)r.u32();
        std::uint32_t n = r.u32();
        if (n > 256)
            return false;
        for (std::uint32_t i = 0; i < n; ++i)
            palette.push_back(r.u32());
    }
    if (stride <= 0 || static_cast<std::uint64_t>(stride) * 8 < static_cast<std::uint64_t>(w) * bits)
        return false;
    std::uint64_t need = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(h);
    if (need > r.remaining())
        return false;
    auto data = r.bytes(static_cast<std::size_t>(need));
    img.width = w;
    img.height = h;
    img.argb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    bool premultiplied = (format & 0x00080000) != 0;
    for (std::int32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = data.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint32_t px = 0xFF000000;
            switch (bits) {
            case 32: {
                const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
                std::uint32_t a = (format & 0x00040000) ? p[3] : 255;
                std::uint32_t rr = p[2], gg = p[1], bb = p[0];
                if (premultiplied && a > 0 && a < 255) {
                    rr = std::min(255u, rr * 255 / a);
                    gg = std::min(255u, gg * 255 / a);
                    bb = std::min(255u, bb * 255 / a);
                }
                px = (a << 24) | (rr << 16) | (gg << 8) | bb;
                break;
            }
            case 16: {
                // PixelFormat16bppRGB555, 16bppRGB565, 16bppARGB1555, 16bppGrayScale.
                const std::uint8_t* p = row + static_cast<std::size_t>(x) * 2;
                std::uint32_t v = p[0] | (p[1] << 8);
                auto widen = [](std::uint32_t c, int width) { return (c << (8 - width)) | (c >> (2 * width - 8)); };
                if (format == 0x00101004) {
                    std::uint32_t g = v >> 8;
                    px = 0xFF000000 | (g << 16) | (g << 8) | g;
                } else if (format == 0x00021006) {
                    px = 0xFF000000 | (widen(v >> 11, 5) << 16) | (widen((v >> 5) & 0x3F, 6) << 8) | widen(v & 0x1F, 5);
                } else {
                    std::uint32_t a = format == 0x00061007 && !(v & 0x8000) ? 0 : 0xFF;
                    px = (a << 24) | (widen((v >> 10) & 0x1F, 5) << 16) | (widen((v >> 5) & 0x1F, 5) << 8) | widen(v & 0x1F, 5);
                }
                break;
            }
            case 24: {
                const std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
                px = 0xFF000000 | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
                break;
            }
            case 8:
            case 4:
            case 1: {
                std::size_t bit = static_cast<std::size_t>(x) * bits;
                std::uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                px = index < palette.size() ? palette[index] : 0xFF000000;
                break;
            }
            default:
                return false;
            }
            img.argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = px;
        }
    }
    return true;
}

std::vector<std::vector<PointD>> polygon_points(std::initializer_list<PointD> points, const XForm& m)
{
    std::vector<PointD> poly;
    for (const PointD& p : points)
        poly.push_back(m.Apply(p.x, p.y));
    return { poly };
}

// ---- the converter ---------------------------------------------------------------

struct GraphicsState {
    XForm world;                 // world to page space
    std::uint32_t page_unit = 2; // UnitTypePixel
    double page_scale = 1;
};

class Converter {
public:
    Converter(const MetafileContainer& source, EmfPlusInfo& info);
    std::vector<std::uint8_t> Run(const std::vector<EmfPlusRecord>& records);

private:
    void play(const EmfPlusRecord& rec);
    void object(const EmfPlusRecord& rec);
    bool object_body(std::uint32_t kind, std::uint32_t id, std::span<const std::uint8_t> data);

    [[nodiscard]] XForm mapping() const;
    bool use_mapping(const XForm& extra = {});
    [[nodiscard]] std::int32_t coordinate(double v) const;
    void point(PointD p);

    const Brush* brush_of(std::uint16_t flags, std::uint32_t id, Brush& scratch) const;
    const Pen* pen_of(std::uint32_t id) const;
    void select_brush(const Brush* brush);
    void select_hatch_pattern(const Brush& brush);
    void select_pen(const Pen* pen);
    void write_shape(const Shape& shape);
    /// Paints `brush` through the figures as a clip (their outline under `outline`
    /// when it is given, else their area).
    void paint(const Shape& shape, const Brush& brush, const Pen* outline);
    /// Paints `brush` through the figures of the path between BEGINPATH and ENDPATH
    /// that `figures` writes, over the device box `box` (left, top, right, bottom).
    void paint_through(const std::function<void()>& figures, const Brush& brush, std::array<double, 4> box);
    void fill(const Shape& shape, const Brush* brush, bool winding = false);
    void stroke(const Shape& shape, const Pen* pen);
    void clip(const Shape& shape, std::uint32_t combine);
    void clip_region(const RegionNode& node, std::uint32_t combine);
    void reset_clip();
    void text(const Font& font, const Brush& brush, const std::u16string& chars, PointD at, std::uint32_t align,
        const std::vector<PointD>* positions, bool glyph_indexes);
    void draw_string(const EmfPlusRecord& rec, ByteReader& r);
    void draw_driver_string(const EmfPlusRecord& rec, ByteReader& r);
    /// `blend` Always writes EMR_ALPHABLEND even for an opaque picture: what the layout
    /// engine reads as pictures (the blits) stays what the file drew as pictures.
    enum class Blend { AsNeeded, Always };
    void draw_image(const ArgbImage& img, std::array<double, 4> src, PointD p0, PointD p1, PointD p2,
        Blend blend = Blend::AsNeeded);
    void draw_metafile(Image& img, PointD p0, PointD p1, PointD p2);
    /// False when the budget of embedded records ran out part-way.
    bool copy_recorded(const MetafileContainer& recorded, std::size_t start);
    /// The region tree in reference-device pixels; nullopt when the mapping collapses.
    [[nodiscard]] std::optional<Region> region_of(const RegionNode& node);
    void select_region(const Region& region, std::int32_t mode);
    void warn(const std::string& why);
    void add_warning(const std::string& text);
    void save(std::uint32_t index);
    void restore(std::uint32_t index);
    void copy_gdi(const EmfRecord& record);
    /// After EMR_RESTOREDC the device context holds what was selected before: nothing
    /// written earlier can be taken as current.
    void forget_selection();
    /// The rectangles of EmfPlusFillRects and EmfPlusDrawRects: Count, then RectData.
    [[nodiscard]] std::optional<Shape> read_rects(ByteReader& r, bool compressed);
    void skip() { ++m_info.Skipped; }

    const MetafileContainer& m_source;
    EmfPlusInfo& m_info;
    EmfHeaderInfo m_header;
    EmfWriter m_out;
    double m_fx = 1, m_fy = 1; // EMF+ device pixels to reference-device pixels
    GraphicsState m_state;
    std::vector<std::pair<std::uint32_t, GraphicsState>> m_stack;
    std::array<Object, MaxObjects> m_objects {};
    // A continued object: its id, the bytes so far and the total it announced.
    std::optional<std::uint32_t> m_partial_id;
    std::uint32_t m_partial_kind = 0;
    std::vector<std::uint8_t> m_partial;
    std::size_t m_partial_total = 0;
    // What was written last, so that nothing is written twice.
    std::optional<XForm> m_written_xform;
    XForm m_extra; // the transform before the EMF+ mapping of the last use_mapping
    std::size_t m_paint_budget = PaintBudget;
    double m_k = 16;
    std::uint32_t m_pen_handle = 0, m_brush_handle = 0, m_font_handle = 0;
    std::optional<std::vector<std::uint8_t>> m_pen_key, m_brush_key, m_font_key;
    std::optional<std::uint32_t> m_text_color, m_text_align, m_bk_mode, m_bk_color, m_fill_mode;
    // Handles for the pen, brush and font slots of embedded recordings, made on first use.
    std::array<std::uint32_t, 3> m_embedded_handles {};
    bool m_in_gdi = false; // between an EmfPlusGetDC and the next EMF+ comment
};

Converter::Converter(const MetafileContainer& source, EmfPlusInfo& info)
    : m_source(source)
    , m_info(info)
    , m_header(source.Header())
    , m_out(EmfWriter::Device { m_header.device_cx, m_header.device_cy, m_header.millimeters_cx, m_header.millimeters_cy })
{
    if (m_header.millimeters_cx > 0 && m_header.device_cx > 0)
        m_fx = m_header.device_cx * 25.4 / (m_header.millimeters_cx * static_cast<double>(info.DpiX));
    if (m_header.millimeters_cy > 0 && m_header.device_cy > 0)
        m_fy = m_header.device_cy * 25.4 / (m_header.millimeters_cy * static_cast<double>(info.DpiY));
    // Our objects take handles above the source's, so that GDI records copied after
    // an EmfPlusGetDC keep theirs.
    std::uint32_t base = m_header.handles;
    std::uint32_t h = 0;
    while (h < base + 3 && h < 0x10000)
        h = m_out.NewHandle();
    m_pen_handle = h - 2;
    m_brush_handle = h - 1;
    m_font_handle = h;
    m_out.IncludeBounds({ m_header.bounds_left, m_header.bounds_top, m_header.bounds_right, m_header.bounds_bottom });
    if (EmbeddingDepth() == 0)
        EmbeddedBytesSpent() = 0;
}

std::string over_budget()
{
    return "the embedded metafiles draw more than " + std::to_string(MaxEmbeddedBytes >> 20) + " MiB of records";
}

void Converter::warn(const std::string& why) { add_warning("An EMF+ picture was left out: " + why); }

void Converter::add_warning(const std::string& text)
{
    auto& warnings = m_info.Warnings;
    if (warnings.size() < EmfPlusInfo::MaxWarnings && std::find(warnings.begin(), warnings.end(), text) == warnings.end())
        warnings.push_back(text);
}

XForm Converter::mapping() const
{
    double page = m_state.page_scale * unit_pixels(m_state.page_unit, m_info.DpiX);
    double page_y = m_state.page_scale * unit_pixels(m_state.page_unit, m_info.DpiY);
    return XForm::Then(m_state.world, XForm { page * m_fx, 0, 0, page_y * m_fy, 0, 0 });
}

// Sets the GDI world transform for coordinates of 1/16 device pixel under `extra`
// then the EMF+ mapping; false when the mapping collapses the plane.
bool Converter::use_mapping(const XForm& extra)
{
    m_extra = extra;
    XForm m = XForm::Then(extra, mapping());
    double det = std::fabs(m.Determinant());
    if (!std::isfinite(det) || !(det > 1e-18) || !std::isfinite(m.eDx) || !std::isfinite(m.eDy))
        return false;
    m_k = std::clamp(16 / std::sqrt(det), 1e-6, 1e9);
    XForm x = XForm::Then(XForm { 1 / m_k, 0, 0, 1 / m_k, 0, 0 }, m);
    if (m_written_xform && *m_written_xform == x)
        return true;
    // [MS-EMF] 2.3.12.2 EMR_SETWORLDTRANSFORM.
    m_out.Begin(RecordType::EMR_SETWORLDTRANSFORM);
    for (double v : { x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy })
        m_out.F32(static_cast<float>(v));
    m_out.End();
    m_written_xform = x;
    return true;
}

std::int32_t Converter::coordinate(double v) const
{
    double l = std::round(v * m_k);
    if (!std::isfinite(l))
        return 0;
    return static_cast<std::int32_t>(std::clamp(l, -1073741824.0, 1073741823.0));
}

void Converter::point(PointD p)
{
    m_out.I32(coordinate(p.x)).I32(coordinate(p.y));
}

std::vector<std::uint8_t> Converter::Run(const std::vector<EmfPlusRecord>& records)
{
    // [MS-EMF] 2.3.11.25 EMR_SETBKMODE transparent: GDI+ fills no text background.
    m_out.Record(RecordType::EMR_SETBKMODE, { 1 });
    m_bk_mode = 1;
    const auto& emf = m_source.Records();
    std::size_t next = 0;
    for (std::size_t index = 1; index + 1 < emf.size(); ++index) {
        if (next < records.size() && records[next].EmfIndex == index) {
            if (m_in_gdi) {
                m_out.Record(RecordType::EMR_RESTOREDC, { -1 });
                forget_selection();
                m_in_gdi = false;
            }
            while (next < records.size() && records[next].EmfIndex == index)
                play(records[next++]);
        } else if (m_in_gdi) {
            copy_gdi(emf[index]);
        }
    }
    if (m_in_gdi)
        m_out.Record(RecordType::EMR_RESTOREDC, { -1 });
    return m_out.Finish({ m_header.frame_left, m_header.frame_top, m_header.frame_right, m_header.frame_bottom });
}

// GDI records that an EMF+ only file puts after an EmfPlusGetDC are part of the
// picture: they are copied as they are, inside a SaveDC bracket that starts from the
// device's own mapping.
void Converter::copy_gdi(const EmfRecord& record)
{
    auto type = record.record_type();
    if (type == RecordType::EMR_GDICOMMENT || type == RecordType::EMR_HEADER || type == RecordType::EMR_EOF)
        return;
    m_out.Begin(type);
    m_out.Bytes(record.bytes().subspan(8));
    m_out.End();
}

void Converter::forget_selection()
{
    m_written_xform.reset();
    m_pen_key.reset();
    m_brush_key.reset();
    m_font_key.reset();
    m_text_color.reset();
    m_text_align.reset();
    m_bk_mode.reset();
    m_bk_color.reset();
    m_fill_mode.reset();
}

std::optional<Shape> Converter::read_rects(ByteReader& r, bool compressed)
{
    std::uint32_t count = r.u32();
    if (count > r.remaining() / 8) {
        skip();
        return std::nullopt;
    }
    Shape shape;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto rc = read_rect(r, compressed);
        Shape one = rectangle(rc[0], rc[1], rc[2], rc[3]);
        shape.insert(shape.end(), one.begin(), one.end());
    }
    if (!r.ok()) {
        skip();
        return std::nullopt;
    }
    return shape;
}

void Converter::save(std::uint32_t index)
{
    m_out.Record(RecordType::EMR_SAVEDC, {});
    m_stack.emplace_back(index, m_state);
    if (m_stack.size() > 4096) // a bound on what a file can make us keep
        m_stack.erase(m_stack.begin());
}

void Converter::restore(std::uint32_t index)
{
    for (std::size_t i = m_stack.size(); i-- > 0;) {
        if (m_stack[i].first != index)
            continue;
        auto levels = static_cast<std::int32_t>(m_stack.size() - i);
        m_state = m_stack[i].second;
        m_stack.resize(i);
        m_out.Record(RecordType::EMR_RESTOREDC, { -levels });
        forget_selection();
        return;
    }
}

const Brush* Converter::brush_of(std::uint16_t flags, std::uint32_t id, Brush& scratch) const
{
    if (flags & 0x8000) { // S: the id is an ARGB colour
        scratch = Brush {};
        scratch.color = argb(id);
        return &scratch;
    }
    if (id < MaxObjects && m_objects[id].kind == Object::Kind::Brush)
        return &m_objects[id].brush;
    return nullptr;
}

const Pen* Converter::pen_of(std::uint32_t id) const
{
    if (id < MaxObjects && m_objects[id].kind == Object::Kind::Pen)
        return &m_objects[id].pen;
    return nullptr;
}

// The little-endian bytes of `values` added to an object's key, by which an object
// already selected is not written again.
void append_key(std::vector<std::uint8_t>& key, std::initializer_list<std::uint32_t> values)
{
    for (std::uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            key.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// [MS-EMF] 2.3.7.1 EMR_CREATEBRUSHINDIRECT; the stock NULL_BRUSH for no brush.
void Converter::select_brush(const Brush* brush)
{
    std::vector<std::uint8_t> key;
    std::uint32_t style = 1, color = 0, hatch = 0;
    if (brush && brush->hatched && (brush->hatch < 0 || brush->hatch > 5) && brush->color.a == 255
        && brush->background.a == 255) {
        select_hatch_pattern(*brush);
        return;
    }
    if (brush && brush->color.a > 0) {
        style = 0; // BS_SOLID
        color = brush->color.colorref();
        if (brush->hatched) {
            if (brush->hatch >= 0 && brush->hatch <= 5) {
                style = 2; // BS_HATCHED: GDI's six hatches are GDI+'s first six
                hatch = static_cast<std::uint32_t>(brush->hatch);
            } else {
                color = mix(brush->color, brush->background).colorref();
            }
            bool opaque = brush->background.a > 0 && style == 2;
            std::uint32_t mode = opaque ? 2 : 1;
            if (m_bk_mode != mode) {
                m_out.Record(RecordType::EMR_SETBKMODE, { static_cast<std::int32_t>(mode) });
                m_bk_mode = mode;
            }
            if (opaque && m_bk_color != brush->background.colorref()) {
                m_out.Record(RecordType::EMR_SETBKCOLOR, { static_cast<std::int32_t>(brush->background.colorref()) });
                m_bk_color = brush->background.colorref();
            }
        }
    }
    append_key(key, { style, color, hatch });
    if (m_brush_key == key)
        return;
    m_out.Record(RecordType::EMR_SELECTOBJECT, { static_cast<std::int32_t>(0x80000005u) }); // NULL_BRUSH
    m_out.Record(RecordType::EMR_DELETEOBJECT, { static_cast<std::int32_t>(m_brush_handle) });
    if (style != 1) {
        m_out.Record(RecordType::EMR_CREATEBRUSHINDIRECT, { static_cast<std::int32_t>(m_brush_handle),
                                                              static_cast<std::int32_t>(style),
                                                              static_cast<std::int32_t>(color),
                                                              static_cast<std::int32_t>(hatch) });
        m_out.Record(RecordType::EMR_SELECTOBJECT, { static_cast<std::int32_t>(m_brush_handle) });
    }
    m_brush_key = std::move(key);
}

// [MS-EMF] 2.3.7.2 EMR_CREATEDIBPATTERNBRUSHPT: ihBrush, iUsage, offBmi, cbBmi,
// offBits, cbBits, then an 8 x 8 24-bit DIB of the hatch's cell, bottom row first.
void Converter::select_hatch_pattern(const Brush& brush)
{
    std::vector<std::uint8_t> key { 3 };
    append_key(key, { static_cast<std::uint32_t>(brush.hatch), brush.color.colorref(), brush.background.colorref() });
    if (m_brush_key == key)
        return;
    m_out.Record(RecordType::EMR_SELECTOBJECT, { static_cast<std::int32_t>(0x80000005u) }); // NULL_BRUSH
    m_out.Record(RecordType::EMR_DELETEOBJECT, { static_cast<std::int32_t>(m_brush_handle) });
    m_out.Begin(RecordType::EMR_CREATEDIBPATTERNBRUSHPT);
    m_out.U32(m_brush_handle).U32(0).U32(32).U32(40).U32(72).U32(8 * 24);
    m_out.U32(40).I32(8).I32(8).U16(1).U16(24).U32(0).U32(8 * 24).U32(0).U32(0).U32(0).U32(0);
    for (std::int32_t y = 7; y >= 0; --y) {
        for (std::int32_t x = 0; x < 8; ++x) {
            const Color& c = EmfPlusHatchBit(brush.hatch, x, y) ? brush.color : brush.background;
            m_out.U8(c.b).U8(c.g).U8(c.r);
        }
    }
    m_out.End();
    m_out.Record(RecordType::EMR_SELECTOBJECT, { static_cast<std::int32_t>(m_brush_handle) });
    m_brush_key = std::move(key);
}

// [MS-EMF] 2.3.7.9 EMR_EXTCREATEPEN: a geometric pen of the pen's width in our
// logical units; width 0 is GDI+'s one-pixel pen.
void Converter::select_pen(const Pen* pen)
{
    bool null = !pen || pen->brush.color.a == 0;
    std::uint32_t style = 5, width = 1, color = 0;
    std::vector<std::uint32_t> entries;
    if (!null) {
        color = pen->brush.color.colorref();
        double w = pen->width;
        if (pen->unit != 0 && pen->unit != 1) // not world units: through the page unit
            w = w * unit_pixels(pen->unit, m_info.DpiX)
                / (m_state.page_scale * unit_pixels(m_state.page_unit, m_info.DpiX));
        double logical = w * m_k;
        static constexpr std::uint32_t dash_styles[] = { 0, 1, 2, 3, 4 };
        std::uint32_t dash = pen->dash_style >= 0 && pen->dash_style <= 4 ? dash_styles[pen->dash_style] : 0;
        if (pen->dash_style == 5 && !pen->dashes.empty()) {
            dash = 7; // PS_USERSTYLE, lengths in units of the pen's width
            for (double d : pen->dashes)
                entries.push_back(static_cast<std::uint32_t>(saturate(d * std::max(logical, 1.0), 1, 1e9)));
        }
        std::uint32_t cap = pen->end_cap == 1 ? 0x100 : pen->end_cap == 2 ? 0 : 0x200;
        std::uint32_t join = pen->join == 1 ? 0x1000 : pen->join == 2 ? 0 : 0x2000;
        if (!(logical >= 1.5) || !std::isfinite(logical)) {
            style = dash; // PS_COSMETIC: one pixel
            width = 1;
        } else {
            style = 0x10000 | dash | cap | join; // PS_GEOMETRIC
            width = static_cast<std::uint32_t>(saturate(logical, 1, 1e9));
        }
    }
    std::vector<std::uint8_t> key;
    append_key(key, { style, width, color });
    for (std::uint32_t v : entries)
        append_key(key, { v });
    if (m_pen_key == key)
        return;
    m_out.Record(RecordType::EMR_SELECTOBJECT, { static_cast<std::int32_t>(0x80000008u) }); // NULL_PEN
    m_out.Record(RecordType::EMR_DELETEOBJECT, { static_cast<std::int32_t>(m_pen_handle) });
    if (!null) {
        m_out.Begin(RecordType::EMR_EXTCREATEPEN);
        m_out.U32(m_pen_handle);
        m_out.U32(0).U32(0).U32(0).U32(0); // no brush bitmap
        m_out.U32(style).U32(width);
        m_out.U32(0).U32(color).U32(0); // LOGBRUSH32: BS_SOLID, colour, hatch
        m_out.U32(static_cast<std::uint32_t>(entries.size()));
        for (std::uint32_t v : entries)
            m_out.U32(v);
        m_out.End();
        m_out.Record(RecordType::EMR_SELECTOBJECT, { static_cast<std::int32_t>(m_pen_handle) });
    }
    m_pen_key = std::move(key);
}

// The figures as a GDI path between EMR_BEGINPATH and EMR_ENDPATH.
void Converter::write_shape(const Shape& shape)
{
    m_out.Record(RecordType::EMR_BEGINPATH, {});
    for (const Figure& f : shape) {
        m_out.Begin(RecordType::EMR_MOVETOEX);
        point(f.start);
        m_out.End();
        for (const auto& s : f.segments) {
            if (s.points.empty())
                continue;
            m_out.Begin(s.bezier ? RecordType::EMR_POLYBEZIERTO : RecordType::EMR_POLYLINETO);
            m_out.Rect({ 0, 0, -1, -1 });
            m_out.U32(static_cast<std::uint32_t>(s.points.size()));
            for (const PointD& p : s.points)
                point(p);
            m_out.End();
        }
        if (f.closed)
            m_out.Record(RecordType::EMR_CLOSEFIGURE, {});
    }
    m_out.Record(RecordType::EMR_ENDPATH, {});
}

void Converter::fill(const Shape& shape, const Brush* brush, bool winding)
{
    if (shape.empty() || !brush || invisible(*brush) || !use_mapping())
        return;
    std::uint32_t mode = winding ? 2 : 1;
    if (m_fill_mode != mode) {
        m_out.Record(RecordType::EMR_SETPOLYFILLMODE, { static_cast<std::int32_t>(mode) });
        m_fill_mode = mode;
    }
    if (!gdi_draws(*brush)) {
        paint(shape, *brush, nullptr);
        return;
    }
    select_brush(brush);
    write_shape(shape);
    m_out.Record(RecordType::EMR_FILLPATH, { 0, 0, -1, -1 });
}

// The device box of what `shape` covers, `margin` device pixels wider each way,
// cut to the picture's frame; empty (right <= left) when nothing of it shows.
std::array<double, 4> device_box(const Shape& shape, const XForm& to_device, double margin, const EmfHeaderInfo& h)
{
    double l = HUGE_VAL, t = HUGE_VAL, r = -HUGE_VAL, b = -HUGE_VAL;
    auto take = [&](PointD p) {
        PointD d = to_device.Apply(p.x, p.y);
        if (!std::isfinite(d.x) || !std::isfinite(d.y))
            return;
        l = std::min(l, d.x);
        t = std::min(t, d.y);
        r = std::max(r, d.x);
        b = std::max(b, d.y);
    };
    for (const Figure& f : shape) {
        take(f.start);
        for (const auto& s : f.segments)
            for (const PointD& p : s.points)
                take(p);
    }
    l -= margin;
    t -= margin;
    r += margin;
    b += margin;
    if (h.millimeters_cx > 0 && h.millimeters_cy > 0) {
        // The frame (0.01 mm) in device pixels, a pixel wider for rounding.
        double sx = h.device_cx / (h.millimeters_cx * 100.0), sy = h.device_cy / (h.millimeters_cy * 100.0);
        l = std::max(l, std::min(h.frame_left, h.frame_right) * sx - 1);
        t = std::max(t, std::min(h.frame_top, h.frame_bottom) * sy - 1);
        r = std::min(r, std::max(h.frame_left, h.frame_right) * sx + 1);
        b = std::min(b, std::max(h.frame_top, h.frame_bottom) * sy + 1);
    }
    return { std::floor(l), std::floor(t), std::ceil(r), std::ceil(b) };
}

void Converter::paint_through(const std::function<void()>& figures, const Brush& brush, std::array<double, 4> box)
{
    if (!(box[2] > box[0]) || !(box[3] > box[1]) || (!brush.paint && brush.color.a == 0))
        return;
    EmfPlusPaint solid;
    const EmfPlusPaint* what = brush.paint.get();
    if (!what) {
        solid.color = (static_cast<std::uint32_t>(brush.color.a) << 24) | (brush.color.r << 16) | (brush.color.g << 8)
            | brush.color.b;
        what = &solid;
    }
    XForm to_device = mapping();
    if (m_paint_budget == 0) {
        // The budget spent: what is left draws in the colour that stands for the brush.
        solid.color = what->Representative();
        what = &solid;
    }
    std::size_t allowed = std::max(MinPaintPixels, std::min(MaxPaintPixels, m_paint_budget));
    ArgbImage img = PaintEmfPlusBrush(*what, to_device, box[0], box[1], box[2], box[3], allowed);
    // A path gradient's pixels cost in proportion to its boundary's edges.
    std::size_t cost = img.argb.size();
    if (what->kind == EmfPlusPaint::Kind::PathGradient)
        cost *= std::max<std::size_t>(1, what->boundary.size() / 16);
    m_paint_budget -= std::min(m_paint_budget, cost);
    XForm to_world;
    if (img.argb.empty() || !InvertXForm(to_device, to_world))
        return;
    if (std::all_of(img.argb.begin(), img.argb.end(), [](std::uint32_t px) { return (px >> 24) == 0; }))
        return;
    // [MS-EMF] 2.3.2.5 EMR_SELECTCLIPPATH with RGN_AND, inside a SaveDC bracket. The
    // restore brings back the figure's transform: its scale stays ours too, for what
    // the caller writes next under it (the next line of a string).
    double k = m_k;
    XForm extra = m_extra;
    m_out.Record(RecordType::EMR_SAVEDC, {});
    figures();
    m_out.Record(RecordType::EMR_SELECTCLIPPATH, { 1 });
    draw_image(img, { 0, 0, static_cast<double>(img.width), static_cast<double>(img.height) },
        to_world.Apply(box[0], box[1]), to_world.Apply(box[2], box[1]), to_world.Apply(box[0], box[3]), Blend::Always);
    m_out.Record(RecordType::EMR_RESTOREDC, { -1 });
    forget_selection();
    m_k = k;
    m_extra = extra;
}

void Converter::paint(const Shape& shape, const Brush& brush, const Pen* outline)
{
    double margin = 1;
    if (outline) {
        // Half the pen's width in device pixels, and a miter's reach past it.
        double w = outline->width;
        if (outline->unit != 0 && outline->unit != 1)
            w = w * unit_pixels(outline->unit, m_info.DpiX)
                / (m_state.page_scale * unit_pixels(m_state.page_unit, m_info.DpiX));
        double scale = std::sqrt(std::fabs(mapping().Determinant()));
        margin += std::isfinite(w * scale) ? std::min(std::fabs(w * scale) * 2, 1e6) : 0;
    }
    auto box = device_box(shape, mapping(), margin, m_header);
    paint_through(
        [&] {
            if (outline) {
                Pen opaque = *outline;
                opaque.brush = Brush {};
                opaque.brush.color = { 255, 0, 0, 0 };
                select_pen(&opaque);
            }
            write_shape(shape);
            if (outline)
                m_out.Record(RecordType::EMR_WIDENPATH, {});
        },
        brush, box);
}

void Converter::stroke(const Shape& shape, const Pen* pen)
{
    if (shape.empty() || !pen || invisible(pen->brush) || !use_mapping())
        return;
    if (!gdi_draws(pen->brush)) {
        paint(shape, pen->brush, pen);
        return;
    }
    if (pen->brush.hatched) {
        // A hatched pen: the area it covers, filled with the hatch brush.
        Pen opaque = *pen;
        opaque.brush = Brush {};
        opaque.brush.color = { 255, 0, 0, 0 };
        select_pen(&opaque);
        select_brush(&pen->brush);
        write_shape(shape);
        m_out.Record(RecordType::EMR_WIDENPATH, {});
        m_out.Record(RecordType::EMR_FILLPATH, { 0, 0, -1, -1 });
        return;
    }
    select_pen(pen);
    write_shape(shape);
    m_out.Record(RecordType::EMR_STROKEPATH, { 0, 0, -1, -1 });
}

// [MS-EMFPLUS] 2.1.1.4 CombineMode: replace, intersect, union, XOR, exclude,
// complement; [MS-EMF] 2.1.29 RegionMode: RGN_AND 1, RGN_OR 2, RGN_XOR 3, RGN_DIFF 4,
// RGN_COPY 5. Complement has no GDI mode: it replaces.
std::int32_t region_mode(std::uint32_t combine)
{
    static constexpr std::int32_t modes[] = { 5, 1, 2, 3, 4, 5 };
    return combine < 6 ? modes[combine] : 5;
}

void Converter::clip(const Shape& shape, std::uint32_t combine)
{
    if (!use_mapping())
        return;
    write_shape(shape);
    m_out.Record(RecordType::EMR_SELECTCLIPPATH, { region_mode(combine) });
}

void Converter::reset_clip()
{
    // [MS-EMF] 2.3.2.2 EMR_EXTSELECTCLIPRGN without region data: no clipping.
    m_out.Record(RecordType::EMR_EXTSELECTCLIPRGN, { 0, 5 });
}

// A region tree combined exactly, as sets of reference-device pixels (the pixels
// whose centres lie inside, as GDI fills), then selected as the clip in one record.
// Complement (region minus the current clip) has no GDI mode: it replaces.
void Converter::clip_region(const RegionNode& node, std::uint32_t combine)
{
    if (node.kind == RegionNode::Kind::Infinite && (combine == 0 || combine == 2)) {
        reset_clip();
        return;
    }
    if (auto region = region_of(node))
        select_region(*region, region_mode(combine));
}

std::optional<Region> Converter::region_of(const RegionNode& root)
{
    XForm m = mapping();
    if (!std::isfinite(m.Determinant()) || !(std::fabs(m.Determinant()) > 1e-18))
        return std::nullopt;
    // Infinite stands for the picture and as much again each way: its frame in device
    // pixels with its bounds, whatever lies further is never drawn. Every region
    // is limited to it, so that its rows stay few whatever a path spans.
    auto to_device = [](std::int64_t hundredths, std::int32_t pixels, std::int32_t mm) {
        return mm > 0 ? hundredths * pixels / (static_cast<std::int64_t>(mm) * 100) : 0;
    };
    std::int64_t left = std::min<std::int64_t>(m_header.bounds_left, to_device(m_header.frame_left, m_header.device_cx, m_header.millimeters_cx));
    std::int64_t top = std::min<std::int64_t>(m_header.bounds_top, to_device(m_header.frame_top, m_header.device_cy, m_header.millimeters_cy));
    std::int64_t right = std::max<std::int64_t>(m_header.bounds_right, to_device(m_header.frame_right, m_header.device_cx, m_header.millimeters_cx));
    std::int64_t bottom = std::max<std::int64_t>(m_header.bounds_bottom, to_device(m_header.frame_bottom, m_header.device_cy, m_header.millimeters_cy));
    std::int64_t w = std::clamp<std::int64_t>(right - left + 1, 1, 1 << 16), h = std::clamp<std::int64_t>(bottom - top + 1, 1, 1 << 16);
    auto bound = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -(1 << 20), 1 << 20)); };
    RectI limit { bound(left - w), bound(top - h), bound(left + 2 * w), bound(top + 2 * h) };
    auto polygons_of = [&](const Shape& shape) {
        std::vector<std::vector<PointD>> out;
        for (const Figure& f : shape) {
            std::vector<PointD> poly { m.Apply(f.start.x, f.start.y) };
            PointD at = f.start;
            for (const auto& seg : f.segments) {
                if (!seg.bezier) {
                    for (const PointD& p : seg.points)
                        poly.push_back(m.Apply(p.x, p.y));
                    if (!seg.points.empty())
                        at = seg.points.back();
                    continue;
                }
                for (std::size_t i = 0; i + 2 < seg.points.size(); i += 3) {
                    PointD c1 = seg.points[i], c2 = seg.points[i + 1], e = seg.points[i + 2];
                    for (int k = 1; k <= 16; ++k) {
                        double t = k / 16.0, u = 1 - t;
                        double x = u * u * u * at.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * e.x;
                        double y = u * u * u * at.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * e.y;
                        poly.push_back(m.Apply(x, y));
                    }
                    at = e;
                }
            }
            out.push_back(std::move(poly));
        }
        return out;
    };
    // Depth-first; the reader keeps trees to 32 levels.
    std::function<Region(const RegionNode&)> eval = [&](const RegionNode& node) -> Region {
        switch (node.kind) {
        case RegionNode::Kind::Empty:
            return {};
        case RegionNode::Kind::Infinite:
            return Region(limit);
        case RegionNode::Kind::Rect: {
            const auto& r = node.rect;
            return Region::FromPolygons(polygon_points({ { r[0], r[1] }, { r[0] + r[2], r[1] }, { r[0] + r[2], r[1] + r[3] },
                                            { r[0], r[1] + r[3] } }, m),
                false, limit);
        }
        case RegionNode::Kind::Path:
            return Region::FromPolygons(polygons_of(node.path), false, limit);
        case RegionNode::Kind::Op:
            break;
        }
        Region a = eval(node.children[0]), b = eval(node.children[1]);
        switch (node.op) {
        case 1: // RegionNodeDataTypeAnd
            return a.Combine(b, RegionOp::And);
        case 2: // Or
            return a.Combine(b, RegionOp::Or);
        case 3: // Xor
            return a.Combine(b, RegionOp::Xor);
        case 4: // Exclude: the left without the right
            return a.Combine(b, RegionOp::Diff);
        default: // Complement: the right without the left
            return b.Combine(a, RegionOp::Diff);
        }
    };
    return eval(root);
}

// [MS-EMF] 2.3.2.2 EMR_EXTSELECTCLIPRGN: cbRgnData, RegionMode, then RgnData (a
// 32-byte RDH_RECTANGLES header and the rectangles, in device units); an empty
// region keeps its header, so that it clips everything away.
void Converter::select_region(const Region& region, std::int32_t mode)
{
    std::vector<RectI> rects = region.Rects();
    RectI bounds = region.Bounds();
    m_out.Begin(RecordType::EMR_EXTSELECTCLIPRGN);
    m_out.U32(static_cast<std::uint32_t>(32 + 16 * rects.size()));
    m_out.I32(mode);
    m_out.U32(32).U32(1).U32(static_cast<std::uint32_t>(rects.size())).U32(static_cast<std::uint32_t>(16 * rects.size()));
    m_out.Rect({ bounds.left, bounds.top, bounds.right, bounds.bottom });
    for (const RectI& r : rects)
        m_out.Rect({ r.left, r.top, r.right, r.bottom });
    m_out.End();
}

// One text record: the font as an EMR_EXTCREATEFONTINDIRECTW of the em height in our
// logical units, then EMR_EXTTEXTOUTW at `at` with the alignment, and the spacing
// from `positions` when the record gives them.
void Converter::text(const Font& font, const Brush& brush, const std::u16string& chars, PointD at, std::uint32_t align,
    const std::vector<PointD>* positions, bool glyph_indexes)
{
    if (chars.empty() || chars.size() > 0x10000 || invisible(brush))
        return;
    double em = font.em;
    if (font.unit != 0) // not world units: the size reaches world space through the page unit
        em = em * unit_pixels(font.unit, m_info.DpiY) / (m_state.page_scale * unit_pixels(m_state.page_unit, m_info.DpiY));
    std::int32_t height = -std::max(1, coordinate(std::fabs(em)));
    std::vector<std::uint8_t> logfont;
    auto put32 = [&](std::int32_t v) {
        for (int i = 0; i < 4; ++i)
            logfont.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
    };
    put32(height);
    put32(0);
    put32(0);
    put32(0);
    put32(font.style & 1 ? 700 : 400);
    logfont.push_back(font.style & 2 ? 1 : 0);
    logfont.push_back(font.style & 4 ? 1 : 0);
    logfont.push_back(font.style & 8 ? 1 : 0);
    logfont.push_back(1); // DEFAULT_CHARSET
    logfont.insert(logfont.end(), { 0, 0, 0, 0 });
    for (std::size_t i = 0; i < 32; ++i) {
        char16_t c = i < 31 && i < font.family.size() ? font.family[i] : 0;
        logfont.push_back(static_cast<std::uint8_t>(c));
        logfont.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (m_font_key != logfont) {
        m_out.Record(RecordType::EMR_SELECTOBJECT, { static_cast<std::int32_t>(0x8000000Du) }); // SYSTEM_FONT
        m_out.Record(RecordType::EMR_DELETEOBJECT, { static_cast<std::int32_t>(m_font_handle) });
        m_out.Begin(RecordType::EMR_EXTCREATEFONTINDIRECTW);
        m_out.U32(m_font_handle);
        m_out.Bytes(logfont);
        m_out.End();
        m_out.Record(RecordType::EMR_SELECTOBJECT, { static_cast<std::int32_t>(m_font_handle) });
        m_font_key = logfont;
    }
    if (m_text_color != brush.color.colorref()) {
        m_out.Record(RecordType::EMR_SETTEXTCOLOR, { static_cast<std::int32_t>(brush.color.colorref()) });
        m_text_color = brush.color.colorref();
    }
    if (m_bk_mode != 1u) {
        m_out.Record(RecordType::EMR_SETBKMODE, { 1 });
        m_bk_mode = 1;
    }
    if (m_text_align != align) {
        m_out.Record(RecordType::EMR_SETTEXTALIGN, { static_cast<std::int32_t>(align) });
        m_text_align = align;
    }
    bool spaced = positions && positions->size() == chars.size();
    bool vertical = false;
    if (spaced) {
        for (const PointD& p : *positions)
            vertical = vertical || coordinate(p.y) != coordinate(positions->front().y);
    }
    std::uint32_t options = (glyph_indexes ? 0x0010u : 0u) | (vertical ? 0x2000u : 0u);
    // [MS-EMF] 2.3.5.8 EMR_EXTTEXTOUTW: Bounds, iGraphicsMode, exScale, eyScale, then
    // EmrText (Reference, Chars, offString, Options, Rectangle, offDx), string, spacing.
    std::size_t n = chars.size();
    std::size_t string_bytes = (n * 2 + 3) / 4 * 4;
    auto write_text = [&] {
    m_out.Begin(RecordType::EMR_EXTTEXTOUTW);
    m_out.Rect({ 0, 0, -1, -1 });
    m_out.U32(2); // GM_ADVANCED: the text follows the world transform
    m_out.F32(0).F32(0);
    point(at);
    m_out.U32(static_cast<std::uint32_t>(n));
    m_out.U32(76);
    m_out.U32(options);
    m_out.Rect({ 0, 0, -1, -1 });
    m_out.U32(spaced ? static_cast<std::uint32_t>(76 + string_bytes) : 0);
    for (char16_t c : chars)
        m_out.U16(c);
    m_out.Zeros(string_bytes - n * 2);
    if (spaced) {
        for (std::size_t i = 0; i < n; ++i) {
            const PointD& here = (*positions)[i];
            PointD there = i + 1 < n ? (*positions)[i + 1] : here;
            m_out.I32(coordinate(there.x) - coordinate(here.x));
            if (vertical)
                m_out.I32(coordinate(there.y) - coordinate(here.y));
        }
    }
    m_out.End();
    };
    if (brush.color.a == 255 && !brush.paint) {
        write_text();
        return;
    }
    // Text with alpha or a brush that is not one colour: its outlines clip the paint.
    // The text record stays as it is, with the brush's colour, for what reads texts.
    double reach = std::fabs(em) * (2 + 1.2 * static_cast<double>(n));
    double x0 = at.x - reach, x1 = at.x + reach;
    if (spaced) {
        for (const PointD& p : *positions) {
            x0 = std::min(x0, p.x - 2 * std::fabs(em));
            x1 = std::max(x1, p.x + 2 * std::fabs(em));
        }
    }
    double y0 = at.y - 2 * std::fabs(em), y1 = at.y + 2 * std::fabs(em);
    if (spaced && vertical) {
        for (const PointD& p : *positions) {
            y0 = std::min(y0, p.y - 2 * std::fabs(em));
            y1 = std::max(y1, p.y + 2 * std::fabs(em));
        }
    }
    auto box = device_box(rectangle(x0, y0, x1 - x0, y1 - y0), XForm::Then(m_extra, mapping()), 1, m_header);
    paint_through(
        [&] {
            m_out.Record(RecordType::EMR_BEGINPATH, {});
            write_text();
            m_out.Record(RecordType::EMR_ENDPATH, {});
        },
        brush, box);
}

// [MS-EMFPLUS] 2.3.4.14 EmfPlusDrawString: BrushId, FormatID, Length, LayoutRect,
// String. The layout (emfplus_text.h) breaks and places the lines; each becomes a
// text record of its own, clipped to the layout rectangle unless the format says not.
void Converter::draw_string(const EmfPlusRecord& rec, ByteReader& r)
{
    std::uint32_t brush_id = r.u32(), format_id = r.u32(), length = r.u32();
    auto rect = read_rect(r, false);
    if (!r.ok() || length > r.remaining() / 2) {
        skip();
        return;
    }
    std::u16string s;
    for (std::uint32_t i = 0; i < length; ++i)
        s.push_back(r.u16());
    std::uint32_t font_id = rec.Flags & 0xFF;
    Brush scratch;
    const Brush* brush = brush_of(rec.Flags, brush_id, scratch);
    if (font_id >= MaxObjects || m_objects[font_id].kind != Object::Kind::Font || !brush) {
        skip();
        return;
    }
    const Font& font = m_objects[font_id].font;
    StringFormat format;
    if (format_id < MaxObjects && m_objects[format_id].kind == Object::Kind::Format)
        format = m_objects[format_id].format;
    if (!use_mapping())
        return;
    for (double v : rect) {
        if (!std::isfinite(v))
            return;
    }
    double em = font.em;
    if (font.unit != 0)
        em = em * unit_pixels(font.unit, m_info.DpiY) / (m_state.page_scale * unit_pixels(m_state.page_unit, m_info.DpiY));
    StringLayoutRequest request;
    request.Text = std::move(s);
    request.Family = font.family;
    request.Bold = (font.style & 1) != 0;
    request.Italic = (font.style & 2) != 0;
    request.Em = std::fabs(em);
    request.X = rect[0];
    request.Y = rect[1];
    request.Width = rect[2];
    request.Height = rect[3];
    request.Flags = format.flags;
    request.Align = format.align;
    request.LineAlign = format.line_align;
    request.FirstTabOffset = format.first_tab;
    request.TabStops = format.tabs;
    StringLayout layout = LayOutString(request);
    if (layout.Pieces.empty())
        return;
    if (layout.Clip) {
        m_out.Record(RecordType::EMR_SAVEDC, {});
        clip(rectangle(rect[0], rect[1], rect[2], rect[3]), 1);
    }
    static constexpr std::uint32_t aligns[] = { 0, 6, 2 }; // TA_TOP with TA_LEFT, TA_CENTER, TA_RIGHT
    for (const StringLayoutPiece& piece : layout.Pieces)
        text(font, *brush, piece.Text, { piece.X, piece.Y }, aligns[std::min<std::uint32_t>(piece.Align, 2)], nullptr, false);
    if (layout.Clip) {
        m_out.Record(RecordType::EMR_RESTOREDC, { -1 });
        forget_selection();
    }
}

// [MS-EMFPLUS] 2.3.4.13 EmfPlusDrawDriverString: BrushId, DriverStringOptionsFlags,
// MatrixPresent, GlyphCount, Glyphs, GlyphPos, [TransformMatrix]. Without
// DriverStringOptionsCmapLookup (1) the glyphs are indexes into the font.
void Converter::draw_driver_string(const EmfPlusRecord& rec, ByteReader& r)
{
    std::uint32_t brush_id = r.u32(), options = r.u32(), matrix_present = r.u32(), count = r.u32();
    if (!r.ok() || count == 0 || count > r.remaining() / 10) {
        skip();
        return;
    }
    std::u16string glyphs;
    for (std::uint32_t i = 0; i < count; ++i)
        glyphs.push_back(r.u16());
    std::vector<PointD> positions;
    for (std::uint32_t i = 0; i < count; ++i)
        positions.push_back(read_point(r, false));
    XForm matrix;
    if (matrix_present) {
        double m[6];
        for (double& v : m)
            v = r.f32();
        matrix = { m[0], m[1], m[2], m[3], m[4], m[5] };
    }
    std::uint32_t font_id = rec.Flags & 0xFF;
    Brush scratch;
    const Brush* brush = brush_of(rec.Flags, brush_id, scratch);
    if (!r.ok() || font_id >= MaxObjects || m_objects[font_id].kind != Object::Kind::Font || !brush) {
        skip();
        return;
    }
    if (!use_mapping(matrix))
        return;
    // DriverStringOptionsRealizedAdvance (4): only the first position counts.
    bool realized = (options & 4) != 0;
    text(m_objects[font_id].font, *brush, glyphs, positions.front(), 24 /* TA_BASELINE */, realized ? nullptr : &positions,
        !(options & 1));
}

// An image onto the parallelogram p0 (top left), p1 (top right), p2 (bottom left):
// [MS-EMF] 2.3.1.1 EMR_ALPHABLEND of a 32-bit DIB with premultiplied alpha, or
// 2.3.1.7 EMR_STRETCHDIBITS when every pixel is opaque.
void Converter::draw_image(const ArgbImage& img, std::array<double, 4> src, PointD p0, PointD p1, PointD p2, Blend blend)
{
    constexpr double unit = 4096;
    XForm place { (p1.x - p0.x) / unit, (p1.y - p0.y) / unit, (p2.x - p0.x) / unit, (p2.y - p0.y) / unit, p0.x, p0.y };
    if (!use_mapping(place))
        return;
    std::int32_t sx = saturate(std::round(src[0]), 0, img.width);
    std::int32_t sy = saturate(std::round(src[1]), 0, img.height);
    std::int32_t sw = saturate(std::round(src[2]), 0, img.width - sx);
    std::int32_t sh = saturate(std::round(src[3]), 0, img.height - sy);
    if (sw <= 0 || sh <= 0)
        return;
    bool alpha = blend == Blend::Always
        || std::any_of(img.argb.begin(), img.argb.end(), [](std::uint32_t px) { return (px >> 24) != 255; });
    std::size_t bits_size = img.argb.size() * 4;
    std::int32_t dest = saturate(std::round(unit * m_k), 1, 1e9);
    auto bitmap_info = [&] {
        // BITMAPINFOHEADER: a top-down 32-bit BI_RGB DIB.
        m_out.U32(40).I32(img.width).I32(-img.height).U16(1).U16(32).U32(0).U32(static_cast<std::uint32_t>(bits_size));
        m_out.U32(0).U32(0).U32(0).U32(0);
    };
    auto pixels = [&] {
        for (std::uint32_t px : img.argb) {
            std::uint32_t a = px >> 24;
            std::uint32_t r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
            if (alpha) {
                r = r * a / 255;
                g = g * a / 255;
                b = b * a / 255;
            }
            m_out.U8(static_cast<std::uint8_t>(b)).U8(static_cast<std::uint8_t>(g)).U8(static_cast<std::uint8_t>(r));
            m_out.U8(static_cast<std::uint8_t>(alpha ? a : 0));
        }
    };
    if (alpha) {
        m_out.Begin(RecordType::EMR_ALPHABLEND);
        m_out.Rect({ 0, 0, -1, -1 });
        m_out.I32(0).I32(0).I32(dest).I32(dest);
        m_out.U32(0x01FF0000); // AC_SRC_OVER, constant alpha 255, AC_SRC_ALPHA
        m_out.I32(sx).I32(sy);
        for (float v : { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f })
            m_out.F32(v);
        m_out.U32(0).U32(0); // BkColorSrc, DIB_RGB_COLORS
        m_out.U32(108).U32(40).U32(148).U32(static_cast<std::uint32_t>(bits_size));
        m_out.I32(sw).I32(sh);
    } else {
        m_out.Begin(RecordType::EMR_STRETCHDIBITS);
        m_out.Rect({ 0, 0, -1, -1 });
        m_out.I32(0).I32(0).I32(sx).I32(sy).I32(sw).I32(sh);
        m_out.U32(80).U32(40).U32(120).U32(static_cast<std::uint32_t>(bits_size));
        m_out.U32(0).U32(0x00CC0020); // DIB_RGB_COLORS, SRCCOPY
        m_out.I32(dest).I32(dest);
    }
    bitmap_info();
    pixels();
    m_out.End();
}

// An embedded metafile onto the parallelogram p0, p1, p2: drawn whole (its frame onto
// the destination; GDI+ writes the whole picture as the source) into a recording of
// device units at twice the destination's pixels, whose records are copied here
// under a world transform that takes the recording onto the destination.
void Converter::draw_metafile(Image& img, PointD p0, PointD p1, PointD p2)
{
    XForm m = mapping();
    auto device_length = [&](PointD a, PointD b) {
        double dx = b.x - a.x, dy = b.y - a.y;
        return std::hypot(dx * m.eM11 + dy * m.eM21, dx * m.eM12 + dy * m.eM22);
    };
    double lw = device_length(p0, p1), lh = device_length(p0, p2);
    if (!std::isfinite(lw) || !std::isfinite(lh) || !(lw > 0) || !(lh > 0))
        return;
    std::int32_t w = saturate(std::ceil(lw * 2), 1, 4096), h = saturate(std::ceil(lh * 2), 1, 4096);
    if (img.recorded.empty() || img.recorded_width != w || img.recorded_height != h) {
        std::string why;
        std::vector<std::string> inner;
        auto recorded = RecordEmbeddedMetafile(img.metafile_type, img.metafile, w, h, why, inner);
        for (const std::string& warning : inner)
            add_warning(warning);
        if (!recorded) {
            warn(why);
            skip();
            return;
        }
        img.recorded = std::move(*recorded);
        img.recorded_width = w;
        img.recorded_height = h;
    }
    std::optional<std::vector<std::uint8_t>> recorded = img.recorded;
    if (EmbeddedBytesSpent() + recorded->size() > MaxEmbeddedBytes) {
        warn(over_budget());
        skip();
        return;
    }
    MetafileContainer container;
    try {
        container.LoadFromEmf(std::move(*recorded));
    } catch (const std::exception&) {
        skip();
        return;
    }
    XForm place { (p1.x - p0.x) / w, (p1.y - p0.y) / w, (p2.x - p0.x) / h, (p2.y - p0.y) / h, p0.x, p0.y };
    XForm x = XForm::Then(place, m);
    double det = x.Determinant();
    if (!std::isfinite(det) || !(std::fabs(det) > 1e-18) || !std::isfinite(x.eDx) || !std::isfinite(x.eDy))
        return;
    if (m_embedded_handles[0] == 0) {
        for (auto& handle : m_embedded_handles)
            handle = m_out.NewHandle();
    }
    m_out.Record(RecordType::EMR_SAVEDC, {});
    m_out.Begin(RecordType::EMR_SETWORLDTRANSFORM);
    for (double v : { x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy })
        m_out.F32(static_cast<float>(v));
    m_out.End();
    m_out.Record(RecordType::EMR_SAVEDC, {});
    std::size_t start = m_out.Size();
    if (!copy_recorded(container, start)) {
        warn(over_budget());
        skip();
    }
    EmbeddedBytesSpent() += m_out.Size() - start;
    m_out.Record(RecordType::EMR_RESTOREDC, { -2 });
    for (std::uint32_t handle : m_embedded_handles)
        m_out.Record(RecordType::EMR_DELETEOBJECT, { static_cast<std::int32_t>(handle) });
    forget_selection();
}

// The recorder's records (emf_recorder.h: one pen, brush and font slot, device
// units, clips as device regions) rewritten for this picture: its slots take our
// handles, its texts follow the world transform, and a clip becomes a path clip
// within the clip of the destination: the bracket is restored to the state before
// any clip and the current objects and modes selected again, then the clip path
// intersected.
bool Converter::copy_recorded(const MetafileContainer& recorded, std::size_t start)
{
    std::array<std::optional<std::uint32_t>, 3> selected; // pen, brush, font
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> modes;
    auto handle_of = [&](std::uint32_t h) {
        return h >= 1 && h <= 3 ? m_embedded_handles[h - 1] : h;
    };
    auto slot_of = [](std::uint32_t h) -> int {
        if (!(h & 0x80000000u))
            return h >= 1 && h <= 3 ? static_cast<int>(h) - 1 : -1;
        std::uint32_t stock = h & 0x7FFFFFFF; // WHITE_BRUSH..NULL_BRUSH 0-5, pens 6-8, DC_BRUSH 18, DC_PEN 19
        return stock <= 5 || stock == 18 ? 1 : (stock <= 8 || stock == 19) ? 0 : 2;
    };
    for (const EmfRecord& record : recorded.Records()) {
        auto type = record.record_type();
        if (type == RecordType::EMR_HEADER || type == RecordType::EMR_EOF)
            continue;
        if (EmbeddedBytesSpent() + (m_out.Size() - start) > MaxEmbeddedBytes)
            return false;
        std::vector<std::uint8_t> body(record.bytes().begin() + 8, record.bytes().end());
        auto put = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4 && at + static_cast<std::size_t>(i) < body.size(); ++i)
                body[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        switch (type) {
        case RecordType::EMR_EXTSELECTCLIPRGN: {
            m_out.Record(RecordType::EMR_RESTOREDC, { -1 });
            m_out.Record(RecordType::EMR_SAVEDC, {});
            for (const auto& [mode, bytes] : modes) {
                m_out.Begin(static_cast<RecordType>(mode));
                m_out.Bytes(bytes);
                m_out.End();
            }
            for (const auto& h : selected) {
                if (h)
                    m_out.Record(RecordType::EMR_SELECTOBJECT, { static_cast<std::int32_t>(*h) });
            }
            std::uint32_t cb = record.u32(8);
            std::uint32_t count = cb >= 32 ? std::min<std::uint32_t>(record.u32(24), (cb - 32) / 16) : 0;
            if (cb < 32)
                continue; // no clip: the destination's own
            m_out.Record(RecordType::EMR_BEGINPATH, {});
            for (std::uint32_t i = 0; i < count; ++i) {
                std::size_t at = 48 + static_cast<std::size_t>(i) * 16;
                std::int32_t l = record.i32(at), t = record.i32(at + 4), r = record.i32(at + 8), b = record.i32(at + 12);
                m_out.Record(RecordType::EMR_MOVETOEX, { l, t });
                m_out.Begin(RecordType::EMR_POLYLINETO);
                m_out.Rect({ 0, 0, -1, -1 });
                m_out.U32(3).I32(r).I32(t).I32(r).I32(b).I32(l).I32(b);
                m_out.End();
                m_out.Record(RecordType::EMR_CLOSEFIGURE, {});
            }
            if (count == 0) { // an empty clip: a path of no area
                m_out.Record(RecordType::EMR_MOVETOEX, { 0, 0 });
                m_out.Record(RecordType::EMR_CLOSEFIGURE, {});
            }
            m_out.Record(RecordType::EMR_ENDPATH, {});
            m_out.Record(RecordType::EMR_SELECTCLIPPATH, { 1 }); // RGN_AND
            continue;
        }
        case RecordType::EMR_SELECTOBJECT: {
            std::uint32_t h = record.u32(8);
            put(0, handle_of(h));
            if (int slot = slot_of(h); slot >= 0)
                selected[static_cast<std::size_t>(slot)] = handle_of(h);
            break;
        }
        case RecordType::EMR_DELETEOBJECT:
        case RecordType::EMR_CREATEPEN:
        case RecordType::EMR_CREATEBRUSHINDIRECT:
        case RecordType::EMR_EXTCREATEFONTINDIRECTW:
        case RecordType::EMR_EXTCREATEPEN:
        case RecordType::EMR_CREATEDIBPATTERNBRUSHPT:
        case RecordType::EMR_CREATEMONOBRUSH:
            put(0, handle_of(record.u32(8)));
            break;
        case RecordType::EMR_EXTTEXTOUTW:
            // No bounds, so that readers place it by its reference point through the
            // transform; GM_ADVANCED, which the transform needs.
            put(0, 0);
            put(4, 0);
            put(8, 0xFFFFFFFF);
            put(12, 0xFFFFFFFF);
            put(16, 2);
            break;
        case RecordType::EMR_SETTEXTCOLOR:
        case RecordType::EMR_SETBKMODE:
        case RecordType::EMR_SETBKCOLOR:
        case RecordType::EMR_SETTEXTALIGN:
        case RecordType::EMR_SETPOLYFILLMODE:
        case RecordType::EMR_SETROP2:
        case RecordType::EMR_SETSTRETCHBLTMODE:
        case RecordType::EMR_SETMITERLIMIT:
        case RecordType::EMR_SETBRUSHORGEX: {
            auto t = static_cast<std::uint32_t>(type);
            auto it = std::find_if(modes.begin(), modes.end(), [t](const auto& m) { return m.first == t; });
            if (it == modes.end())
                modes.emplace_back(t, body);
            else
                it->second = body;
            break;
        }
        default:
            break;
        }
        m_out.Begin(type);
        m_out.Bytes(body);
        m_out.End();
    }
    return true;
}

// [MS-EMFPLUS] 2.3.5.1 EmfPlusObject: flags C (0x8000) continued, object type in
// bits 8-14, id in bits 0-7. A continued object starts with TotalObjectSize and runs
// over several records of the same id.
void Converter::object(const EmfPlusRecord& rec)
{
    std::uint32_t id = rec.Flags & 0xFF;
    std::uint32_t kind = (rec.Flags >> 8) & 0x7F;
    bool continued = (rec.Flags & 0x8000) != 0;
    std::span<const std::uint8_t> data = rec.Data;
    if (continued) {
        if (data.size() < 4) {
            skip();
            return;
        }
        std::size_t total = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::size_t>(data[3]) << 24);
        if (m_partial_id != id || m_partial_kind != kind) {
            m_partial_id = id;
            m_partial_kind = kind;
            m_partial.clear();
            m_partial_total = std::min(total, MaxObjectBytes);
        }
        if (m_partial.size() + data.size() - 4 > m_partial_total) {
            m_partial_id.reset();
            skip();
            return;
        }
        m_partial.insert(m_partial.end(), data.begin() + 4, data.end());
        return;
    }
    if (m_partial_id == id && m_partial_kind == kind) {
        // The last piece of a continued object: no TotalObjectSize before it.
        m_partial.insert(m_partial.end(), data.begin(), data.end());
        std::vector<std::uint8_t> whole = std::move(m_partial);
        m_partial_id.reset();
        if (!object_body(kind, id, whole))
            skip();
        return;
    }
    m_partial_id.reset();
    if (!object_body(kind, id, data))
        skip();
}

bool Converter::object_body(std::uint32_t kind, std::uint32_t id, std::span<const std::uint8_t> data)
{
    if (id >= MaxObjects)
        return false;
    Object o;
    ByteReader r(data);
    (void)r.u32(); // Version
    bool ok = false;
    switch (kind) {
    case 1:
        o.kind = Object::Kind::Brush;
        ok = read_brush(r, o.brush);
        break;
    case 2:
        o.kind = Object::Kind::Pen;
        ok = read_pen(r, o.pen);
        break;
    case 3:
        o.kind = Object::Kind::Path;
        ok = read_path(r, o.path);
        break;
    case 4: {
        o.kind = Object::Kind::Region;
        (void)r.u32(); // RegionNodeCount
        ok = read_region_node(r, o.region, 0);
        break;
    }
    case 5: {
        o.kind = Object::Kind::Image;
        std::string why;
        ok = read_image(r, o.image, why);
        if (!ok && !why.empty())
            warn(why);
        break;
    }
    case 6: {
        // [MS-EMFPLUS] 2.2.1.5 EmfPlusFont: EmSize, SizeUnit, FontStyleFlags,
        // Reserved, Length, FamilyName.
        o.kind = Object::Kind::Font;
        o.font.em = r.f32();
        o.font.unit = r.u32();
        o.font.style = r.i32();
        (void)r.u32();
        std::uint32_t length = r.u32();
        if (length > 256)
            break;
        for (std::uint32_t i = 0; i < length; ++i)
            o.font.family.push_back(r.u16());
        ok = r.ok() && std::isfinite(o.font.em);
        break;
    }
    case 7:
        // [MS-EMFPLUS] 2.2.1.9 EmfPlusStringFormat: Flags, Language, StringAlignment,
        // LineAlign, ...
        // ..., DigitSubstitutionMethod, DigitSubstitutionLanguage, FirstTabOffset,
        // HotkeyPrefix, LeadingMargin, TrailingMargin, Tracking, Trimming,
        // TabStopCount, RangeCount, then the tab stops.
        o.kind = Object::Kind::Format;
        o.format.flags = r.u32();
        (void)r.u32();
        o.format.align = r.u32();
        o.format.line_align = r.u32();
        ok = r.ok();
        {
            (void)r.u32();
            (void)r.u32();
            double first_tab = r.f32();
            for (int i = 0; i < 5; ++i)
                (void)r.u32();
            std::uint32_t tabs = r.u32();
            (void)r.u32();
            if (r.ok() && std::isfinite(first_tab) && tabs <= 256 && tabs <= r.remaining() / 4) {
                o.format.first_tab = first_tab;
                for (std::uint32_t i = 0; i < tabs; ++i) {
                    double t = r.f32();
                    if (std::isfinite(t) && t >= 0)
                        o.format.tabs.push_back(t);
                }
            }
        }
        break;
    default:
        break; // image attributes, custom line caps: nothing to draw
    }
    m_objects[id] = ok ? std::move(o) : Object {};
    return ok || kind == 8 || kind == 9;
}

void Converter::play(const EmfPlusRecord& rec)
{
    ByteReader r(rec.Data);
    Brush scratch;
    bool compressed = (rec.Flags & 0x4000) != 0;
    auto brush_arg = [&] { return brush_of(rec.Flags, r.u32(), scratch); };
    auto pen_arg = [&] { return pen_of(rec.Flags & 0xFF); };
    auto finish = [&](bool ok) {
        if (!ok || !r.ok())
            skip();
    };
    switch (static_cast<RT>(rec.Type)) {
    case RT::Header:
    case RT::EndOfFile:
    case RT::Comment:
    case RT::SetRenderingOrigin:
    case RT::SetAntiAliasMode:
    case RT::SetTextRenderingHint:
    case RT::SetTextContrast:
    case RT::SetInterpolationMode:
    case RT::SetPixelOffsetMode:
    case RT::SetCompositingMode:
    case RT::SetCompositingQuality:
    case RT::MultiFormatStart:
    case RT::MultiFormatSection:
    case RT::MultiFormatEnd:
        return; // nothing that a GDI device draws differently
    case RT::GetDC:
        if (!m_in_gdi && !m_info.Dual) {
            m_out.Record(RecordType::EMR_SAVEDC, {});
            m_out.Begin(RecordType::EMR_SETWORLDTRANSFORM);
            for (float v : { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f })
                m_out.F32(v);
            m_out.End();
            m_written_xform.reset();
            m_in_gdi = true;
        }
        return;
    case RT::Object:
        object(rec);
        return;
    case RT::Clear: {
        // The whole page in the colour, whatever the transforms.
        scratch.color = argb(r.u32());
        GraphicsState kept = m_state;
        m_state = GraphicsState {};
        // In doubles: a header's device size may be INT_MIN, whose negation is no int.
        const double w = m_header.device_cx, h = m_header.device_cy;
        fill(rectangle(-w, -h, 3.0 * w, 3.0 * h), &scratch);
        m_state = kept;
        return;
    }
    case RT::FillRects: {
        const Brush* brush = brush_arg();
        if (auto shape = read_rects(r, compressed))
            fill(*shape, brush, true);
        return;
    }
    case RT::DrawRects: {
        if (auto shape = read_rects(r, compressed))
            stroke(*shape, pen_arg());
        return;
    }
    case RT::FillPolygon: {
        const Brush* brush = brush_arg();
        auto pts = read_points(r, r.u32(), rec.Flags);
        finish(!pts.empty());
        fill(polygon(pts, true), brush);
        return;
    }
    case RT::DrawLines: {
        auto pts = read_points(r, r.u32(), rec.Flags);
        finish(!pts.empty());
        stroke(polygon(pts, (rec.Flags & 0x2000) != 0), pen_arg());
        return;
    }
    case RT::FillEllipse:
    case RT::DrawEllipse: {
        const Brush* brush = rec.Type == static_cast<std::uint16_t>(RT::FillEllipse) ? brush_arg() : nullptr;
        auto rc = read_rect(r, compressed);
        finish(true);
        Figure f;
        arc(f, true, rc[0], rc[1], rc[2], rc[3], 0, 360);
        f.closed = true;
        Shape shape { f };
        if (brush)
            fill(shape, brush);
        else
            stroke(shape, pen_arg());
        return;
    }
    case RT::FillPie:
    case RT::DrawPie:
    case RT::DrawArc: {
        bool filled = rec.Type == static_cast<std::uint16_t>(RT::FillPie);
        const Brush* brush = filled ? brush_arg() : nullptr;
        double start = r.f32(), sweep = r.f32();
        auto rc = read_rect(r, compressed);
        finish(std::isfinite(start) && std::isfinite(sweep));
        if (!std::isfinite(start) || !std::isfinite(sweep))
            return;
        Figure f;
        bool pie = rec.Type != static_cast<std::uint16_t>(RT::DrawArc);
        if (pie) {
            f.start = { rc[0] + rc[2] / 2, rc[1] + rc[3] / 2 };
            arc(f, false, rc[0], rc[1], rc[2], rc[3], start, sweep);
            f.closed = true;
        } else {
            arc(f, true, rc[0], rc[1], rc[2], rc[3], start, sweep);
        }
        Shape shape { f };
        if (filled)
            fill(shape, brush);
        else
            stroke(shape, pen_arg());
        return;
    }
    case RT::FillRegion: {
        const Brush* brush = brush_arg();
        std::uint32_t id = rec.Flags & 0xFF;
        if (id >= MaxObjects || m_objects[id].kind != Object::Kind::Region || !brush) {
            skip();
            return;
        }
        // The region as a clip (within the current one) over the whole page, inside
        // a SaveDC bracket.
        auto region = region_of(m_objects[id].region);
        if (!region)
            return;
        m_out.Record(RecordType::EMR_SAVEDC, {});
        select_region(*region, 1); // RGN_AND
        GraphicsState kept = m_state;
        const double w = m_header.device_cx, h = m_header.device_cy; // as for Clear
        m_state = GraphicsState {};
        fill(rectangle(-w, -h, 3.0 * w, 3.0 * h), brush);
        m_state = kept;
        m_out.Record(RecordType::EMR_RESTOREDC, { -1 });
        forget_selection();
        return;
    }
    case RT::FillPath:
    case RT::DrawPath: {
        std::uint32_t id = rec.Flags & 0xFF;
        bool filled = rec.Type == static_cast<std::uint16_t>(RT::FillPath);
        const Brush* brush = filled ? brush_arg() : nullptr;
        std::uint32_t pen_id = filled ? 0 : r.u32();
        if (id >= MaxObjects || m_objects[id].kind != Object::Kind::Path) {
            skip();
            return;
        }
        if (filled)
            fill(m_objects[id].path, brush);
        else
            stroke(m_objects[id].path, pen_of(pen_id));
        return;
    }
    case RT::FillClosedCurve: {
        const Brush* brush = brush_arg();
        double tension = r.f32();
        auto pts = read_points(r, r.u32(), rec.Flags);
        finish(!pts.empty());
        fill(cardinal(pts, tension, true), brush, (rec.Flags & 0x2000) != 0);
        return;
    }
    case RT::DrawClosedCurve: {
        double tension = r.f32();
        auto pts = read_points(r, r.u32(), rec.Flags);
        finish(!pts.empty());
        stroke(cardinal(pts, tension, true), pen_arg());
        return;
    }
    case RT::DrawCurve: {
        double tension = r.f32();
        std::uint32_t offset = r.u32(), segments = r.u32();
        auto pts = read_points(r, r.u32(), rec.Flags);
        finish(!pts.empty());
        stroke(cardinal(pts, tension, false, offset, segments), pen_arg());
        return;
    }
    case RT::DrawBeziers: {
        auto pts = read_points(r, r.u32(), rec.Flags);
        finish(!pts.empty());
        if (pts.empty())
            return;
        Figure f;
        f.start = pts.front();
        for (std::size_t i = 1; i + 2 < pts.size(); i += 3)
            curve_to(f, pts[i], pts[i + 1], pts[i + 2]);
        stroke(Shape { f }, pen_arg());
        return;
    }
    case RT::DrawImage:
    case RT::DrawImagePoints: {
        std::uint32_t id = rec.Flags & 0xFF;
        (void)r.u32(); // ImageAttributesID
        (void)r.i32(); // SrcUnit: pixels, as GDI+ writes them
        auto src = read_rect(r, false);
        PointD p0, p1, p2;
        if (rec.Type == static_cast<std::uint16_t>(RT::DrawImage)) {
            auto d = read_rect(r, compressed);
            p0 = { d[0], d[1] };
            p1 = { d[0] + d[2], d[1] };
            p2 = { d[0], d[1] + d[3] };
        } else {
            std::uint32_t count = r.u32();
            auto pts = read_points(r, count, rec.Flags);
            if (count != 3 || pts.size() != 3) {
                skip();
                return;
            }
            p0 = pts[0];
            p1 = pts[1];
            p2 = pts[2];
        }
        if (!r.ok() || id >= MaxObjects || m_objects[id].kind != Object::Kind::Image) {
            skip();
            return;
        }
        if (!m_objects[id].image.metafile.empty())
            draw_metafile(m_objects[id].image, p0, p1, p2);
        else
            draw_image(m_objects[id].image, src, p0, p1, p2);
        return;
    }
    case RT::DrawString:
        draw_string(rec, r);
        return;
    case RT::DrawDriverString:
        draw_driver_string(rec, r);
        return;
    case RT::Save:
        save(r.u32());
        return;
    case RT::Restore:
    case RT::EndContainer:
        restore(r.u32());
        return;
    case RT::BeginContainer: {
        // DestRect, SrcRect, StackIndex: the source rectangle maps onto the destination.
        auto dest = read_rect(r, false);
        auto src = read_rect(r, false);
        std::uint32_t index = r.u32();
        save(index);
        if (r.ok() && src[2] != 0 && src[3] != 0) {
            double sx = dest[2] / src[2], sy = dest[3] / src[3];
            XForm container { sx, 0, 0, sy, dest[0] - src[0] * sx, dest[1] - src[1] * sy };
            m_state.world = XForm::Then(container, m_state.world);
        }
        return;
    }
    case RT::BeginContainerNoParams:
        save(r.u32());
        return;
    case RT::SetWorldTransform: {
        double m[6];
        for (double& v : m)
            v = r.f32();
        finish(true);
        if (r.ok())
            m_state.world = { m[0], m[1], m[2], m[3], m[4], m[5] };
        return;
    }
    case RT::ResetWorldTransform:
        m_state.world = {};
        return;
    case RT::MultiplyWorldTransform:
    case RT::TranslateWorldTransform:
    case RT::ScaleWorldTransform:
    case RT::RotateWorldTransform: {
        XForm m;
        switch (static_cast<RT>(rec.Type)) {
        case RT::MultiplyWorldTransform: {
            double v[6];
            for (double& x : v)
                x = r.f32();
            m = { v[0], v[1], v[2], v[3], v[4], v[5] };
            break;
        }
        case RT::TranslateWorldTransform: {
            double dx = r.f32(), dy = r.f32();
            m.eDx = dx;
            m.eDy = dy;
            break;
        }
        case RT::ScaleWorldTransform: {
            double sx = r.f32(), sy = r.f32();
            m.eM11 = sx;
            m.eM22 = sy;
            break;
        }
        default: {
            double a = r.f32() * std::numbers::pi / 180;
            m = { std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0 };
            break;
        }
        }
        finish(true);
        if (!r.ok())
            return;
        // Flag A (0x2000): the new matrix comes after the current one.
        m_state.world = (rec.Flags & 0x2000) ? XForm::Then(m_state.world, m) : XForm::Then(m, m_state.world);
        return;
    }
    case RT::SetPageTransform: {
        double scale = r.f32();
        finish(std::isfinite(scale));
        if (r.ok() && std::isfinite(scale) && scale > 0) {
            m_state.page_unit = rec.Flags & 0xFF;
            m_state.page_scale = scale;
        }
        return;
    }
    case RT::ResetClip:
        reset_clip();
        return;
    case RT::SetClipRect: {
        auto rc = read_rect(r, false);
        finish(true);
        if (r.ok())
            clip(rectangle(rc[0], rc[1], rc[2], rc[3]), (rec.Flags >> 8) & 0x0F);
        return;
    }
    case RT::SetClipPath: {
        std::uint32_t id = rec.Flags & 0xFF;
        if (id >= MaxObjects || m_objects[id].kind != Object::Kind::Path) {
            skip();
            return;
        }
        clip(m_objects[id].path, (rec.Flags >> 8) & 0x0F);
        return;
    }
    case RT::SetClipRegion: {
        std::uint32_t id = rec.Flags & 0xFF;
        if (id >= MaxObjects || m_objects[id].kind != Object::Kind::Region) {
            skip();
            return;
        }
        clip_region(m_objects[id].region, (rec.Flags >> 8) & 0x0F);
        return;
    }
    case RT::OffsetClip: {
        double dx = r.f32(), dy = r.f32();
        finish(true);
        if (r.ok() && use_mapping())
            m_out.Record(RecordType::EMR_OFFSETCLIPRGN, { coordinate(dx), coordinate(dy) });
        return;
    }
    default:
        skip(); // serializable objects (effects), terminal-server records, unknown types
        return;
    }
}

} // namespace

bool GdiRecordsDraw(const MetafileContainer& metafile)
{
    for (const EmfRecord& r : metafile.Records()) {
        std::uint32_t t = r.type();
        bool draws = (t >= 2 && t <= 8) || t == 15 || (t >= 41 && t <= 47) || (t >= 53 && t <= 56)
            || (t >= 62 && t <= 64) || (t >= 71 && t <= 74) || (t >= 76 && t <= 81) || (t >= 83 && t <= 92)
            || t == 96 || t == 97 || t == 108 || t == 114 || t == 116 || t == 118;
        if (draws)
            return true;
    }
    return false;
}

std::optional<std::vector<std::uint8_t>> ConvertEmfPlusHalf(const MetafileContainer& metafile, EmfPlusInfo& info)
{
    info = EmfPlusInfo {};
    auto records = FrameEmfPlusRecords(metafile, info);
    if (!info.Present || (info.Dual && GdiRecordsDraw(metafile))) {
        info.Used = EmfPlusInfo::Half::Gdi;
        info.Skipped = info.Present ? info.Records : 0;
        return std::nullopt;
    }
    EmfPlusInfo played = info;
    played.Skipped = 0;
    try {
        Converter converter(metafile, played);
        auto bytes = converter.Run(records);
        played.Used = EmfPlusInfo::Half::EmfPlus;
        played.Skipped += info.Skipped;
        info = played;
        return bytes;
    } catch (const std::exception&) {
        // A conversion that cannot finish (a picture past 4 GB) leaves the GDI half.
        info.Used = EmfPlusInfo::Half::Gdi;
        info.Skipped = info.Records;
        return std::nullopt;
    }
}

} // namespace glyphmill
