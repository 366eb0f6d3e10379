/*
 * Assembles an EMF file in memory whose EMF+ content travels inside GDI comment records. The
 * object and drawing helpers each lay out a record body and pass it to record(), which frames it
 * and queues it in m_pending. flush() wraps the queue in one comment record and moves it to m_emf,
 * and gdi() flushes first so that the two kinds of record keep their call order. m_records counts
 * EMF records, not EMF+ ones, and bytes() uses it to complete the header on a finished copy.
 */
#include "tests/emfplus_builder.h"

#include "tests/emf_builder.h"

namespace glyphmill::test {

void EmfPlusBuilder::put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) { EmfBuilder::put_u16(out, v); }

void EmfPlusBuilder::put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) { EmfBuilder::put_u32(out, v); }

void EmfPlusBuilder::put_f32(std::vector<std::uint8_t>& out, float v) { EmfBuilder::put_f32(out, v); }

void EmfPlusBuilder::put_floats(std::vector<std::uint8_t>& out, std::initializer_list<float> values)
{
    for (float v : values)
        put_f32(out, v);
}

EmfPlusBuilder::EmfPlusBuilder(std::int32_t width, std::int32_t height, bool dual)
{
    // EMR_HEADER on a 96-dpi device (1920 x 1440 pixels over 508 x 381 mm).
    auto& b = m_emf;
    put_u32(b, 1);
    put_u32(b, 108);
    // Bounds are inclusive pixels, so a width of 100 gives a right edge of 99.
    for (std::int32_t v : { 0, 0, width - 1, height - 1 })
        put_u32(b, static_cast<std::uint32_t>(v));
    // The frame is in hundredths of a millimetre and the division truncates: 100 pixels become 100
    // * 2540 / 96 = 2645.
    for (std::int32_t v : { 0, 0, width * 2540 / 96, height * 2540 / 96 })
        put_u32(b, static_cast<std::uint32_t>(v));
    put_u32(b, 0x464D4520);
    put_u32(b, 0x10000);
    // This field lies at byte offset 48 and the next at 52. bytes() patches them by those fixed
    // offsets, so nothing may be inserted before them.
    put_u32(b, 0); // bytes, patched
    put_u32(b, 0); // records, patched
    put_u16(b, 1);
    put_u16(b, 0);
    // The tail of the 108-byte header. 508 mm is 20 inches, and 1920 pixels over 20 inches make 96
    // dpi; the last two values repeat the size in micrometres.
    for (std::uint32_t v : { 0u, 0u, 0u, 1920u, 1440u, 508u, 381u, 0u, 0u, 0u, 508000u, 381000u })
        put_u32(b, v);
    m_records = 1;
    // [MS-EMFPLUS] 2.3.3.3 EmfPlusHeader: Version, EmfPlusFlags, LogicalDpiX/Y.
    std::vector<std::uint8_t> header;
    for (std::uint32_t v : { GraphicsVersion, 1u, 96u, 96u })
        put_u32(header, v);
    record(0x4001, dual ? 1 : 0, header);
    // Puts the EmfPlusHeader in a comment of its own, so pending_records() starts out empty and
    // does not include it.
    flush();
}

EmfPlusBuilder& EmfPlusBuilder::record(std::uint16_t type, std::uint16_t flags, const std::vector<std::uint8_t>& data)
{
    // Rounds up to a multiple of four: 5 data bytes become 8, giving a Size of 20 and a DataSize
    // of 8. Both fields count the padding, and the queue stays aligned for the next record.
    std::size_t padded = (data.size() + 3) / 4 * 4;
    put_u16(m_pending, type);
    put_u16(m_pending, flags);
    put_u32(m_pending, static_cast<std::uint32_t>(12 + padded));
    put_u32(m_pending, static_cast<std::uint32_t>(padded));
    m_pending.insert(m_pending.end(), data.begin(), data.end());
    m_pending.resize(m_pending.size() + padded - data.size(), 0);
    return *this;
}

void EmfPlusBuilder::flush()
{
    // An empty queue adds no comment and leaves m_records alone, so back-to-back gdi() calls
    // produce no empty records.
    if (m_pending.empty())
        return;
    // [MS-EMF] 2.3.3.2 EMR_COMMENT_EMFPLUS: DataSize, "EMF+", the records.
    put_u32(m_emf, 70);
    // The 16 bytes are type, size, data size and identifier; the data size below counts just the
    // identifier and the records. The 28 bytes of an EmfPlusHeader give 44 and 32. No padding is
    // needed, since record() keeps m_pending a multiple of four.
    put_u32(m_emf, static_cast<std::uint32_t>(16 + m_pending.size()));
    put_u32(m_emf, static_cast<std::uint32_t>(4 + m_pending.size()));
    put_u32(m_emf, 0x2B464D45);
    m_emf.insert(m_emf.end(), m_pending.begin(), m_pending.end());
    m_pending.clear();
    ++m_records;
}

EmfPlusBuilder& EmfPlusBuilder::gdi(std::uint32_t type, std::initializer_list<std::int32_t> fields)
{
    // EMF+ records queued earlier must reach m_emf first, or they would play after this GDI
    // record.
    flush();
    put_u32(m_emf, type);
    put_u32(m_emf, static_cast<std::uint32_t>(8 + 4 * fields.size()));
    for (std::int32_t v : fields)
        put_u32(m_emf, static_cast<std::uint32_t>(v));
    ++m_records;
    return *this;
}

EmfPlusBuilder& EmfPlusBuilder::solid_brush(std::uint8_t id, std::uint32_t argb)
{
    std::vector<std::uint8_t> d;
    put_u32(d, GraphicsVersion);
    put_u32(d, 0); // BrushTypeSolidColor
    put_u32(d, argb);
    // Object records carry the object kind in the high byte of the flags and the table slot in the
    // low byte: brush 1, pen 2, path 3, region 4, image 5, font 6, string format 7.
    return record(0x4008, static_cast<std::uint16_t>(0x0100 | id), d);
}

EmfPlusBuilder& EmfPlusBuilder::pen(std::uint8_t id, float width, std::uint32_t argb)
{
    std::vector<std::uint8_t> d;
    put_u32(d, GraphicsVersion);
    put_u32(d, 0); // Type
    put_u32(d, 0); // PenDataFlags
    put_u32(d, 0); // PenUnit: world
    put_f32(d, width);
    // A pen ends with a complete brush object, which starts with a version of its own.
    put_u32(d, GraphicsVersion);
    put_u32(d, 0);
    put_u32(d, argb);
    return record(0x4008, static_cast<std::uint16_t>(0x0200 | id), d);
}

EmfPlusBuilder& EmfPlusBuilder::path(
    std::uint8_t id, const std::vector<std::pair<float, float>>& points, const std::vector<std::uint8_t>& types)
{
    std::vector<std::uint8_t> d;
    put_u32(d, GraphicsVersion);
    put_u32(d, static_cast<std::uint32_t>(points.size()));
    put_u32(d, 0); // float points, one type byte each
    for (auto [x, y] : points)
        put_floats(d, { x, y });
    // The count written above covers both arrays, so `types` must be as long as `points`; this is
    // not checked. record() pads the type bytes when their number is not a multiple of four.
    d.insert(d.end(), types.begin(), types.end());
    return record(0x4008, static_cast<std::uint16_t>(0x0300 | id), d);
}

EmfPlusBuilder& EmfPlusBuilder::font(std::uint8_t id, float em, std::uint32_t unit, std::int32_t style, std::string_view family)
{
    std::vector<std::uint8_t> d;
    put_u32(d, GraphicsVersion);
    put_f32(d, em);
    put_u32(d, unit);
    put_u32(d, static_cast<std::uint32_t>(style));
    put_u32(d, 0);
    put_u32(d, static_cast<std::uint32_t>(family.size()));
    // Widens each byte to a UTF-16 unit. The cast to unsigned stops a char above 0x7F from being
    // sign-extended. The length above counts characters, so "Arial" is 5 although it takes 10
    // bytes.
    for (char c : family)
        put_u16(d, static_cast<std::uint8_t>(c));
    return record(0x4008, static_cast<std::uint16_t>(0x0600 | id), d);
}

EmfPlusBuilder& EmfPlusBuilder::string_format(std::uint8_t id, std::uint32_t align, std::uint32_t line_align, std::uint32_t flags)
{
    std::vector<std::uint8_t> d;
    put_u32(d, GraphicsVersion);
    for (std::uint32_t v : { flags, 0u, align, line_align, 0u, 0u })
        put_u32(d, v);
    put_floats(d, { 0 });
    put_u32(d, 0);
    put_floats(d, { 0, 0, 0 });
    // The last two zeros are the tab stop and range counts, so no variable data follows.
    for (std::uint32_t v : { 0u, 0u, 0u })
        put_u32(d, v);
    return record(0x4008, static_cast<std::uint16_t>(0x0700 | id), d);
}

EmfPlusBuilder& EmfPlusBuilder::image(
    std::uint8_t id, std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& argb)
{
    std::vector<std::uint8_t> d;
    put_u32(d, GraphicsVersion);
    put_u32(d, 1); // ImageDataTypeBitmap
    put_u32(d, static_cast<std::uint32_t>(width));
    put_u32(d, static_cast<std::uint32_t>(height));
    // Rows are packed without padding, so `argb` must hold width * height pixels.
    put_u32(d, static_cast<std::uint32_t>(width * 4));
    put_u32(d, 0x0026200A); // PixelFormat32bppARGB
    put_u32(d, 0);          // BitmapDataTypePixel
    for (std::uint32_t px : argb)
        put_u32(d, px); // B, G, R, A in memory
    return record(0x4008, static_cast<std::uint16_t>(0x0500 | id), d);
}

EmfPlusBuilder& EmfPlusBuilder::compressed_image(std::uint8_t id, const std::vector<std::uint8_t>& file)
{
    std::vector<std::uint8_t> d;
    put_u32(d, GraphicsVersion);
    put_u32(d, 1); // ImageDataTypeBitmap
    for (std::uint32_t v : { 0u, 0u, 0u, 0u }) // Width, Height, Stride, PixelFormat: the file's own
        put_u32(d, v);
    put_u32(d, 1); // BitmapDataTypeCompressed
    // The file's length is not stored, and record() may add up to three zero bytes after it.
    d.insert(d.end(), file.begin(), file.end());
    return record(0x4008, static_cast<std::uint16_t>(0x0500 | id), d);
}

EmfPlusBuilder& EmfPlusBuilder::metafile_image(std::uint8_t id, std::uint32_t type, const std::vector<std::uint8_t>& file)
{
    std::vector<std::uint8_t> d;
    put_u32(d, GraphicsVersion);
    put_u32(d, 2); // ImageDataTypeMetafile
    put_u32(d, type);
    // The exact length lets a reader tell the file from the padding that record() may append.
    put_u32(d, static_cast<std::uint32_t>(file.size()));
    d.insert(d.end(), file.begin(), file.end());
    return record(0x4008, static_cast<std::uint16_t>(0x0500 | id), d);
}

EmfPlusBuilder& EmfPlusBuilder::region(std::uint8_t id, const std::vector<std::uint8_t>& nodes)
{
    std::vector<std::uint8_t> d;
    put_u32(d, GraphicsVersion);
    put_u32(d, 0); // RegionNodeCount
    d.insert(d.end(), nodes.begin(), nodes.end());
    return record(0x4008, static_cast<std::uint16_t>(0x0400 | id), d);
}

EmfPlusBuilder& EmfPlusBuilder::draw_image(std::uint8_t id, std::array<float, 4> src, std::array<float, 4> dest)
{
    std::vector<std::uint8_t> d;
    put_u32(d, 0xFFFFFFFF); // no image attributes
    put_u32(d, 2);          // UnitTypePixel
    put_floats(d, { src[0], src[1], src[2], src[3], dest[0], dest[1], dest[2], dest[3] });
    return record(0x401A, id, d);
}

EmfPlusBuilder& EmfPlusBuilder::continued_object(
    std::uint8_t id, std::uint8_t kind, const std::vector<std::uint8_t>& body, std::size_t piece)
{
    // A 12-byte body with a `piece` of 4 gives three records; the first two carry flag 0x8000 and
    // the total 12 before their bytes, the last has neither. `piece` must be above zero for the
    // loop to advance, and a multiple of four, or padding would land inside the object. An empty
    // body writes nothing.
    for (std::size_t at = 0; at < body.size(); at += piece) {
        std::size_t n = std::min(piece, body.size() - at);
        bool last = at + n >= body.size();
        std::vector<std::uint8_t> d;
        if (!last)
            put_u32(d, static_cast<std::uint32_t>(body.size()));
        d.insert(d.end(), body.begin() + static_cast<std::ptrdiff_t>(at), body.begin() + static_cast<std::ptrdiff_t>(at + n));
        record(0x4008, static_cast<std::uint16_t>((last ? 0 : 0x8000) | (kind << 8) | id), d);
    }
    return *this;
}

EmfPlusBuilder& EmfPlusBuilder::fill_rects(std::uint32_t argb, const std::vector<std::array<float, 4>>& rects)
{
    std::vector<std::uint8_t> d;
    put_u32(d, argb);
    put_u32(d, static_cast<std::uint32_t>(rects.size()));
    for (const auto& r : rects)
        put_floats(d, { r[0], r[1], r[2], r[3] });
    // Flag 0x8000 marks the first word as a colour; without it that word is a brush's slot.
    return record(0x400A, 0x8000, d);
}

EmfPlusBuilder& EmfPlusBuilder::string(
    std::uint8_t font, std::uint32_t argb, std::uint32_t format, std::string_view ascii, std::array<float, 4> layout)
{
    std::vector<std::uint8_t> d;
    put_u32(d, argb);
    put_u32(d, format);
    put_u32(d, static_cast<std::uint32_t>(ascii.size()));
    put_floats(d, { layout[0], layout[1], layout[2], layout[3] });
    for (char c : ascii)
        put_u16(d, static_cast<std::uint8_t>(c));
    // The font's slot goes in the flags, while `format` is the slot of a string format object in
    // the body.
    return record(0x401C, static_cast<std::uint16_t>(0x8000 | font), d);
}

std::vector<std::uint8_t> EmfPlusBuilder::bytes() const
{
    // Finishing a copy leaves the builder unchanged, so it can be extended or asked for its bytes
    // again.
    EmfPlusBuilder copy = *this;
    std::vector<std::uint8_t> eof_plus;
    copy.record(0x4002, 0, {});
    copy.flush();
    auto out = copy.m_emf;
    // EMR_EOF without a palette: type 14, 20 bytes long, its size repeated as the last word.
    for (std::uint32_t v : { 14u, 20u, 0u, 16u, 20u })
        put_u32(out, v);
    // The extra one is EMR_EOF, which is appended to `out` directly. A builder holding one fill
    // counts 4: header, EmfPlusHeader comment, comment with the fill and the end record, EMR_EOF.
    std::uint32_t size = static_cast<std::uint32_t>(out.size()), count = copy.m_records + 1;
    for (int i = 0; i < 4; ++i) {
        out[48 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        out[52 + i] = static_cast<std::uint8_t>(count >> (8 * i));
    }
    return out;
}

} // namespace glyphmill::test
