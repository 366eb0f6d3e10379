// The device context that plays a metafile: the mapping (DcMapping), the object
// table with the stock objects, the selected pen, brush and font, the drawing
// attributes, the path under construction and the clip, all saved and restored
// together by SaveDC and RestoreDC ([MS-EMF] 3.1, the playback device context).
#pragma once

#include "platform/format/gdi_constants.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc_mapping.h"
#include "platform/gdi/drawing.h"
#include "platform/gdi/region.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace glyphmill {

struct LogPen {
    std::uint32_t Style = PS_SOLID;
    std::int32_t Width = 0; // logical units; 0 is one device pixel
    std::uint32_t Color = 0;
    bool Extended = false; // from EMR_EXTCREATEPEN: the style carries type, caps and join
    std::vector<std::uint32_t> UserStyle;
};

struct LogBrush {
    std::uint32_t Style = BS_SOLID;
    std::uint32_t Color = 0xFFFFFF;
    std::int32_t Hatch = 0;
    std::shared_ptr<const DecodedDib> Pattern;
    /// A monochrome pattern (EMR_CREATEMONOBRUSH) takes its colours from the text and
    /// background colours when used.
    bool Monochrome = false;
};

struct LogFont {
    std::int32_t Height = 0, Width = 0, Escapement = 0, Orientation = 0, Weight = 400;
    bool Italic = false, Underline = false, StrikeOut = false;
    std::uint8_t Charset = 1;
    std::u16string Face;
};

struct GdiObject {
    enum class Kind : std::uint8_t { Empty, Pen, Brush, Font, Palette, ColorSpace };
    Kind Type = Kind::Empty;
    LogPen Pen;
    LogBrush Brush;
    LogFont Font;
};

/// Everything SaveDC keeps besides the mapping.
struct DcAttributes {
    LogPen Pen;
    LogBrush Brush;
    LogFont Font;
    std::uint32_t TextColor = 0;
    std::uint32_t BkColor = 0xFFFFFF;
    std::int32_t BkMode = OPAQUE;
    std::uint32_t TextAlign = 0;
    std::int32_t PolyFillMode = ALTERNATE;
    std::int32_t Rop2 = R2_COPYPEN;
    std::int32_t StretchMode = 1;
    std::int32_t ArcDirection = AD_COUNTERCLOCKWISE;
    double MiterLimit = 10;
    std::int32_t BrushOrgX = 0, BrushOrgY = 0;
    std::int32_t BreakExtra = 0, BreakCount = 0;
    PointD CurrentPosition; // logical
    /// The clip and the meta region in the canvas' device pixels; null: unclipped.
    /// Shared and never changed in place, so that deep SaveDC nesting copies pointers.
    std::shared_ptr<const Region> Clip;
    std::shared_ptr<const Region> MetaRegion;
    /// The path in device space, open between BeginPath and EndPath; shared with the
    /// saved states until changed (see DcState::MutablePath).
    std::shared_ptr<DevicePath> Path;
    bool PathOpen = false;
    bool PathDone = false; // EndPath was seen: the path can be filled, stroked or clipped
    bool PathWidened = false; // WidenPath made it an outline, filled with the non-zero rule
};

class DcState : public DcMapping {
public:
    /// The object table grows as objects are created, up to MaxObjects entries;
    /// `handles` (the header's count) is only a hint of its size.
    DcState(const EmfHeaderInfo& header, std::size_t handles);

    static constexpr std::size_t MaxObjects = 65536;

    [[nodiscard]] DcAttributes& Attr() { return m_attr; }
    [[nodiscard]] const DcAttributes& Attr() const { return m_attr; }

    /// Stores an object at `index`; out of range is ignored.
    void CreateObject(std::uint32_t index, GdiObject object);
    /// Selects an object or a stock object into the context; an index that is out of
    /// range or empty is ignored, as GDI's SelectObject fails on it.
    void SelectObject(std::uint32_t index);
    void DeleteObject(std::uint32_t index);
    [[nodiscard]] const GdiObject* Object(std::uint32_t index) const;
    /// The brush of an object index (stock or created), for records that name one.
    [[nodiscard]] std::optional<LogBrush> BrushAt(std::uint32_t index) const;

    [[nodiscard]] static GdiObject StockObject(std::uint32_t stock);

    /// The current path for changing: unshared from saved states first.
    [[nodiscard]] DevicePath& MutablePath();
    [[nodiscard]] const DevicePath* CurrentPath() const { return m_attr.Path.get(); }

protected:
    void OnSave() override;
    void OnRestore(std::size_t levels) override;
    /// Called after RestoreDC, so the player can hand the restored clip to its canvas.
    virtual void OnStateRestored() { }

private:
    DcAttributes m_attr;
    std::vector<DcAttributes> m_saved;
    std::vector<GdiObject> m_objects;
};

} // namespace glyphmill
