// The WMF canvas: records the player's device-space calls as a placeable Windows
// metafile in 16-bit records ([MS-WMF] 2.3), the third back end of the one player.
#pragma once

#include "platform/format/metafile_container.h"
#include "platform/format/wmf_embedded.h"
#include "platform/io/byte_sink.h"
#include "platform/io/saturate.h"
#include "platform/render/gdi_canvas.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <span>
#include <vector>

namespace glyphmill {

/// saturate_round to 16 bits; a value inside them (nearly every coordinate) is rounded
/// the same way inline, without the call and the general checks.
[[nodiscard, gnu::always_inline]] inline std::int16_t round_to_16(double v)
{
    if (v > -32768.0 && v < 32767.0) {
        const double whole = static_cast<double>(static_cast<std::int32_t>(v));
        const double fraction = v - whole;
        return static_cast<std::int16_t>(
            static_cast<std::int32_t>(fraction >= 0.5 ? whole + 1 : fraction <= -0.5 ? whole - 1 : whole));
    }
    return saturate_round<std::int16_t>(v);
}

/// Call order: drawing calls, then `Close` once. The metafile is written to `out` as
/// it is drawn (a seekable sink at its start: META_HEADER and the embedded EMF's
/// checksum are patched by `Close`), so that a large one is never held in memory.
///
/// The picture is `width` x `height` device pixels. Logical units are a fixed
/// fraction of a pixel chosen so that the picture fits 16-bit coordinates (twips up to
/// 2184 pixels, coarser beyond); the placeable header gives the bounding box in those
/// units and their number per inch. The metafile runs in MM_ANISOTROPIC with the
/// window on the bounding box. Paths are flattened; text is META_EXTTEXTOUT in the
/// code page of its font's character set, rotated through the font's escapement;
/// bitmaps are META_STRETCHDIB. Pens, brushes and fonts are created when they change,
/// selected, and the one they replace deleted at once, so a reader never holds more
/// than a few objects. Clipping is a SaveDC/RestoreDC bracket with clip rectangles.
class WmfRecorder final : public GdiCanvas {
public:
    /// With `embedded`, its EMF rides along in comment chunks before the drawing, so
    /// that a reader that knows them gets it back whole.
    WmfRecorder(std::int32_t width, std::int32_t height, ByteSink& out, const MetafileContainer* embedded = nullptr);

    [[nodiscard]] std::int32_t Width() const override { return m_width; }
    [[nodiscard]] std::int32_t Height() const override { return m_height; }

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
    void SetRop2(std::int32_t rop2) override;

    /// Ends the metafile with META_EOF and completes the header.
    void Close();

    /// The embedded EMF is not there yet (it is being recorded while this draws): the
    /// records go to `records` alone, and after `Close`, `WriteMetafile` writes the
    /// metafile the first constructor would have written.
    struct EmbedAtEnd {};
    WmfRecorder(EmbedAtEnd, std::int32_t width, std::int32_t height, ByteSink& records);
    /// The placeable header, META_HEADER, `embedded` in its chunks, then the records:
    /// `write_records` writes the bytes written to the records sink. Once, after Close.
    void WriteMetafile(ByteSink& out, const MetafileContainer* embedded,
        const std::function<void(ByteSink&)>& write_records);
    /// Where the embedded EMF's chunks begin: after the placeable header and META_HEADER.
    static constexpr std::uint64_t ChunksAt = 22 + 18;
    /// WriteMetafile for chunks that `chunks` wrote into `out` already, from ChunksAt
    /// on, followed there by the records (the bytes written to the records sink): the
    /// front goes before them. Once, after Close.
    void CompleteAroundChunks(ByteSink& out, const EmbeddedEmfChunkStream& chunks);
    /// Logical units per inch (the placeable header's Inch).
    [[nodiscard]] std::uint16_t UnitsPerInch() const { return m_inch; }
    /// Text runs that could not be written (glyph indexes without characters).
    [[nodiscard]] std::size_t SkippedTextRuns() const { return m_skipped_text; }

private:
    struct DcState {
        std::optional<std::size_t> pen, brush, font; // object slots selected
        std::optional<PenDesc> pen_desc;
        std::optional<BrushDesc> brush_desc;
        std::vector<std::uint8_t> font_record;
        std::optional<std::uint32_t> text_color, bk_color;
        std::optional<std::int32_t> bk_mode, fill_mode, rop2, text_align;
    };

    void record(std::uint16_t function, std::span<const std::uint8_t> params);
    void record(std::uint16_t function, std::initializer_list<std::int16_t> words);
    [[nodiscard, gnu::always_inline]] std::int16_t lx(double x) const { return round_to_16(x * m_scale); }
    [[nodiscard, gnu::always_inline]] std::int16_t ly(double y) const { return round_to_16(y * m_scale); }
    std::size_t create_object(std::uint16_t function, std::span<const std::uint8_t> params);
    void delete_object(std::size_t slot);
    void select(std::optional<std::size_t>& current, std::size_t slot);
    void use_pen(const PenDesc& pen);
    void use_brush(const BrushDesc& brush);
    void use_font(const std::vector<std::uint8_t>& font_params);
    /// Whether every ASCII character is its own byte in `code_page`, both ways.
    [[nodiscard]] bool keeps_ascii(int code_page);
    void set_bk(std::int32_t mode, std::uint32_t color);
    void set_fill_mode(FillRule rule);
    void set_text_color(std::uint32_t color);
    void set_text_align(std::int32_t align);
    void points(std::vector<std::uint8_t>& out, const std::vector<PointD>& figure) const;
    static bool single_figure(const DevicePath& path, std::vector<PointD>& figure);
    void flush_pending();
    void write_placeable(ByteSink& out);
    void write_front(ByteSink& out, const MetafileContainer* embedded);
    void begin_drawing();
    void patch_header(ByteSink& out);
    /// A record of `param_bytes` (even, at most PendingBytes) in the buffer: where its
    /// parameters go, which the caller writes before end_record.
    std::uint8_t* begin_record(std::uint16_t function, std::size_t param_bytes)
    {
        const auto words = static_cast<std::uint32_t>(3 + param_bytes / 2);
        m_body_bytes += 6 + param_bytes;
        m_max_record = std::max(m_max_record, words);
        std::uint8_t* out = pending_room(6 + param_bytes);
        out[0] = static_cast<std::uint8_t>(words);
        out[1] = static_cast<std::uint8_t>(words >> 8);
        out[2] = static_cast<std::uint8_t>(words >> 16);
        out[3] = static_cast<std::uint8_t>(words >> 24);
        out[4] = static_cast<std::uint8_t>(function);
        out[5] = static_cast<std::uint8_t>(function >> 8);
        return out + 6;
    }
    void end_record()
    {
        if (m_pending_size >= PendingBytes)
            flush_pending();
    }
    /// Where the next `bytes` of records go in the buffer (at most PendingBytes).
    std::uint8_t* pending_room(std::size_t bytes)
    {
        if (!m_pending) [[unlikely]]
            make_pending();
        std::uint8_t* at = m_pending.get() + m_pending_size;
        m_pending_size += bytes;
        return at;
    }
    void make_pending();
    void stretch_dib(double x, double y, double w, double h, const DecodedDib& src, std::int32_t sx, std::int32_t sy,
        std::int32_t sw, std::int32_t sh, std::uint32_t rop, const std::vector<std::uint8_t>* alpha);

    std::int32_t m_width, m_height;
    std::uint16_t m_inch;
    double m_scale; // logical units per device pixel
    static constexpr std::size_t HeaderBytes = 18; // META_HEADER
    static_assert(ChunksAt == 22 + HeaderBytes);
    ByteSink& m_out;
    std::uint64_t m_header_at = 0;
    std::optional<std::uint64_t> m_first_chunk; // of the embedded EMF
    std::uint32_t m_chunk_words = 0;            // the largest chunk record's
    std::uint64_t m_body_bytes = 0;             // written after META_HEADER
    std::uint16_t m_sum = 0;                    // of the words after META_HEADER
    std::unique_ptr<std::uint8_t[]> m_pending;  // records not yet handed to m_out
    std::size_t m_pending_size = 0;
    static constexpr std::size_t PendingBytes = std::size_t { 256 } << 10;
    std::uint32_t m_max_record = 0;
    std::vector<bool> m_slots;
    std::size_t m_live = 0, m_peak = 0;
    std::vector<std::size_t> m_deferred; // deletions of objects a saved state still holds
    DcState m_dc;
    std::optional<DcState> m_saved; // the state under the clip bracket
    std::size_t m_skipped_text = 0;
    bool m_finished = false;
    bool m_front_at_end = false, m_front_written = false;

    // What the last text's font record was made of, and the record.
    struct FontKey {
        std::shared_ptr<const ResolvedFont> font;
        double stretch = 0, angle = 0;
        bool underline = false, strike_out = false;
        std::uint8_t charset = 0;
        int code_page = 0;
        bool operator==(const FontKey&) const = default;
    };
    FontKey m_font_key;
    double m_dir_angle = 0; // the last run's angle, and its direction
    PointD m_dir { 1, -0.0 };
    std::vector<std::uint8_t> m_font_params;
    std::vector<std::pair<int, bool>> m_ascii_pages;
    // Scratch of the text path, kept for their capacity.
    std::vector<std::size_t> m_units;
    std::string m_text_bytes;
    std::vector<std::uint8_t> m_fill_params;
    std::vector<PointD> m_figure;
};

} // namespace glyphmill
