#include "platform/render/wmf_recorder.h"

#include "platform/format/gdi_constants.h"
#include "platform/format/wmf_embedded.h"
#include "platform/format/wmf_records.h"
#include "platform/gdi/font.h"
#include "platform/io/errors.h"
#include "platform/io/saturate.h"
#include "platform/io/scratch.h"
#include "platform/runtime/codepage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace glyphmill {

namespace {

[[gnu::always_inline]] inline std::int16_t clamp16(double v)
{
    return round_to_16(v);
}

// saturate_round to 32 bits, inline for the values inside them.
[[gnu::always_inline]] inline std::int32_t round_to_32(double v)
{
    if (v > -2147483648.0 && v < 2147483647.0) {
        const double whole = static_cast<double>(static_cast<std::int64_t>(v));
        const double fraction = v - whole;
        return static_cast<std::int32_t>(
            static_cast<std::int64_t>(fraction >= 0.5 ? whole + 1 : fraction <= -0.5 ? whole - 1 : whole));
    }
    return saturate_round(v);
}

void u16_at(std::uint8_t*& at, std::uint16_t v)
{
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
    at += 2;
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Passes bytes on and adds up their 16-bit words, however the writes cut them.
class WordSumSink final : public ByteSink {
public:
    explicit WordSumSink(ByteSink& next)
        : m_next(next)
    {
    }
    using ByteSink::Write;
    void Write(std::span<const std::uint8_t> bytes) override
    {
        m_next.Write(bytes);
        std::size_t i = 0;
        if (m_count % 2 == 1 && !bytes.empty())
            m_sum = static_cast<std::uint16_t>(m_sum + (bytes[i++] << 8));
        m_sum = static_cast<std::uint16_t>(m_sum + WordSum(bytes.subspan(i)));
        if ((bytes.size() - i) % 2 == 1)
            m_sum = static_cast<std::uint16_t>(m_sum + bytes.back());
        m_count += bytes.size();
    }
    [[nodiscard]] std::uint64_t Position() const override { return m_count; }
    [[nodiscard]] std::uint16_t Sum() const { return m_sum; }

private:
    ByteSink& m_next;
    std::uint64_t m_count = 0;
    std::uint16_t m_sum = 0;
};

// Units per inch so that the larger side fits 16-bit coordinates: twips (1440 per
// inch, 15 per pixel) up to 2184 pixels, fewer beyond.
std::uint16_t units_per_inch(std::int32_t width, std::int32_t height)
{
    std::int64_t side = std::max<std::int64_t>({ width, height, 1 });
    std::int64_t inch = 32767 * 96 / side;
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(inch, 1, 1440));
}

// The pixels as a packed 24-bit bottom-up DIB, optionally composited over white
// where an alpha channel makes them partly transparent (a WMF has no alpha).
std::vector<std::uint8_t> dib24(const DecodedDib& src, std::int32_t sx, std::int32_t sy, std::int32_t w, std::int32_t h,
    const std::vector<std::uint8_t>* alpha)
{
    MemorySink out;
    std::size_t stride = ((static_cast<std::size_t>(w) * 24 + 31) / 32) * 4;
    out.WriteU32(40);                                                     // biSize
    out.WriteU32(static_cast<std::uint32_t>(w));                          // biWidth
    out.WriteU32(static_cast<std::uint32_t>(h));                          // biHeight: bottom-up
    out.WriteU16(1);                                                      // biPlanes
    out.WriteU16(24);                                                     // biBitCount
    out.WriteU32(0);                                                      // biCompression: BI_RGB
    out.WriteU32(static_cast<std::uint32_t>(stride * static_cast<std::size_t>(h))); // biSizeImage
    out.WriteU32(3780);                                                   // biXPelsPerMeter: 96 dpi
    out.WriteU32(3780);                                                   // biYPelsPerMeter
    out.WriteU32(0);                                                      // biClrUsed
    out.WriteU32(0);                                                      // biClrImportant
    const std::uint8_t padding[4] = {};
    for (std::int32_t y = h; y-- > 0;) {
        for (std::int32_t x = 0; x < w; ++x) {
            std::int32_t px = sx + x, py = sy + y;
            std::uint32_t rgb = 0xFFFFFF;
            if (px >= 0 && py >= 0 && px < src.Width && py < src.Height) {
                std::size_t index = static_cast<std::size_t>(py) * static_cast<std::size_t>(src.Width) + static_cast<std::size_t>(px);
                rgb = src.Pixels[index];
                if (alpha && index < alpha->size()) {
                    // Premultiplied colours over white.
                    std::uint32_t a = (*alpha)[index];
                    auto over = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, c + (255 - a)); };
                    rgb = (over((rgb >> 16) & 0xFF) << 16) | (over((rgb >> 8) & 0xFF) << 8) | over(rgb & 0xFF);
                }
            }
            out.WriteU8(static_cast<std::uint8_t>(rgb));       // blue
            out.WriteU8(static_cast<std::uint8_t>(rgb >> 8));  // green
            out.WriteU8(static_cast<std::uint8_t>(rgb >> 16)); // red
        }
        out.Write(std::span<const std::uint8_t>(padding, stride - static_cast<std::size_t>(w) * 3));
    }
    return out.Take();
}

// Where the lines of a path of one move, lines and at most a close at its end stop
// (before the close); 0 for any other path.
std::size_t single_figure_lines(const DevicePath& path)
{
    const auto& elements = path.Elements();
    if (elements.size() < 2 || elements.front().verb != DevicePath::Verb::Move)
        return 0;
    const std::size_t lines_end = elements.size() - (elements.back().verb == DevicePath::Verb::Close ? 1 : 0);
    for (std::size_t i = 1; i < lines_end; ++i)
        if (elements[i].verb != DevicePath::Verb::Line)
            return 0;
    return lines_end;
}

// The figures of a path with its curves flattened; a closed figure ends on its start.
// The figure that a close opens at the start is made only when something is drawn
// from there (most paths end with their close), and a figure is made with room for a
// box, so that a small path costs few allocations.
std::vector<std::vector<PointD>> figures_of(const DevicePath& path)
{
    std::vector<std::vector<PointD>> figures;
    PointD current {};
    bool reopened = false; // after a close: a figure at `current` not made yet
    auto begin_figure = [&](PointD at) {
        figures.emplace_back();
        figures.back().reserve(std::min<std::size_t>(path.Size() + 1, 8));
        figures.back().push_back(at);
    };
    auto reopen = [&] {
        if (reopened)
            begin_figure(current);
        reopened = false;
    };
    for (const auto& e : path.Elements()) {
        switch (e.verb) {
        case DevicePath::Verb::Move:
            reopened = false;
            begin_figure(e.p[0]);
            current = e.p[0];
            break;
        case DevicePath::Verb::Line:
            reopen();
            if (figures.empty())
                begin_figure(current);
            figures.back().push_back(e.p[0]);
            current = e.p[0];
            break;
        case DevicePath::Verb::Cubic: {
            reopen();
            if (figures.empty())
                begin_figure(current);
            DevicePath curve;
            curve.MoveTo(current);
            curve.CubicTo(e.p[0], e.p[1], e.p[2]);
            auto flat = curve.Flatten();
            if (!flat.empty())
                figures.back().insert(figures.back().end(), flat.front().begin() + 1, flat.front().end());
            current = e.p[2];
            break;
        }
        case DevicePath::Verb::Close:
            reopen();
            if (!figures.empty() && !figures.back().empty()) {
                PointD start = figures.back().front();
                figures.back().push_back(start);
                current = start;
                reopened = true;
            }
            break;
        }
    }
    std::erase_if(figures, [](const std::vector<PointD>& f) { return f.size() < 2; });
    return figures;
}

// A figure thinned to at most `limit` points, keeping its ends.
std::vector<PointD> at_most(const std::vector<PointD>& figure, std::size_t limit)
{
    if (figure.size() <= limit)
        return figure;
    std::vector<PointD> out;
    out.reserve(limit);
    for (std::size_t i = 0; i + 1 < limit; ++i)
        out.push_back(figure[i * (figure.size() - 1) / (limit - 1)]);
    out.push_back(figure.back());
    return out;
}

// Character sets tried, in order, when the text does not fit the code page of the
// font's own ANSI or DEFAULT set: a WMF's text is 8-bit, and a set whose code page
// holds every character keeps the text whole.
constexpr std::uint8_t fallback_charsets[] = { 0, 238, 204, 161, 162, 186, 163, 177, 178, 222, 128, 134, 129, 136 };

bool encodes_whole(std::u16string_view text, int code_page)
{
    std::string bytes = Utf16ToCodePageBytes(text, code_page);
    auto back = CodePageBytesToUtf16(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), code_page);
    return back == text;
}

} // namespace

WmfRecorder::WmfRecorder(std::int32_t width, std::int32_t height, ByteSink& out, const MetafileContainer* embedded)
    : m_width(std::max(width, 0))
    , m_height(std::max(height, 0))
    , m_inch(units_per_inch(m_width, m_height))
    , m_scale(m_inch / 96.0)
    , m_out(out)
{
    write_front(m_out, embedded);
    begin_drawing();
}

WmfRecorder::WmfRecorder(EmbedAtEnd, std::int32_t width, std::int32_t height, ByteSink& records)
    : m_width(std::max(width, 0))
    , m_height(std::max(height, 0))
    , m_inch(units_per_inch(m_width, m_height))
    , m_scale(m_inch / 96.0)
    , m_out(records)
    , m_front_at_end(true)
{
    begin_drawing();
}

// The placeable header and room for META_HEADER.
void WmfRecorder::write_placeable(ByteSink& out)
{
    // [MS-WMF] 2.3.2.3 META_PLACEABLE.
    MemorySink placeable;
    placeable.WriteU32(0x9AC6CDD7);                              // Key
    placeable.WriteU16(0);                                       // HWmf
    placeable.WriteU16(0);                                       // BoundingBox.Left
    placeable.WriteU16(0);                                       // BoundingBox.Top
    placeable.WriteU16(static_cast<std::uint16_t>(lx(m_width))); // BoundingBox.Right
    placeable.WriteU16(static_cast<std::uint16_t>(ly(m_height))); // BoundingBox.Bottom
    placeable.WriteU16(m_inch);                                  // Inch
    placeable.WriteU32(0);                                       // Reserved
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < placeable.Bytes().size(); i += 2)
        checksum ^= static_cast<std::uint16_t>(placeable.Bytes()[i] | (placeable.Bytes()[i + 1] << 8));
    placeable.WriteU16(checksum);                                // Checksum
    out.Write(placeable.Bytes());
    // META_HEADER's totals are known at the end: room for it now, its fields then.
    m_header_at = out.Position();
    static constexpr std::uint8_t header_room[HeaderBytes] = {};
    out.Write(header_room);
}

void WmfRecorder::write_front(ByteSink& out, const MetafileContainer* embedded)
{
    write_placeable(out);
    if (embedded && !embedded->Empty()) {
        // The EMF rides along in comment chunks, written straight from its bytes,
        // whose pages are given back behind, a few MiB at a time: a release per 8 KiB
        // chunk was a system call and a TLB flush each.
        m_first_chunk = out.Position();
        WordSumSink summed(out);
        constexpr std::size_t release_every = std::size_t { 4 } << 20;
        std::size_t released = 0;
        WriteEmbeddedEmfChunks(embedded->EmfBytes(), summed, [embedded, &released](std::size_t, std::size_t end) {
            if (end - released >= release_every || end == embedded->EmfBytes().size()) {
                embedded->ReleaseBytes(released, end);
                released = end;
            }
        });
        m_sum = static_cast<std::uint16_t>(m_sum + summed.Sum());
        m_body_bytes += summed.Position();
        m_chunk_words = EmbeddedEmfChunkWords(std::min(embedded->EmfBytes().size(), MaxChunkSize));
    }
}

void WmfRecorder::begin_drawing()
{
    // [MS-WMF] 2.3.5.17 META_SETMAPMODE, then the window on the bounding box (the
    // placeable header's, in the same units).
    record(static_cast<std::uint16_t>(WmfRecordType::META_SETMAPMODE), { 8 }); // MM_ANISOTROPIC
    record(static_cast<std::uint16_t>(WmfRecordType::META_SETWINDOWORG), { 0, 0 });
    record(static_cast<std::uint16_t>(WmfRecordType::META_SETWINDOWEXT), { ly(m_height), lx(m_width) });
}

void WmfRecorder::WriteMetafile(ByteSink& out, const MetafileContainer* embedded,
    const std::function<void(ByteSink&)>& write_records)
{
    if (!m_finished || !m_front_at_end || m_front_written)
        throw Error(ErrorCategory::Convert, "The WMF's records are not complete");
    m_front_written = true;
    write_front(out, embedded);
    write_records(out); // their words are summed already
    patch_header(out);
}

void WmfRecorder::CompleteAroundChunks(ByteSink& out, const EmbeddedEmfChunkStream& chunks)
{
    if (!m_finished || !m_front_at_end || m_front_written)
        throw Error(ErrorCategory::Convert, "The WMF's records are not complete");
    m_front_written = true;
    const std::uint64_t end = ChunksAt + chunks.Bytes() + m_body_bytes; // the body is the records so far
    out.Seek(0);
    write_placeable(out);
    if (out.Position() != ChunksAt)
        throw Error(ErrorCategory::Convert, "The WMF's front does not end where its chunks begin");
    if (chunks.Appended() > 0) {
        m_first_chunk = ChunksAt;
        m_sum = static_cast<std::uint16_t>(m_sum + chunks.Sum());
        m_body_bytes += chunks.Bytes();
        m_chunk_words = EmbeddedEmfChunkWords(static_cast<std::size_t>(std::min<std::uint64_t>(chunks.Appended(), MaxChunkSize)));
    }
    out.Seek(end);
    patch_header(out);
}

void WmfRecorder::record(std::uint16_t function, std::span<const std::uint8_t> params)
{
    std::size_t padded = params.size() + (params.size() & 1);
    auto words = static_cast<std::uint32_t>(3 + padded / 2);
    const std::size_t size = 6 + padded;
    std::uint8_t head[6] = { static_cast<std::uint8_t>(words), static_cast<std::uint8_t>(words >> 8),
        static_cast<std::uint8_t>(words >> 16), static_cast<std::uint8_t>(words >> 24), static_cast<std::uint8_t>(function),
        static_cast<std::uint8_t>(function >> 8) };
    m_body_bytes += size;
    m_max_record = std::max(m_max_record, words);
    if (size > PendingBytes) {
        // A large record (a bitmap) goes to the sink as it is, after what waits.
        flush_pending();
        static constexpr std::uint8_t pad[1] = {};
        m_sum = static_cast<std::uint16_t>(m_sum + WordSum(head) + WordSum(params));
        m_out.Write(head);
        m_out.Write(params);
        if (padded != params.size()) {
            m_sum = static_cast<std::uint16_t>(m_sum + params.back());
            m_out.Write(pad);
        }
        return;
    }
    // Records wait in one buffer, which goes to the sink in large pieces; every
    // record is whole words, so the buffer's sum is the records' sum.
    std::uint8_t* out = pending_room(size);
    std::memcpy(out, head, 6);
    if (!params.empty())
        std::memcpy(out + 6, params.data(), params.size());
    if (padded != params.size())
        out[size - 1] = 0;
    end_record();
}

void WmfRecorder::make_pending()
{
    // Only records of at most PendingBytes go into the buffer, and it goes out once it
    // holds that much: twice that is room for them all, made once and never zeroed.
    m_pending = std::make_unique_for_overwrite<std::uint8_t[]>(2 * PendingBytes);
}

void WmfRecorder::flush_pending()
{
    if (m_pending_size == 0)
        return;
    const std::span<const std::uint8_t> pending(m_pending.get(), m_pending_size);
    m_sum = static_cast<std::uint16_t>(m_sum + WordSum(pending));
    m_out.Write(pending);
    m_pending_size = 0;
}

void WmfRecorder::record(std::uint16_t function, std::initializer_list<std::int16_t> words)
{
    // The records of a few words are most of a drawing: their parameters stay on the stack.
    std::array<std::uint8_t, 32> small {};
    std::vector<std::uint8_t> large;
    std::uint8_t* params = small.data();
    if (words.size() * 2 > small.size()) {
        large.resize(words.size() * 2);
        params = large.data();
    }
    std::size_t at = 0;
    for (std::int16_t w : words) {
        params[at++] = static_cast<std::uint8_t>(w);
        params[at++] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(w) >> 8);
    }
    record(function, std::span<const std::uint8_t>(params, at));
}

// [MS-WMF] 3.1.4.1: the reader puts each new object in its lowest free slot; this
// table mirrors the reader's, so the indexes written are the reader's.
std::size_t WmfRecorder::create_object(std::uint16_t function, std::span<const std::uint8_t> params)
{
    auto it = std::find(m_slots.begin(), m_slots.end(), false);
    std::size_t slot = static_cast<std::size_t>(it - m_slots.begin());
    if (it == m_slots.end())
        m_slots.push_back(true);
    else
        *it = true;
    record(function, params);
    m_peak = std::max(m_peak, ++m_live);
    return slot;
}

void WmfRecorder::delete_object(std::size_t slot)
{
    if (m_saved && (m_saved->pen == slot || m_saved->brush == slot || m_saved->font == slot)) {
        m_deferred.push_back(slot); // the state under the clip bracket comes back with it
        return;
    }
    record(static_cast<std::uint16_t>(WmfRecordType::META_DELETEOBJECT), { static_cast<std::int16_t>(slot) });
    m_slots[slot] = false;
    --m_live;
}

void WmfRecorder::select(std::optional<std::size_t>& current, std::size_t slot)
{
    record(static_cast<std::uint16_t>(WmfRecordType::META_SELECTOBJECT), { static_cast<std::int16_t>(slot) });
    std::optional<std::size_t> old = current;
    current = slot;
    if (old && *old != slot)
        delete_object(*old);
}

// [MS-WMF] 2.3.4.5 META_CREATEPENINDIRECT: PenStyle, Width (PointS), ColorRef.
void WmfRecorder::use_pen(const PenDesc& pen)
{
    if (m_dc.pen_desc && *m_dc.pen_desc == pen)
        return;
    std::uint16_t style = PS_NULL;
    std::int16_t width = 0;
    if (!pen.Null) {
        std::uint32_t dash = pen.Style & PS_STYLE_MASK;
        if (dash == PS_USERSTYLE || dash == PS_ALTERNATE)
            dash = PS_DOT; // no such styles in a WMF: the nearest broken line
        style = static_cast<std::uint16_t>(dash | (pen.Style & (PS_ENDCAP_MASK | PS_JOIN_MASK)));
        // Width 0 would say "one pixel of the reader's device", but readers that
        // draw in logical units (Inkscape) take it as one logical unit, a fifteenth
        // of a pixel here: a cosmetic pen is written one of our pixels wide, and no
        // pen is thinner than that.
        std::int16_t pixel = std::max<std::int16_t>(1, clamp16(m_scale));
        width = pen.Cosmetic ? pixel : std::max(pixel, clamp16(pen.Width * m_scale));
    }
    MemorySink p;
    p.WriteU16(style);
    p.WriteU16(static_cast<std::uint16_t>(width));
    p.WriteU16(0);
    p.WriteU32(pen.Color & 0x00FFFFFF);
    std::size_t slot = create_object(static_cast<std::uint16_t>(WmfRecordType::META_CREATEPENINDIRECT), p.Bytes());
    select(m_dc.pen, slot);
    m_dc.pen_desc = pen;
}

// [MS-WMF] 2.3.4.1 META_CREATEBRUSHINDIRECT, 2.3.4.8 META_DIBCREATEPATTERNBRUSH.
void WmfRecorder::use_brush(const BrushDesc& brush)
{
    if (brush.Style == BrushDesc::Kind::Hatched)
        set_bk(brush.OpaqueBackground ? OPAQUE : TRANSPARENT, brush.BackgroundColor);
    if (m_dc.brush_desc && *m_dc.brush_desc == brush)
        return;
    std::size_t slot;
    if (brush.Style == BrushDesc::Kind::Pattern && brush.Pattern && brush.Pattern->Width > 0 && brush.Pattern->Height > 0) {
        MemorySink p;
        p.WriteU16(BS_DIBPATTERN);
        p.WriteU16(0); // DIB_RGB_COLORS
        auto dib = dib24(*brush.Pattern, 0, 0, brush.Pattern->Width, brush.Pattern->Height, nullptr);
        p.Write(dib);
        slot = create_object(static_cast<std::uint16_t>(WmfRecordType::META_DIBCREATEPATTERNBRUSH), p.Bytes());
    } else {
        std::uint16_t style = brush.Style == BrushDesc::Kind::Null ? BS_NULL
            : brush.Style == BrushDesc::Kind::Hatched              ? BS_HATCHED
                                                                   : BS_SOLID;
        MemorySink p;
        p.WriteU16(style);
        p.WriteU32(brush.Color & 0x00FFFFFF);
        p.WriteU16(static_cast<std::uint16_t>(brush.Style == BrushDesc::Kind::Hatched ? brush.Hatch : 0));
        slot = create_object(static_cast<std::uint16_t>(WmfRecordType::META_CREATEBRUSHINDIRECT), p.Bytes());
    }
    select(m_dc.brush, slot);
    m_dc.brush_desc = brush;
}

void WmfRecorder::use_font(const std::vector<std::uint8_t>& params)
{
    if (m_dc.font && m_dc.font_record == params)
        return;
    std::size_t slot = create_object(static_cast<std::uint16_t>(WmfRecordType::META_CREATEFONTINDIRECT), params);
    select(m_dc.font, slot);
    m_dc.font_record = params;
}

void WmfRecorder::set_bk(std::int32_t mode, std::uint32_t color)
{
    if (m_dc.bk_mode != mode) {
        record(static_cast<std::uint16_t>(WmfRecordType::META_SETBKMODE), { static_cast<std::int16_t>(mode), 0 });
        m_dc.bk_mode = mode;
    }
    if (mode == OPAQUE && m_dc.bk_color != color) {
        MemorySink p;
        p.WriteU32(color & 0x00FFFFFF);
        record(static_cast<std::uint16_t>(WmfRecordType::META_SETBKCOLOR), p.Bytes());
        m_dc.bk_color = color;
    }
}

void WmfRecorder::set_fill_mode(FillRule rule)
{
    auto mode = static_cast<std::int32_t>(rule);
    if (m_dc.fill_mode == mode)
        return;
    record(static_cast<std::uint16_t>(WmfRecordType::META_SETPOLYFILLMODE), { static_cast<std::int16_t>(mode), 0 });
    m_dc.fill_mode = mode;
}

void WmfRecorder::set_text_color(std::uint32_t color)
{
    if (m_dc.text_color == color)
        return;
    MemorySink p;
    p.WriteU32(color & 0x00FFFFFF);
    record(static_cast<std::uint16_t>(WmfRecordType::META_SETTEXTCOLOR), p.Bytes());
    m_dc.text_color = color;
}

void WmfRecorder::set_text_align(std::int32_t align)
{
    if (m_dc.text_align == align)
        return;
    record(static_cast<std::uint16_t>(WmfRecordType::META_SETTEXTALIGN), { static_cast<std::int16_t>(align), 0 });
    m_dc.text_align = align;
}

void WmfRecorder::points(std::vector<std::uint8_t>& out, const std::vector<PointD>& figure) const
{
    std::size_t at = out.size();
    out.resize(at + 4 * figure.size());
    std::uint8_t* to = out.data() + at;
    for (const PointD& p : figure) {
        const auto x = static_cast<std::uint16_t>(lx(p.x)), y = static_cast<std::uint16_t>(ly(p.y));
        to[0] = static_cast<std::uint8_t>(x);
        to[1] = static_cast<std::uint8_t>(x >> 8);
        to[2] = static_cast<std::uint8_t>(y);
        to[3] = static_cast<std::uint8_t>(y >> 8);
        to += 4;
    }
}

// A path of one move, lines and at most a close at its end, as the one figure that
// figures_of makes of it; false for any other path.
bool WmfRecorder::single_figure(const DevicePath& path, std::vector<PointD>& figure)
{
    const std::size_t lines_end = single_figure_lines(path);
    if (lines_end == 0)
        return false;
    const auto& elements = path.Elements();
    const bool closed = lines_end < elements.size();
    figure.clear();
    for (std::size_t i = 0; i < lines_end; ++i)
        figure.push_back(elements[i].p[0]);
    if (closed)
        figure.push_back(elements.front().p[0]);
    return true;
}

// [MS-WMF] 2.3.3.15 META_POLYGON for one figure, 2.3.3.16 META_POLYPOLYGON for more.
void WmfRecorder::FillPath(const DevicePath& path, FillRule rule, const BrushDesc& brush)
{
    if (brush.Style == BrushDesc::Kind::Null)
        return;
    static const PenDesc no_pen { .Null = true }; // made once: most fills pass here
    // One figure of lines (a box, most fills) is written straight from the path.
    const auto& elements = path.Elements();
    if (const std::size_t lines_end = elements.size() <= 32767 ? single_figure_lines(path) : 0; lines_end != 0) {
        use_pen(no_pen);
        use_brush(brush);
        set_fill_mode(rule);
        // The figure's points are the elements', the close one the first again.
        const std::size_t count = elements.size();
        std::uint8_t* at = begin_record(static_cast<std::uint16_t>(WmfRecordType::META_POLYGON), 2 + 4 * count);
        u16_at(at, static_cast<std::uint16_t>(count));
        for (std::size_t k = 0; k < count; ++k) {
            const PointD& q = elements[k < lines_end ? k : 0].p[0];
            u16_at(at, static_cast<std::uint16_t>(lx(q.x)));
            u16_at(at, static_cast<std::uint16_t>(ly(q.y)));
        }
        end_record();
        return;
    }
    // Anything else: one figure of more points is thinned, more figures go through the
    // figures of the flattened path.
    std::vector<std::vector<PointD>> figures;
    if (!single_figure(path, m_figure)) {
        figures = figures_of(path);
        if (figures.empty())
            return;
    } else if (m_figure.size() < 2) {
        return;
    }
    use_pen(no_pen);
    use_brush(brush);
    set_fill_mode(rule);
    std::vector<std::uint8_t>& p = m_fill_params;
    p.clear();
    if (figures.size() <= 1) {
        const std::vector<PointD>& whole = figures.empty() ? m_figure : figures.front();
        const std::vector<PointD> thinned = whole.size() > 32767 ? at_most(whole, 32767) : std::vector<PointD> {};
        const std::vector<PointD>& figure = whole.size() > 32767 ? thinned : whole;
        // The count and the points, written in place (at most 131070 bytes).
        std::uint8_t* at = begin_record(static_cast<std::uint16_t>(WmfRecordType::META_POLYGON), 2 + 4 * figure.size());
        u16_at(at, static_cast<std::uint16_t>(figure.size()));
        for (const PointD& q : figure) {
            u16_at(at, static_cast<std::uint16_t>(lx(q.x)));
            u16_at(at, static_cast<std::uint16_t>(ly(q.y)));
        }
        end_record();
        TrimScratch(m_figure);
        return;
    }
    if (figures.size() > 0xFFFF)
        figures.resize(0xFFFF);
    for (auto& figure : figures)
        figure = at_most(figure, 0xFFFF);
    put_u16(p, static_cast<std::uint16_t>(figures.size()));
    for (const auto& figure : figures)
        put_u16(p, static_cast<std::uint16_t>(figure.size()));
    for (const auto& figure : figures)
        points(p, figure);
    record(static_cast<std::uint16_t>(WmfRecordType::META_POLYPOLYGON), p);
    TrimScratch(p);
}

// [MS-WMF] 2.3.3.14 META_POLYLINE per figure (long ones in pieces that share a point).
void WmfRecorder::StrokePath(const DevicePath& path, const PenDesc& pen)
{
    if (pen.Null)
        return;
    auto figures = figures_of(path);
    if (figures.empty())
        return;
    use_pen(pen);
    use_brush(BrushDesc { .Style = BrushDesc::Kind::Null });
    for (const auto& figure : figures) {
        for (std::size_t start = 0; start + 1 < figure.size(); start += 32766) {
            std::size_t end = std::min(figure.size(), start + 32767);
            std::vector<PointD> piece(figure.begin() + static_cast<std::ptrdiff_t>(start),
                figure.begin() + static_cast<std::ptrdiff_t>(end));
            std::vector<std::uint8_t> p;
            put_u16(p, static_cast<std::uint16_t>(piece.size()));
            points(p, piece);
            record(static_cast<std::uint16_t>(WmfRecordType::META_POLYLINE), p);
        }
    }
}

// [MS-WMF] 2.3.3.5 META_EXTTEXTOUT at the first origin, baseline-aligned, with a
// spacing array per byte from the origins; the font's escapement turns it.
bool WmfRecorder::keeps_ascii(int code_page)
{
    if (!m_ascii_pages.empty() && m_ascii_pages.back().first == code_page)
        return m_ascii_pages.back().second; // the last one asked, nearly always
    for (const auto& [page, keeps] : m_ascii_pages)
        if (page == code_page)
            return keeps;
    bool keeps = true;
    for (char16_t c = 0; c < 0x80 && keeps; ++c) {
        const char16_t unit[1] = { c };
        const std::string bytes = Utf16ToCodePageBytes(std::u16string_view(unit, 1), code_page);
        keeps = bytes.size() == 1 && bytes[0] == static_cast<char>(c) && encodes_whole(std::u16string_view(unit, 1), code_page);
    }
    m_ascii_pages.emplace_back(code_page, keeps);
    return keeps;
}

void WmfRecorder::DrawGlyphs(const GlyphRun& run)
{
    if (!run.Font || run.Origins.empty() || run.Origins.size() != run.Glyphs.size())
        return;
    if (run.GlyphIndexes || run.Text.empty()) {
        ++m_skipped_text; // glyph indexes name no characters an 8-bit string could hold
        return;
    }
    const ResolvedFont& font = *run.Font;
    const FontRequest& request = font.Request();
    std::uint8_t charset = request.Charset;
    int code_page = CharsetCodePage(charset);
    // Text in ASCII is its own bytes in every code page that keeps ASCII as it is,
    // which spares the round trip through the code page's tables.
    const bool ascii = std::all_of(run.Text.begin(), run.Text.end(), [](char16_t c) { return c < 0x80; });
    const bool as_is = ascii && keeps_ascii(code_page);
    if ((charset == 0 || charset == DEFAULT_CHARSET) && !as_is && !encodes_whole(run.Text, code_page)) {
        for (std::uint8_t candidate : fallback_charsets) {
            if (encodes_whole(run.Text, CharsetCodePage(candidate))) {
                charset = candidate;
                code_page = CharsetCodePage(candidate);
                break;
            }
        }
    }
    std::vector<std::size_t>& units = m_units;
    std::string& bytes = m_text_bytes;
    if (as_is) {
        bytes.resize(run.Text.size()); // a unit a byte
        for (std::size_t i = 0; i < run.Text.size(); ++i)
            bytes[i] = static_cast<char>(run.Text[i]);
    } else {
        bytes = Utf16ToCodePageBytes(run.Text, code_page, &units);
    }
    if (bytes.empty() || bytes.size() > 0x7FFF)
        return;

    // The font: the em height and the average width in logical units, the baseline
    // angle as escapement and orientation in tenths of a degree. Its record is made
    // again only when what it is made of changes.
    const FontKey& last = m_font_key;
    if (last.font != run.Font || last.stretch != run.StretchX || last.angle != run.Angle || last.underline != run.Underline
        || last.strike_out != run.StrikeOut || last.charset != charset || last.code_page != code_page) {
        std::int32_t tenths = saturate_round(run.Angle * 1800 / std::numbers::pi) % 3600;
        if (tenths < 0)
            tenths += 3600;
        // A width is written only for a font stretched by more than 5 %: below that it is
        // the rounding of a picture's size or a writer's own average width, the spacing
        // array places the glyphs anyway, and readers differ in what a width does to them.
        double stretch = font.WidthScale() * run.StretchX;
        std::int16_t width = std::fabs(stretch - 1) > 0.05 ? std::max<std::int16_t>(1, clamp16(font.Metrics().AveCharWidth * run.StretchX * m_scale)) : 0;
        MemorySink f;
        f.WriteU16(static_cast<std::uint16_t>(-std::max<std::int16_t>(1, clamp16(font.EmSize() * m_scale)))); // Height
        f.WriteU16(static_cast<std::uint16_t>(width));                                                      // Width
        f.WriteU16(static_cast<std::uint16_t>(tenths));                                                     // Escapement
        f.WriteU16(static_cast<std::uint16_t>(tenths));                                                     // Orientation
        f.WriteU16(static_cast<std::uint16_t>(request.Weight));                                             // Weight
        f.WriteU8(request.Italic ? 1 : 0);                                                              // Italic
        f.WriteU8(run.Underline ? 1 : 0);                                                               // Underline
        f.WriteU8(run.StrikeOut ? 1 : 0);                                                               // StrikeOut
        f.WriteU8(charset);                                                                             // CharSet
        f.WriteU8(0);                                                                                   // OutPrecision
        f.WriteU8(0);                                                                                   // ClipPrecision
        f.WriteU8(0);                                                                                   // Quality
        f.WriteU8(0);                                                                                   // PitchAndFamily
        std::u16string face = request.Face.empty() ? std::u16string(font.Family().begin(), font.Family().end()) : request.Face;
        std::string face_bytes = Utf16ToCodePageBytes(face, charset == SYMBOL_CHARSET ? AnsiCodePage() : code_page);
        face_bytes.resize(std::min<std::size_t>(face_bytes.size(), 31));
        face_bytes.resize(32, '\0');
        f.Write(face_bytes);
        m_font_params = f.Take();
        m_font_key = FontKey { run.Font, run.StretchX, run.Angle, run.Underline, run.StrikeOut, charset, code_page };
    }
    use_font(m_font_params);
    set_text_align(TA_BASELINE);
    set_bk(TRANSPARENT, 0); // backgrounds were drawn by the player
    set_text_color(run.Color);

    // One origin per glyph; a surrogate pair is one glyph of two units. The spacing
    // runs from each glyph's position along the baseline to the next one's, the last
    // to the run's advance.
    const PointD o = run.Origins.front();
    if (!(m_dir_angle == run.Angle)) {
        m_dir_angle = run.Angle;
        m_dir = { std::cos(run.Angle), -std::sin(run.Angle) };
    }
    const PointD dir = m_dir; // along the baseline, kept from run to run
    const std::size_t glyphs = run.Origins.size();
    auto along = [&](std::size_t k) {
        return k < glyphs ? (run.Origins[k].x - o.x) * dir.x + (run.Origins[k].y - o.y) * dir.y : run.Advance;
    };
    // Y, X, StringLength, fwOpts, String (padded to a word), Dx (an entry per byte):
    // written in place, the spacing as it is worked out.
    const std::size_t count = bytes.size();
    const std::size_t string_bytes = count + (count & 1);
    std::uint8_t* p = begin_record(static_cast<std::uint16_t>(WmfRecordType::META_EXTTEXTOUT), 8 + string_bytes + 2 * count);
    auto u16 = [&p](std::uint16_t v) {
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p += 2;
    };
    u16(static_cast<std::uint16_t>(ly(o.y)));
    u16(static_cast<std::uint16_t>(lx(o.x)));
    u16(static_cast<std::uint16_t>(count));
    u16(0);
    std::memcpy(p, bytes.data(), count);
    if (count & 1)
        p[count] = 0;
    p += string_bytes;
    std::uint8_t* const dx_end = p + 2 * count;
    auto dx = [&p, dx_end](std::int16_t d) {
        if (p != dx_end)
            u16_at(p, static_cast<std::uint16_t>(d));
    };
    std::int32_t previous = 0;
    auto step_to = [&](std::size_t next) {
        const std::int32_t end = round_to_32(along(next) * m_scale);
        // In 64 bits: the two may lie 2^32 apart.
        dx(static_cast<std::int16_t>(std::clamp<std::int64_t>(std::int64_t { end } - previous, -32768, 32767)));
        previous = end;
    };
    if (as_is) {
        for (std::size_t u = 0; u < count; ++u)
            step_to(std::min(u + 1, glyphs));
    } else {
        std::size_t glyph = 0;
        for (std::size_t u = 0; u < units.size(); ++u) {
            if (units[u] == 0)
                continue;
            step_to(std::min(glyph + 1, glyphs));
            for (std::size_t extra = 1; extra < units[u]; ++extra)
                dx(0); // a double-byte character's advance rides on its lead byte
            // The low half of a surrogate pair became no byte, so each unit seen here
            // is the next glyph.
            glyph = std::min(glyph + 1, glyphs - 1);
        }
    }
    while (p != dx_end)
        u16_at(p, 0);
    end_record();
    TrimScratch(m_units, m_text_bytes);
}

// [MS-WMF] 2.3.1.6 META_STRETCHDIB of the source part as a 24-bit DIB.
void WmfRecorder::stretch_dib(double x, double y, double w, double h, const DecodedDib& src, std::int32_t sx,
    std::int32_t sy, std::int32_t sw, std::int32_t sh, std::uint32_t rop, const std::vector<std::uint8_t>* alpha)
{
    // A negative source extent mirrors: take the part forwards, turn the destination.
    if (sw < 0) {
        sx += sw;
        sw = -sw;
        x += w;
        w = -w;
    }
    if (sh < 0) {
        sy += sh;
        sh = -sh;
        y += h;
        h = -h;
    }
    if (sw == 0 || sh == 0 || static_cast<std::int64_t>(sw) * sh > (1 << 26))
        return;
    auto dib = dib24(src, sx, sy, sw, sh, alpha);
    MemorySink p;
    p.WriteU32(rop);                                       // RasterOperation
    p.WriteU16(0);                                         // ColorUsage: DIB_RGB_COLORS
    p.WriteU16(static_cast<std::uint16_t>(clamp16(sh)));   // SrcHeight
    p.WriteU16(static_cast<std::uint16_t>(clamp16(sw)));   // SrcWidth
    p.WriteU16(0);                                         // YSrc
    p.WriteU16(0);                                         // XSrc
    p.WriteU16(static_cast<std::uint16_t>(clamp16(h * m_scale))); // DestHeight
    p.WriteU16(static_cast<std::uint16_t>(clamp16(w * m_scale))); // DestWidth
    p.WriteU16(static_cast<std::uint16_t>(ly(y)));         // yDst
    p.WriteU16(static_cast<std::uint16_t>(lx(x)));         // xDst
    p.Write(dib);
    record(static_cast<std::uint16_t>(WmfRecordType::META_STRETCHDIB), p.Bytes());
}

void WmfRecorder::DrawImage(const ImagePlacement& where, const DecodedDib* src, std::int32_t sx, std::int32_t sy,
    std::int32_t sw, std::int32_t sh, const ImageBlend& blend, const BrushDesc& brush)
{
    // A WMF places bitmaps on axis-parallel rectangles: a turned placement keeps its
    // bounding box.
    double x0 = std::min({ where.TopLeft.x, where.TopRight.x, where.BottomLeft.x });
    double y0 = std::min({ where.TopLeft.y, where.TopRight.y, where.BottomLeft.y });
    bool axis = std::fabs(where.TopRight.y - where.TopLeft.y) < 1e-6 && std::fabs(where.BottomLeft.x - where.TopLeft.x) < 1e-6;
    double x = axis ? where.TopLeft.x : x0, y = axis ? where.TopLeft.y : y0;
    double w = axis ? where.TopRight.x - where.TopLeft.x : std::max({ where.TopLeft.x, where.TopRight.x, where.BottomLeft.x }) - x0;
    double h = axis ? where.BottomLeft.y - where.TopLeft.y : std::max({ where.TopLeft.y, where.TopRight.y, where.BottomLeft.y }) - y0;
    std::uint32_t rop = blend.Kind == ImageBlend::Mode::Rop ? blend.Rop : 0x00CC0020;
    if (!src) {
        PatBlt(x, y, x + w, y + h, rop, brush);
        return;
    }
    if (RopUsesSource(rop) && rop != 0x00CC0020 && brush.Style != BrushDesc::Kind::Null)
        use_brush(brush);
    const std::vector<std::uint8_t>* alpha = blend.Kind == ImageBlend::Mode::Alpha && blend.SourceAlpha ? blend.SourceAlpha.get() : nullptr;
    stretch_dib(x, y, w, h, *src, sx, sy, sw, sh, rop, alpha);
}

// [MS-WMF] 2.3.3.12 META_PATBLT: ROP, Height, Width, YLeft, XLeft.
void WmfRecorder::PatBlt(double x0, double y0, double x1, double y1, std::uint32_t rop, const BrushDesc& brush)
{
    if (RopUsesSource(rop))
        return;
    use_brush(brush);
    MemorySink p;
    p.WriteU32(rop);
    p.WriteU16(static_cast<std::uint16_t>(clamp16((y1 - y0) * m_scale)));
    p.WriteU16(static_cast<std::uint16_t>(clamp16((x1 - x0) * m_scale)));
    p.WriteU16(static_cast<std::uint16_t>(ly(y0)));
    p.WriteU16(static_cast<std::uint16_t>(lx(x0)));
    record(static_cast<std::uint16_t>(WmfRecordType::META_PATBLT), p.Bytes());
}

// [MS-WMF] 2.3.3.21 META_SETPIXEL: ColorRef, Y, X.
void WmfRecorder::SetPixel(std::int32_t x, std::int32_t y, std::uint32_t color)
{
    MemorySink p;
    p.WriteU32(color & 0x00FFFFFF);
    p.WriteU16(static_cast<std::uint16_t>(ly(y)));
    p.WriteU16(static_cast<std::uint16_t>(lx(x)));
    record(static_cast<std::uint16_t>(WmfRecordType::META_SETPIXEL), p.Bytes());
}

// A WMF has no gradients: bands of solid colour, one per two pixels, at most 256.
void WmfRecorder::FillGradientRect(const GradientVertex& a, const GradientVertex& b, bool vertical)
{
    double from = vertical ? a.P.y : a.P.x, to = vertical ? b.P.y : b.P.x;
    double span = to - from;
    int bands = std::clamp(static_cast<int>(std::fabs(span) / 2), 1, 256);
    auto mix = [](std::uint32_t c0, std::uint32_t c1, double t) {
        std::uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            double v = ((c0 >> shift) & 0xFF) * (1 - t) + ((c1 >> shift) & 0xFF) * t;
            out |= static_cast<std::uint32_t>(std::lround(v)) << shift;
        }
        return out;
    };
    for (int i = 0; i < bands; ++i) {
        double s0 = from + span * i / bands, s1 = from + span * (i + 1) / bands;
        DevicePath band;
        if (vertical) {
            band.MoveTo({ a.P.x, s0 });
            band.LineTo({ b.P.x, s0 });
            band.LineTo({ b.P.x, s1 });
            band.LineTo({ a.P.x, s1 });
        } else {
            band.MoveTo({ s0, a.P.y });
            band.LineTo({ s1, a.P.y });
            band.LineTo({ s1, b.P.y });
            band.LineTo({ s0, b.P.y });
        }
        band.Close();
        FillPath(band, FillRule::Alternate, BrushDesc { .Style = BrushDesc::Kind::Solid, .Color = mix(a.Color, b.Color, (i + 0.5) / bands) });
    }
}

void WmfRecorder::FillGradientTriangle(const GradientVertex& a, const GradientVertex& b, const GradientVertex& c)
{
    std::uint32_t color = 0;
    for (int shift = 0; shift < 24; shift += 8)
        color |= ((((a.Color >> shift) & 0xFF) + ((b.Color >> shift) & 0xFF) + ((c.Color >> shift) & 0xFF)) / 3) << shift;
    DevicePath triangle;
    triangle.MoveTo(a.P);
    triangle.LineTo(b.P);
    triangle.LineTo(c.P);
    triangle.Close();
    FillPath(triangle, FillRule::Alternate, BrushDesc { .Style = BrushDesc::Kind::Solid, .Color = color });
}

// Clipping: META_SAVEDC, then the region as META_INTERSECTCLIPRECT on its bounding
// box and META_EXCLUDECLIPRECT on the parts of that box outside it, all in logical
// units, which every reader maps alike; META_RESTOREDC ends it.
void WmfRecorder::SetClip(const Region* region)
{
    if (m_saved) {
        DcState inner = m_dc;
        record(static_cast<std::uint16_t>(WmfRecordType::META_RESTOREDC), { -1 });
        m_dc = *m_saved;
        m_saved.reset();
        // Objects made inside the bracket are no longer selected: delete them; and
        // the deletions that waited for the bracket to close.
        auto selected = [this](std::size_t slot) { return m_dc.pen == slot || m_dc.brush == slot || m_dc.font == slot; };
        for (auto slot : { inner.pen, inner.brush, inner.font }) {
            if (slot && !selected(*slot))
                delete_object(*slot);
        }
        for (std::size_t slot : m_deferred) {
            if (!selected(slot))
                delete_object(slot);
        }
        m_deferred.clear();
    }
    if (!region)
        return;
    record(static_cast<std::uint16_t>(WmfRecordType::META_SAVEDC), {});
    m_saved = m_dc;
    RectI bounds = region->Bounds();
    if (bounds.Empty()) {
        record(static_cast<std::uint16_t>(WmfRecordType::META_INTERSECTCLIPRECT), { 0, 0, 0, 0 });
        return;
    }
    // Bottom, Right, Top, Left.
    record(static_cast<std::uint16_t>(WmfRecordType::META_INTERSECTCLIPRECT),
        { ly(bounds.bottom), lx(bounds.right), ly(bounds.top), lx(bounds.left) });
    if (region->IsRect())
        return;
    Region outside = Region(bounds).Combine(*region, RegionOp::Diff);
    for (const RectI& r : outside.Rects())
        record(static_cast<std::uint16_t>(WmfRecordType::META_EXCLUDECLIPRECT), { ly(r.bottom), lx(r.right), ly(r.top), lx(r.left) });
}

void WmfRecorder::SetRop2(std::int32_t rop2)
{
    if (m_dc.rop2 == rop2 || (!m_dc.rop2 && rop2 == R2_COPYPEN))
        return;
    record(static_cast<std::uint16_t>(WmfRecordType::META_SETROP2), { static_cast<std::int16_t>(rop2), 0 });
    m_dc.rop2 = rop2;
}

void WmfRecorder::Close()
{
    if (m_finished)
        return;
    if (m_saved)
        SetClip(nullptr);
    // Leave nothing selected that the reader must keep: the stock objects come back
    // when the metafile ends, and every object made is deleted here.
    for (std::size_t slot = 0; slot < m_slots.size(); ++slot) {
        if (m_slots[slot]) {
            record(static_cast<std::uint16_t>(WmfRecordType::META_DELETEOBJECT), { static_cast<std::int16_t>(slot) });
            m_slots[slot] = false;
        }
    }
    record(static_cast<std::uint16_t>(WmfRecordType::META_EOF), std::span<const std::uint8_t> {});
    flush_pending();
    m_finished = true;
    if (!m_front_at_end)
        patch_header(m_out);
}

void WmfRecorder::patch_header(ByteSink& out)
{
    const std::uint64_t end = out.Position();
    std::uint32_t max_record = std::max<std::uint32_t>(m_max_record, 3);
    if (m_first_chunk)
        max_record = std::max(max_record, m_chunk_words);
    const std::uint64_t total_words = HeaderBytes / 2 + m_body_bytes / 2;
    // [MS-WMF] 2.3.2.2 META_HEADER.
    MemorySink header;
    header.WriteU16(1);      // Type: 1, as in placeable files (LibreOffice reads no other)
    header.WriteU16(9);      // HeaderSize, words
    header.WriteU16(0x0300); // Version
    header.WriteU32(static_cast<std::uint32_t>(std::min<std::uint64_t>(total_words, UINT32_MAX))); // Size, words
    header.WriteU16(static_cast<std::uint16_t>(std::max<std::size_t>(m_peak, 1)));  // NumberOfObjects
    header.WriteU32(max_record); // MaxRecord, words
    header.WriteU16(0);          // NumberOfMembers
    out.Seek(m_header_at);
    out.Write(header.Bytes());
    if (m_first_chunk) {
        // The first chunk's checksum makes the words from META_HEADER on add up to 0.
        const auto sum = static_cast<std::uint16_t>(m_sum + WordSum(header.Bytes()));
        out.Seek(*m_first_chunk + EmbeddedEmfChecksumOffset);
        out.WriteU16(static_cast<std::uint16_t>(0x10000 - sum));
    }
    out.Seek(end);
}

} // namespace glyphmill
