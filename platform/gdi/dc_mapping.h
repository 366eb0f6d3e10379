// The mapping part of a device context: map mode, window and viewport origins and
// extents, the world transform, and their save/restore stack ([MS-EMF] 2.3.11 and
// 2.3.12; the logical-to-device pipeline of the Windows GDI coordinate spaces).
#pragma once

#include "platform/format/records.h"

#include <cstdint>
#include <vector>

namespace glyphmill {

enum MapMode : std::int32_t {
    MM_TEXT = 1,
    MM_LOMETRIC = 2,
    MM_HIMETRIC = 3,
    MM_LOENGLISH = 4,
    MM_HIENGLISH = 5,
    MM_TWIPS = 6,
    MM_ISOTROPIC = 7,
    MM_ANISOTROPIC = 8,
};

/// [MS-EMF] 2.1.24 ModifyWorldTransformMode.
enum ModifyWorldTransformMode : std::uint32_t {
    MWT_IDENTITY = 1,
    MWT_LEFTMULTIPLY = 2,
    MWT_RIGHTMULTIPLY = 3,
    MWT_SET = 4,
};

struct PointD {
    double x = 0;
    double y = 0;
};

/// An affine transform as XFORM holds it: x' = x·M11 + y·M21 + Dx, y' = x·M12 + y·M22 + Dy.
struct XForm {
    double eM11 = 1, eM12 = 0, eM21 = 0, eM22 = 1, eDx = 0, eDy = 0;

    [[nodiscard]] PointD Apply(double x, double y) const
    {
        return { x * eM11 + y * eM21 + eDx, x * eM12 + y * eM22 + eDy };
    }
    [[nodiscard]] double Determinant() const { return eM11 * eM22 - eM12 * eM21; }
    /// The transform that applies `first`, then `second`.
    [[nodiscard]] static XForm Then(const XForm& first, const XForm& second);
    /// Reads an XFORM (six 32-bit floats) at `offset`.
    [[nodiscard]] static XForm Read(const EmfRecord& record, std::size_t offset);
    bool operator==(const XForm&) const = default;
};

struct MappingState {
    std::int32_t MapMode = MM_TEXT;
    std::int32_t WindowOrgX = 0, WindowOrgY = 0;
    std::int32_t WindowExtX = 1, WindowExtY = 1;
    std::int32_t ViewportOrgX = 0, ViewportOrgY = 0;
    std::int32_t ViewportExtX = 1, ViewportExtY = 1;
    XForm World;
};

/// Tracks the mapping state through the records of a metafile and maps logical
/// points to device units (the units of a record's bounds rectangle). Other parts of
/// a device context's state derive from this class and extend SaveDC/RestoreDC.
class DcMapping {
public:
    /// The reference device: its size in pixels and in millimetres, as the EMF header
    /// gives them; the metric map modes take their scale from it.
    DcMapping(std::int32_t device_cx, std::int32_t device_cy, std::int32_t millimeters_cx, std::int32_t millimeters_cy);
    explicit DcMapping(const EmfHeaderInfo& header);
    virtual ~DcMapping() = default;

    /// The record types ApplyMappingRecord reads.
    static constexpr RecordTypeSet MappingRecordTypes { RecordType::EMR_SETMAPMODE, RecordType::EMR_SETWINDOWORGEX,
        RecordType::EMR_SETWINDOWEXTEX, RecordType::EMR_SETVIEWPORTORGEX, RecordType::EMR_SETVIEWPORTEXTEX,
        RecordType::EMR_SCALEWINDOWEXTEX, RecordType::EMR_SCALEVIEWPORTEXTEX, RecordType::EMR_SETWORLDTRANSFORM,
        RecordType::EMR_MODIFYWORLDTRANSFORM, RecordType::EMR_SAVEDC, RecordType::EMR_RESTOREDC };
    /// Applies a mapping record (map mode, window and viewport origin and extent,
    /// their scaling, world transform, SaveDC, RestoreDC). Returns false for any other
    /// record type, which it leaves alone.
    bool ApplyMappingRecord(const EmfRecord& record);

    void SetMapMode(std::int32_t mode);
    void SetWindowOrg(std::int32_t x, std::int32_t y);
    void SetWindowExt(std::int32_t cx, std::int32_t cy);
    void SetViewportOrg(std::int32_t x, std::int32_t y);
    void SetViewportExt(std::int32_t cx, std::int32_t cy);
    void OffsetWindowOrg(std::int32_t dx, std::int32_t dy);
    void OffsetViewportOrg(std::int32_t dx, std::int32_t dy);
    void ScaleWindowExt(std::int32_t x_num, std::int32_t x_denom, std::int32_t y_num, std::int32_t y_denom);
    void ScaleViewportExt(std::int32_t x_num, std::int32_t x_denom, std::int32_t y_num, std::int32_t y_denom);
    void SetWorldTransform(const XForm& xform);
    void ModifyWorldTransform(const XForm& xform, std::uint32_t mode);
    /// Pushes the state; deeper than MaxSaveDepth is ignored, as a device context's
    /// limited resources would refuse it.
    virtual void SaveDC();
    /// Negative: that many levels back; positive: the state of the n-th save. Out of
    /// range is ignored.
    virtual void RestoreDC(std::int32_t relative);

    [[nodiscard]] PointD LogicalToDevice(double x, double y) const;
    /// World, then window-to-viewport: the whole logical-to-device transform.
    [[nodiscard]] XForm LogicalToDeviceTransform() const
    {
        if (!m_transform_known)
            make_transform();
        return m_transform;
    }
    /// The page part only (window to viewport), without the world transform.
    [[nodiscard]] XForm PageTransform() const;

    [[nodiscard]] const MappingState& Mapping() const { return m_state; }
    [[nodiscard]] std::size_t SaveDepth() const { return m_saved.size(); }

    static constexpr std::size_t MaxSaveDepth = 65536;

protected:
    /// Called by RestoreDC with the number of levels popped, so a derived state can pop
    /// its own stack alike; `levels` is at least 1.
    virtual void OnRestore(std::size_t levels) { (void)levels; }
    /// Called by SaveDC after the mapping was pushed.
    virtual void OnSave() { }

private:
    void fix_isotropic();
    /// To be called whenever m_state changes.
    void changed() { m_transform_known = false; }
    void make_transform() const;

    std::int32_t m_device_cx, m_device_cy, m_mm_cx, m_mm_cy;
    MappingState m_state;
    std::vector<MappingState> m_saved;
    // The logical-to-device transform, asked for by every text and shape while the
    // mapping mostly stays as it is: made again only after a change.
    mutable XForm m_transform;
    mutable bool m_transform_known = false;
};

} // namespace glyphmill
