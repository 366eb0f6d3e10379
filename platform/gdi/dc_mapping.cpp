/*
 * Tracks the window, viewport and world-transform state that metafile records set, and turns it
 * into one logical-to-device transform. Records come in through ApplyMappingRecord, which passes
 * their values to the setters; these refuse bad values by leaving the state as it was. A point
 * goes through the world transform first, then through the window-to-viewport scaling. SaveDC and
 * RestoreDC keep whole copies of the state on a stack, and the combined transform is built from
 * the current state and kept in m_transform.
 */
#include "platform/gdi/dc_mapping.h"
#include "platform/io/saturate.h"

#include <algorithm>
#include <cmath>

namespace glyphmill {

namespace {

std::int32_t clamp_to_int(double v)
{
    return saturate_round(v);
}

// Has to come before a determinant test: a NaN determinant does not compare equal to 0, so that
// test alone would let a NaN matrix through.
bool finite_xform(const XForm& x)
{
    return std::isfinite(x.eM11) && std::isfinite(x.eM12) && std::isfinite(x.eM21) && std::isfinite(x.eM22)
        && std::isfinite(x.eDx) && std::isfinite(x.eDy);
}

} // namespace

// The result applies a first, then b, so the order of arguments matters. With a doubling x and b
// adding 5, eM11 is 2 and eDx is 5, taking x = 3 to 11; swapped, eDx becomes 10 and 3 goes to 16.
XForm XForm::Then(const XForm& a, const XForm& b)
{
    XForm r;
    r.eM11 = a.eM11 * b.eM11 + a.eM12 * b.eM21;
    r.eM12 = a.eM11 * b.eM12 + a.eM12 * b.eM22;
    r.eM21 = a.eM21 * b.eM11 + a.eM22 * b.eM21;
    r.eM22 = a.eM21 * b.eM12 + a.eM22 * b.eM22;
    // The offset of a passes through the matrix of b before b adds its own.
    r.eDx = a.eDx * b.eM11 + a.eDy * b.eM21 + b.eDx;
    r.eDy = a.eDx * b.eM12 + a.eDy * b.eM22 + b.eDy;
    return r;
}

XForm XForm::Read(const EmfRecord& record, std::size_t offset)
{
    XForm x;
    x.eM11 = record.f32(offset);
    x.eM12 = record.f32(offset + 4);
    x.eM21 = record.f32(offset + 8);
    x.eM22 = record.f32(offset + 12);
    x.eDx = record.f32(offset + 16);
    x.eDy = record.f32(offset + 20);
    return x;
}

// Sizes of zero or less become 1, because fix_isotropic divides by the pixel counts and the metric
// modes derive their extents from these four values.
DcMapping::DcMapping(std::int32_t device_cx, std::int32_t device_cy, std::int32_t millimeters_cx, std::int32_t millimeters_cy)
    : m_device_cx(device_cx > 0 ? device_cx : 1)
    , m_device_cy(device_cy > 0 ? device_cy : 1)
    , m_mm_cx(millimeters_cx > 0 ? millimeters_cx : 1)
    , m_mm_cy(millimeters_cy > 0 ? millimeters_cy : 1)
{
}

DcMapping::DcMapping(const EmfHeaderInfo& header)
    : DcMapping(header.device_cx, header.device_cy, header.millimeters_cx, header.millimeters_cy)
{
}

// The result tells whether the record type belongs to the mapping, not whether the state changed:
// a refused value still gives true. Parameters start at byte 8, after the record's type and size.
bool DcMapping::ApplyMappingRecord(const EmfRecord& record)
{
    switch (record.record_type()) {
    case RecordType::EMR_SETMAPMODE:
        SetMapMode(record.i32(8));
        return true;
    case RecordType::EMR_SETWINDOWORGEX:
        SetWindowOrg(record.i32(8), record.i32(12));
        return true;
    case RecordType::EMR_SETWINDOWEXTEX:
        SetWindowExt(record.i32(8), record.i32(12));
        return true;
    case RecordType::EMR_SETVIEWPORTORGEX:
        SetViewportOrg(record.i32(8), record.i32(12));
        return true;
    case RecordType::EMR_SETVIEWPORTEXTEX:
        SetViewportExt(record.i32(8), record.i32(12));
        return true;
    case RecordType::EMR_SCALEWINDOWEXTEX:
        // [MS-EMF] 2.3.11.21: xNum, xDenom, yNum, yDenom.
        ScaleWindowExt(record.i32(8), record.i32(12), record.i32(16), record.i32(20));
        return true;
    case RecordType::EMR_SCALEVIEWPORTEXTEX:
        ScaleViewportExt(record.i32(8), record.i32(12), record.i32(16), record.i32(20));
        return true;
    case RecordType::EMR_SETWORLDTRANSFORM:
        // Six 4-byte floats must fit; a shorter record leaves the world transform alone.
        if (record.has(8, 24))
            SetWorldTransform(XForm::Read(record, 8));
        return true;
    case RecordType::EMR_MODIFYWORLDTRANSFORM:
        // The same six floats, then the 4-byte mode at offset 8 + 24 = 32.
        if (record.has(8, 28))
            ModifyWorldTransform(XForm::Read(record, 8), record.u32(32));
        return true;
    case RecordType::EMR_SAVEDC:
        SaveDC();
        return true;
    case RecordType::EMR_RESTOREDC:
        RestoreDC(record.i32(8));
        return true;
    default:
        return false;
    }
}

void DcMapping::SetMapMode(std::int32_t mode)
{
    changed();
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC)
        return;
    m_state.MapMode = mode;
    // Metric modes fix both extents from the reference device: so many units per
    // millimetre over its pixels, with y growing upward.
    auto metric = [this](double units_per_mm) {
        m_state.WindowExtX = clamp_to_int(m_mm_cx * units_per_mm);
        m_state.WindowExtY = clamp_to_int(m_mm_cy * units_per_mm);
        m_state.ViewportExtX = m_device_cx;
        m_state.ViewportExtY = -m_device_cy;
    };
    switch (mode) {
    case MM_TEXT:
        m_state.WindowExtX = m_state.WindowExtY = 1;
        m_state.ViewportExtX = m_state.ViewportExtY = 1;
        break;
    case MM_LOMETRIC:
    // MM_ISOTROPIC starts from the 0.1 mm units of MM_LOMETRIC, but unlike that mode it lets later
    // records replace the extents.
    case MM_ISOTROPIC:
        metric(10.0);
        break;
    case MM_HIMETRIC:
        metric(100.0);
        break;
    case MM_LOENGLISH:
        metric(100.0 / 25.4);
        break;
    case MM_HIENGLISH:
        metric(1000.0 / 25.4);
        break;
    case MM_TWIPS:
        metric(1440.0 / 25.4);
        break;
    default: // MM_ANISOTROPIC keeps the extents in force
        break;
    }
}

void DcMapping::SetWindowOrg(std::int32_t x, std::int32_t y)
{
    changed();
    m_state.WindowOrgX = x;
    m_state.WindowOrgY = y;
}

void DcMapping::SetViewportOrg(std::int32_t x, std::int32_t y)
{
    changed();
    m_state.ViewportOrgX = x;
    m_state.ViewportOrgY = y;
}

void DcMapping::OffsetWindowOrg(std::int32_t dx, std::int32_t dy)
{
    changed();
    // The sum is formed in double, since adding two 32-bit integers directly could overflow.
    m_state.WindowOrgX = clamp_to_int(static_cast<double>(m_state.WindowOrgX) + dx);
    m_state.WindowOrgY = clamp_to_int(static_cast<double>(m_state.WindowOrgY) + dy);
}

void DcMapping::OffsetViewportOrg(std::int32_t dx, std::int32_t dy)
{
    changed();
    m_state.ViewportOrgX = clamp_to_int(static_cast<double>(m_state.ViewportOrgX) + dx);
    m_state.ViewportOrgY = clamp_to_int(static_cast<double>(m_state.ViewportOrgY) + dy);
}

void DcMapping::SetWindowExt(std::int32_t cx, std::int32_t cy)
{
    changed();
    // Only the two scalable modes take extents, and a zero extent is refused.
    if (m_state.MapMode != MM_ISOTROPIC && m_state.MapMode != MM_ANISOTROPIC)
        return;
    if (cx == 0 || cy == 0)
        return;
    m_state.WindowExtX = cx;
    m_state.WindowExtY = cy;
    // The viewport is refitted to the new window extent. As the fit can only shrink the viewport,
    // a later window extent does not bring back the size it lost.
    fix_isotropic();
}

void DcMapping::SetViewportExt(std::int32_t cx, std::int32_t cy)
{
    changed();
    if (m_state.MapMode != MM_ISOTROPIC && m_state.MapMode != MM_ANISOTROPIC)
        return;
    if (cx == 0 || cy == 0)
        return;
    m_state.ViewportExtX = cx;
    m_state.ViewportExtY = cy;
    fix_isotropic();
}

// Multiplies before dividing, in double, so the product cannot overflow an integer. A result that
// rounds to 0, such as 1 x 1 / 3, is then refused by SetWindowExt, and both axes keep their
// extents.
void DcMapping::ScaleWindowExt(std::int32_t x_num, std::int32_t x_denom, std::int32_t y_num, std::int32_t y_denom)
{
    if (m_state.MapMode != MM_ISOTROPIC && m_state.MapMode != MM_ANISOTROPIC)
        return;
    if (x_denom == 0 || y_denom == 0)
        return;
    std::int32_t cx = clamp_to_int(static_cast<double>(m_state.WindowExtX) * x_num / x_denom);
    std::int32_t cy = clamp_to_int(static_cast<double>(m_state.WindowExtY) * y_num / y_denom);
    SetWindowExt(cx, cy);
}

void DcMapping::ScaleViewportExt(std::int32_t x_num, std::int32_t x_denom, std::int32_t y_num, std::int32_t y_denom)
{
    if (m_state.MapMode != MM_ISOTROPIC && m_state.MapMode != MM_ANISOTROPIC)
        return;
    if (x_denom == 0 || y_denom == 0)
        return;
    std::int32_t cx = clamp_to_int(static_cast<double>(m_state.ViewportExtX) * x_num / x_denom);
    std::int32_t cy = clamp_to_int(static_cast<double>(m_state.ViewportExtY) * y_num / y_denom);
    SetViewportExt(cx, cy);
}

void DcMapping::fix_isotropic()
{
    changed();
    // MM_ISOTROPIC keeps one unit equally long on both axes of the reference device:
    // the viewport extent of the axis that would stretch more is shrunk.
    if (m_state.MapMode != MM_ISOTROPIC)
        return;
    double mm_per_px_x = static_cast<double>(m_mm_cx) / m_device_cx;
    double mm_per_px_y = static_cast<double>(m_mm_cy) / m_device_cy;
    // Length in millimetres of one logical unit on each axis. The division relies on the setters
    // never storing a zero window extent.
    double x_mm = std::fabs(static_cast<double>(m_state.ViewportExtX) / m_state.WindowExtX) * mm_per_px_x;
    double y_mm = std::fabs(static_cast<double>(m_state.ViewportExtY) / m_state.WindowExtY) * mm_per_px_y;
    // With 0.25 mm pixels, a 100 x 100 window and a 200 x -100 viewport, the units are 0.5 and
    // 0.25 mm long, so the x extent becomes 200 x 0.25 / 0.5 = 100. The sign survives, keeping the
    // axis direction, and the minimum of 1 stops the extent from collapsing to zero.
    if (x_mm > y_mm && x_mm > 0) {
        double scaled = std::fabs(static_cast<double>(m_state.ViewportExtX)) * y_mm / x_mm;
        m_state.ViewportExtX = (m_state.ViewportExtX < 0 ? -1 : 1) * std::max<std::int32_t>(1, clamp_to_int(scaled));
    } else if (y_mm > x_mm && y_mm > 0) {
        double scaled = std::fabs(static_cast<double>(m_state.ViewportExtY)) * x_mm / y_mm;
        m_state.ViewportExtY = (m_state.ViewportExtY < 0 ? -1 : 1) * std::max<std::int32_t>(1, clamp_to_int(scaled));
    }
}

void DcMapping::SetWorldTransform(const XForm& xform)
{
    changed();
    // A transform that is not finite or cannot be inverted is refused, as GDI refuses it.
    if (!finite_xform(xform) || xform.Determinant() == 0)
        return;
    m_state.World = xform;
}

// The order shows when scaling meets shifting: with a current transform that doubles x and an
// xform that adds 10, left multiplication takes 3 to 26, right multiplication takes it to 16.
void DcMapping::ModifyWorldTransform(const XForm& xform, std::uint32_t mode)
{
    changed();
    switch (mode) {
    case MWT_IDENTITY:
        m_state.World = XForm {};
        break;
    case MWT_LEFTMULTIPLY: {
        // The new transform applies `xform` first, then the current one.
        XForm combined = XForm::Then(xform, m_state.World);
        // The product is tested rather than xform, since two finite, invertible matrices can still
        // multiply to one that overflows or has a zero determinant.
        if (finite_xform(combined) && combined.Determinant() != 0)
            m_state.World = combined;
        break;
    }
    case MWT_RIGHTMULTIPLY: {
        XForm combined = XForm::Then(m_state.World, xform);
        if (finite_xform(combined) && combined.Determinant() != 0)
            m_state.World = combined;
        break;
    }
    case MWT_SET:
        SetWorldTransform(xform);
        break;
    default:
        break;
    }
}

// At MaxSaveDepth the save is dropped and OnSave is not called, so the hook runs once for each
// state actually pushed.
void DcMapping::SaveDC()
{
    if (m_saved.size() >= MaxSaveDepth)
        return;
    m_saved.push_back(m_state);
    OnSave();
}

// A negative value counts back from the latest save, a positive one names a save from the oldest,
// starting at 1. With three saves, -1 pops one level, while 1 pops 3 - 1 + 1 = 3 and restores the
// first. Zero or a level that does not exist changes neither the state nor the stack.
void DcMapping::RestoreDC(std::int32_t relative)
{
    changed();
    std::size_t levels;
    if (relative < 0) {
        // Widened before negating, because the lowest 32-bit value has no positive counterpart.
        auto back = static_cast<std::size_t>(-static_cast<std::int64_t>(relative));
        if (back > m_saved.size())
            return;
        levels = back;
    } else if (relative > 0) {
        auto index = static_cast<std::size_t>(relative);
        if (index > m_saved.size())
            return;
        levels = m_saved.size() - index + 1;
    } else {
        return;
    }
    // Copied out before the resize destroys the entry; OnRestore then runs with the state and the
    // stack already updated.
    m_state = m_saved[m_saved.size() - levels];
    m_saved.resize(m_saved.size() - levels);
    OnRestore(levels);
}

// Maps the window origin onto the viewport origin. With window origin 100, viewport origin 20 and
// extents 1000 to 500, the scale is 0.5 and the offset 20 - 50 = -30, so 100 lands on 20.
XForm DcMapping::PageTransform() const
{
    XForm page;
    double sx = static_cast<double>(m_state.ViewportExtX) / m_state.WindowExtX;
    double sy = static_cast<double>(m_state.ViewportExtY) / m_state.WindowExtY;
    page.eM11 = sx;
    page.eM22 = sy;
    page.eDx = m_state.ViewportOrgX - m_state.WindowOrgX * sx;
    page.eDy = m_state.ViewportOrgY - m_state.WindowOrgY * sy;
    return page;
}

// Out of line: every text asks for the transform, which changes with few records.
void DcMapping::make_transform() const
{
    m_transform = XForm::Then(m_state.World, PageTransform());
    m_transform_known = true;
}

PointD DcMapping::LogicalToDevice(double x, double y) const { return LogicalToDeviceTransform().Apply(x, y); }

} // namespace glyphmill
