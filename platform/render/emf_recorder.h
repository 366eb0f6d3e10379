// The metafile canvas: records the player's device-space calls as a new,
// self-contained enhanced metafile in MM_TEXT device units, made for a 96-dpi
// virtual screen.
#pragma once

#include "platform/format/emf_writer.h"
#include "platform/format/metafile_container.h"
#include "platform/io/file_stream.h"
#include "platform/render/gdi_canvas.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace glyphmill {

/// Call order: drawing calls, then `Close` once, which writes the end record and
/// completes the header; `Bytes` is the finished metafile. A recorder with a target
/// spools its records to a scratch file, so that a large recording is never held in
/// memory, and the target maps it. A recorder that is destroyed without `Close` leaves
/// its target untouched.
class EmfRecorder final : public GdiCanvas {
public:
    /// A picture of `width` x `height` pixels; its frame is that size at 96 pixels
    /// per inch. Negative sizes count as 0.
    EmfRecorder(std::int32_t width, std::int32_t height);
    /// Records for `target`, sized as the metafile's Width and Height; `Close` puts the
    /// recording into it.
    explicit EmfRecorder(MetafileContainer& target);

    [[nodiscard]] std::int32_t Width() const override { return m_width; }
    [[nodiscard]] std::int32_t Height() const override { return m_height; }

    void FillPath(const DevicePath& path, FillRule rule, const BrushDesc& brush) override;
    void StrokePath(const DevicePath& path, const PenDesc& pen) override;
    void DrawGlyphs(const GlyphRun& run) override;
    void DrawImage(const ImagePlacement& requested, const DecodedDib* src, std::int32_t sx, std::int32_t sy,
        std::int32_t sw, std::int32_t sh, const ImageBlend& blend, const BrushDesc& brush) override;
    void PatBlt(double x0, double y0, double x1, double y1, std::uint32_t rop, const BrushDesc& brush) override;
    void SetPixel(std::int32_t x, std::int32_t y, std::uint32_t color) override;
    void FillGradientRect(const GradientVertex& a, const GradientVertex& b, bool vertical) override;
    void FillGradientTriangle(const GradientVertex& a, const GradientVertex& b, const GradientVertex& c) override;
    void SetClip(const Region* region) override;
    void SetRop2(std::int32_t rop2) override;

    /// Ends the recording (idempotent); with a target, moves the result into it.
    void Close();
    /// A recorder into `target` whose records go to `spool` (see
    /// TSpoolFile::IntoOutput), which Close keeps for TakeSpool.
    EmfRecorder(MetafileContainer& target, std::unique_ptr<TSpoolFile> spool);
    /// After Close: the spool given to the constructor above, else null.
    [[nodiscard]] std::unique_ptr<TSpoolFile> TakeSpool() { return std::move(m_kept_spool); }
    /// From now on `listener` sees the records as they are written, from the header on
    /// (the header as begun: its totals and bounds come with Close).
    void Listen(EmfRecordListener* listener) { m_writer.Listen(listener); }
    /// What a player takes from the header that Close will write: the frame, the
    /// reference device and the handles (not the bounds, sizes and counts).
    [[nodiscard]] EmfHeaderInfo PlaybackHeader() const;
    /// The finished metafile of a recorder without target, after `Close`.
    [[nodiscard]] const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

    /// The reference device: a 96-dpi screen of 2400 x 1920 pixels, 635 x 508 mm.
    static constexpr std::int32_t DevicePixelsX = 2400, DevicePixelsY = 1920;
    static constexpr std::int32_t DeviceMillimetersX = 635, DeviceMillimetersY = 508;

private:
    EmfRecorder(std::int32_t width, std::int32_t height, std::unique_ptr<TSpoolFile> spool);

    // Object slots: one pen, one brush, one font, each recreated when it changes.
    static constexpr std::uint32_t PenSlot = 1, BrushSlot = 2, FontSlot = 3, Handles = 4;
    static constexpr std::size_t LogFontSize = 92; // LOGFONTW

    [[nodiscard]] RectL frame() const;
    EmfWriter& begin(std::uint32_t type);
    void end(EmfWriter& r);
    void grow_bounds(double x, double y);
    void write_vertex(EmfWriter& r, const GradientVertex& v);
    void release_slot(std::uint32_t stock, std::uint32_t slot, bool held);
    // Where an image lands, in whole device units.
    struct DeviceBox {
        std::int32_t x = 0, y = 0, w = 0, h = 0;
        bool axis_aligned = true;
    };
    [[nodiscard]] static DeviceBox device_box(const ImagePlacement& where);
    void write_plg_blt(const ImagePlacement& where, const DeviceBox& box, const TBitmap& crop);
    void write_stretch_dibits(const DeviceBox& box, const TBitmap& crop, std::uint32_t rop, const BrushDesc& brush);
    void write_blend(const DeviceBox& box, const TBitmap& crop, const ImageBlend& blend,
        const std::vector<std::uint8_t>& alpha_bytes);
    void write_path(const DevicePath& path);
    bool write_filled_figure(const DevicePath& path);
    void select_brush(const BrushDesc& brush);
    void select_pen(const PenDesc& pen);
    void set_bk(std::int32_t mode, std::uint32_t color);
    void set_fill_mode(FillRule rule);
    void write_dib(EmfWriter& r, const std::vector<std::uint8_t>& header, const std::vector<std::uint8_t>& bits,
        std::size_t fields_at);

    MetafileContainer* m_target = nullptr;
    std::int32_t m_width = 0, m_height = 0;
    std::unique_ptr<TSpoolFile> m_spool; // with a target: where m_writer writes
    bool m_keep_spool = false;
    std::unique_ptr<TSpoolFile> m_kept_spool; // see TakeSpool
    EmfWriter m_writer;
    std::vector<std::uint8_t> m_bytes; // the finished metafile, after Close
    bool m_closed = false;
    // What is selected now, to write only changes.
    std::optional<BrushDesc> m_brush;
    std::optional<PenDesc> m_pen;
    std::int32_t m_bk_mode = 0;
    std::uint32_t m_bk_color = 0xFFFFFFFF;
    std::int32_t m_fill_mode = 0;
    std::uint32_t m_text_color = 0xFFFFFFFF;
    bool m_text_setup = false;
    std::vector<std::uint8_t> m_font; // the LOGFONTW of the selected font
    // What m_font was made of.
    struct FontKey {
        std::shared_ptr<const ResolvedFont> font;
        double stretch = 0, angle = 0;
        bool underline = false, strike_out = false;
    };
    FontKey m_font_key;
    double m_dir_angle = 0; // the last run's angle, and its direction
    PointD m_dir { 1, -0.0 };
    std::int32_t m_rop2 = R2_COPYPEN;
    std::int32_t m_stretch_mode = 0;
    std::vector<PointD> m_points; // scratch of write_path, kept for its capacity
    std::vector<std::int32_t> m_ints;
};

} // namespace glyphmill
