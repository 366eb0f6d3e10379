/*
 * Turns canvas drawing calls into the records of an enhanced metafile, in device pixels, as they
 * arrive. A call that depends on a brush, pen, font or mode first compares it with the value
 * recorded last and writes state records only for a difference, then the drawing record itself.
 * Brush, pen and font each live in one fixed handle slot, which is deselected, deleted and made
 * again when its object changes. Along the way the calls widen the picture's bounds in the shared
 * writer. Close finishes the stream and, when there is a target container, hands it the mapped
 * spool; drawing calls after that return without writing.
 */
#include "platform/render/emf_recorder.h"

#include "platform/format/gdi_constants.h"
#include "platform/format/records.h"
#include "platform/gdi/bitmap.h"
#include "platform/io/byte_sink.h"
#include "platform/io/saturate.h"
#include "platform/io/scratch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace glyphmill {

namespace {


// Record fields and bounds go through this one rounding, so a coordinate gives the same integer
// wherever it is written.
std::int32_t to_int(double v) { return round_coordinate(v); }

// Swaps the red and blue bytes, keeps green and drops the top byte: 0x112233 becomes 0x332211.
std::uint32_t rgb_to_colorref(std::uint32_t rgb) { return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF); }

// PlaybackHeader reports the same four constants, so a change to one has to be made in the other.
constexpr EmfWriter::Device device()
{
    return { EmfRecorder::DevicePixelsX, EmfRecorder::DevicePixelsY, EmfRecorder::DeviceMillimetersX,
        EmfRecorder::DeviceMillimetersY };
}

// The world transform's identity, as XFORM holds it.
void identity_xform(EmfWriter& w) { w.F32(1).F32(0).F32(0).F32(1).F32(0).F32(0); }

// The part [start, start + extent) of a source axis of `size` pixels that lies on
// the source, as fractions f0..f1 of the requested extent and the new start and
// extent (a negative extent mirrors). False when nothing of it lies on the source.
bool cut_axis(std::int64_t start, std::int64_t extent, std::int64_t size, double& f0, double& f1,
    std::int64_t& new_start, std::int64_t& new_extent)
{
    // Ordering the two ends lets a mirrored extent be clipped like a plain one. The sums are
    // 64-bit, so a start and extent near the 32-bit limits do not overflow.
    std::int64_t lo = std::min(start, start + extent), hi = std::max(start, start + extent);
    std::int64_t a = std::max<std::int64_t>(lo, 0), b = std::min<std::int64_t>(hi, size);
    // An empty overlap leaves before the division below, so n is at least 1 there.
    if (a >= b || extent == 0)
        return false;
    double n = static_cast<double>(hi - lo);
    // Start -10 and extent 40 on a source of 20 pixels span -10 to 30. The part kept is 0 to 20,
    // so f0 is 10/40 = 0.25, f1 is 30/40 = 0.75, and the new extent is 20.
    if (extent > 0) {
        f0 = (a - lo) / n;
        f1 = (b - lo) / n;
        new_start = a;
        new_extent = b - a;
    } else {
        // Mirrored, the fractions count from the high end, where the requested extent starts.
        // Start 30 and extent -40 on 20 pixels give f0 = (30 - 20)/40 = 0.25, f1 = (30 - 0)/40 =
        // 0.75, a new start of 20 and a new extent of -20.
        f0 = (hi - b) / n;
        f1 = (hi - a) / n;
        new_start = b;
        new_extent = a - b;
    }
    return true;
}

} // namespace


// Records without a spool file and without a target container; the result is what the writer's
// Finish returns in Close.
EmfRecorder::EmfRecorder(std::int32_t width, std::int32_t height)
    : EmfRecorder(width, height, nullptr)
{
}

// The writer is built from the member m_spool, not from the parameter, which has been moved from
// by then, so m_spool has to be declared before m_writer. Negative sizes count as zero.
EmfRecorder::EmfRecorder(std::int32_t width, std::int32_t height, std::unique_ptr<TSpoolFile> spool)
    : m_width(std::max(0, width))
    , m_height(std::max(0, height))
    , m_spool(std::move(spool))
    , m_writer(m_spool ? EmfWriter(*m_spool, device()) : EmfWriter(device()))
{
    // The fixed object slots are the handles 1 to Handles - 1.
    for (std::uint32_t slot = 1; slot < Handles; ++slot)
        (void)m_writer.NewHandle();
}

// Records into a spool of the recorder's own, which Close lets go once the container has taken the
// recording.
EmfRecorder::EmfRecorder(MetafileContainer& target)
    : EmfRecorder(target.Width(), target.Height(), std::make_unique<TSpoolFile>())
{
    // Only the address is kept, so the container has to live until Close has run.
    m_target = &target;
}

// Works like the constructor above with the caller's spool, which Close moves to m_kept_spool
// instead of dropping. The spool must not be null, because Close maps it.
EmfRecorder::EmfRecorder(MetafileContainer& target, std::unique_ptr<TSpoolFile> spool)
    : EmfRecorder(target.Width(), target.Height(), std::move(spool))
{
    m_target = &target;
    m_keep_spool = true;
}

// Records do not nest: each one opened here is closed with end before the next is begun. That is
// why the methods below write their state records before they begin the drawing record.
EmfWriter& EmfRecorder::begin(std::uint32_t type) { return m_writer.Begin(static_cast<RecordType>(type)); }

void EmfRecorder::end(EmfWriter& r) { r.End(); }

void EmfRecorder::grow_bounds(double x, double y)
{
    // A point enters the bounds as a rectangle whose opposite corners coincide.
    std::int32_t ix = to_int(x), iy = to_int(y);
    m_writer.IncludeBounds(RectL { ix, iy, ix, iy });
}

// The path as MOVETOEX, POLYLINETO, POLYBEZIERTO and CLOSEFIGURE records, in whole
// device units.
void EmfRecorder::write_path(const DevicePath& path)
{
    const auto& elements = path.Elements();
    std::size_t i = 0;
    // Each pass takes at least one element, and a run of equal verbs is taken whole, so the inner
    // loop moves i on as well.
    while (i < elements.size()) {
        const auto& e = elements[i];
        if (e.verb == DevicePath::Verb::Move) {
            EmfWriter& r = begin(static_cast<std::uint32_t>(RecordType::EMR_MOVETOEX));
            r.I32(to_int(e.p[0].x));
            r.I32(to_int(e.p[0].y));
            end(r);
            grow_bounds(e.p[0].x, e.p[0].y);
            ++i;
        } else if (e.verb == DevicePath::Verb::Close) {
            EmfWriter& r = begin(static_cast<std::uint32_t>(RecordType::EMR_CLOSEFIGURE));
            end(r);
            ++i;
        } else {
            // Consecutive lines, or consecutive curves, share one record: three lines give one
            // EMR_POLYLINETO of 3 points, two curves one EMR_POLYBEZIERTO of 6. The start point is
            // not repeated, since both records go on from the current position.
            DevicePath::Verb verb = e.verb;
            std::vector<PointD>& pts = m_points;
            pts.clear();
            while (i < elements.size() && elements[i].verb == verb) {
                if (verb == DevicePath::Verb::Line) {
                    pts.push_back(elements[i].p[0]);
                } else {
                    pts.push_back(elements[i].p[0]);
                    pts.push_back(elements[i].p[1]);
                    pts.push_back(elements[i].p[2]);
                }
                ++i;
            }
            EmfWriter& r = begin(static_cast<std::uint32_t>(
                verb == DevicePath::Verb::Line ? RecordType::EMR_POLYLINETO : RecordType::EMR_POLYBEZIERTO));
            // Each point rounded once, for the record's bounds, the picture's and the point.
            std::vector<std::int32_t>& ints = m_ints;
            ints.resize(2 * pts.size());
            // The box starts inside out, so the first point sets all four sides.
            std::int32_t l = INT32_MAX, t = INT32_MAX, rr = INT32_MIN, b = INT32_MIN;
            for (std::size_t k = 0; k < pts.size(); ++k) {
                const std::int32_t x = to_int(pts[k].x), y = to_int(pts[k].y);
                ints[2 * k] = x;
                ints[2 * k + 1] = y;
                l = std::min(l, x);
                t = std::min(t, y);
                rr = std::max(rr, x);
                b = std::max(b, y);
            }
            if (!pts.empty())
                m_writer.IncludeBounds(RectL { l, t, rr, b });
            // The fields follow in the order the record type lays down: bounds, point count,
            // points.
            r.Rect({ l, t, rr, b });
            r.U32(static_cast<std::uint32_t>(pts.size()));
            for (const std::int32_t v : ints)
                r.I32(v);
            end(r);
        }
    }
    TrimScratch(m_points, m_ints);
}

// The cached mode and colour change only together with a record, so they stand for what a player
// has set after the records so far. A background record written anywhere else would make the next
// comparison here wrong.
void EmfRecorder::set_bk(std::int32_t mode, std::uint32_t color)
{
    if (mode != m_bk_mode) {
        EmfWriter& r = begin(static_cast<std::uint32_t>(RecordType::EMR_SETBKMODE));
        r.I32(mode);
        end(r);
        m_bk_mode = mode;
    }
    if (color != m_bk_color) {
        EmfWriter& r = begin(static_cast<std::uint32_t>(RecordType::EMR_SETBKCOLOR));
        r.U32(color);
        end(r);
        m_bk_color = color;
    }
}

void EmfRecorder::set_fill_mode(FillRule rule)
{
    // 2 is WINDING and 1 is ALTERNATE.
    std::int32_t mode = rule == FillRule::Winding ? 2 : 1;
    if (mode == m_fill_mode)
        return;
    EmfWriter& r = begin(static_cast<std::uint32_t>(RecordType::EMR_SETPOLYFILLMODE));
    r.I32(mode);
    end(r);
    m_fill_mode = mode;
}

// The four DIB fields at `fields_at` (offBmi, cbBmi, offBits, cbBits) point at the
// header and bits appended here.
void EmfRecorder::write_dib(
    EmfWriter& r, const std::vector<std::uint8_t>& header, const std::vector<std::uint8_t>& bits, std::size_t fields_at)
{
    // Offsets count from the start of the open record, its type and size fields included. The
    // caller must already have written 16 placeholder bytes at fields_at and all other fixed
    // fields, because the header and bits are appended at the record's end.
    std::size_t off_bmi = r.RecordOffset();
    r.Bytes(header);
    // The bits start on a 4-byte boundary. The padding belongs to neither part: the size patched
    // in below is the header's own.
    while (r.RecordOffset() % 4)
        r.U8(0);
    std::size_t off_bits = r.RecordOffset();
    r.Bytes(bits);
    r.PatchU32(fields_at, static_cast<std::uint32_t>(off_bmi));
    r.PatchU32(fields_at + 4, static_cast<std::uint32_t>(header.size()));
    r.PatchU32(fields_at + 8, static_cast<std::uint32_t>(off_bits));
    r.PatchU32(fields_at + 12, static_cast<std::uint32_t>(bits.size()));
}

// Makes `brush` the selected brush, or does nothing if it already is. The order is fixed: free the
// slot, write the origin and background the new brush depends on, create it, select it.
void EmfRecorder::select_brush(const BrushDesc& brush)
{
    if (m_brush && *m_brush == brush)
        return;
    // A null brush is never created in the slot, so after one there is nothing to delete.
    bool had = m_brush && m_brush->Style != BrushDesc::Kind::Null;
    release_slot(STOCK_NULL_BRUSH, BrushSlot, had);
    // Remembered before the return below, so a second request for a null brush writes nothing. The
    // stock null brush that release_slot has just selected already serves as the brush.
    m_brush = brush;
    if (brush.Style == BrushDesc::Kind::Null)
        return;
    // GDI applies a brush origin to the brush selected next, so this record has to stand before
    // the EMR_SELECTOBJECT at the end.
    if (brush.Style == BrushDesc::Kind::Hatched || brush.Style == BrushDesc::Kind::Pattern) {
        EmfWriter& o = begin(static_cast<std::uint32_t>(RecordType::EMR_SETBRUSHORGEX));
        o.I32(brush.OriginX);
        o.I32(brush.OriginY);
        end(o);
    }
    if (brush.Style == BrushDesc::Kind::Pattern && brush.Pattern) {
        // [MS-EMF] 2.3.7.2 EMR_CREATEDIBPATTERNBRUSHPT: ihBrush, Usage, the DIB fields.
        const DecodedDib& p = *brush.Pattern;
        // Whatever the pattern was decoded from, it is recorded as a 24-bit bitmap, which needs no
        // colour table.
        TBitmap bitmap(p.Width, p.Height, TPixelFormat::pf24bit);
        bitmap.Pixels() = p.Pixels;
        EmfWriter& c = begin(static_cast<std::uint32_t>(RecordType::EMR_CREATEDIBPATTERNBRUSHPT));
        c.U32(BrushSlot);
        c.U32(0); // DIB_RGB_COLORS
        c.U32(0);
        c.U32(0);
        c.U32(0);
        c.U32(0);
        write_dib(c, bitmap.DIBHeader(), bitmap.DIBBits(), 16);
        end(c);
    } else {
        // The gaps between hatch lines are painted by the background mode: 2 (OPAQUE) fills them
        // with the background colour, 1 (TRANSPARENT) leaves them alone.
        if (brush.Style == BrushDesc::Kind::Hatched)
            set_bk(brush.OpaqueBackground ? 2 : 1, brush.BackgroundColor);
        // [MS-EMF] 2.3.7.1 EMR_CREATEBRUSHINDIRECT: ihBrush, style, colour, hatch.
        EmfWriter& c = begin(static_cast<std::uint32_t>(RecordType::EMR_CREATEBRUSHINDIRECT));
        c.U32(BrushSlot);
        // 2 is BS_HATCHED and 0 is BS_SOLID. A pattern brush that carries no bitmap also comes
        // here and is written as a solid brush of its colour.
        c.U32(brush.Style == BrushDesc::Kind::Hatched ? 2 : 0);
        c.U32(brush.Color);
        c.U32(brush.Style == BrushDesc::Kind::Hatched ? static_cast<std::uint32_t>(brush.Hatch) : 0);
        end(c);
    }
    EmfWriter& sel = begin(static_cast<std::uint32_t>(RecordType::EMR_SELECTOBJECT));
    sel.U32(BrushSlot);
    end(sel);
}

// Makes `pen` the selected pen in the same order as select_brush: free the slot, set what goes
// with the pen, create, select.
void EmfRecorder::select_pen(const PenDesc& pen)
{
    if (m_pen && *m_pen == pen)
        return;
    // StrokePath turns null pens away before this point, so a remembered pen always occupies the
    // slot.
    bool had = m_pen.has_value();
    release_slot(STOCK_NULL_PEN, PenSlot, had);
    m_pen = pen;
    // The miter limit belongs to the device context and not to the pen, so it needs a record of
    // its own, and only mitered geometric pens make use of it.
    if (pen.Join == LineJoin::Miter && !pen.Cosmetic) {
        EmfWriter& m = begin(static_cast<std::uint32_t>(RecordType::EMR_SETMITERLIMIT));
        // Rounded to a whole number and kept within 1 to 1000: a limit of 0.2 rounds to 0 and is
        // written as 1.
        m.U32(static_cast<std::uint32_t>(std::clamp(std::lround(pen.MiterLimit), 1L, 1000L)));
        end(m);
    }
    // [MS-EMF] 2.3.7.9 EMR_EXTCREATEPEN: a geometric pen of the device width, or a
    // cosmetic one for one-pixel lines; dashes as a user style.
    std::uint32_t style = pen.Dashes.empty() ? PS_SOLID : PS_USERSTYLE;
    // Caps and joins apply to geometric pens only; a cosmetic pen's style holds just the solid or
    // user-style bits.
    if (!pen.Cosmetic) {
        style |= PS_GEOMETRIC;
        style |= pen.Cap == LineCap::Round ? PS_ENDCAP_ROUND : pen.Cap == LineCap::Square ? PS_ENDCAP_SQUARE : PS_ENDCAP_FLAT;
        style |= pen.Join == LineJoin::Round ? PS_JOIN_ROUND : pen.Join == LineJoin::Bevel ? PS_JOIN_BEVEL : PS_JOIN_MITER;
    }
    // A user style holds at most 16 entries, so a longer dash list is cut there. With no dashes
    // the count written is 0, matching PS_SOLID.
    std::size_t entries = std::min<std::size_t>(pen.Dashes.size(), 16);
    EmfWriter& c = begin(static_cast<std::uint32_t>(RecordType::EMR_EXTCREATEPEN));
    c.U32(PenSlot);
    c.U32(0); // offBmi
    c.U32(0); // cbBmi
    c.U32(0); // offBits
    c.U32(0); // cbBits
    c.U32(style);
    // GDI requires a width of 1 for a cosmetic pen. A geometric width of 0.3 would round to 0, so
    // it is raised to 1, as are the dash lengths below.
    c.U32(pen.Cosmetic ? 1 : static_cast<std::uint32_t>(std::max(1, to_int(pen.Width))));
    c.U32(0); // BS_SOLID
    c.U32(pen.Color);
    c.U32(0); // hatch
    c.U32(static_cast<std::uint32_t>(entries));
    for (std::size_t i = 0; i < entries; ++i)
        c.U32(static_cast<std::uint32_t>(std::max(1, to_int(pen.Dashes[i]))));
    end(c);
    EmfWriter& sel = begin(static_cast<std::uint32_t>(RecordType::EMR_SELECTOBJECT));
    sel.U32(PenSlot);
    end(sel);
}

// A figure of a move, lines and a close (a box, most fills), its six records written
// at once: EMR_BEGINPATH, EMR_MOVETOEX, EMR_POLYLINETO, EMR_CLOSEFIGURE, EMR_ENDPATH,
// EMR_FILLPATH, the same bytes write_path and FillPath write for it. False, having
// written nothing, for any other path or a point that is not finite.
bool EmfRecorder::write_filled_figure(const DevicePath& path)
{
    const auto& elements = path.Elements();
    const std::size_t n = elements.size();
    // The shortest figure taken here is a move, one line and a close. The verbs in between are
    // checked in the loop below.
    if (n < 3 || elements[0].verb != DevicePath::Verb::Move || elements[n - 1].verb != DevicePath::Verb::Close)
        return false;
    // A box or a small polygon (every text's background) in an array of its own,
    // without the scratch vector's resize and trim.
    constexpr std::size_t SmallFigure = 16;
    std::array<std::int32_t, 2 * SmallFigure> small;
    std::int32_t* ints = small.data();
    // The move and each line have one point and the close has none, so n elements make n - 1
    // points. A box has 5 elements, 4 points and 8 integers, and stays in the local array.
    if (n - 1 > SmallFigure) {
        m_ints.resize(2 * (n - 1));
        ints = m_ints.data();
    }
    const std::size_t int_count = 2 * (n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const auto& e = elements[i];
        // Giving up here is harmless because nothing has been written yet; FillPath then takes the
        // general route through write_path.
        if ((i > 0 && e.verb != DevicePath::Verb::Line) || !std::isfinite(e.p[0].x) || !std::isfinite(e.p[0].y))
            return false;
        ints[2 * i] = to_int(e.p[0].x);
        ints[2 * i + 1] = to_int(e.p[0].y);
    }
    const std::size_t lines = n - 2;
    // Type, size, bounds and count take 28 bytes and each point 8. A box has 3 lines, so its
    // EMR_POLYLINETO takes 52 bytes and all six records 8 + 16 + 52 + 8 + 8 + 24 = 116.
    const std::size_t polyline = 28 + 8 * lines;
    // Asks for the space of all six records in one piece. Null means the writer does not give it,
    // and the caller writes them one at a time. Everything that can reject the path stands before
    // this line, since the space, once taken, has to be filled completely.
    std::uint8_t* at = m_writer.Records(8 + 16 + polyline + 8 + 8 + 24, 6);
    if (!at)
        return false;
    // The lines' bounds (the POLYLINETO's), then with the move (the path's).
    std::int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    // Starts at 1 to leave out the move's point, because EMR_POLYLINETO's own bounds cover only
    // the points it lists.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        l = std::min(l, ints[2 * i]);
        t = std::min(t, ints[2 * i + 1]);
        r = std::max(r, ints[2 * i]);
        b = std::max(b, ints[2 * i + 1]);
    }
    const RectL all { std::min(l, ints[0]), std::min(t, ints[1]), std::max(r, ints[0]), std::max(b, ints[1]) };
    m_writer.IncludeBounds(all); // the move's point and the lines' bounds, both
    // Writes at the cursor and moves it on by 4 bytes. The calls below must add up to exactly the
    // size asked for above, so a changed field means a changed size there too.
    auto put = [&at](std::uint32_t v) {
        EmfWriter::Put32(at, v);
        at += 4;
    };
    auto put_record = [&put](RecordType type, std::size_t size) {
        put(static_cast<std::uint32_t>(type));
        put(static_cast<std::uint32_t>(size));
    };
    put_record(RecordType::EMR_BEGINPATH, 8);
    put_record(RecordType::EMR_MOVETOEX, 16);
    put(static_cast<std::uint32_t>(ints[0]));
    put(static_cast<std::uint32_t>(ints[1]));
    put_record(RecordType::EMR_POLYLINETO, polyline);
    put(static_cast<std::uint32_t>(l));
    put(static_cast<std::uint32_t>(t));
    put(static_cast<std::uint32_t>(r));
    put(static_cast<std::uint32_t>(b));
    put(static_cast<std::uint32_t>(lines));
    // Starts at the third integer, as the first two, the move's point, went into EMR_MOVETOEX.
    for (std::size_t i = 2; i < int_count; ++i)
        put(static_cast<std::uint32_t>(ints[i]));
    put_record(RecordType::EMR_CLOSEFIGURE, 8);
    put_record(RecordType::EMR_ENDPATH, 8);
    put_record(RecordType::EMR_FILLPATH, 24);
    put(static_cast<std::uint32_t>(all.left));
    put(static_cast<std::uint32_t>(all.top));
    put(static_cast<std::uint32_t>(all.right));
    put(static_cast<std::uint32_t>(all.bottom));
    // The member vector was used only if ints points away from the local array.
    if (ints != small.data())
        TrimScratch(m_ints);
    return true;
}

// Records a filled path. An empty path or a null brush leaves no trace, not even a state record.
void EmfRecorder::FillPath(const DevicePath& path, FillRule rule, const BrushDesc& brush)
{
    if (m_closed || path.Empty() || brush.Style == BrushDesc::Kind::Null)
        return;
    // Brush and fill mode come before either way of writing the figure, as both assume the state
    // is set and write only the path bracket and the fill.
    select_brush(brush);
    set_fill_mode(rule);
    if (write_filled_figure(path))
        return;
    EmfWriter& b = begin(static_cast<std::uint32_t>(RecordType::EMR_BEGINPATH));
    end(b);
    write_path(path);
    EmfWriter& e = begin(static_cast<std::uint32_t>(RecordType::EMR_ENDPATH));
    end(e);
    // An inside-out box to start from, with right and bottom below left and top.
    double x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    path.Bounds(x0, y0, x1, y1);
    EmfWriter& f = begin(static_cast<std::uint32_t>(RecordType::EMR_FILLPATH));
    f.Rect({ to_int(x0), to_int(y0), to_int(x1), to_int(y1) });
    end(f);
}

// Records a stroked path with the same path bracket as FillPath; what differs is the pen in place
// of the brush and the wider bounds.
void EmfRecorder::StrokePath(const DevicePath& path, const PenDesc& pen)
{
    if (m_closed || path.Empty() || pen.Null)
        return;
    select_pen(pen);
    EmfWriter& b = begin(static_cast<std::uint32_t>(RecordType::EMR_BEGINPATH));
    end(b);
    write_path(path);
    EmfWriter& e = begin(static_cast<std::uint32_t>(RecordType::EMR_ENDPATH));
    end(e);
    double x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    path.Bounds(x0, y0, x1, y1);
    // A line covers half its width on each side of the path: with a width of 10, a path from 0 to
    // 100 is recorded with bounds from -5 to 105. write_path has added only the points themselves.
    double half = pen.Width / 2;
    grow_bounds(x0 - half, y0 - half);
    grow_bounds(x1 + half, y1 + half);
    EmfWriter& s = begin(static_cast<std::uint32_t>(RecordType::EMR_STROKEPATH));
    s.Rect({ to_int(x0 - half), to_int(y0 - half), to_int(x1 + half), to_int(y1 + half) });
    end(s);
}

// Records one run of text as a single EMR_EXTTEXTOUTW. It first brings font, alignment, background
// mode and text colour up to date, then measures a box, then writes the record either in one piece
// or field by field.
void EmfRecorder::DrawGlyphs(const GlyphRun& run)
{
    // Each glyph needs an origin of its own, since the spacing below is worked out from the
    // origins.
    if (m_closed || !run.Font || run.Glyphs.empty() || run.Origins.size() != run.Glyphs.size())
        return;
    const ResolvedFont& font = *run.Font;
    const FontRequest& request = font.Request();
    // The font in device units: the em height, the stretch as an average width, the
    // baseline angle as escapement. Most runs keep the font of the run before: the
    // LOGFONTW is made again only when what it is made of changes.
    const FontKey& last = m_font_key;
    // This compares only what the LOGFONTW is made from, without building it. An empty m_font
    // means no font has been recorded yet.
    if (m_font.empty() || last.font != run.Font || last.stretch != run.StretchX || last.angle != run.Angle
        || last.underline != run.Underline || last.strike_out != run.StrikeOut) {
        // Starts all zero, so skipped bytes hold the default values and a face name ends in a
        // zero. put writes the low byte first and moves on, so the calls must keep the structure's
        // field order.
        std::array<std::uint8_t, LogFontSize> logfont {};
        std::size_t at = 0;
        auto put = [&](std::uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i)
                logfont[at++] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        double stretch = font.WidthScale() * run.StretchX;
        // A width of 0 lets the font mapper use the face's natural proportions, so an average
        // width is written only when the whole stretch differs from 1.
        std::int32_t width = std::fabs(stretch - 1) > 1e-6 ? std::max(1, to_int(font.Metrics().AveCharWidth * run.StretchX)) : 0;
        // Radians become tenths of a degree within 0 to 3599: pi/4 gives 450, and -pi/2 gives
        // -900, which wraps to 2700.
        std::int32_t tenths = to_int(run.Angle * 1800 / std::numbers::pi) % 3600;
        if (tenths < 0)
            tenths += 3600;
        // A negative lfHeight asks for an em height, a positive one for a cell height that
        // includes the internal leading.
        put(static_cast<std::uint32_t>(-std::max(1, to_int(font.EmSize()))), 4);
        put(static_cast<std::uint32_t>(width), 4);
        put(static_cast<std::uint32_t>(tenths), 4); // escapement
        put(static_cast<std::uint32_t>(tenths), 4); // orientation
        put(static_cast<std::uint32_t>(request.Weight), 4);
        put(request.Italic ? 1 : 0, 1);
        put(run.Underline ? 1 : 0, 1);
        put(run.StrikeOut ? 1 : 0, 1);
        put(request.Charset, 1);
        at += 4; // OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE
        // The face name that was asked for comes before the family of the font that was found. The
        // field holds 32 characters with its terminator, so both loops stop at 31.
        if (!request.Face.empty()) {
            for (std::size_t i = 0; i < 31 && i < request.Face.size(); ++i)
                put(request.Face[i], 2);
        } else {
            std::size_t i = 0;
            for (auto c : font.Family()) {
                if (i++ == 31)
                    break;
                put(static_cast<std::uint16_t>(c), 2);
            }
        }
        // Different keys can give the same bytes, for example two angles less than a tenth of a
        // degree apart. Then the font in the slot stays and only the key is renewed, so the next
        // such run passes the quick comparison.
        if (!std::equal(logfont.begin(), logfont.end(), m_font.begin(), m_font.end())) {
            release_slot(STOCK_SYSTEM_FONT, FontSlot, !m_font.empty());
            EmfWriter& c = begin(static_cast<std::uint32_t>(RecordType::EMR_EXTCREATEFONTINDIRECTW));
            c.U32(FontSlot);
            c.Bytes(logfont);
            end(c);
            EmfWriter& sel = begin(static_cast<std::uint32_t>(RecordType::EMR_SELECTOBJECT));
            sel.U32(FontSlot);
            end(sel);
            m_font.assign(logfont.begin(), logfont.end());
        }
        m_font_key = FontKey { run.Font, run.StretchX, run.Angle, run.Underline, run.StrikeOut };
    }
    // Written once per recording, as no other record made here changes the alignment. It makes the
    // reference point the start of the baseline, which is what the first origin is.
    if (!m_text_setup) {
        EmfWriter& a = begin(static_cast<std::uint32_t>(RecordType::EMR_SETTEXTALIGN));
        a.U32(TA_BASELINE);
        end(a);
        m_text_setup = true;
    }
    // An opaque hatched brush may have left the mode at 2, so each run asks for transparent again.
    // The colour is kept as it is; 0xFFFFFFFF marks one not recorded yet, and white is written for
    // it.
    set_bk(1, m_bk_color == 0xFFFFFFFF ? 0xFFFFFF : m_bk_color); // backgrounds were drawn by the player
    if (run.Color != m_text_color) {
        EmfWriter& t = begin(static_cast<std::uint32_t>(RecordType::EMR_SETTEXTCOLOR));
        t.U32(run.Color);
        end(t);
        m_text_color = run.Color;
    }

    // Characters are recorded only when they pair up one to one with the glyphs. After a ligature,
    // say, the counts differ and glyph indexes are written instead.
    bool glyphs = run.GlyphIndexes || run.Text.size() != run.Glyphs.size();
    std::size_t n = run.Glyphs.size();
    PointD o = run.Origins.front();
    if (!(m_dir_angle == run.Angle)) {
        m_dir_angle = run.Angle;
        // Device y grows downwards, hence the minus: a baseline turned by 90 degrees runs along
        // (0, -1), up the page.
        m_dir = { std::cos(run.Angle), -std::sin(run.Angle) };
    }
    const PointD dir = m_dir; // along the baseline, kept from run to run
    double em = font.EmSize();
    double x0 = o.x, y0 = o.y, x1 = o.x, y1 = o.y;
    // Glyph outlines are not measured; one em on each side of each origin stands in for them. An
    // origin at (100, 50) with an em of 12 gives 88 to 112 across and 38 to 62 down.
    for (const PointD& p : run.Origins) {
        x0 = std::min(x0, p.x - em);
        y0 = std::min(y0, p.y - em);
        x1 = std::max(x1, p.x + em);
        y1 = std::max(y1, p.y + em);
    }
    // The box's corners rounded once, for the bounds (both corners' union is the
    // box) and for the record.
    const RectL box { to_int(x0), to_int(y0), to_int(x1), to_int(y1) };
    m_writer.IncludeBounds(box);
    // [MS-EMF] 2.3.5.8 EMR_EXTTEXTOUTW with its EmrText: Reference, Chars, offString,
    // Options, Rectangle, offDx; then the string and the spacing.
    const std::size_t string_bytes = (2 * n + 3) & ~std::size_t { 3 };
    // The string is padded to a multiple of 4 so that the spacing array is aligned: 3 characters
    // take 6 bytes, padded to 8, and the record is 76 + 8 + 12 = 96 bytes. Without the space in
    // one piece the slower writes further down make the same record, so a change to one has to be
    // made to both.
    if (std::uint8_t* at = m_writer.Records(76 + string_bytes + 4 * n, 1)) {
        // The whole record at once, field for field what the writes below make.
        auto put = [&at](std::uint32_t v) {
            EmfWriter::Put32(at, v);
            at += 4;
        };
        put(static_cast<std::uint32_t>(RecordType::EMR_EXTTEXTOUTW));
        put(static_cast<std::uint32_t>(76 + string_bytes + 4 * n));
        put(static_cast<std::uint32_t>(box.left));
        put(static_cast<std::uint32_t>(box.top));
        put(static_cast<std::uint32_t>(box.right));
        put(static_cast<std::uint32_t>(box.bottom));
        put(1); // GM_COMPATIBLE
        put(0); // exScale, eyScale: 0.0f
        put(0);
        put(static_cast<std::uint32_t>(to_int(o.x)));
        put(static_cast<std::uint32_t>(to_int(o.y)));
        put(static_cast<std::uint32_t>(n));
        put(76); // offString
        put(glyphs ? ETO_GLYPH_INDEX : 0);
        put(0);
        put(0);
        // Right and bottom of -1 with left and top of 0 make an empty rectangle; neither clipping
        // nor an opaque background is asked for in the options.
        put(static_cast<std::uint32_t>(-1));
        put(static_cast<std::uint32_t>(-1));
        put(static_cast<std::uint32_t>(76 + string_bytes)); // offDx
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = static_cast<std::uint16_t>(glyphs ? run.Glyphs[i] : run.Text[i]);
            at[2 * i] = static_cast<std::uint8_t>(c);
            at[2 * i + 1] = static_cast<std::uint8_t>(c >> 8);
        }
        for (std::size_t i = 2 * n; i < string_bytes; ++i)
            at[i] = 0;
        at += string_bytes;
        std::int32_t previous = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Each entry is the difference of two rounded distances from the run's start, so
            // rounding errors do not add up. Distances of 10.4, 20.8 and 31.2 round to 10, 21 and
            // 31 and give 10, 11 and 10, in total 31, where rounding each step alone would give
            // 30. The last distance is the run's whole advance.
            double along = i + 1 < n ? (run.Origins[i + 1].x - o.x) * dir.x + (run.Origins[i + 1].y - o.y) * dir.y : run.Advance;
            std::int32_t rounded = to_int(along);
            put(static_cast<std::uint32_t>(rounded - previous));
            previous = rounded;
        }
        return;
    }
    EmfWriter& r = begin(static_cast<std::uint32_t>(RecordType::EMR_EXTTEXTOUTW));
    r.Rect(box);
    r.U32(1); // GM_COMPATIBLE
    r.F32(0);
    r.F32(0);
    r.I32(to_int(o.x));
    r.I32(to_int(o.y));
    r.U32(static_cast<std::uint32_t>(n));
    // Where the string and the spacing begin is known only once the fields before them are
    // written, so both offsets go in as 0 and are patched later.
    std::size_t off_string_field = r.RecordOffset();
    r.U32(0);
    r.U32(glyphs ? ETO_GLYPH_INDEX : 0);
    r.Rect({ 0, 0, -1, -1 });
    std::size_t off_dx_field = r.RecordOffset();
    r.U32(0);
    r.PatchU32(off_string_field, static_cast<std::uint32_t>(r.RecordOffset()));
    for (std::size_t i = 0; i < n; ++i)
        r.U16(static_cast<std::uint16_t>(glyphs ? run.Glyphs[i] : run.Text[i]));
    while (r.RecordOffset() % 4)
        r.U8(0);
    r.PatchU32(off_dx_field, static_cast<std::uint32_t>(r.RecordOffset()));
    std::int32_t previous = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double along = i + 1 < n ? (run.Origins[i + 1].x - o.x) * dir.x + (run.Origins[i + 1].y - o.y) * dir.y : run.Advance;
        std::int32_t rounded = to_int(along);
        r.I32(rounded - previous);
        previous = rounded;
    }
    end(r);
}

// Where an image lands, in whole device units: the placement itself when it is
// axis-aligned, its bounding box otherwise.
EmfRecorder::DeviceBox EmfRecorder::device_box(const ImagePlacement& where)
{
    DeviceBox box;
    box.x = to_int(where.TopLeft.x);
    box.y = to_int(where.TopLeft.y);
    // The size is the difference of two rounded edges, not a rounded size, so images that share an
    // edge still meet: from 10.4 to 20.6 gives x 10 and width 11. A mirrored placement has a
    // negative width or height here.
    box.w = to_int(where.TopRight.x) - box.x;
    box.h = to_int(where.BottomLeft.y) - box.y;
    box.axis_aligned = where.TopLeft.y == where.TopRight.y && where.TopLeft.x == where.BottomLeft.x;
    // A placement has three corners; the fourth is top right plus bottom left minus top left. The
    // box around all four has no negative extent, unlike the axis-aligned one.
    if (!box.axis_aligned) {
        // Blends and source-less operations take the placement's bounding box.
        double xs[4] = { where.TopLeft.x, where.TopRight.x, where.BottomLeft.x,
            where.TopRight.x + where.BottomLeft.x - where.TopLeft.x };
        double ys[4] = { where.TopLeft.y, where.TopRight.y, where.BottomLeft.y,
            where.TopRight.y + where.BottomLeft.y - where.TopLeft.y };
        box.x = to_int(*std::min_element(xs, xs + 4));
        box.y = to_int(*std::min_element(ys, ys + 4));
        box.w = to_int(*std::max_element(xs, xs + 4)) - box.x;
        box.h = to_int(*std::max_element(ys, ys + 4)) - box.y;
    }
    return box;
}

// Measuring first (the part of the source on the source, the device box), then the
// source's pixels copied into a DIB of their own, then one record that encodes them.
void EmfRecorder::DrawImage(const ImagePlacement& requested, const DecodedDib* src, std::int32_t sx, std::int32_t sy,
    std::int32_t sw, std::int32_t sh, const ImageBlend& blend, const BrushDesc& brush)
{
    if (m_closed)
        return;
    ImagePlacement where = requested;
    if (src) {
        // Only the part of the source rectangle that lies on the source is recorded,
        // with the placement cut to match: a record that names a huge rectangle of a
        // small picture never makes a huge one.
        double u0, u1, v0, v1;
        std::int64_t nsx, nsw, nsy, nsh;
        if (!cut_axis(sx, sw, src->Width, u0, u1, nsx, nsw) || !cut_axis(sy, sh, src->Height, v0, v1, nsy, nsh))
            return;
        // The placement is an origin and two edge vectors, so cutting it by fractions works for
        // rotated and sheared images too. If a quarter is cut from each end of the source, an edge
        // from 0 to 400 keeps 100 to 300.
        PointD o = requested.TopLeft;
        PointD u { requested.TopRight.x - o.x, requested.TopRight.y - o.y };
        PointD v { requested.BottomLeft.x - o.x, requested.BottomLeft.y - o.y };
        auto at = [&](double fu, double fv) { return PointD { o.x + u.x * fu + v.x * fv, o.y + u.y * fu + v.y * fv }; };
        where = { at(u0, v0), at(u1, v0), at(u0, v1) };
        sx = static_cast<std::int32_t>(nsx);
        sw = static_cast<std::int32_t>(nsw);
        sy = static_cast<std::int32_t>(nsy);
        sh = static_cast<std::int32_t>(nsh);
    }
    // From here on the extents are those of the cut part, so the bounds grow only by what the
    // source can cover.
    DeviceBox box = device_box(where);
    grow_bounds(box.x, box.y);
    grow_bounds(static_cast<double>(box.x) + box.w, static_cast<double>(box.y) + box.h);
    if (!src) {
        // Without a source only a raster operation can still draw something, and PatBlt records
        // that as a brush over the box.
        if (blend.Kind != ImageBlend::Mode::Rop)
            return;
        PatBlt(box.x, box.y, static_cast<double>(box.x) + box.w, static_cast<double>(box.y) + box.h, blend.Rop, brush);
        return;
    }
    std::int32_t stretch_mode = blend.Halftone ? 4 : 3; // HALFTONE or COLORONCOLOR
    if (stretch_mode != m_stretch_mode) {
        EmfWriter& m = begin(static_cast<std::uint32_t>(RecordType::EMR_SETSTRETCHBLTMODE));
        m.I32(stretch_mode);
        end(m);
        m_stretch_mode = stretch_mode;
    }
    // Widened before abs, as the most negative 32-bit extent has no positive counterpart in 32
    // bits. The pixel limit is checked before any pixel memory is taken.
    std::int64_t w = std::abs(static_cast<std::int64_t>(sw)), h = std::abs(static_cast<std::int64_t>(sh));
    if (w == 0 || h == 0 || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > MaxBitmapPixels)
        return;
    // The source rectangle, mirrored as its extents say, becomes a DIB of its own.
    TBitmap crop(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), TPixelFormat::pf24bit);
    bool alpha = blend.Kind == ImageBlend::Mode::Alpha;
    std::vector<std::uint8_t> alpha_bytes;
    // Alpha starts out opaque, which is what stays for pixels that have no alpha byte of their
    // own.
    if (alpha)
        alpha_bytes.assign(static_cast<std::size_t>(w * h), 255);
    for (std::int64_t y = 0; y < h; ++y) {
        // With a negative extent the start is the end just past the first row taken, as cut_axis
        // returns it: sy 20 and sh -20 read row 19 first and row 0 last. Columns work the same
        // way, so the copy comes out already mirrored and the records can use positive source
        // extents.
        std::int64_t py = sh > 0 ? sy + y : sy - 1 - y;
        for (std::int64_t x = 0; x < w; ++x) {
            std::int64_t px = sw > 0 ? sx + x : sx - 1 - x;
            if (px < 0 || py < 0 || px >= src->Width || py >= src->Height)
                continue;
            std::size_t index = static_cast<std::size_t>(py) * static_cast<std::size_t>(src->Width) + static_cast<std::size_t>(px);
            crop.SetPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), src->Pixels[index]);
            if (alpha && blend.SourceAlpha && index < blend.SourceAlpha->size())
                alpha_bytes[static_cast<std::size_t>(y * w + x)] = (*blend.SourceAlpha)[index];
        }
    }
    // EMR_PLGBLT can place a rotated or sheared image but has no field for a raster operation, so
    // it serves plain copies only. Any other operation on such a placement is recorded over its
    // bounding box.
    if (blend.Kind == ImageBlend::Mode::Rop && !box.axis_aligned && blend.Rop == SRCCOPY)
        write_plg_blt(where, box, crop);
    else if (blend.Kind == ImageBlend::Mode::Rop)
        write_stretch_dibits(box, crop, blend.Rop, brush);
    else
        write_blend(box, crop, blend, alpha_bytes);
}

// [MS-EMF] 2.3.1.4 EMR_PLGBLT: the three corners, the source, no mask.
void EmfRecorder::write_plg_blt(const ImagePlacement& where, const DeviceBox& box, const TBitmap& crop)
{
    std::int32_t dx = box.x, dy = box.y, dw = box.w, dh = box.h;
    std::int64_t w = crop.Width(), h = crop.Height();
    EmfWriter& r = begin(static_cast<std::uint32_t>(RecordType::EMR_PLGBLT));
    r.Rect({ dx, dy, dx + dw, dy + dh });
    // Top left, top right and bottom left, in the order PlgBlt takes them; the fourth corner
    // follows from these. They are rounded separately from the box, which serves only as the
    // record's bounds.
    r.I32(to_int(where.TopLeft.x));
    r.I32(to_int(where.TopLeft.y));
    r.I32(to_int(where.TopRight.x));
    r.I32(to_int(where.TopRight.y));
    r.I32(to_int(where.BottomLeft.x));
    r.I32(to_int(where.BottomLeft.y));
    r.I32(0);
    r.I32(0);
    r.I32(static_cast<std::int32_t>(w));
    r.I32(static_cast<std::int32_t>(h));
    identity_xform(r);
    r.U32(0); // BkColorSrc
    r.U32(0); // UsageSrc
    for (int i = 0; i < 4; ++i)
        r.U32(0);
    for (int i = 0; i < 7; ++i)
        r.U32(0); // xMask, yMask, UsageMask, mask DIB fields
    // 96 is the offset of the DIB fields: 8 for type and size, 16 for bounds, 24 for the corners,
    // 16 for the source rectangle, 24 for the transform and 8 for colour and usage.
    write_dib(r, crop.DIBHeader(), crop.DIBBits(), 96);
    end(r);
}

// [MS-EMF] 2.3.1.7 EMR_STRETCHDIBITS, selecting the brush first when the operation
// uses the pattern.
void EmfRecorder::write_stretch_dibits(const DeviceBox& box, const TBitmap& crop, std::uint32_t rop, const BrushDesc& brush)
{
    std::int32_t dx = box.x, dy = box.y, dw = box.w, dh = box.h;
    std::int64_t w = crop.Width(), h = crop.Height();
    // Bits 16 to 23 of a raster operation are its truth table, with the pattern choosing the upper
    // or lower half. Equal halves mean the pattern has no effect: SRCCOPY has 0xCC and needs no
    // brush, MERGECOPY has 0xC0 and does.
    std::uint32_t index = (rop >> 16) & 0xFF;
    if ((index >> 4) != (index & 0x0F))
        select_brush(brush);
    EmfWriter& r = begin(static_cast<std::uint32_t>(RecordType::EMR_STRETCHDIBITS));
    r.Rect({ dx, dy, dx + dw, dy + dh });
    r.I32(dx);
    r.I32(dy);
    r.I32(0);
    r.I32(0);
    r.I32(static_cast<std::int32_t>(w));
    r.I32(static_cast<std::int32_t>(h));
    for (int i = 0; i < 4; ++i)
        r.U32(0);
    r.U32(0); // DIB_RGB_COLORS
    r.U32(rop);
    r.I32(dw);
    r.I32(dh);
    // 48 is 8 for type and size, 16 for bounds and 24 for the six coordinates before the DIB
    // fields.
    write_dib(r, crop.DIBHeader(), crop.DIBBits(), 48);
    end(r);
}

// EMR_ALPHABLEND and EMR_TRANSPARENTBLT share EMR_STRETCHBLT's layout ([MS-EMF]
// 2.3.1.1, 2.3.1.8).
void EmfRecorder::write_blend(const DeviceBox& box, const TBitmap& crop, const ImageBlend& blend,
    const std::vector<std::uint8_t>& alpha_bytes)
{
    std::int32_t dx = box.x, dy = box.y, dw = box.w, dh = box.h;
    std::int64_t w = crop.Width(), h = crop.Height();
    bool alpha = blend.Kind == ImageBlend::Mode::Alpha;
    EmfWriter& r = begin(static_cast<std::uint32_t>(alpha ? RecordType::EMR_ALPHABLEND : RecordType::EMR_TRANSPARENTBLT));
    r.Rect({ dx, dy, dx + dw, dy + dh });
    r.I32(dx);
    r.I32(dy);
    r.I32(dw);
    r.I32(dh);
    // The blend function packed into one integer: operation and flags are 0, the constant alpha is
    // in bits 16 to 23, and bit 24 is AC_SRC_ALPHA. A constant alpha of 128 with source alpha
    // gives 0x01800000. The transparent blit has its key colour in the same field.
    if (alpha)
        r.U32((static_cast<std::uint32_t>(blend.ConstantAlpha) << 16) | (blend.SourceAlpha ? 1u << 24 : 0));
    else
        r.U32(rgb_to_colorref(blend.TransparentRgb));
    r.I32(0);
    r.I32(0);
    identity_xform(r);
    r.U32(0); // BkColorSrc
    r.U32(0); // UsageSrc
    for (int i = 0; i < 4; ++i)
        r.U32(0);
    // The source extent comes after the DIB fields, so the fixed part ends at 108 bytes and only
    // then may write_dib append.
    r.I32(static_cast<std::int32_t>(w));
    r.I32(static_cast<std::int32_t>(h));
    if (alpha) {
        // A 32-bit top-down DIB carrying the alpha bytes (premultiplied when the source
        // had them, as AC_SRC_ALPHA requires).
        MemorySink header; // BITMAPINFOHEADER
        header.WriteU32(40);
        header.WriteI32(static_cast<std::int32_t>(w));
        // A negative height marks rows stored from the top down, matching the loop below that
        // starts at y = 0.
        header.WriteI32(-static_cast<std::int32_t>(h));
        header.WriteU16(1);  // planes
        header.WriteU16(32); // bit count
        header.WriteU32(BI_RGB);
        header.WriteU32(static_cast<std::uint32_t>(w * h * 4));
        header.Write(std::vector<std::uint8_t>(16, 0)); // resolution and colour counts
        std::vector<std::uint8_t> bits;
        bits.reserve(static_cast<std::size_t>(w * h * 4));
        for (std::int64_t y = 0; y < h; ++y) {
            for (std::int64_t x = 0; x < w; ++x) {
                std::uint32_t p = crop.Pixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
                // The low byte goes first, giving blue, green, red and then alpha, the byte order
                // of a 32-bit BI_RGB pixel. Four bytes per pixel leave no row padding to add.
                bits.push_back(static_cast<std::uint8_t>(p));
                bits.push_back(static_cast<std::uint8_t>(p >> 8));
                bits.push_back(static_cast<std::uint8_t>(p >> 16));
                bits.push_back(alpha_bytes[static_cast<std::size_t>(y * w + x)]);
            }
        }
        // 84 is 8 for type and size, 16 for bounds, 16 for the destination, 4 for the blend field,
        // 8 for the source origin, 24 for the transform and 8 for colour and usage.
        write_dib(r, header.Bytes(), bits, 84);
    } else {
        write_dib(r, crop.DIBHeader(), crop.DIBBits(), 84);
    }
    end(r);
}

// Records a raster operation of the brush and the destination over a rectangle, both for direct
// calls and for DrawImage without a source.
void EmfRecorder::PatBlt(double x0, double y0, double x1, double y1, std::uint32_t rop, const BrushDesc& brush)
{
    if (m_closed)
        return;
    select_brush(brush);
    // The corners may come in any order; sorting them keeps the width and height written below
    // from being negative.
    std::int32_t l = to_int(std::min(x0, x1)), t = to_int(std::min(y0, y1));
    std::int32_t r_ = to_int(std::max(x0, x1)), b = to_int(std::max(y0, y1));
    grow_bounds(l, t);
    grow_bounds(r_, b);
    // [MS-EMF] 2.3.1.2 EMR_BITBLT without a source bitmap.
    EmfWriter& r = begin(static_cast<std::uint32_t>(RecordType::EMR_BITBLT));
    r.Rect({ l, t, r_, b });
    r.I32(l);
    r.I32(t);
    r.I32(r_ - l);
    r.I32(b - t);
    r.U32(rop);
    r.I32(0);
    r.I32(0);
    identity_xform(r);
    // Background colour, usage and the four DIB fields are all zero; the zero sizes are what tells
    // a player there is no source bitmap.
    r.U32(0);
    r.U32(0);
    for (int i = 0; i < 4; ++i)
        r.U32(0);
    end(r);
}

void EmfRecorder::SetPixel(std::int32_t x, std::int32_t y, std::uint32_t color)
{
    if (m_closed)
        return;
    grow_bounds(x, y);
    EmfWriter& r = begin(static_cast<std::uint32_t>(RecordType::EMR_SETPIXELV));
    r.I32(x);
    r.I32(y);
    r.U32(color);
    end(r);
}

// Selects the stock object in place of the slot's and, when the slot held one,
// deletes it, so that the slot can be made again.
void EmfRecorder::release_slot(std::uint32_t stock, std::uint32_t slot, bool held)
{
    // Selecting the stock object comes first because GDI does not properly delete an object that
    // is still selected. Its handle has the top bit set, and the cast to signed keeps the bits.
    m_writer.Record(RecordType::EMR_SELECTOBJECT, { static_cast<std::int32_t>(stock) });
    if (held)
        m_writer.Record(RecordType::EMR_DELETEOBJECT, { static_cast<std::int32_t>(slot) });
}

// A TRIVERTEX ([MS-EMF] 2.2.26): the point, then 16-bit red, green, blue and alpha.
void EmfRecorder::write_vertex(EmfWriter& r, const GradientVertex& v)
{
    r.I32(to_int(v.P.x));
    r.I32(to_int(v.P.y));
    // Each 8-bit channel moves to the high byte of a 16-bit one, with red in the colour's low
    // byte: 0x332211 gives red 0x1100, green 0x2200 and blue 0x3300.
    r.U16(static_cast<std::uint16_t>((v.Color & 0xFF) << 8));
    r.U16(static_cast<std::uint16_t>(v.Color & 0xFF00));
    r.U16(static_cast<std::uint16_t>((v.Color >> 8) & 0xFF00));
    r.U16(0);
    // Widens the picture's bounds while the record is still open; this writes no field of the
    // record.
    grow_bounds(v.P.x, v.P.y);
}

void EmfRecorder::FillGradientRect(const GradientVertex& a, const GradientVertex& b, bool vertical)
{
    if (m_closed)
        return;
    EmfWriter& r = begin(static_cast<std::uint32_t>(RecordType::EMR_GRADIENTFILL));
    r.Rect({ to_int(std::min(a.P.x, b.P.x)), to_int(std::min(a.P.y, b.P.y)), to_int(std::max(a.P.x, b.P.x)),
        to_int(std::max(a.P.y, b.P.y)) });
    // Two vertices, one mesh entry, then the mode: 0 blends from left to right, 1 from top to
    // bottom.
    r.U32(2);
    r.U32(1);
    r.U32(vertical ? 1 : 0);
    write_vertex(r, a);
    write_vertex(r, b);
    // The one mesh entry names its two corners by their index in the vertex list just written.
    r.U32(0);
    r.U32(1);
    end(r);
}

void EmfRecorder::FillGradientTriangle(const GradientVertex& a, const GradientVertex& b, const GradientVertex& c)
{
    if (m_closed)
        return;
    EmfWriter& r = begin(static_cast<std::uint32_t>(RecordType::EMR_GRADIENTFILL));
    r.Rect({ to_int(std::min({ a.P.x, b.P.x, c.P.x })), to_int(std::min({ a.P.y, b.P.y, c.P.y })),
        to_int(std::max({ a.P.x, b.P.x, c.P.x })), to_int(std::max({ a.P.y, b.P.y, c.P.y })) });
    // Three vertices and one mesh entry, whose three indexes follow the vertices.
    r.U32(3);
    r.U32(1);
    r.U32(2); // GRADIENT_FILL_TRIANGLE
    write_vertex(r, a);
    write_vertex(r, b);
    write_vertex(r, c);
    r.U32(0);
    r.U32(1);
    r.U32(2);
    end(r);
}

// Records the clip afresh at each call, with no comparison to the last one. The picture's bounds
// are not touched.
void EmfRecorder::SetClip(const Region* region)
{
    if (m_closed)
        return;
    // [MS-EMF] 2.3.2.2 EMR_EXTSELECTCLIPRGN: cbRgnData, RGN_COPY, RgnData.
    EmfWriter& r = begin(static_cast<std::uint32_t>(RecordType::EMR_EXTSELECTCLIPRGN));
    // No region at all means no clipping: RGN_COPY with zero bytes of region data resets the clip.
    // An empty region is something else; it goes on below with a count of 0 and clips everything
    // away.
    if (!region) {
        r.U32(0);
        r.U32(RGN_COPY);
        end(r);
        return;
    }
    std::vector<RectI> rects = region->Rects();
    RectI bounds = region->Bounds();
    // The region data is a 32-byte header and 16 bytes per rectangle, so two rectangles make 64
    // bytes.
    r.U32(static_cast<std::uint32_t>(32 + 16 * rects.size()));
    r.U32(RGN_COPY);
    r.U32(32); // header size
    r.U32(1);  // RDH_RECTANGLES
    r.U32(static_cast<std::uint32_t>(rects.size()));
    r.U32(static_cast<std::uint32_t>(16 * rects.size()));
    r.Rect({ bounds.left, bounds.top, bounds.right, bounds.bottom });
    for (const RectI& rect : rects)
        r.Rect({ rect.left, rect.top, rect.right, rect.bottom });
    end(r);
}

// Written only on a change, with the cached value renewed beside the record as in set_bk.
void EmfRecorder::SetRop2(std::int32_t rop2)
{
    if (m_closed || rop2 == m_rop2)
        return;
    EmfWriter& r = begin(static_cast<std::uint32_t>(RecordType::EMR_SETROP2));
    r.I32(rop2);
    end(r);
    m_rop2 = rop2;
}

// The frame in 0.01 mm: the picture's pixels at 96 per inch.
RectL EmfRecorder::frame() const { return { 0, 0, to_int(m_width * 2540.0 / 96), to_int(m_height * 2540.0 / 96) }; }

// Describes the picture before it is finished, so that its records can be played while they are
// still being made.
EmfHeaderInfo EmfRecorder::PlaybackHeader() const
{
    EmfHeaderInfo h;
    const RectL f = frame();
    h.frame_left = f.left;
    h.frame_top = f.top;
    h.frame_right = f.right;
    h.frame_bottom = f.bottom;
    // The header field has 16 bits, so a larger count is held at 65535 instead of wrapping.
    h.handles = static_cast<std::uint16_t>(std::min<std::uint32_t>(m_writer.Handles(), 0xFFFF));
    h.device_cx = DevicePixelsX;
    h.device_cy = DevicePixelsY;
    h.millimeters_cx = DeviceMillimetersX;
    h.millimeters_cy = DeviceMillimetersY;
    // Right and bottom of -1 give empty bounds, as the real ones are not settled until the last
    // drawing call.
    h.bounds_right = h.bounds_bottom = -1;
    return h;
}

// Ends the recording; a second call does nothing. The writer has to finish before the spool is
// mapped, so that the mapping covers the completed stream.
void EmfRecorder::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_bytes = m_writer.Finish(frame());
    if (m_target) {
        // The container gets the mapping while the spool still exists; only then is the spool put
        // aside or released.
        m_target->adopt_recording(m_spool->Map(), m_writer.RecordCount());
        if (m_keep_spool)
            m_kept_spool = std::move(m_spool);
        m_spool.reset();
    }
}

} // namespace glyphmill
