/*
 * Assembles a placeable Windows metafile in memory. The record methods lay out their parameters
 * and pass through raw() to sized(), which appends to m_records and keeps track of the largest
 * record, while the methods that create objects also count them. Nothing of the headers is written
 * until bytes() is called, so frame and header overrides may be set at any point in the chain.
 * bytes() works on a copy of the records and can be called repeatedly.
 */
#include "tests/wmf_builder.h"

#include "platform/io/byte_sink.h"

#include <string>

namespace glyphmill::test {

namespace {

// The sink appends to the end of `out`, so the order of the put calls is the order of the fields
// in the file.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) { AppendSink(out).WriteU16(v); }

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) { AppendSink(out).WriteU32(v); }

void put_bytes(std::vector<std::uint8_t>& out, std::string_view bytes) { AppendSink(out).Write(bytes); }

} // namespace

WmfBuilder& WmfBuilder::placeable(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom, std::uint16_t inch)
{
    m_left = left;
    m_top = top;
    m_right = right;
    m_bottom = bottom;
    m_inch = inch;
    return *this;
}

WmfBuilder& WmfBuilder::record(std::uint16_t function, std::initializer_list<std::int16_t> words)
{
    std::vector<std::uint8_t> params;
    for (std::int16_t w : words)
        put16(params, static_cast<std::uint16_t>(w));
    return raw(function, params);
}

WmfBuilder& WmfBuilder::raw(std::uint16_t function, std::span<const std::uint8_t> params)
{
    // RecordSize counts 16-bit words including its own two and the function word. Five parameter
    // bytes give 3 + 3 = 6 words, the last one filled up with a zero byte.
    std::size_t words = 3 + (params.size() + 1) / 2;
    std::vector<std::uint8_t> padded(params.begin(), params.end());
    if (padded.size() & 1)
        padded.push_back(0);
    return sized(static_cast<std::uint32_t>(words), function, padded);
}

WmfBuilder& WmfBuilder::sized(std::uint32_t size_words, std::uint16_t function, std::span<const std::uint8_t> params)
{
    put32(m_records, size_words);
    put16(m_records, function);
    m_records.insert(m_records.end(), params.begin(), params.end());
    // The stated size is what counts here, not the bytes really appended, so an exaggerated
    // size_words also raises MaxRecord in the header.
    if (size_words > m_max_record)
        m_max_record = size_words;
    return *this;
}

WmfBuilder& WmfBuilder::append(std::span<const std::uint8_t> bytes)
{
    // These bytes do not touch the largest-record or object counts; they only enter the file size
    // that bytes() works out.
    m_records.insert(m_records.end(), bytes.begin(), bytes.end());
    return *this;
}

WmfBuilder& WmfBuilder::map_mode(std::int16_t mode) { return record(0x0103, { mode }); }
// Coordinates go out y first. rectangle() follows the same reversed order with bottom, right, top,
// left, but polygon() keeps x before y.
WmfBuilder& WmfBuilder::window_org(std::int16_t x, std::int16_t y) { return record(0x020B, { y, x }); }
WmfBuilder& WmfBuilder::window_ext(std::int16_t x, std::int16_t y) { return record(0x020C, { y, x }); }
WmfBuilder& WmfBuilder::viewport_org(std::int16_t x, std::int16_t y) { return record(0x020D, { y, x }); }
WmfBuilder& WmfBuilder::viewport_ext(std::int16_t x, std::int16_t y) { return record(0x020E, { y, x }); }
WmfBuilder& WmfBuilder::save_dc() { return record(0x001E, {}); }
WmfBuilder& WmfBuilder::restore_dc(std::int16_t relative) { return record(0x0127, { relative }); }

WmfBuilder& WmfBuilder::font(std::int16_t height, std::string_view face, std::uint8_t charset, std::int16_t escapement,
    std::int16_t weight, std::uint8_t italic)
{
    std::vector<std::uint8_t> p;
    // The zeros are cast because a braced list in a range-for needs a single element type. The
    // escapement is written twice, the second time as the orientation.
    for (std::int16_t w : { height, std::int16_t(0), escapement, escapement, weight })
        put16(p, static_cast<std::uint16_t>(w));
    for (std::uint8_t b : { italic, std::uint8_t(0), std::uint8_t(0), charset, std::uint8_t(0), std::uint8_t(0),
             std::uint8_t(0), std::uint8_t(0) })
        p.push_back(b);
    // Cutting at 31 bytes leaves at least one NUL in the 32-byte field, even for a longer name.
    std::string name(face.substr(0, 31));
    name.resize(32, '\0');
    put_bytes(p, name);
    // Counts creations only. delete_object() does not lower it, so the header may state more
    // objects than are alive at once.
    ++m_objects;
    return raw(0x02FB, p);
}

WmfBuilder& WmfBuilder::pen(std::uint16_t style, std::int16_t width, std::uint32_t color)
{
    std::vector<std::uint8_t> p;
    put16(p, style);
    // The width is stored as a point whose y is unused, hence the extra zero word.
    put16(p, static_cast<std::uint16_t>(width));
    put16(p, 0);
    put32(p, color);
    ++m_objects;
    return raw(0x02FA, p);
}

WmfBuilder& WmfBuilder::brush(std::uint16_t style, std::uint32_t color, std::uint16_t hatch)
{
    std::vector<std::uint8_t> p;
    put16(p, style);
    put32(p, color);
    put16(p, hatch);
    ++m_objects;
    return raw(0x02FC, p);
}

WmfBuilder& WmfBuilder::select_object(std::uint16_t index) { return record(0x012D, { static_cast<std::int16_t>(index) }); }
WmfBuilder& WmfBuilder::delete_object(std::uint16_t index) { return record(0x01F0, { static_cast<std::int16_t>(index) }); }
WmfBuilder& WmfBuilder::text_align(std::uint16_t mode) { return record(0x012E, { static_cast<std::int16_t>(mode) }); }

WmfBuilder& WmfBuilder::text_color(std::uint32_t color)
{
    // The low word goes first, as in a little-endian 32-bit value: 0x00FF8040 becomes 0x8040, then
    // 0x00FF.
    return record(0x0209, { static_cast<std::int16_t>(color & 0xFFFF), static_cast<std::int16_t>(color >> 16) });
}

WmfBuilder& WmfBuilder::move_to(std::int16_t x, std::int16_t y) { return record(0x0214, { y, x }); }
WmfBuilder& WmfBuilder::line_to(std::int16_t x, std::int16_t y) { return record(0x0213, { y, x }); }
WmfBuilder& WmfBuilder::rectangle(std::int16_t l, std::int16_t t, std::int16_t r, std::int16_t b)
{
    return record(0x041B, { b, r, t, l });
}

WmfBuilder& WmfBuilder::polygon(std::initializer_list<std::int16_t> xy)
{
    std::vector<std::uint8_t> p;
    put16(p, static_cast<std::uint16_t>(xy.size() / 2));
    for (std::int16_t v : xy)
        put16(p, static_cast<std::uint16_t>(v));
    return raw(0x0324, p);
}

WmfBuilder& WmfBuilder::text_out(std::int16_t x, std::int16_t y, std::string_view bytes)
{
    std::vector<std::uint8_t> p;
    // The count is the true length, without the pad byte. For "abc" it is 3, followed by four
    // bytes, so that y and x start on a word boundary.
    put16(p, static_cast<std::uint16_t>(bytes.size()));
    put_bytes(p, bytes);
    if (bytes.size() & 1)
        p.push_back(0);
    put16(p, static_cast<std::uint16_t>(y));
    put16(p, static_cast<std::uint16_t>(x));
    return raw(0x0521, p);
}

WmfBuilder& WmfBuilder::ext_text_out(std::int16_t x, std::int16_t y, std::string_view bytes, std::uint16_t options,
    std::optional<std::vector<std::int16_t>> rect, const std::vector<std::int16_t>& dx)
{
    std::vector<std::uint8_t> p;
    put16(p, static_cast<std::uint16_t>(y));
    put16(p, static_cast<std::uint16_t>(x));
    put16(p, static_cast<std::uint16_t>(bytes.size()));
    put16(p, options);
    // Giving `rect` does not change `options`. A reader learns from the option flags whether a
    // rectangle precedes the text, so the caller has to set them to match.
    if (rect) {
        for (std::int16_t v : *rect)
            put16(p, static_cast<std::uint16_t>(v));
    }
    put_bytes(p, bytes);
    if (bytes.size() & 1)
        p.push_back(0);
    for (std::int16_t v : dx)
        put16(p, static_cast<std::uint16_t>(v));
    return raw(0x0A32, p);
}

WmfBuilder& WmfBuilder::escape(std::uint16_t function, std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t> p;
    put16(p, function);
    put16(p, static_cast<std::uint16_t>(data.size()));
    p.insert(p.end(), data.begin(), data.end());
    return raw(0x0626, p);
}

WmfBuilder& WmfBuilder::no_eof()
{
    m_eof = false;
    return *this;
}

WmfBuilder& WmfBuilder::header_size_words(std::uint32_t words)
{
    // Held as an optional so that 0 can be forced too; the records themselves stay as they are.
    m_size_override = words;
    return *this;
}

WmfBuilder& WmfBuilder::header_objects(std::uint16_t objects)
{
    m_objects_override = objects;
    return *this;
}

WmfBuilder& WmfBuilder::header_max_record(std::uint32_t words)
{
    m_max_record_override = words;
    return *this;
}

std::vector<std::uint8_t> WmfBuilder::bytes() const
{
    std::vector<std::uint8_t> out;
    // META_PLACEABLE ([MS-WMF] 2.3.2.3).
    put32(out, 0x9AC6CDD7);                        // Key
    put16(out, 0);                                 // HWmf
    put16(out, static_cast<std::uint16_t>(m_left)); // BoundingBox
    put16(out, static_cast<std::uint16_t>(m_top));
    put16(out, static_cast<std::uint16_t>(m_right));
    put16(out, static_cast<std::uint16_t>(m_bottom));
    put16(out, m_inch); // Inch
    put32(out, 0);      // Reserved
    std::uint16_t checksum = 0;
    // The checksum is the XOR of the ten words before it, so it can only be taken once Reserved is
    // written and before anything else is added.
    for (std::size_t i = 0; i < 20; i += 2)
        checksum ^= static_cast<std::uint16_t>(out[i] | (out[i + 1] << 8));
    put16(out, checksum);

    std::vector<std::uint8_t> records = m_records;
    if (m_eof) {
        put32(records, 3);
        put16(records, 0);
    }
    // META_HEADER ([MS-WMF] 2.3.2.2).
    put16(out, 1);      // Type: as placeable files have it
    put16(out, 9);      // HeaderSize, words
    put16(out, 0x0300); // Version
    // The end record is already in `records` and is counted, the placeable header is not. One
    // rectangle of 7 words gives 9 + 7 + 3 = 19.
    put32(out, m_size_override.value_or(static_cast<std::uint32_t>(9 + records.size() / 2))); // Size, words
    put16(out, m_objects_override.value_or(m_objects)); // NumberOfObjects
    put32(out, m_max_record_override.value_or(m_max_record)); // MaxRecord
    put16(out, 0);                                            // NumberOfMembers
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

} // namespace glyphmill::test
