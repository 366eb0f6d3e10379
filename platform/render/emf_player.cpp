#include "platform/render/emf_player.h"

#include "platform/format/gdi_constants.h"
#include "platform/gdi/font_resolver.h"
#include "platform/gdi/gdi_state.h"
#include "platform/io/saturate.h"
#include "platform/io/scratch.h"
#include "platform/runtime/codepage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>

namespace glyphmill {

namespace {

using RT = RecordType;

constexpr double pi = std::numbers::pi;

// Per-record bounds on what is expanded in memory (points and characters take tens
// of bytes each once transformed); a record past them is skipped. No picture a
// program draws comes near them.
constexpr std::uint32_t MaxPointsPerRecord = 1u << 22;
constexpr std::uint32_t MaxCharsPerRecord = 1u << 20;

// COLORREF forms with a palette flag in the high byte take their RGB part; a
// true-colour device has no palette to look them up in.
std::uint32_t colorref(std::uint32_t c) { return c & 0xFFFFFF; }

std::uint32_t colorref_to_rgb(std::uint32_t c)
{
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

std::int32_t round_to_int(double v) { return round_coordinate(v); }

bool finite(PointD p) { return std::isfinite(p.x) && std::isfinite(p.y); }

int code_page_of_charset(std::uint8_t charset)
{
    int cp = 0;
    switch (charset) {
    case 0:
        cp = 1252;
        break;
    case 238:
        cp = 1250;
        break;
    case 204:
        cp = 1251;
        break;
    case 161:
        cp = 1253;
        break;
    case 162:
        cp = 1254;
        break;
    case 177:
        cp = 1255;
        break;
    case 178:
        cp = 1256;
        break;
    case 186:
        cp = 1257;
        break;
    case 163:
        cp = 1258;
        break;
    case 222:
        cp = 874;
        break;
    default:
        break;
    }
    return cp && IsSupportedCodePage(cp) ? cp : AnsiCodePage();
}

struct TextRequest {
    PointD Reference;
    std::u16string Chars;
    bool GlyphIndexes = false;
    std::vector<double> Dx, Dy; // logical units, empty when the record has none
    std::uint32_t Options = 0;
    bool HasRect = false;
    double RectL = 0, RectT = 0, RectR = 0, RectB = 0;

    /// Empty again, keeping the capacity of its buffers.
    void Reset()
    {
        Reference = {};
        Chars.clear();
        GlyphIndexes = false;
        Dx.clear();
        Dy.clear();
        Options = 0;
        HasRect = false;
        RectL = RectT = RectR = RectB = 0;
    }
};

// A text run measured and placed in device space, between the steps of text_out.
struct TextLayout {
    std::shared_ptr<const ResolvedFont> Font;
    double Stretch = 1;     // horizontal stretch of the glyphs
    double Escapement = 0;  // radians
    double Angle = 0;       // of the baseline on the page, radians
    PointD Dir, Down;       // along the baseline, and down from it
    std::vector<char32_t> CodePoints;
    std::vector<PointD> Deltas; // each character's advance
    double Total = 0;           // the run's advance along the baseline
    PointD Origin;              // of the first glyph
};

class Player final : public DcState {
public:
    /// `metafile`, when there is one, has its pages given back behind the walk.
    Player(const EmfHeaderInfo& header, const MetafileContainer* metafile, GdiCanvas& canvas, const RectI& dest);
    PlaybackStats Run();
    /// One record of a stream; false once the stream has ended (EMR_EOF, or a canvas
    /// that has what it wants).
    bool Feed(const EmfRecord& record);
    PlaybackStats End();

private:
    void begin();
    void play(const EmfRecord& r);
    void update_transform() { m_full = XForm::Then(LogicalToDeviceTransform(), m_playback); }
    void OnStateRestored() override
    {
        update_transform();
        apply_clip();
    }

    [[nodiscard]] PointD dev(double x, double y) const { return m_full.Apply(x, y); }
    [[nodiscard]] PointD dev(PointD p) const { return m_full.Apply(p.x, p.y); }
    [[nodiscard]] bool axis_aligned() const { return m_full.eM12 == 0 && m_full.eM21 == 0; }

    // Objects.
    void create_pen(const EmfRecord& r);
    void ext_create_pen(const EmfRecord& r);
    void create_brush(const EmfRecord& r);
    void create_dib_brush(const EmfRecord& r, bool monochrome);
    void create_font(const EmfRecord& r);
    [[nodiscard]] PenDesc pen() const;
    [[nodiscard]] BrushDesc brush(const LogBrush& lb);
    [[nodiscard]] BrushDesc solid(std::uint32_t color) const;

    // Drawing.
    void draw(const DevicePath& path, bool fill, bool stroke, std::optional<FillRule> rule = std::nullopt);
    void shape(const DevicePath& path, bool fill, bool stroke);
    void continue_figure(DevicePath& path);
    void poly(const EmfRecord& r, bool small, RT type);
    void poly_record(const EmfRecord& r, bool small, RT type);
    void poly_poly(const EmfRecord& r, bool small, bool polygon);
    void poly_draw(const EmfRecord& r, bool small);
    void rectangle(const EmfRecord& r);
    void round_rect(const EmfRecord& r);
    void ellipse(const EmfRecord& r);
    void arc_family(const EmfRecord& r, RT type);
    void angle_arc(const EmfRecord& r);
    void line_to(const EmfRecord& r);
    void move_to(const EmfRecord& r);
    void arc_path(DevicePath& path, double cx, double cy, double rx, double ry, double a0, double sweep, bool connect);
    [[nodiscard]] DevicePath box_path(double l, double t, double r, double b) const;
    void inside_frame(double& l, double& t, double& r, double& b) const;

    // Paths.
    void fill_path(bool fill, bool stroke);
    void widen_path();
    void flatten_path();
    void select_clip_path(std::uint32_t mode);

    // Clipping and regions.
    [[nodiscard]] RectI canvas_rect() const { return { 0, 0, m_canvas.Width(), m_canvas.Height() }; }
    [[nodiscard]] Region logical_rect_region(double l, double t, double r, double b) const;
    [[nodiscard]] std::optional<Region> read_region(const EmfRecord& r, std::size_t at, std::uint32_t cb) const;
    void combine_clip(const Region& region, RegionOp op);
    void apply_clip();
    void region_record(const EmfRecord& r, RT type);
    void fill_region(const Region& region, const BrushDesc& b);

    // Text.
    void ext_text_out(const EmfRecord& r, bool wide);
    void poly_text_out(const EmfRecord& r, bool wide);
    void small_text_out(const EmfRecord& r);
    bool read_emr_text(const EmfRecord& r, std::size_t at, bool wide, TextRequest& req) const;
    void text_out(const TextRequest& req);
    void trim_text_scratch();
    void text_font(double lx, double across, TextLayout& text);
    static void code_points_of(const TextRequest& req, std::vector<char32_t>& code_points);
    void measure_text(const TextRequest& req, double lx, TextLayout& text) const;
    bool place_text(const TextRequest& req, TextLayout& text);
    void outline_text(const TextRequest& req, const TextLayout& text);
    void draw_text(const TextRequest& req, const TextLayout& text);
    void set_box(PointD a, PointD b, PointD c, PointD d);
    /// True under a world transform or an anisotropic mapping, where writers that
    /// place each text by the transform (FreeHEP's) size their spacing by their own
    /// font's advances.
    [[nodiscard]] bool transformed_text() const;

    // Bitmaps.
    void bit_blt(const EmfRecord& r, RT type);
    void stretch_dibits(const EmfRecord& r, bool set_dibits);
    void plg_blt(const EmfRecord& r);
    void blit(PointD tl, PointD tr, PointD bl, std::optional<DecodedDib> dib, double sx, double sy, double sw,
        double sh, const ImageBlend& blend);
    [[nodiscard]] std::optional<DecodedDib> dib_at(const EmfRecord& r, std::size_t at_offsets, std::uint32_t usage) const;
    void gradient_fill(const EmfRecord& r);

    const MetafileContainer* m_metafile;
    GdiCanvas& m_canvas;
    bool m_begun = false, m_ended = false;
    XForm m_playback;
    XForm m_full;
    PlaybackStats m_stats;
    // The last monochrome pattern coloured, with the colours it was coloured with.
    // Held, so that its address cannot come back for another pattern.
    std::shared_ptr<const DecodedDib> m_mono_source;
    std::uint32_t m_mono_text = 0, m_mono_bk = 0;
    std::shared_ptr<const DecodedDib> m_mono_colored;
    struct BrushOrigin {
        std::int32_t x, y;               // logical, as the state has it
        std::int32_t device_x, device_y; // through the playback transform, rounded
    };
    std::optional<BrushOrigin> m_brush_origin; // of the last brush made
    FontRequest m_last_request;
    std::shared_ptr<const ResolvedFont> m_last_font;
    // Scratch of the text path, kept for the capacity of their buffers: a text record
    // would otherwise allocate each of them anew.
    TextRequest m_request;
    TextLayout m_layout;
    GlyphRun m_run;
    // Scratch of the poly records, likewise.
    std::vector<PointD> m_poly_points, m_poly_logical;
    DevicePath m_poly_path;
    DevicePath m_box_path; // a text's opaque box or background
    std::shared_ptr<DevicePath> m_spare_path; // a filled path, for the next BeginPath
    struct TextScale {
        double m11, m12, m21, m22; // the transform's linear part
        double lx, det;            // the length of a logical x unit, the area's scale
        double across, along_across; // det / lx, and lx / across
    };
    std::optional<TextScale> m_text_scale; // of the last text
    struct TextAngle {
        double m11 = 0, m12 = 0;
        std::int32_t escapement = 0;
        double radians = 0, angle = 0, cos = 1, sin = 0, cos_escapement = 1, sin_escapement = 0;
    };
    std::optional<TextAngle> m_angle; // of the last text, with what it was made of
};

Player::Player(const EmfHeaderInfo& header, const MetafileContainer* metafile, GdiCanvas& canvas, const RectI& dest)
    : DcState(header, header.handles)
    , m_metafile(metafile)
    , m_canvas(canvas)
{
    // The box's figure, whose corners set_box changes.
    m_box_path.MoveTo({});
    for (int i = 0; i < 3; ++i)
        m_box_path.LineTo({});
    m_box_path.Close();
    // PlayEnhMetaFile maps the picture frame (0.01 mm, converted to the reference
    // device's pixels) onto the destination rectangle.
    const EmfHeaderInfo& h = header;
    double ppmm_x = h.millimeters_cx > 0 && h.device_cx > 0 ? static_cast<double>(h.device_cx) / h.millimeters_cx : 96 / 25.4;
    double ppmm_y = h.millimeters_cy > 0 && h.device_cy > 0 ? static_cast<double>(h.device_cy) / h.millimeters_cy : 96 / 25.4;
    double fl = h.frame_left / 100.0 * ppmm_x, fr = h.frame_right / 100.0 * ppmm_x;
    double ft = h.frame_top / 100.0 * ppmm_y, fb = h.frame_bottom / 100.0 * ppmm_y;
    if (!(fr - fl > 0) || !(fb - ft > 0)) {
        // No usable frame: the bounds (device units, inclusive) stand in for it.
        fl = h.bounds_left;
        fr = static_cast<double>(h.bounds_right) + 1;
        ft = h.bounds_top;
        fb = static_cast<double>(h.bounds_bottom) + 1;
    }
    double sx = fr - fl > 0 ? (dest.right - dest.left) / (fr - fl) : 1;
    double sy = fb - ft > 0 ? (dest.bottom - dest.top) / (fb - ft) : 1;
    m_playback = XForm { sx, 0, 0, sy, dest.left - fl * sx, dest.top - ft * sy };
    update_transform();
}

void Player::begin()
{
    m_begun = true;
    m_canvas.SetClip(nullptr);
    m_canvas.SetRop2(R2_COPYPEN);
}

bool Player::Feed(const EmfRecord& record)
{
    if (m_ended)
        return false;
    if (!m_begun)
        begin();
    ++m_stats.Records;
    if (record.record_type() == RT::EMR_EOF) {
        m_ended = true;
        return false;
    }
    play(record);
    if (m_canvas.Satisfied())
        m_ended = true;
    return !m_ended;
}

PlaybackStats Player::End()
{
    if (!m_begun)
        begin();
    m_ended = true;
    m_canvas.Finish();
    return m_stats;
}

PlaybackStats Player::Run()
{
    // The records are walked without an index, and a mapped file's pages are given back
    // behind the walk, so that playing a large metafile does not hold it whole.
    constexpr std::size_t release_step = std::size_t { 4 } << 20;
    std::size_t released = 0;
    for (const EmfRecord& record : m_metafile->RecordRange()) {
        if (!Feed(record))
            break;
        if (record.file_offset() - released >= release_step) {
            m_metafile->ReleaseBytes(released, record.file_offset());
            released = record.file_offset();
        }
    }
    return End();
}

// ---- objects -----------------------------------------------------------------

// [MS-EMF] 2.3.7.7 EMR_CREATEPEN: ihPen, LogPen (style, width as a POINTL, colour).
void Player::create_pen(const EmfRecord& r)
{
    GdiObject o;
    o.Type = GdiObject::Kind::Pen;
    o.Pen.Style = r.u32(12);
    o.Pen.Width = r.i32(16);
    o.Pen.Color = r.u32(24);
    CreateObject(r.u32(8), std::move(o));
}

// [MS-EMF] 2.3.7.9 EMR_EXTCREATEPEN: ihPen, offBmi, cbBmi, offBits, cbBits, then
// LogPenEx (style, width, brush style, colour, hatch, style entry count, entries).
void Player::ext_create_pen(const EmfRecord& r)
{
    GdiObject o;
    o.Type = GdiObject::Kind::Pen;
    o.Pen.Extended = true;
    o.Pen.Style = r.u32(28);
    o.Pen.Width = static_cast<std::int32_t>(std::min<std::uint32_t>(r.u32(32), INT32_MAX));
    std::uint32_t brush_style = r.u32(36);
    o.Pen.Color = r.u32(40);
    if (brush_style == BS_NULL)
        o.Pen.Style = (o.Pen.Style & ~PS_STYLE_MASK) | PS_NULL;
    std::uint32_t entries = r.u32(48);
    if ((o.Pen.Style & PS_STYLE_MASK) == PS_USERSTYLE && entries <= 16 && r.has(52, entries * 4)) {
        for (std::uint32_t i = 0; i < entries; ++i)
            o.Pen.UserStyle.push_back(r.u32(52 + 4 * i));
    }
    CreateObject(r.u32(8), std::move(o));
}

// [MS-EMF] 2.3.7.1 EMR_CREATEBRUSHINDIRECT: ihBrush, LogBrush32 (style, colour, hatch).
void Player::create_brush(const EmfRecord& r)
{
    GdiObject o;
    o.Type = GdiObject::Kind::Brush;
    o.Brush.Style = r.u32(12);
    o.Brush.Color = r.u32(16);
    o.Brush.Hatch = r.i32(20);
    CreateObject(r.u32(8), std::move(o));
}

// [MS-EMF] 2.3.7.5 EMR_CREATEMONOBRUSH and 2.3.7.2 EMR_CREATEDIBPATTERNBRUSHPT:
// ihBrush, Usage, offBmi, cbBmi, offBits, cbBits.
void Player::create_dib_brush(const EmfRecord& r, bool monochrome)
{
    GdiObject o;
    o.Type = GdiObject::Kind::Brush;
    auto dib = dib_at(r, 16, r.u32(12));
    if (dib) {
        o.Brush.Style = BS_DIBPATTERNPT;
        o.Brush.Monochrome = monochrome && dib->BitCount == 1;
        o.Brush.Pattern = std::make_shared<const DecodedDib>(std::move(*dib));
    } else {
        // A pattern that does not decode paints nothing rather than something wrong.
        o.Brush.Style = BS_NULL;
    }
    CreateObject(r.u32(8), std::move(o));
}

// [MS-EMF] 2.3.7.8 EMR_EXTCREATEFONTINDIRECTW: ihFont, then a LOGFONTW (the larger
// LogFontEx and design-vector forms begin with it too).
void Player::create_font(const EmfRecord& r)
{
    GdiObject o;
    o.Type = GdiObject::Kind::Font;
    LogFont& f = o.Font;
    f.Height = r.i32(12);
    f.Width = r.i32(16);
    f.Escapement = r.i32(20);
    f.Orientation = r.i32(24);
    f.Weight = r.i32(28);
    f.Italic = r.u8(32) != 0;
    f.Underline = r.u8(33) != 0;
    f.StrikeOut = r.u8(34) != 0;
    f.Charset = r.u8(35);
    for (std::size_t i = 0; i < 32; ++i) {
        char16_t c = r.u16(40 + 2 * i);
        if (c == 0)
            break;
        f.Face.push_back(c);
    }
    CreateObject(r.u32(8), std::move(o));
}

PenDesc Player::pen() const
{
    const LogPen& lp = Attr().Pen;
    PenDesc d;
    d.Style = lp.Style;
    std::uint32_t style = lp.Style & PS_STYLE_MASK;
    if (style == PS_NULL) {
        d.Null = true;
        return d;
    }
    d.Color = colorref(lp.Color);
    double scale = std::sqrt(std::fabs(m_full.Determinant()));
    // Width 0 is one pixel whatever the mapping; an extended pen is one pixel unless
    // it is geometric.
    bool geometric = lp.Extended ? (lp.Style & PS_GEOMETRIC) != 0 : lp.Width > 0;
    double width = geometric ? std::fabs(static_cast<double>(lp.Width)) * scale : 1;
    if (!std::isfinite(width))
        width = 1;
    d.Width = std::clamp(width, 1.0, 1e6);
    d.Cosmetic = d.Width <= 1;
    if (lp.Extended) {
        switch (lp.Style & PS_ENDCAP_MASK) {
        case PS_ENDCAP_SQUARE:
            d.Cap = LineCap::Square;
            break;
        case PS_ENDCAP_FLAT:
            d.Cap = LineCap::Flat;
            break;
        default:
            d.Cap = LineCap::Round;
            break;
        }
        switch (lp.Style & PS_JOIN_MASK) {
        case PS_JOIN_BEVEL:
            d.Join = LineJoin::Bevel;
            break;
        case PS_JOIN_MITER:
            d.Join = LineJoin::Miter;
            break;
        default:
            d.Join = LineJoin::Round;
            break;
        }
    }
    d.MiterLimit = Attr().MiterLimit;
    // "If the value specified by nWidth is greater than 1, the fnPenStyle parameter
    // can only be PS_NULL, PS_SOLID, or PS_INSIDEFRAME": wider plain pens draw solid.
    bool styled = style >= PS_DASH && style <= PS_DASHDOTDOT && (lp.Extended || lp.Width <= 1);
    if (styled) {
        static const std::vector<double> cosmetic[4] = { { 18, 6 }, { 3, 3 }, { 9, 6, 3, 6 }, { 9, 3, 3, 3, 3, 3 } };
        static const std::vector<double> geometric_units[4]
            = { { 3, 1 }, { 1, 1 }, { 3, 1, 1, 1 }, { 3, 1, 1, 1, 1, 1 } };
        if (d.Width <= 1) {
            d.Dashes = cosmetic[style - PS_DASH];
        } else {
            for (double u : geometric_units[style - PS_DASH])
                d.Dashes.push_back(u * d.Width);
        }
    } else if (style == PS_ALTERNATE) {
        d.Dashes = { 1, 1 };
    } else if (style == PS_USERSTYLE && !lp.UserStyle.empty()) {
        double unit = geometric ? scale : 1;
        double total = 0;
        for (std::uint32_t e : lp.UserStyle) {
            double v = std::min(static_cast<double>(e) * unit, 1e6);
            d.Dashes.push_back(v);
            total += v;
        }
        if (!(total > 0))
            d.Dashes.clear();
    }
    return d;
}

BrushDesc Player::solid(std::uint32_t color) const
{
    BrushDesc b;
    b.Style = BrushDesc::Kind::Solid;
    b.Color = colorref(color);
    return b;
}

BrushDesc Player::brush(const LogBrush& lb)
{
    BrushDesc b;
    // The origin in device pixels, kept while the brush origin stays (the playback
    // transform is fixed): every fill asks for it.
    const DcAttributes& attr = Attr();
    if (!m_brush_origin || m_brush_origin->x != attr.BrushOrgX || m_brush_origin->y != attr.BrushOrgY) {
        PointD origin = m_playback.Apply(attr.BrushOrgX, attr.BrushOrgY);
        m_brush_origin = BrushOrigin { attr.BrushOrgX, attr.BrushOrgY, round_to_int(origin.x), round_to_int(origin.y) };
    }
    b.OriginX = m_brush_origin->device_x;
    b.OriginY = m_brush_origin->device_y;
    b.Color = colorref(lb.Color);
    switch (lb.Style) {
    case BS_NULL:
        b.Style = BrushDesc::Kind::Null;
        break;
    case BS_HATCHED:
        if (lb.Hatch >= HS_HORIZONTAL && lb.Hatch <= HS_DIAGCROSS) {
            b.Style = BrushDesc::Kind::Hatched;
            b.Hatch = lb.Hatch;
            b.OpaqueBackground = Attr().BkMode == OPAQUE;
            b.BackgroundColor = colorref(Attr().BkColor);
        } else {
            b.Style = BrushDesc::Kind::Solid; // the solid-colour "hatches" past HS_DIAGCROSS
        }
        break;
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT:
        if (!lb.Pattern) {
            b.Style = BrushDesc::Kind::Null;
            break;
        }
        b.Style = BrushDesc::Kind::Pattern;
        b.Pattern = lb.Pattern;
        if (lb.Monochrome) {
            // "Pixels represented by a bit set to 0 are drawn with the current text
            // color; pixels represented by a bit set to 1 are drawn with the current
            // background color."
            std::uint32_t text = colorref_to_rgb(colorref(Attr().TextColor));
            std::uint32_t bk = colorref_to_rgb(colorref(Attr().BkColor));
            if (m_mono_source != lb.Pattern || m_mono_text != text || m_mono_bk != bk || !m_mono_colored) {
                auto colored = std::make_shared<DecodedDib>(*lb.Pattern);
                for (auto& px : colored->Pixels)
                    px = px == lb.Pattern->Color0 ? text : bk;
                m_mono_source = lb.Pattern;
                m_mono_text = text;
                m_mono_bk = bk;
                m_mono_colored = std::move(colored);
            }
            b.Pattern = m_mono_colored;
        }
        break;
    default:
        b.Style = BrushDesc::Kind::Solid;
        break;
    }
    return b;
}

// ---- drawing -----------------------------------------------------------------

void Player::draw(const DevicePath& path, bool fill, bool stroke, std::optional<FillRule> rule)
{
    if (path.Empty())
        return;
    if (fill) {
        BrushDesc b = brush(Attr().Brush);
        if (b.Style != BrushDesc::Kind::Null)
            m_canvas.FillPath(path, rule ? *rule : (Attr().PolyFillMode == WINDING ? FillRule::Winding : FillRule::Alternate), b);
    }
    if (stroke) {
        PenDesc p = pen();
        if (!p.Null)
            m_canvas.StrokePath(path, p);
    }
}

// A closed or open shape: added to the path while one is open, drawn otherwise.
void Player::shape(const DevicePath& path, bool fill, bool stroke)
{
    if (Attr().PathOpen) {
        MutablePath().Append(path);
        return;
    }
    draw(path, fill, stroke);
}

// Records that draw from the current position (LineTo, PolylineTo, ...) continue
// the path's figure when it ends there, and start a figure there otherwise.
void Player::continue_figure(DevicePath& path)
{
    PointD cp = dev(Attr().CurrentPosition);
    const DevicePath* current = Attr().PathOpen ? CurrentPath() : nullptr;
    if (current && !current->Empty()) {
        const auto& last = current->Elements().back();
        if (last.verb != DevicePath::Verb::Close) {
            PointD end = last.verb == DevicePath::Verb::Cubic ? last.p[2] : last.p[0];
            if (std::fabs(end.x - cp.x) < 1e-9 && std::fabs(end.y - cp.y) < 1e-9)
                return;
        }
    }
    path.MoveTo(cp);
}

// [MS-EMF] 2.3.5.16 to 2.3.5.21 (and the 16-bit forms 2.3.5.17 ...): Bounds, count,
// then the points (POINTL, or POINTS for the 16-bit records).
void Player::poly(const EmfRecord& r, bool small, RT type)
{
    poly_record(r, small, type);
    TrimScratch(m_poly_points, m_poly_logical, m_poly_path.Elements());
}

void Player::poly_record(const EmfRecord& r, bool small, RT type)
{
    std::uint32_t count = r.u32(24);
    std::size_t each = small ? 4 : 8;
    if (r.size() < 28 || count > (r.size() - 28) / each || count > MaxPointsPerRecord) {
        ++m_stats.Skipped;
        return;
    }
    std::vector<PointD>& pts = m_poly_points;
    std::vector<PointD>& logical = m_poly_logical;
    pts.resize(count);
    logical.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t at = 28 + i * each;
        double x = small ? r.i16(at) : r.i32(at);
        double y = small ? r.i16(at + 2) : r.i32(at + 4);
        logical[i] = { x, y };
        pts[i] = dev(x, y);
    }
    DevicePath& path = m_poly_path;
    path.Clear();
    switch (type) {
    case RT::EMR_POLYGON:
    case RT::EMR_POLYGON16:
        if (count < 2)
            return;
        path.MoveTo(pts[0]);
        for (std::uint32_t i = 1; i < count; ++i)
            path.LineTo(pts[i]);
        path.Close();
        shape(path, true, true);
        return;
    case RT::EMR_POLYLINE:
    case RT::EMR_POLYLINE16:
        if (count < 2)
            return;
        path.MoveTo(pts[0]);
        for (std::uint32_t i = 1; i < count; ++i)
            path.LineTo(pts[i]);
        shape(path, false, true);
        return;
    case RT::EMR_POLYBEZIER:
    case RT::EMR_POLYBEZIER16:
        if (count < 4)
            return;
        path.MoveTo(pts[0]);
        for (std::uint32_t i = 1; i + 2 < count; i += 3)
            path.CubicTo(pts[i], pts[i + 1], pts[i + 2]);
        shape(path, false, true);
        return;
    case RT::EMR_POLYLINETO:
    case RT::EMR_POLYLINETO16:
        if (count < 1)
            return;
        if (Attr().PathOpen) {
            // Into the open path itself, as shape would append them (a text's box in a
            // recording is such a path).
            DevicePath& open = MutablePath();
            continue_figure(open);
            for (std::uint32_t i = 0; i < count; ++i)
                open.LineTo(pts[i]);
            Attr().CurrentPosition = logical[count - 1];
            return;
        }
        continue_figure(path);
        for (std::uint32_t i = 0; i < count; ++i)
            path.LineTo(pts[i]);
        Attr().CurrentPosition = logical[count - 1];
        shape(path, false, true);
        return;
    case RT::EMR_POLYBEZIERTO:
    case RT::EMR_POLYBEZIERTO16:
        if (count < 3)
            return;
        continue_figure(path);
        for (std::uint32_t i = 0; i + 2 < count; i += 3)
            path.CubicTo(pts[i], pts[i + 1], pts[i + 2]);
        Attr().CurrentPosition = logical[(count / 3) * 3 - 1];
        shape(path, false, true);
        return;
    default:
        return;
    }
}

// [MS-EMF] 2.3.5.24 to 2.3.5.27: Bounds, number of polygons, total points, the
// point counts, then the points.
void Player::poly_poly(const EmfRecord& r, bool small, bool polygon)
{
    std::uint32_t polys = r.u32(24);
    std::uint32_t total = r.u32(28);
    std::size_t each = small ? 4 : 8;
    if (r.size() < 32 || polys > (r.size() - 32) / 4) {
        ++m_stats.Skipped;
        return;
    }
    std::size_t points_at = 32 + static_cast<std::size_t>(polys) * 4;
    if (total > (r.size() - points_at) / each || total > MaxPointsPerRecord) {
        ++m_stats.Skipped;
        return;
    }
    DevicePath path;
    std::size_t index = 0;
    for (std::uint32_t k = 0; k < polys; ++k) {
        std::uint32_t n = r.u32(32 + 4 * k);
        if (n > total - index)
            break; // counts that add up past the points: play what is there
        for (std::uint32_t i = 0; i < n; ++i, ++index) {
            std::size_t at = points_at + index * each;
            PointD p = small ? dev(r.i16(at), r.i16(at + 2)) : dev(r.i32(at), r.i32(at + 4));
            if (i == 0)
                path.MoveTo(p);
            else
                path.LineTo(p);
        }
        if (polygon && n > 0)
            path.Close();
    }
    shape(path, polygon, true);
}

// [MS-EMF] 2.3.5.22 EMR_POLYDRAW: Bounds, count, points, then one type byte each
// (PT_MOVETO 6, PT_LINETO 2, PT_BEZIERTO 4, with PT_CLOSEFIGURE 1).
void Player::poly_draw(const EmfRecord& r, bool small)
{
    std::uint32_t count = r.u32(24);
    std::size_t each = small ? 4 : 8;
    if (r.size() < 28 || count > (r.size() - 28) / (each + 1) || count > MaxPointsPerRecord) {
        ++m_stats.Skipped;
        return;
    }
    std::size_t types_at = 28 + static_cast<std::size_t>(count) * each;
    DevicePath path;
    continue_figure(path);
    PointD last_logical = Attr().CurrentPosition;
    PointD figure_start = last_logical;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t at = 28 + i * each;
        PointD lp { small ? static_cast<double>(r.i16(at)) : r.i32(at), small ? static_cast<double>(r.i16(at + 2)) : r.i32(at + 4) };
        std::uint8_t t = r.u8(types_at + i);
        switch (t & ~1u) {
        case 6:
            path.MoveTo(dev(lp));
            figure_start = lp;
            break;
        case 2:
            path.LineTo(dev(lp));
            break;
        case 4:
            if (i + 2 < count) {
                PointD l2 { small ? static_cast<double>(r.i16(at + each)) : r.i32(at + each),
                    small ? static_cast<double>(r.i16(at + each + 2)) : r.i32(at + each + 4) };
                PointD l3 { small ? static_cast<double>(r.i16(at + 2 * each)) : r.i32(at + 2 * each),
                    small ? static_cast<double>(r.i16(at + 2 * each + 2)) : r.i32(at + 2 * each + 4) };
                path.CubicTo(dev(lp), dev(l2), dev(l3));
                t = r.u8(types_at + i + 2);
                i += 2;
                lp = l3;
            }
            break;
        default:
            break;
        }
        last_logical = lp;
        if (t & 1) {
            path.Close();
            last_logical = figure_start;
        }
    }
    Attr().CurrentPosition = last_logical;
    shape(path, false, true);
}

DevicePath Player::box_path(double l, double t, double r, double b) const
{
    DevicePath path;
    path.Elements().reserve(5);
    path.MoveTo(dev(l, t));
    path.LineTo(dev(r, t));
    path.LineTo(dev(r, b));
    path.LineTo(dev(l, b));
    path.Close();
    return path;
}

// PS_INSIDEFRAME draws a wide pen inside the shape's box: the box shrinks by half the
// pen's width (in logical units).
void Player::inside_frame(double& l, double& t, double& r, double& b) const
{
    const LogPen& lp = Attr().Pen;
    if ((lp.Style & PS_STYLE_MASK) != PS_INSIDEFRAME || lp.Width <= 1)
        return;
    double half = std::fabs(static_cast<double>(lp.Width)) / 2;
    double hx = std::min(half, std::fabs(r - l) / 2), hy = std::min(half, std::fabs(b - t) / 2);
    l += hx;
    r -= hx;
    t += hy;
    b -= hy;
}

// [MS-EMF] 2.3.5.34 EMR_RECTANGLE: Box (RECTL).
void Player::rectangle(const EmfRecord& r)
{
    double l = r.i32(8), t = r.i32(12), rr = r.i32(16), b = r.i32(20);
    if (l > rr)
        std::swap(l, rr);
    if (t > b)
        std::swap(t, b);
    inside_frame(l, t, rr, b);
    shape(box_path(l, t, rr, b), true, true);
}

// [MS-EMF] 2.3.5.35 EMR_ROUNDRECT: Box, then the corner ellipse's width and height.
void Player::round_rect(const EmfRecord& r)
{
    double l = r.i32(8), t = r.i32(12), rr = r.i32(16), b = r.i32(20);
    if (l > rr)
        std::swap(l, rr);
    if (t > b)
        std::swap(t, b);
    inside_frame(l, t, rr, b);
    double rx = std::min(std::fabs(static_cast<double>(r.i32(24))) / 2, (rr - l) / 2);
    double ry = std::min(std::fabs(static_cast<double>(r.i32(28))) / 2, (b - t) / 2);
    if (rx <= 0 || ry <= 0) {
        shape(box_path(l, t, rr, b), true, true);
        return;
    }
    const double k = 0.5522847498307936;
    DevicePath path;
    path.MoveTo(dev(l + rx, t));
    path.LineTo(dev(rr - rx, t));
    path.CubicTo(dev(rr - rx + k * rx, t), dev(rr, t + ry - k * ry), dev(rr, t + ry));
    path.LineTo(dev(rr, b - ry));
    path.CubicTo(dev(rr, b - ry + k * ry), dev(rr - rx + k * rx, b), dev(rr - rx, b));
    path.LineTo(dev(l + rx, b));
    path.CubicTo(dev(l + rx - k * rx, b), dev(l, b - ry + k * ry), dev(l, b - ry));
    path.LineTo(dev(l, t + ry));
    path.CubicTo(dev(l, t + ry - k * ry), dev(l + rx - k * rx, t), dev(l + rx, t));
    path.Close();
    shape(path, true, true);
}

// An elliptical arc in logical space as Béziers of at most a quarter turn each:
// point(a) = (cx + rx cos a, cy - ry sin a), so growing angles turn counter-clockwise
// on a y-down page, as GDI's default arc direction does.
void Player::arc_path(DevicePath& path, double cx, double cy, double rx, double ry, double a0, double sweep, bool connect)
{
    int n = std::clamp(static_cast<int>(std::ceil(std::fabs(sweep) / (pi / 2) - 1e-9)), 1, 4);
    double step = sweep / n;
    auto point = [&](double a) { return dev(cx + rx * std::cos(a), cy - ry * std::sin(a)); };
    PointD start = point(a0);
    if (connect)
        path.LineTo(start);
    else
        path.MoveTo(start);
    double alpha = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < n; ++i) {
        double a = a0 + step * i, b = a + step;
        double x0 = cx + rx * std::cos(a), y0 = cy - ry * std::sin(a);
        double x3 = cx + rx * std::cos(b), y3 = cy - ry * std::sin(b);
        double dx0 = -rx * std::sin(a), dy0 = -ry * std::cos(a);
        double dx3 = -rx * std::sin(b), dy3 = -ry * std::cos(b);
        path.CubicTo(dev(x0 + alpha * dx0, y0 + alpha * dy0), dev(x3 - alpha * dx3, y3 - alpha * dy3), dev(x3, y3));
    }
}

// [MS-EMF] 2.3.5.5 EMR_ELLIPSE: Box.
void Player::ellipse(const EmfRecord& r)
{
    double l = r.i32(8), t = r.i32(12), rr = r.i32(16), b = r.i32(20);
    if (l > rr)
        std::swap(l, rr);
    if (t > b)
        std::swap(t, b);
    inside_frame(l, t, rr, b);
    DevicePath path;
    arc_path(path, (l + rr) / 2, (t + b) / 2, (rr - l) / 2, (b - t) / 2, 0, 2 * pi, false);
    path.Close();
    shape(path, true, true);
}

// [MS-EMF] 2.3.5.2 EMR_ARC, 2.3.5.3 EMR_ARCTO, 2.3.5.4 EMR_CHORD, 2.3.5.32 EMR_PIE:
// Box, Start and End: the arc runs from the ellipse's point on the ray towards Start
// to its point on the ray towards End, in the arc direction.
void Player::arc_family(const EmfRecord& r, RT type)
{
    double l = r.i32(8), t = r.i32(12), rr = r.i32(16), b = r.i32(20);
    if (l > rr)
        std::swap(l, rr);
    if (t > b)
        std::swap(t, b);
    double cx = (l + rr) / 2, cy = (t + b) / 2, rx = (rr - l) / 2, ry = (b - t) / 2;
    if (rx <= 0 || ry <= 0)
        return;
    double sx = r.i32(24), sy = r.i32(28), ex = r.i32(32), ey = r.i32(36);
    double a0 = std::atan2(-(sy - cy) / ry, (sx - cx) / rx);
    double a1 = std::atan2(-(ey - cy) / ry, (ex - cx) / rx);
    double sweep = a1 - a0;
    if (Attr().ArcDirection == AD_CLOCKWISE) {
        while (sweep >= 0)
            sweep -= 2 * pi;
    } else {
        while (sweep <= 0)
            sweep += 2 * pi;
    }
    DevicePath path;
    if (type == RT::EMR_ARCTO) {
        continue_figure(path);
        arc_path(path, cx, cy, rx, ry, a0, sweep, true);
        double a = a0 + sweep;
        Attr().CurrentPosition = { cx + rx * std::cos(a), cy - ry * std::sin(a) };
        shape(path, false, true);
        return;
    }
    arc_path(path, cx, cy, rx, ry, a0, sweep, false);
    if (type == RT::EMR_PIE) {
        path.LineTo(dev(cx, cy));
        path.Close();
        shape(path, true, true);
    } else if (type == RT::EMR_CHORD) {
        path.Close();
        shape(path, true, true);
    } else {
        shape(path, false, true);
    }
}

// [MS-EMF] 2.3.5.1 EMR_ANGLEARC: Center, Radius, StartAngle and SweepAngle in degrees;
// a line from the current position to the arc's start, then the arc.
void Player::angle_arc(const EmfRecord& r)
{
    double cx = r.i32(8), cy = r.i32(12);
    double radius = r.u32(16);
    double start = r.f32(20), sweep = r.f32(24);
    if (!std::isfinite(start) || !std::isfinite(sweep) || radius > 1e9)
        return;
    sweep = std::clamp(sweep, -360.0, 360.0);
    double a0 = start * pi / 180, s = sweep * pi / 180;
    DevicePath path;
    continue_figure(path);
    if (s == 0) {
        path.LineTo(dev(cx + radius * std::cos(a0), cy - radius * std::sin(a0)));
    } else {
        arc_path(path, cx, cy, radius, radius, a0, s, true);
    }
    double a = a0 + s;
    Attr().CurrentPosition = { cx + radius * std::cos(a), cy - radius * std::sin(a) };
    shape(path, false, true);
}

void Player::line_to(const EmfRecord& r)
{
    PointD p { static_cast<double>(r.i32(8)), static_cast<double>(r.i32(12)) };
    DevicePath path;
    continue_figure(path);
    path.LineTo(dev(p));
    Attr().CurrentPosition = p;
    shape(path, false, true);
}

void Player::move_to(const EmfRecord& r)
{
    Attr().CurrentPosition = { static_cast<double>(r.i32(8)), static_cast<double>(r.i32(12)) };
    if (Attr().PathOpen)
        MutablePath().MoveTo(dev(Attr().CurrentPosition));
}

// ---- paths -------------------------------------------------------------------

// EMR_FILLPATH, EMR_STROKEPATH, EMR_STROKEANDFILLPATH ([MS-EMF] 2.3.5.9, 2.3.5.39,
// 2.3.5.38): draw the closed path, then discard it. Filling closes open figures.
void Player::fill_path(bool fill, bool stroke)
{
    DcAttributes& a = Attr();
    if (a.PathOpen || !a.PathDone || !a.Path) {
        // Without EndPath GDI refuses: the path stays as it is and nothing is drawn.
        return;
    }
    std::optional<FillRule> rule;
    if (a.PathWidened)
        rule = FillRule::Winding;
    if (fill) {
        // Filling closes open figures, as GDI does; the canvases' fills do the same.
        draw(*a.Path, true, false, rule);
    }
    if (stroke)
        draw(*a.Path, false, true);
    // A path that no saved state shares is kept for the next BeginPath: a text's box
    // as a path would otherwise make and free one for every text.
    if (a.Path.use_count() == 1 && a.Path->Elements().capacity() <= ScratchKeep)
        m_spare_path = std::move(a.Path);
    a.Path.reset();
    a.PathDone = false;
    a.PathWidened = false;
}

// EMR_FLATTENPATH ([MS-EMF] 2.3.10.3): every curve becomes lines.
void Player::flatten_path()
{
    DcAttributes& a = Attr();
    if (!a.Path || a.PathOpen)
        return;
    DevicePath flat;
    for (const auto& figure : a.Path->Flatten()) {
        if (figure.empty())
            continue;
        flat.MoveTo(figure[0]);
        for (std::size_t i = 1; i < figure.size(); ++i)
            flat.LineTo(figure[i]);
    }
    // Keep the closed figures closed.
    a.Path = std::make_shared<DevicePath>(std::move(flat));
}

// The pieces of the polylines that a dash pattern (on, off, on, ... in device units)
// draws, each figure from its start; the polylines as they are when the pattern is
// empty, has no length, or would cut them into more pieces than a drawing can show.
std::vector<std::vector<PointD>> dashed(const std::vector<std::vector<PointD>>& figures, const std::vector<double>& dashes)
{
    constexpr std::size_t max_pieces = 1u << 16;
    double total = 0;
    for (double d : dashes)
        total += d > 0 && std::isfinite(d) ? d : 0;
    if (dashes.empty() || !(total > 0.25))
        return figures;
    std::vector<std::vector<PointD>> out;
    for (const auto& line : figures) {
        if (line.size() < 2)
            continue;
        std::size_t k = 0;
        bool on = true;
        double left = std::max(dashes[0], 0.0);
        std::vector<PointD> piece { line[0] };
        for (std::size_t i = 0; i + 1 < line.size(); ++i) {
            PointD s = line[i], e = line[i + 1];
            double len = std::hypot(e.x - s.x, e.y - s.y), pos = 0;
            if (!std::isfinite(len))
                return figures;
            while (len - pos > left) {
                pos += left;
                PointD m { s.x + (e.x - s.x) * pos / len, s.y + (e.y - s.y) * pos / len };
                if (on) {
                    piece.push_back(m);
                    out.push_back(std::move(piece));
                    if (out.size() > max_pieces)
                        return figures;
                }
                piece = { m };
                on = !on;
                k = (k + 1) % dashes.size();
                left = std::max(dashes[k], 0.0);
            }
            left -= len - pos;
            if (on)
                piece.push_back(e);
        }
        if (on && piece.size() > 1)
            out.push_back(std::move(piece));
    }
    return out;
}

// EMR_WIDENPATH ([MS-EMF] 2.3.10.8): the path becomes the area the current pen would
// cover when stroking it, dashes included, as quadrilaterals around each segment and
// polygons round each joint, filled with the non-zero rule.
void Player::widen_path()
{
    DcAttributes& a = Attr();
    if (!a.Path || a.PathOpen)
        return;
    PenDesc p = pen();
    double half = (p.Null ? 1 : p.Width) / 2;
    DevicePath wide;
    std::vector<std::vector<PointD>> figures = a.Path->Flatten();
    if (!p.Null)
        figures = dashed(figures, p.Dashes);
    for (const auto& figure : figures) {
        for (std::size_t i = 0; i + 1 < figure.size(); ++i) {
            PointD s = figure[i], e = figure[i + 1];
            double dx = e.x - s.x, dy = e.y - s.y;
            double len = std::hypot(dx, dy);
            if (!(len > 0))
                continue;
            double nx = -dy / len * half, ny = dx / len * half;
            wide.MoveTo({ s.x + nx, s.y + ny });
            wide.LineTo({ e.x + nx, e.y + ny });
            wide.LineTo({ e.x - nx, e.y - ny });
            wide.LineTo({ s.x - nx, s.y - ny });
            wide.Close();
        }
        // Round joints and caps: an octagon at each vertex.
        if (p.Join == LineJoin::Round || p.Cap == LineCap::Round) {
            for (const PointD& v : figure) {
                for (int k = 0; k < 8; ++k) {
                    double ang = -k * pi / 4;
                    PointD q { v.x + half * std::cos(ang), v.y + half * std::sin(ang) };
                    if (k == 0)
                        wide.MoveTo(q);
                    else
                        wide.LineTo(q);
                }
                wide.Close();
            }
        }
    }
    a.Path = std::make_shared<DevicePath>(std::move(wide));
    a.PathWidened = true;
}

// EMR_SELECTCLIPPATH ([MS-EMF] 2.3.2.5): the path's area, combined with the clip.
void Player::select_clip_path(std::uint32_t mode)
{
    DcAttributes& a = Attr();
    if (a.PathOpen || !a.PathDone || !a.Path)
        return;
    if (mode < 1 || mode > 5)
        return;
    bool winding = a.PathWidened || a.PolyFillMode == WINDING;
    Region region = Region::FromPolygons(a.Path->Flatten(), winding, canvas_rect());
    a.Path.reset();
    a.PathDone = false;
    a.PathWidened = false;
    combine_clip(region, static_cast<RegionOp>(mode));
}

// ---- clipping ----------------------------------------------------------------

Region Player::logical_rect_region(double l, double t, double r, double b) const
{
    if (axis_aligned()) {
        PointD p0 = dev(l, t), p1 = dev(r, b);
        if (!finite(p0) || !finite(p1))
            return {};
        RectI rect { round_to_int(std::min(p0.x, p1.x)), round_to_int(std::min(p0.y, p1.y)),
            round_to_int(std::max(p0.x, p1.x)), round_to_int(std::max(p0.y, p1.y)) };
        return Region(rect);
    }
    std::vector<std::vector<PointD>> poly = { { dev(l, t), dev(r, t), dev(r, b), dev(l, b) } };
    return Region::FromPolygons(poly, false, canvas_rect());
}

void Player::combine_clip(const Region& region, RegionOp op)
{
    DcAttributes& a = Attr();
    Region result;
    if (op == RegionOp::Copy) {
        result = region;
    } else {
        // No clip stands for the whole surface.
        Region base = a.Clip ? *a.Clip : Region(canvas_rect());
        result = base.Combine(region, op);
    }
    a.Clip = std::make_shared<const Region>(std::move(result));
    apply_clip();
}

void Player::apply_clip()
{
    const DcAttributes& a = Attr();
    if (!a.Clip && !a.MetaRegion) {
        m_canvas.SetClip(nullptr);
        return;
    }
    if (a.Clip && a.MetaRegion) {
        Region both = a.Clip->Combine(*a.MetaRegion, RegionOp::And);
        m_canvas.SetClip(&both);
        return;
    }
    m_canvas.SetClip(a.Clip ? a.Clip.get() : a.MetaRegion.get());
}

// RgnData ([MS-EMF] 2.2.24): a 32-byte header (size, type, count, bytes, bounds)
// and the rectangles, in the recording device's units.
std::optional<Region> Player::read_region(const EmfRecord& r, std::size_t at, std::uint32_t cb) const
{
    if (cb < 32 || !r.has(at, cb))
        return std::nullopt;
    std::uint32_t count = r.u32(at + 8);
    std::size_t room = (cb - 32) / 16;
    if (count > room)
        count = static_cast<std::uint32_t>(room);
    count = static_cast<std::uint32_t>(std::min<std::size_t>(count, Region::MaxRectangles));
    std::vector<RectI> rects;
    rects.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t p = at + 32 + i * 16;
        PointD a = m_playback.Apply(r.i32(p), r.i32(p + 4));
        PointD b = m_playback.Apply(r.i32(p + 8), r.i32(p + 12));
        RectI rect { round_to_int(std::min(a.x, b.x)), round_to_int(std::min(a.y, b.y)), round_to_int(std::max(a.x, b.x)),
            round_to_int(std::max(a.y, b.y)) };
        rects.push_back(rect);
    }
    return Region::FromRects(rects);
}

void Player::fill_region(const Region& region, const BrushDesc& b)
{
    if (b.Style == BrushDesc::Kind::Null || region.Empty())
        return;
    DevicePath path;
    for (const RectI& rect : region.Rects()) {
        path.MoveTo({ static_cast<double>(rect.left), static_cast<double>(rect.top) });
        path.LineTo({ static_cast<double>(rect.right), static_cast<double>(rect.top) });
        path.LineTo({ static_cast<double>(rect.right), static_cast<double>(rect.bottom) });
        path.LineTo({ static_cast<double>(rect.left), static_cast<double>(rect.bottom) });
        path.Close();
    }
    m_canvas.FillPath(path, FillRule::Winding, b);
}

// EMR_FILLRGN, EMR_FRAMERGN, EMR_INVERTRGN, EMR_PAINTRGN ([MS-EMF] 2.3.5.10,
// 2.3.5.11, 2.3.5.15, 2.3.5.31).
void Player::region_record(const EmfRecord& r, RT type)
{
    std::uint32_t cb = r.u32(24);
    switch (type) {
    case RT::EMR_FILLRGN: {
        auto region = read_region(r, 32, cb);
        auto lb = BrushAt(r.u32(28));
        if (region && lb)
            fill_region(*region, brush(*lb));
        return;
    }
    case RT::EMR_PAINTRGN: {
        if (auto region = read_region(r, 28, cb))
            fill_region(*region, brush(Attr().Brush));
        return;
    }
    case RT::EMR_INVERTRGN: {
        if (auto region = read_region(r, 28, cb)) {
            for (const RectI& rect : region->Rects())
                m_canvas.PatBlt(rect.left, rect.top, rect.right, rect.bottom, DSTINVERT, solid(0));
        }
        return;
    }
    case RT::EMR_FRAMERGN: {
        auto region = read_region(r, 40, cb);
        auto lb = BrushAt(r.u32(28));
        if (!region || !lb)
            return;
        // The frame is the region less the region eroded by the frame's width and
        // height (in logical units, scaled to the device).
        double scale_x = std::sqrt(m_full.eM11 * m_full.eM11 + m_full.eM12 * m_full.eM12);
        double scale_y = std::sqrt(m_full.eM21 * m_full.eM21 + m_full.eM22 * m_full.eM22);
        std::int32_t w = std::clamp(round_to_int(std::fabs(r.i32(32) * scale_x)), 1, 4096);
        std::int32_t h = std::clamp(round_to_int(std::fabs(r.i32(36) * scale_y)), 1, 4096);
        Region inner = *region;
        for (auto [dx, dy] : { std::pair { w, 0 }, std::pair { -w, 0 }, std::pair { 0, h }, std::pair { 0, -h } }) {
            Region moved = *region;
            moved.Offset(dx, dy);
            inner = inner.Combine(moved, RegionOp::And);
        }
        fill_region(region->Combine(inner, RegionOp::Diff), brush(*lb));
        return;
    }
    default:
        return;
    }
}

// ---- text --------------------------------------------------------------------

// EmrText ([MS-EMF] 2.2.5) at `at`: Reference, Chars, offString, Options, Rectangle,
// offDx; the offsets count from the start of the record.
bool Player::read_emr_text(const EmfRecord& r, std::size_t at, bool wide, TextRequest& req) const
{
    if (!r.has(at, 40))
        return false;
    req.Reference = { static_cast<double>(r.i32(at)), static_cast<double>(r.i32(at + 4)) };
    std::uint32_t chars = r.u32(at + 8);
    std::uint32_t off_string = r.u32(at + 12);
    req.Options = r.u32(at + 16);
    req.RectL = r.i32(at + 20);
    req.RectT = r.i32(at + 24);
    req.RectR = r.i32(at + 28);
    req.RectB = r.i32(at + 32);
    req.HasRect = !(req.Options & ETO_NO_RECT);
    std::uint32_t off_dx = r.u32(at + 36);
    std::size_t unit = wide ? 2 : 1;
    if (chars == 0)
        return true;
    if (chars > r.size() || chars > MaxCharsPerRecord || !r.has(off_string, chars * unit))
        return false;
    req.GlyphIndexes = (req.Options & ETO_GLYPH_INDEX) != 0;
    if (wide) {
        // Checked above: the whole string lies inside the record.
        const std::uint8_t* string = r.bytes().data() + off_string;
        req.Chars.resize(chars);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(req.Chars.data(), string, 2 * std::size_t { chars }); // the file's order is the machine's
        } else {
            for (std::uint32_t i = 0; i < chars; ++i)
                req.Chars[i] = static_cast<char16_t>(string[2 * i] | (string[2 * i + 1] << 8));
        }
    } else {
        auto bytes = r.span(off_string, chars);
        std::uint8_t charset = Attr().Font.Charset;
        if (charset == SYMBOL_CHARSET || req.GlyphIndexes) {
            for (std::uint8_t b : bytes)
                req.Chars.push_back(b);
        } else {
            req.Chars = AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                code_page_of_charset(charset));
        }
    }
    bool pdy = (req.Options & ETO_PDY) != 0;
    std::size_t entries = static_cast<std::size_t>(chars) * (pdy ? 2 : 1);
    if (off_dx != 0 && r.has(off_dx, entries * 4)) {
        const std::uint8_t* dx = r.bytes().data() + off_dx;
        auto i32 = [dx](std::size_t from) {
            if constexpr (std::endian::native == std::endian::little) {
                // One load, which the loops below turn into a few wide conversions.
                std::int32_t v;
                std::memcpy(&v, dx + from, sizeof v);
                return v;
            } else {
                return static_cast<std::int32_t>(static_cast<std::uint32_t>(dx[from]) | (static_cast<std::uint32_t>(dx[from + 1]) << 8)
                    | (static_cast<std::uint32_t>(dx[from + 2]) << 16) | (static_cast<std::uint32_t>(dx[from + 3]) << 24));
            }
        };
        req.Dx.resize(chars);
        if (pdy) {
            req.Dy.resize(chars);
            for (std::uint32_t i = 0; i < chars; ++i) {
                req.Dx[i] = i32(8 * std::size_t { i });
                req.Dy[i] = i32(8 * std::size_t { i } + 4);
            }
        } else {
            for (std::uint32_t i = 0; i < chars; ++i)
                req.Dx[i] = i32(4 * std::size_t { i });
        }
    }
    return true;
}

// [MS-EMF] 2.3.5.7 EMR_EXTTEXTOUTA/W: Bounds, iGraphicsMode, exScale, eyScale, EmrText.
void Player::ext_text_out(const EmfRecord& r, bool wide)
{
    TextRequest& req = m_request;
    req.Reset();
    if (!read_emr_text(r, 36, wide, req)) {
        ++m_stats.Skipped;
        return;
    }
    req.HasRect = true; // EMR_EXTTEXTOUT always carries its rectangle
    text_out(req);
    trim_text_scratch();
}

void Player::trim_text_scratch()
{
    TrimScratch(m_request.Chars, m_request.Dx, m_request.Dy, m_layout.CodePoints, m_layout.Deltas, m_run.Text,
        m_run.Glyphs, m_run.Origins);
}

// [MS-EMF] 2.3.5.33 EMR_POLYTEXTOUTA/W: Bounds, iGraphicsMode, exScale, eyScale,
// cStrings, then that many EmrText.
void Player::poly_text_out(const EmfRecord& r, bool wide)
{
    std::uint32_t strings = r.u32(36);
    if (r.size() < 40 || strings > (r.size() - 40) / 40) {
        ++m_stats.Skipped;
        return;
    }
    for (std::uint32_t i = 0; i < strings; ++i) {
        TextRequest req;
        if (read_emr_text(r, 40 + 40 * static_cast<std::size_t>(i), wide, req)) {
            req.HasRect = true;
            text_out(req);
        }
    }
    trim_text_scratch();
}

// [MS-EMF] 2.3.5.37 EMR_SMALLTEXTOUT: x, y, cChars, fuOptions, iGraphicsMode, exScale,
// eyScale, the bounds unless ETO_NO_RECT, then the text: 8-bit with ETO_SMALL_CHARS,
// else 16-bit.
void Player::small_text_out(const EmfRecord& r)
{
    TextRequest req;
    req.Reference = { static_cast<double>(r.i32(8)), static_cast<double>(r.i32(12)) };
    std::uint32_t chars = r.u32(16);
    req.Options = r.u32(20);
    std::size_t at = 36;
    req.HasRect = !(req.Options & ETO_NO_RECT);
    if (req.HasRect) {
        req.RectL = r.i32(36);
        req.RectT = r.i32(40);
        req.RectR = r.i32(44);
        req.RectB = r.i32(48);
        at = 52;
    }
    bool small_chars = (req.Options & ETO_SMALL_CHARS) != 0;
    std::size_t unit = small_chars ? 1 : 2;
    if (chars > r.size() || chars > MaxCharsPerRecord || !r.has(at, chars * unit)) {
        ++m_stats.Skipped;
        return;
    }
    req.GlyphIndexes = (req.Options & ETO_GLYPH_INDEX) != 0;
    for (std::uint32_t i = 0; i < chars; ++i)
        req.Chars.push_back(small_chars ? r.u8(at + i) : r.u16(at + 2 * i));
    if (small_chars && Attr().Font.Charset != SYMBOL_CHARSET && !req.GlyphIndexes) {
        std::string bytes(req.Chars.begin(), req.Chars.end());
        req.Chars = AnsiToUtf16(bytes, code_page_of_charset(Attr().Font.Charset));
    }
    text_out(req);
    trim_text_scratch();
}

// The horizontal stretch that makes the font's advances fill the spacing array: a
// writer that measured its text with another face (FreeHEP measures with Java's
// fonts) gives wider or narrower spacing than our face, and the glyphs would stand
// letter-spaced or crowded. The last advance is left out (writers put anything
// there); 1 when the two agree within 5 %, or disagree beyond a factor of two.
static double spacing_stretch(const ResolvedFont& font, const std::vector<char32_t>& code_points,
    const std::vector<PointD>& deltas, PointD dir, double stretch)
{
    if (code_points.size() < 3)
        return 1;
    double natural = 0, spaced = 0;
    for (std::size_t i = 0; i + 1 < code_points.size(); ++i) {
        if (code_points[i] == 0xFFFF)
            continue;
        natural += font.Advance(code_points[i]) * stretch;
        spaced += deltas[i].x * dir.x + deltas[i].y * dir.y;
    }
    if (!(natural > 0) || !std::isfinite(spaced))
        return 1;
    double s = spaced / natural;
    return s >= 0.5 && s <= 2 && std::fabs(s - 1) > 0.05 ? s : 1;
}

bool Player::transformed_text() const
{
    const MappingState& m = Mapping();
    if (!(m.World == XForm {}))
        return true;
    if (m.MapMode != MM_ANISOTROPIC || m.WindowExtX == 0 || m.WindowExtY == 0)
        return false;
    double sx = std::fabs(static_cast<double>(m.ViewportExtX) / m.WindowExtX);
    double sy = std::fabs(static_cast<double>(m.ViewportExtY) / m.WindowExtY);
    // Rounding of extents (a WMF's bounding box against its viewport) is not
    // anisotropy: the scales must differ by more than 1 %.
    return std::fabs(sx - sy) > 0.01 * std::max(sx, sy);
}

// A text record drawn in steps: the font in device units, the characters, their
// advances along the baseline, the origin from the alignment (and the current
// position moved), then either outlines into an open path or the drawing.
void Player::text_out(const TextRequest& req)
{
    const XForm& t = m_full;
    // The transform's lengths, kept while its linear part stays (every text of most
    // pictures).
    if (!m_text_scale || m_text_scale->m11 != t.eM11 || m_text_scale->m12 != t.eM12 || m_text_scale->m21 != t.eM21
        || m_text_scale->m22 != t.eM22)
    {
        const double lx = std::hypot(t.eM11, t.eM12), det = std::fabs(t.Determinant());
        const double across = det / lx;
        m_text_scale = TextScale { t.eM11, t.eM12, t.eM21, t.eM22, lx, det, across, lx / across };
    }
    const double lx = m_text_scale->lx, det = m_text_scale->det;
    if (!(lx > 0) || !(det > 0) || !std::isfinite(lx) || !std::isfinite(det))
        return;
    TextLayout& text = m_layout;
    text_font(lx, m_text_scale->across, text);
    code_points_of(req, text.CodePoints);
    measure_text(req, lx, text);
    if (!place_text(req, text))
        return;
    if (Attr().PathOpen)
        outline_text(req, text);
    else
        draw_text(req, text);
}

// The logical font resolved at the device size: `across` is the device length of a
// logical unit across the baseline, `lx` along it.
void Player::text_font(double lx, double across, TextLayout& text)
{
    const LogFont& lf = Attr().Font;
    const XForm& t = m_full;
    std::int32_t height = round_to_int(std::clamp(lf.Height * across, -1e6, 1e6));
    if (lf.Height != 0 && height == 0)
        height = lf.Height < 0 ? -1 : 1;
    const std::int32_t width = lf.Width != 0 ? std::max(1, round_to_int(std::min(std::fabs(lf.Width * lx), 1e6))) : 0;
    const std::int32_t weight = lf.Weight > 0 ? lf.Weight : 400;
    // Runs of text records share one font: the resolver's lookup (a lock and a map of
    // requests) is skipped while the request stays the same, and the request is
    // compared field by field, without a copy of the face.
    const FontRequest& last = m_last_request;
    if (!m_last_font || last.Height != height || last.Width != width || last.Weight != weight
        || last.Italic != lf.Italic || last.Underline != lf.Underline || last.StrikeOut != lf.StrikeOut
        || last.Charset != lf.Charset || last.Escapement != lf.Escapement || last.Face != lf.Face) {
        FontRequest request;
        request.Face = lf.Face;
        request.Height = height;
        request.Width = width;
        request.Weight = weight;
        request.Italic = lf.Italic;
        request.Underline = lf.Underline;
        request.StrikeOut = lf.StrikeOut;
        request.Charset = lf.Charset;
        request.Escapement = lf.Escapement;
        m_last_font = ResolveFont(request);
        m_last_request = std::move(request);
    }
    // Copied only when it changes: each copy of a shared pointer is two locked
    // counts, the dearest instructions of a text that keeps its font.
    if (text.Font != m_last_font)
        text.Font = m_last_font;
    // A mapping that stretches one axis more than the other stretches the glyphs.
    text.Stretch = lf.Width != 0 ? 1.0 : std::clamp(m_text_scale->along_across, 1.0 / 64, 64.0); // lx / across

    // The baseline's angle and its sines, kept while the transform's first column and
    // the escapement stay (every text of most pictures).
    if (!m_angle || m_angle->m11 != t.eM11 || m_angle->m12 != t.eM12 || m_angle->escapement != lf.Escapement) {
        TextAngle a { t.eM11, t.eM12, lf.Escapement };
        a.radians = (lf.Escapement % 3600) * pi / 1800;
        a.angle = std::atan2(-t.eM12, t.eM11) + a.radians;
        a.cos = std::cos(a.angle);
        a.sin = std::sin(a.angle);
        a.cos_escapement = std::cos(a.radians);
        a.sin_escapement = std::sin(a.radians);
        m_angle = a;
    }
    text.Escapement = m_angle->radians;
    text.Angle = m_angle->angle;
    text.Dir = { m_angle->cos, -m_angle->sin };
    text.Down = { m_angle->sin, m_angle->cos };
}

// The record's characters as code points; the second half of a surrogate pair
// becomes 0xFFFF, which keeps the spacing entries aligned and draws nothing.
void Player::code_points_of(const TextRequest& req, std::vector<char32_t>& code_points)
{
    // A unit each, a pair's two included: sized once, written in place.
    const std::u16string& chars = req.Chars;
    const std::size_t n = chars.size();
    code_points.resize(n);
    char32_t* out = code_points.data();
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = chars[i];
        if (c >= 0xD800 && c < 0xDC00 && !req.GlyphIndexes && i + 1 < n && chars[i + 1] >= 0xDC00 && chars[i + 1] < 0xE000) {
            out[i] = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            out[++i] = 0xFFFF; // keeps the spacing entries aligned; drawn as nothing
            continue;
        }
        out[i] = c;
    }
}

// Each character's advance in device space, from the record's spacing array or the
// font, and the run's total advance along the baseline.
void Player::measure_text(const TextRequest& req, double lx, TextLayout& text) const
{
    const DcAttributes& a = Attr();
    const XForm& t = m_full;
    const std::vector<char32_t>& code_points = text.CodePoints;
    const ResolvedFont& font = *text.Font;
    // Set by text_font for this escapement.
    double ce = m_angle->cos_escapement, se = m_angle->sin_escapement;
    PointD dir = text.Dir;
    std::vector<PointD>& deltas = text.Deltas;
    deltas.resize(code_points.size()); // each written below
    bool has_dx = req.Dx.size() == req.Chars.size() && !req.Dx.empty();
    double break_extra = 0;
    if (!has_dx && a.BreakCount > 0)
        break_extra = a.BreakExtra * lx / a.BreakCount;
    double total = 0;
    for (std::size_t i = 0; i < code_points.size(); ++i) {
        PointD d;
        if (has_dx) {
            double ldx = req.Dx[i], ldy = req.Dy.empty() ? 0 : req.Dy[i];
            PointD v { t.eM11 * ldx + t.eM21 * ldy, t.eM12 * ldx + t.eM22 * ldy };
            // The spacing runs along the escapement's baseline.
            d = { v.x * ce + v.y * se, -v.x * se + v.y * ce };
        } else if (code_points[i] == 0xFFFF) {
            d = {};
        } else {
            double adv = (req.GlyphIndexes ? font.GlyphAdvance(code_points[i]) : font.Advance(code_points[i])) * text.Stretch;
            if (code_points[i] == U' ')
                adv += break_extra;
            d = { dir.x * adv, dir.y * adv };
        }
        deltas[i] = d;
        total += d.x * dir.x + d.y * dir.y;
    }
    if (has_dx && transformed_text())
        text.Stretch *= spacing_stretch(font, code_points, deltas, dir, text.Stretch);
    text.Total = total;
}

// The origin of the first glyph from the reference point (or the current position)
// and the alignment; moves the current position when the alignment says so. False
// when the start is not a finite point.
bool Player::place_text(const TextRequest& req, TextLayout& text)
{
    DcAttributes& a = Attr();
    const XForm& t = m_full;
    PointD dir = text.Dir, down = text.Down;
    double total = text.Total;
    bool update_cp = (a.TextAlign & TA_UPDATECP) != 0;
    PointD start = dev(update_cp ? a.CurrentPosition : req.Reference);
    if (!finite(start))
        return false;
    PointD origin = start;
    switch (a.TextAlign & TA_HORIZONTAL_MASK) {
    case TA_RIGHT:
        origin = { start.x - dir.x * total, start.y - dir.y * total };
        break;
    case TA_CENTER:
        origin = { start.x - dir.x * total / 2, start.y - dir.y * total / 2 };
        break;
    default:
        break;
    }
    FontMetricsInfo m = text.Font->Metrics();
    switch (a.TextAlign & TA_VERTICAL_MASK) {
    case TA_BASELINE:
        break;
    case TA_BOTTOM:
        origin = { origin.x - down.x * m.Descent, origin.y - down.y * m.Descent };
        break;
    default: // TA_TOP
        origin = { origin.x + down.x * m.Ascent, origin.y + down.y * m.Ascent };
        break;
    }
    if (update_cp) {
        PointD end = start;
        if ((a.TextAlign & TA_HORIZONTAL_MASK) == TA_RIGHT)
            end = { start.x - dir.x * total, start.y - dir.y * total };
        else if ((a.TextAlign & TA_HORIZONTAL_MASK) != TA_CENTER)
            end = { start.x + dir.x * total, start.y + dir.y * total };
        // Back to logical units through the inverse transform.
        double px = end.x - t.eDx, py = end.y - t.eDy, d2 = t.Determinant();
        a.CurrentPosition = { (px * t.eM22 - py * t.eM21) / d2, (py * t.eM11 - px * t.eM12) / d2 };
    }
    text.Origin = origin;
    return true;
}

// Text inside a path adds its glyph outlines to the path.
void Player::outline_text(const TextRequest& req, const TextLayout& text)
{
    const std::vector<char32_t>& code_points = text.CodePoints;
    const ResolvedFont& font = *text.Font;
    DevicePath& path = MutablePath();
    double sx = font.WidthScale() * text.Stretch;
    double shear = font.SyntheticItalic() ? -0.2 : 0;
    double c = std::cos(text.Angle), s = std::sin(text.Angle);
    PointD pos = text.Origin;
    for (std::size_t i = 0; i < code_points.size(); ++i) {
        if (code_points[i] != 0xFFFF || req.GlyphIndexes) {
            std::uint32_t glyph = req.GlyphIndexes ? code_points[i] : font.GlyphIndex(code_points[i]);
            XForm to_device { c * sx, -s * sx, c * shear + s, -s * shear + c, pos.x, pos.y };
            font.AppendGlyphOutline(glyph, to_device, path);
        }
        pos = { pos.x + text.Deltas[i].x, pos.y + text.Deltas[i].y };
    }
}

// m_box_path as the closed figure a, b, c, d: only its corners change. Without a call
// in between, the points stay in registers: a list of elements built on the stack and
// copied in, or points spilled around a resize, were read back before their stores
// had landed, which stalls.
void Player::set_box(PointD a, PointD b, PointD c, PointD d)
{
    std::vector<DevicePath::Element>& e = m_box_path.Elements();
    e[0].p[0] = a;
    e[1].p[0] = b;
    e[2].p[0] = c;
    e[3].p[0] = d;
}

// The opaque rectangle, the clip rectangle, the cells' background, then the glyphs.
void Player::draw_text(const TextRequest& req, const TextLayout& text)
{
    const DcAttributes& a = Attr();
    const LogFont& lf = a.Font;
    const std::vector<char32_t>& code_points = text.CodePoints;
    const std::shared_ptr<const ResolvedFont>& font = text.Font;
    const std::vector<PointD>& deltas = text.Deltas;
    PointD origin = text.Origin, dir = text.Dir, down = text.Down;
    double total = text.Total, angle = text.Angle, stretch = text.Stretch;
    FontMetricsInfo m = font->Metrics();
    bool clipped = (req.Options & ETO_CLIPPED) && req.HasRect;
    if ((req.Options & ETO_OPAQUE) && req.HasRect && req.RectR > req.RectL && req.RectB > req.RectT)
    {
        set_box(dev(req.RectL, req.RectT), dev(req.RectR, req.RectT), dev(req.RectR, req.RectB), dev(req.RectL, req.RectB));
        m_canvas.FillPath(m_box_path, FillRule::Alternate, solid(a.BkColor));
    }
    if (clipped) {
        Region rect = logical_rect_region(req.RectL, req.RectT, req.RectR, req.RectB);
        Region clip = rect;
        if (a.Clip)
            clip = clip.Combine(*a.Clip, RegionOp::And);
        if (a.MetaRegion)
            clip = clip.Combine(*a.MetaRegion, RegionOp::And);
        m_canvas.SetClip(&clip);
    }
    if (code_points.empty()) {
        if (clipped)
            apply_clip();
        return;
    }
    if (a.BkMode == OPAQUE && !(req.Options & ETO_OPAQUE)) {
        // An opaque background fills the text's cells.
        PointD top { origin.x - down.x * m.Ascent, origin.y - down.y * m.Ascent };
        PointD bottom { origin.x + down.x * m.Descent, origin.y + down.y * m.Descent };
        set_box(top, { top.x + dir.x * total, top.y + dir.y * total }, { bottom.x + dir.x * total, bottom.y + dir.y * total },
            bottom);
        m_canvas.FillPath(m_box_path, FillRule::Alternate, solid(a.BkColor));
    }

    GlyphRun& run = m_run;
    if (run.Font != font) // as text.Font: no locked counts for the font the run has
        run.Font = font;
    run.GlyphIndexes = req.GlyphIndexes;
    run.Angle = angle;
    run.StretchX = stretch;
    run.Color = colorref(a.TextColor);
    run.Underline = lf.Underline;
    run.StrikeOut = lf.StrikeOut;
    run.Advance = total;
    run.Text.clear();
    if (!req.GlyphIndexes)
        run.Text = req.Chars;
    // At most a glyph per code point: sized once, cut to the glyphs made.
    const std::size_t n = code_points.size();
    run.Glyphs.resize(n);
    run.Origins.resize(n);
    std::uint32_t* glyph = run.Glyphs.data();
    PointD* at = run.Origins.data();
    PointD pos = origin;
    for (std::size_t i = 0; i < n; ++i) {
        if (code_points[i] != 0xFFFF || req.GlyphIndexes) {
            *glyph++ = req.GlyphIndexes ? code_points[i] : font->GlyphIndex(code_points[i]);
            *at++ = pos;
        }
        pos = { pos.x + deltas[i].x, pos.y + deltas[i].y };
    }
    run.Glyphs.resize(static_cast<std::size_t>(glyph - run.Glyphs.data()));
    run.Origins.resize(static_cast<std::size_t>(at - run.Origins.data()));
    m_canvas.DrawGlyphs(run);
    if (clipped)
        apply_clip();
}

// ---- bitmaps -----------------------------------------------------------------

// The BITMAPINFO and bits named by four fields at `at`: offBmi, cbBmi, offBits, cbBits.
std::optional<DecodedDib> Player::dib_at(const EmfRecord& r, std::size_t at, std::uint32_t usage) const
{
    auto spans = r.dib(at);
    if (!spans)
        return std::nullopt;
    return DecodeDib(spans->Header, spans->Bits, usage);
}

void Player::blit(PointD tl, PointD tr, PointD bl, std::optional<DecodedDib> dib, double sx, double sy, double sw,
    double sh, const ImageBlend& blend)
{
    if (!finite(tl) || !finite(tr) || !finite(bl))
        return;
    ImagePlacement where { tl, tr, bl };
    BrushDesc b = brush(Attr().Brush);
    ImageBlend mode = blend;
    mode.Halftone = Attr().StretchMode == 4; // HALFTONE
    if (!dib) {
        if (mode.Kind == ImageBlend::Mode::Rop && !RopUsesSource(mode.Rop))
            m_canvas.DrawImage(where, nullptr, 0, 0, 0, 0, mode, b);
        return;
    }
    m_canvas.DrawImage(where, &*dib, round_to_int(sx), round_to_int(sy), round_to_int(sw), round_to_int(sh), mode, b);
}

// EMR_BITBLT, EMR_STRETCHBLT, EMR_MASKBLT, EMR_ALPHABLEND, EMR_TRANSPARENTBLT
// ([MS-EMF] 2.3.1.2, 2.3.1.6, 2.3.1.3, 2.3.1.1, 2.3.1.8): Bounds, the destination
// rectangle, the operation (or blend function, or transparent colour), the source
// origin, the source transform and background, then the DIB's four fields; the
// stretching records end with the source extents.
void Player::bit_blt(const EmfRecord& r, RT type)
{
    double x = r.i32(24), y = r.i32(28), cx = r.i32(32), cy = r.i32(36);
    std::uint32_t op = r.u32(40);
    double sx = r.i32(44), sy = r.i32(48);
    XForm src_xform = XForm::Read(r, 52);
    std::uint32_t usage = r.u32(80);
    auto dib = dib_at(r, 84, usage);
    double sw, sh;
    if (type == RT::EMR_BITBLT || type == RT::EMR_MASKBLT) {
        // The source extent is the destination's, through the source transform.
        double m11 = std::fabs(src_xform.eM11), m22 = std::fabs(src_xform.eM22);
        bool usable = std::isfinite(m11) && std::isfinite(m22) && m11 > 0 && m22 > 0;
        sw = cx * (usable ? m11 : 1);
        sh = cy * (usable ? m22 : 1);
    } else {
        sw = r.i32(100);
        sh = r.i32(104);
    }
    ImageBlend blend;
    if (type == RT::EMR_ALPHABLEND) {
        // BLENDFUNCTION: BlendOperation, BlendFlags, SourceConstantAlpha, AlphaFormat.
        blend.Kind = ImageBlend::Mode::Alpha;
        blend.ConstantAlpha = static_cast<std::uint8_t>((op >> 16) & 0xFF);
        if (((op >> 24) & 0xFF) & AC_SRC_ALPHA) {
            std::uint32_t off_bmi = r.u32(84), off_bits = r.u32(92), cb_bits = r.u32(96);
            if (dib && r.u16(off_bmi + 14) == 32 && (r.u32(off_bmi + 16) == 0 || r.u32(off_bmi + 16) == 3)) {
                auto alpha = std::make_shared<std::vector<std::uint8_t>>(dib->Pixels.size());
                std::size_t w = static_cast<std::size_t>(dib->Width), h = static_cast<std::size_t>(dib->Height);
                if (r.has(off_bits, w * h * 4) && cb_bits >= w * h * 4) {
                    for (std::size_t row = 0; row < h; ++row) {
                        std::size_t src_row = dib->BottomUp ? h - 1 - row : row;
                        for (std::size_t col = 0; col < w; ++col)
                            (*alpha)[row * w + col] = r.u8(off_bits + (src_row * w + col) * 4 + 3);
                    }
                    blend.SourceAlpha = std::move(alpha);
                }
            }
        }
    } else if (type == RT::EMR_TRANSPARENTBLT) {
        blend.Kind = ImageBlend::Mode::Transparent;
        blend.TransparentRgb = colorref_to_rgb(colorref(op));
    } else {
        blend.Rop = op & 0x00FFFFFF;
        if (type == RT::EMR_MASKBLT) {
            // A quaternary operation: the foreground index in bits 16 to 23, the
            // background index in bits 24 to 31; xMask, yMask, UsageMask, then the
            // mask's DIB fields ([MS-EMF] 2.3.1.3).
            if (auto mask = dib_at(r, 112, r.u32(108)); mask && mask->BitCount == 1) {
                mask->BottomUp = false;
                blend.Mask = std::make_shared<const DecodedDib>(std::move(*mask));
                blend.MaskX = r.i32(100);
                blend.MaskY = r.i32(104);
                blend.BackRop = ((op >> 24) & 0xFF) << 16;
            }
        }
    }
    if (dib)
        dib->BottomUp = false; // these records give the source y from the top
    blit(dev(x, y), dev(x + cx, y), dev(x, y + cy), std::move(dib), sx, sy, sw, sh, blend);
}

// EMR_STRETCHDIBITS ([MS-EMF] 2.3.1.7) and EMR_SETDIBITSTODEVICE (2.3.1.5): the
// source rectangle of a bottom-up DIB counts from its lower-left corner.
void Player::stretch_dibits(const EmfRecord& r, bool set_dibits)
{
    double x = r.i32(24), y = r.i32(28);
    double sx = r.i32(32), sy = r.i32(36), sw = r.i32(40), sh = r.i32(44);
    std::uint32_t usage = r.u32(64);
    auto dib = dib_at(r, 48, usage);
    double cx = sw, cy = sh;
    ImageBlend blend;
    double scans_top = dib ? dib->Height : 0; // the height the source y counts up to
    if (!set_dibits) {
        blend.Rop = r.u32(68) & 0x00FFFFFF;
        cx = r.i32(72);
        cy = r.i32(76);
    } else {
        // The bits may hold only cScans scan lines from iStartScan on: the header is
        // read with that height, and the source y keeps counting from the DIB's bottom.
        // The patch goes through the checked spans: the header's own size, not the
        // record's, says how much of it there is.
        std::uint32_t start = r.u32(68), scans = r.u32(72);
        auto spans = r.dib(48);
        EmfRecord info = spans ? EmfRecord(spans->Header) : EmfRecord();
        std::int32_t height = info.i32(8);
        if (spans && info.u32(0) >= 40 && scans > 0 && height > 0 && scans < static_cast<std::uint32_t>(height)
            && start <= static_cast<std::uint32_t>(height)) {
            std::vector<std::uint8_t> patched(spans->Header.begin(), spans->Header.end());
            for (int i = 0; i < 4; ++i)
                patched[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(scans >> (8 * i));
            dib = DecodeDib(patched, spans->Bits, usage);
            scans_top = static_cast<double>(start) + scans;
        }
    }
    if (dib && dib->BottomUp) {
        sy = scans_top - sy - sh;
        dib->BottomUp = false;
    }
    blit(dev(x, y), dev(x + cx, y), dev(x, y + cy), std::move(dib), sx, sy, sw, sh, blend);
}

// [MS-EMF] 2.3.1.4 EMR_PLGBLT: Bounds, three destination points (the images of the
// source's top-left, top-right and bottom-left corners), the source rectangle, its
// transform and background, the DIB; the mask is not applied.
void Player::plg_blt(const EmfRecord& r)
{
    PointD tl = dev(r.i32(24), r.i32(28)), tr = dev(r.i32(32), r.i32(36)), bl = dev(r.i32(40), r.i32(44));
    double sx = r.i32(48), sy = r.i32(52), sw = r.i32(56), sh = r.i32(60);
    auto dib = dib_at(r, 96, r.u32(92));
    if (dib)
        dib->BottomUp = false;
    blit(tl, tr, bl, std::move(dib), sx, sy, sw, sh, ImageBlend {});
}

// [MS-EMF] 2.3.5.12 EMR_GRADIENTFILL: Bounds, nVer, nTri, ulMode, the vertices
// (x, y, 16-bit red, green, blue, alpha), then rectangles (two indexes) or triangles
// (three).
void Player::gradient_fill(const EmfRecord& r)
{
    std::uint32_t vertices = r.u32(24), items = r.u32(28), mode = r.u32(32);
    if (r.size() < 36 || vertices > (r.size() - 36) / 16) {
        ++m_stats.Skipped;
        return;
    }
    std::size_t items_at = 36 + static_cast<std::size_t>(vertices) * 16;
    std::size_t each = mode == 2 ? 12 : 8;
    if (items > (r.size() - items_at) / each) {
        // Some writers put the vertex count in nTri too; play the items that fit.
        items = static_cast<std::uint32_t>((r.size() - items_at) / each);
    }
    auto vertex = [&](std::uint32_t index) {
        std::size_t at = 36 + static_cast<std::size_t>(index) * 16;
        GradientVertex v;
        v.P = dev(r.i32(at), r.i32(at + 4));
        v.Color = (r.u16(at + 8) >> 8) | ((r.u16(at + 10) >> 8) << 8) | ((r.u16(at + 12) >> 8) << 16);
        return v;
    };
    for (std::uint32_t i = 0; i < items; ++i) {
        std::size_t at = items_at + i * each;
        if (mode == 2) {
            std::uint32_t a = r.u32(at), b = r.u32(at + 4), c = r.u32(at + 8);
            if (a < vertices && b < vertices && c < vertices)
                m_canvas.FillGradientTriangle(vertex(a), vertex(b), vertex(c));
        } else if (mode == 0 || mode == 1) {
            std::uint32_t a = r.u32(at), b = r.u32(at + 4);
            if (a < vertices && b < vertices)
                m_canvas.FillGradientRect(vertex(a), vertex(b), mode == 1);
        }
    }
}

// ---- dispatch ----------------------------------------------------------------

void Player::play(const EmfRecord& r)
{
    if (ApplyMappingRecord(r)) {
        update_transform();
        return;
    }
    DcAttributes& a = Attr();
    switch (r.record_type()) {
    // The header was read before playback.
    case RT::EMR_HEADER:
        return;

    // Lines and shapes.
    case RT::EMR_POLYBEZIER:
    case RT::EMR_POLYGON:
    case RT::EMR_POLYLINE:
    case RT::EMR_POLYBEZIERTO:
    case RT::EMR_POLYLINETO:
        poly(r, false, r.record_type());
        return;
    case RT::EMR_POLYBEZIER16:
    case RT::EMR_POLYGON16:
    case RT::EMR_POLYLINE16:
    case RT::EMR_POLYBEZIERTO16:
    case RT::EMR_POLYLINETO16:
        poly(r, true, r.record_type());
        return;
    case RT::EMR_POLYPOLYLINE:
        poly_poly(r, false, false);
        return;
    case RT::EMR_POLYPOLYGON:
        poly_poly(r, false, true);
        return;
    case RT::EMR_POLYPOLYLINE16:
        poly_poly(r, true, false);
        return;
    case RT::EMR_POLYPOLYGON16:
        poly_poly(r, true, true);
        return;
    case RT::EMR_POLYDRAW:
        poly_draw(r, false);
        return;
    case RT::EMR_POLYDRAW16:
        poly_draw(r, true);
        return;
    case RT::EMR_RECTANGLE:
        rectangle(r);
        return;
    case RT::EMR_ROUNDRECT:
        round_rect(r);
        return;
    case RT::EMR_ELLIPSE:
        ellipse(r);
        return;
    case RT::EMR_ARC:
    case RT::EMR_ARCTO:
    case RT::EMR_CHORD:
    case RT::EMR_PIE:
        arc_family(r, r.record_type());
        return;
    case RT::EMR_ANGLEARC:
        angle_arc(r);
        return;
    case RT::EMR_LINETO:
        line_to(r);
        return;
    case RT::EMR_MOVETOEX:
        move_to(r);
        return;
    case RT::EMR_SETPIXELV: {
        PointD p = dev(r.i32(8), r.i32(12));
        // A pixel off the canvas draws nothing, and its coordinates may not fit an int.
        if (finite(p) && p.x > -1 && p.y > -1 && p.x < m_canvas.Width() && p.y < m_canvas.Height())
            m_canvas.SetPixel(saturate_floor(p.x), saturate_floor(p.y),
                colorref(r.u32(16)));
        return;
    }

    // Objects.
    case RT::EMR_CREATEPEN:
        create_pen(r);
        return;
    case RT::EMR_EXTCREATEPEN:
        ext_create_pen(r);
        return;
    case RT::EMR_CREATEBRUSHINDIRECT:
        create_brush(r);
        return;
    case RT::EMR_CREATEMONOBRUSH:
        create_dib_brush(r, true);
        return;
    case RT::EMR_CREATEDIBPATTERNBRUSHPT:
        create_dib_brush(r, false);
        return;
    case RT::EMR_EXTCREATEFONTINDIRECTW:
        create_font(r);
        return;
    case RT::EMR_CREATEPALETTE:
    case RT::EMR_CREATECOLORSPACE:
    case RT::EMR_CREATECOLORSPACEW: {
        // They take a slot in the object table, so later indexes line up; on a
        // true-colour device they change nothing that is drawn.
        GdiObject o;
        o.Type = r.record_type() == RT::EMR_CREATEPALETTE ? GdiObject::Kind::Palette : GdiObject::Kind::ColorSpace;
        CreateObject(r.u32(8), std::move(o));
        ++m_stats.Ignored;
        return;
    }
    case RT::EMR_SELECTOBJECT:
        SelectObject(r.u32(8));
        return;
    case RT::EMR_DELETEOBJECT:
    case RT::EMR_DELETECOLORSPACE:
        DeleteObject(r.u32(8));
        return;

    // Attributes.
    case RT::EMR_SETBKMODE:
        if (r.u32(8) == TRANSPARENT || r.u32(8) == OPAQUE)
            a.BkMode = r.i32(8);
        return;
    case RT::EMR_SETPOLYFILLMODE:
        if (r.u32(8) == ALTERNATE || r.u32(8) == WINDING)
            a.PolyFillMode = r.i32(8);
        return;
    case RT::EMR_SETROP2:
        if (r.i32(8) >= R2_BLACK && r.i32(8) <= R2_WHITE) {
            a.Rop2 = r.i32(8);
            m_canvas.SetRop2(a.Rop2);
        }
        return;
    case RT::EMR_SETSTRETCHBLTMODE:
        // HALFTONE averages when pictures shrink; the other modes take the nearest pixel.
        a.StretchMode = r.i32(8);
        return;
    case RT::EMR_SETTEXTALIGN:
        a.TextAlign = r.u32(8);
        return;
    case RT::EMR_SETTEXTCOLOR:
        a.TextColor = r.u32(8);
        return;
    case RT::EMR_SETBKCOLOR:
        a.BkColor = r.u32(8);
        return;
    case RT::EMR_SETBRUSHORGEX:
        a.BrushOrgX = r.i32(8);
        a.BrushOrgY = r.i32(12);
        return;
    case RT::EMR_SETARCDIRECTION:
        if (r.i32(8) == AD_COUNTERCLOCKWISE || r.i32(8) == AD_CLOCKWISE)
            a.ArcDirection = r.i32(8);
        return;
    case RT::EMR_SETMITERLIMIT: {
        // An integer by the format; some writers store a float. Either way a sane value.
        std::uint32_t raw = r.u32(8);
        double v = raw < 1000000 ? static_cast<double>(raw) : static_cast<double>(r.f32(8));
        if (std::isfinite(v) && v >= 1)
            a.MiterLimit = std::min(v, 1000.0);
        return;
    }
    case RT::EMR_SETTEXTJUSTIFICATION:
        a.BreakExtra = r.i32(8);
        a.BreakCount = r.i32(12);
        return;

    // Paths.
    case RT::EMR_BEGINPATH:
        if (m_spare_path) {
            m_spare_path->Clear();
            a.Path = std::move(m_spare_path);
        } else {
            a.Path = std::make_shared<DevicePath>();
            a.Path->Elements().reserve(8); // a box's five elements without growing
        }
        a.PathOpen = true;
        a.PathDone = false;
        a.PathWidened = false;
        return;
    case RT::EMR_ENDPATH:
        if (a.PathOpen) {
            a.PathOpen = false;
            a.PathDone = true;
        }
        return;
    case RT::EMR_ABORTPATH:
        a.Path.reset();
        a.PathOpen = false;
        a.PathDone = false;
        a.PathWidened = false;
        return;
    case RT::EMR_CLOSEFIGURE:
        if (a.PathOpen && a.Path && !a.Path->Empty())
            MutablePath().Close();
        return;
    case RT::EMR_FILLPATH:
        fill_path(true, false);
        return;
    case RT::EMR_STROKEANDFILLPATH:
        fill_path(true, true);
        return;
    case RT::EMR_STROKEPATH:
        fill_path(false, true);
        return;
    case RT::EMR_FLATTENPATH:
        flatten_path();
        return;
    case RT::EMR_WIDENPATH:
        widen_path();
        return;
    case RT::EMR_SELECTCLIPPATH:
        select_clip_path(r.u32(8));
        return;

    // Clipping.
    case RT::EMR_INTERSECTCLIPRECT:
        combine_clip(logical_rect_region(r.i32(8), r.i32(12), r.i32(16), r.i32(20)), RegionOp::And);
        return;
    case RT::EMR_EXCLUDECLIPRECT:
        combine_clip(logical_rect_region(r.i32(8), r.i32(12), r.i32(16), r.i32(20)), RegionOp::Diff);
        return;
    case RT::EMR_EXTSELECTCLIPRGN: {
        std::uint32_t cb = r.u32(8), mode = r.u32(12);
        if (mode < 1 || mode > 5)
            return;
        if (mode == static_cast<std::uint32_t>(RegionOp::Copy) && cb < 32) {
            // RGN_COPY without region data resets the clip.
            a.Clip.reset();
            apply_clip();
            return;
        }
        if (auto region = read_region(r, 16, cb))
            combine_clip(*region, static_cast<RegionOp>(mode));
        return;
    }
    case RT::EMR_OFFSETCLIPRGN:
        if (a.Clip) {
            XForm page = XForm::Then(PageTransform(), m_playback);
            Region moved = *a.Clip;
            moved.Offset(round_to_int(r.i32(8) * page.eM11), round_to_int(r.i32(12) * page.eM22));
            a.Clip = std::make_shared<const Region>(std::move(moved));
            apply_clip();
        }
        return;
    case RT::EMR_SETMETARGN:
        // The clip joins the meta region, and the clip starts afresh.
        if (a.Clip)
            a.MetaRegion = a.MetaRegion ? std::make_shared<const Region>(a.MetaRegion->Combine(*a.Clip, RegionOp::And)) : a.Clip;
        a.Clip.reset();
        apply_clip();
        return;

    // Regions.
    case RT::EMR_FILLRGN:
    case RT::EMR_FRAMERGN:
    case RT::EMR_INVERTRGN:
    case RT::EMR_PAINTRGN:
        region_record(r, r.record_type());
        return;

    // Text.
    case RT::EMR_EXTTEXTOUTA:
        ext_text_out(r, false);
        return;
    case RT::EMR_EXTTEXTOUTW:
        ext_text_out(r, true);
        return;
    case RT::EMR_POLYTEXTOUTA:
        poly_text_out(r, false);
        return;
    case RT::EMR_POLYTEXTOUTW:
        poly_text_out(r, true);
        return;
    case RT::EMR_SMALLTEXTOUT:
        small_text_out(r);
        return;

    // Bitmaps and gradients.
    case RT::EMR_BITBLT:
    case RT::EMR_STRETCHBLT:
    case RT::EMR_MASKBLT:
    case RT::EMR_ALPHABLEND:
    case RT::EMR_TRANSPARENTBLT:
        bit_blt(r, r.record_type());
        return;
    case RT::EMR_STRETCHDIBITS:
        stretch_dibits(r, false);
        return;
    case RT::EMR_SETDIBITSTODEVICE:
        stretch_dibits(r, true);
        return;
    case RT::EMR_PLGBLT:
        plg_blt(r);
        return;
    case RT::EMR_GRADIENTFILL:
        gradient_fill(r);
        return;

    // Comments carry application data (EMF+ records, EMF spool data, public comments
    // such as GDIC_BEGINGROUP); GDI's playback draws nothing for them, and EMF+ is
    // drawn only by GDI+, which a metafile with a dual header leaves to its EMF records.
    case RT::EMR_GDICOMMENT:
    // Palettes only matter on a palette device; this one is true colour.
    case RT::EMR_SELECTPALETTE:
    case RT::EMR_SETPALETTEENTRIES:
    case RT::EMR_RESIZEPALETTE:
    case RT::EMR_REALIZEPALETTE:
    case RT::EMR_COLORCORRECTPALETTE:
    // Colour management: no colour profile is applied to what is drawn.
    case RT::EMR_SETICMMODE:
    case RT::EMR_SETCOLORSPACE:
    case RT::EMR_SETICMPROFILEA:
    case RT::EMR_SETICMPROFILEW:
    case RT::EMR_COLORMATCHTOTARGETW:
    // Colour adjustment affects HALFTONE stretching only, which is not done here.
    case RT::EMR_SETCOLORADJUSTMENT:
    // Font-mapper hints: fonts are resolved by face name, not by the mapper's aspect
    // ratio matching or linked fonts.
    case RT::EMR_SETMAPPERFLAGS:
    case RT::EMR_FORCEUFIMAPPING:
    case RT::EMR_SETLINKEDUFIS:
    // OpenGL records and the pixel format: no OpenGL here; GDI needs an OpenGL device too.
    case RT::EMR_GLSRECORD:
    case RT::EMR_GLSBOUNDEDRECORD:
    case RT::EMR_PIXELFORMAT:
    // Printer escapes: data for a printer driver, nothing a screen shows.
    case RT::EMR_DRAWESCAPE:
    case RT::EMR_EXTESCAPE:
    case RT::EMR_NAMEDESCAPE:
    // Right-to-left layout mirrors a window's coordinates; playback into a bitmap
    // keeps left-to-right, as a metafile played on a plain memory context does.
    case RT::EMR_SETLAYOUT:
    // Flood fill reads the device's pixels, which a recording cannot; not drawn.
    case RT::EMR_EXTFLOODFILL:
        ++m_stats.Ignored;
        return;
    default:
        ++m_stats.Unknown;
        return;
    }
}

} // namespace

PlaybackStats PlayEnhMetaFile(const MetafileContainer& metafile, GdiCanvas& canvas, const RectI& dest)
{
    if (metafile.Empty())
        return {};
    Player player(metafile.Header(), &metafile, canvas, dest);
    return player.Run();
}

struct EmfStreamPlayer::Impl {
    Player player;
};

EmfStreamPlayer::EmfStreamPlayer(const EmfHeaderInfo& header, GdiCanvas& canvas, const RectI& dest)
    : m_impl(std::make_unique<Impl>(Impl { Player(header, nullptr, canvas, dest) }))
{
}

EmfStreamPlayer::~EmfStreamPlayer() = default;

bool EmfStreamPlayer::Play(const EmfRecord& record) { return m_impl->player.Feed(record); }

PlaybackStats EmfStreamPlayer::Finish() { return m_impl->player.End(); }

} // namespace glyphmill
