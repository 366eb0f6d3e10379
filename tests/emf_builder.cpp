/*
 * Builds enhanced metafiles in memory for the tests, with helpers for temporary folders and files.
 * Each record call appends one finished record to a shared byte buffer and raises a shared record
 * count. Calls with plain 32-bit fields go through record(), while variable-length or mixed bodies
 * are assembled first and handed to raw(). The total size and count are known only at the end, so
 * bytes() fills them into a copy of the buffer, and write() saves that copy. This needs header()
 * to be the first call, since the patch goes to fixed offsets from the start; eof() belongs last.
 */
#include "tests/emf_builder.h"

#include "platform/io/byte_sink.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace glyphmill::test {

void EmfBuilder::put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) { AppendSink(out).WriteU16(v); }

void EmfBuilder::put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) { AppendSink(out).WriteU32(v); }

// Copies the bit pattern through memcpy, because a cast would convert the value and a pointer cast
// would break aliasing rules: 1.0f becomes 0x3F800000, not 1.
void EmfBuilder::put_f32(std::vector<std::uint8_t>& out, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put_u32(out, bits);
}

// Reads the sequence length from the lead byte, gathers six bits from each following byte, then
// writes one or two 16-bit units. The input is expected to be well-formed UTF-8. For example, C3
// A9 gives (0x03 << 6) | 0x29 = 0xE9, written as E9 00. No terminator is added, so callers that
// need one pad the result themselves.
std::vector<std::uint8_t> utf16le(std::string_view utf8)
{
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto b = static_cast<unsigned char>(utf8[i]);
        char32_t c;
        int n;
        if (b < 0x80) {
            c = b;
            n = 1;
        } else if ((b >> 5) == 6) {
            c = b & 0x1F;
            n = 2;
        } else if ((b >> 4) == 14) {
            c = b & 0x0F;
            n = 3;
        } else {
            c = b & 0x07;
            n = 4;
        }
        // The size test keeps a sequence cut off by the end of the string from reading past it; i
        // then moves beyond the end and the outer loop stops.
        for (int k = 1; k < n && i + static_cast<std::size_t>(k) < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
        i += static_cast<std::size_t>(n);
        // Code points above U+FFFF need a surrogate pair. U+1F600 less 0x10000 is 0xF600, whose
        // top bits give 0xD83D and whose low ten bits give 0xDE00. Text lengths taken from the
        // result therefore count two units for such a character.
        if (c >= 0x10000) {
            c -= 0x10000;
            EmfBuilder::put_u16(out, static_cast<std::uint16_t>(0xD800 + (c >> 10)));
            EmfBuilder::put_u16(out, static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            EmfBuilder::put_u16(out, static_cast<std::uint16_t>(c));
        }
    }
    return out;
}

// Assembles the 108-byte header with its size and record count left at zero. The field order fixes
// those two at offsets 48 and 52, where bytes() writes them, so a field added or resized before
// them would break the patch.
EmfBuilder& EmfBuilder::header(std::int32_t frame_right, std::int32_t frame_bottom, std::int32_t device_cx,
    std::int32_t device_cy, std::int32_t mm_cx, std::int32_t mm_cy)
{
    std::vector<std::uint8_t> b;
    put_u32(b, 1);   // EMR_HEADER
    put_u32(b, 108); // size
    // Bounds in device units: the frame mapped through the reference device.
    put_i32(b, 0);
    put_i32(b, 0);
    // The frame is in hundredths of a millimetre, hence mm * 100. A frame of 2646 on 1920 pixels
    // over 508 mm gives 2646 * 1920 / 50800 = 100 pixels. The product is taken in 64 bits so that
    // large frames cannot overflow before the clamp, and a zero millimetre size yields 0 instead
    // of a division by zero.
    auto to_device = [](std::int64_t frame, std::int64_t device, std::int64_t mm) {
        return mm ? static_cast<std::int32_t>(std::clamp<std::int64_t>(frame * device / (mm * 100), INT32_MIN, INT32_MAX))
                  : 0;
    };
    put_i32(b, to_device(frame_right, device_cx, mm_cx));
    put_i32(b, to_device(frame_bottom, device_cy, mm_cy));
    put_i32(b, 0); // frame
    put_i32(b, 0);
    put_i32(b, frame_right);
    put_i32(b, frame_bottom);
    put_u32(b, 0x464D4520); // " EMF"
    put_u32(b, 0x10000);    // version
    put_u32(b, 0);          // bytes (patched)
    put_u32(b, 0);          // records (patched)
    put_u16(b, 8);          // handles
    put_u16(b, 0);          // reserved
    put_u32(b, 0);          // nDescription
    put_u32(b, 0);          // offDescription
    put_u32(b, 0);          // nPalEntries
    put_i32(b, device_cx);
    put_i32(b, device_cy);
    put_i32(b, mm_cx);
    put_i32(b, mm_cy);
    put_u32(b, 0); // cbPixelFormat
    put_u32(b, 0); // offPixelFormat
    put_u32(b, 0); // bOpenGL
    // szlMicrometers, held to 32 bits for the absurd sizes hostile tests ask for.
    put_i32(b, static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t { mm_cx } * 1000, INT32_MIN, INT32_MAX)));
    put_i32(b, static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t { mm_cy } * 1000, INT32_MIN, INT32_MAX)));
    m_bytes.insert(m_bytes.end(), b.begin(), b.end());
    ++m_records;
    return *this;
}

// The three fields are no palette entries, a palette offset of 16, and the record's own size
// repeated as its last field: 8 + 3 * 4 = 20.
EmfBuilder& EmfBuilder::eof() { return record(14, { 0, 0x10, 20 }); }

// The size covers the type and size words as well as the fields, so a record with two fields is 16
// bytes and one with none is 8.
EmfBuilder& EmfBuilder::record(std::uint32_t type, std::initializer_list<std::int32_t> fields)
{
    put_u32(m_bytes, type);
    put_u32(m_bytes, static_cast<std::uint32_t>(8 + 4 * fields.size()));
    for (std::int32_t f : fields)
        put_i32(m_bytes, f);
    ++m_records;
    return *this;
}

// Rounds the body up to a multiple of four, as EMF records must be, and counts the padding in the
// size. A 5-byte body takes 8 bytes and the record says 16. Offsets stored inside a body count
// from the record's start, so they are 8 more than the position within body.
EmfBuilder& EmfBuilder::raw(std::uint32_t type, const std::vector<std::uint8_t>& body)
{
    std::size_t padded = (body.size() + 3) / 4 * 4;
    put_u32(m_bytes, type);
    put_u32(m_bytes, static_cast<std::uint32_t>(8 + padded));
    m_bytes.insert(m_bytes.end(), body.begin(), body.end());
    m_bytes.resize(m_bytes.size() + (padded - body.size()), 0);
    ++m_records;
    return *this;
}

// Shared by text_w and text_a, which differ in record type, string bytes and how chars is counted.
// chars is a count of characters or 16-bit units, not bytes, and excludes the padding.
EmfBuilder& EmfBuilder::text_record(std::uint32_t type, std::int32_t l, std::int32_t t, std::int32_t r,
    std::int32_t b, const std::vector<std::uint8_t>& string_bytes, std::uint32_t chars, std::int32_t ref_x,
    std::int32_t ref_y, std::uint32_t options, const std::vector<std::int32_t>& dx)
{
    // [MS-EMF] 2.3.5.8: Bounds, iGraphicsMode, exScale, eyScale, then EmrText at 36:
    // Reference, Chars, offString, Options, Rectangle, offDx; string and dx follow.
    std::vector<std::uint8_t> body;
    put_i32(body, l);
    put_i32(body, t);
    put_i32(body, r);
    put_i32(body, b);
    put_u32(body, 1); // GM_COMPATIBLE
    put_f32(body, 0);
    put_f32(body, 0);
    put_i32(body, ref_x);
    put_i32(body, ref_y);
    put_u32(body, chars);
    // The offset is 84: the fields end at 76 and 8 zero bytes follow, so a reader has to use the
    // stored offset rather than assume that the string starts right after the fields.
    std::uint32_t off_string = 8 + 68 + 8; // record header + fields up to offDx, a little slack
    std::size_t string_padded = (string_bytes.size() + 3) / 4 * 4;
    // The spacing array starts after the padded string, which keeps it aligned to four bytes.
    // Three UTF-16 units take 6 bytes, padded to 8, so the array begins at 84 + 8 = 92. An offset
    // of 0 marks that there is none.
    std::uint32_t off_dx = dx.empty() ? 0 : static_cast<std::uint32_t>(off_string + string_padded);
    put_u32(body, off_string);
    put_u32(body, options);
    put_i32(body, 0); // clipping rectangle
    put_i32(body, 0);
    // Right and bottom of -1 against left and top of 0 make the rectangle empty.
    put_i32(body, -1);
    put_i32(body, -1);
    put_u32(body, off_dx);
    // Offsets count the 8-byte record header, which raw() adds later, so the body itself grows to
    // 76 before the string goes in.
    body.resize(off_string - 8, 0);
    body.insert(body.end(), string_bytes.begin(), string_bytes.end());
    body.resize(off_string - 8 + string_padded, 0);
    for (std::int32_t d : dx)
        put_i32(body, d);
    return raw(type, body);
}

EmfBuilder& EmfBuilder::text_w(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, std::string_view utf8,
    std::int32_t ref_x, std::int32_t ref_y, std::uint32_t options, const std::vector<std::int32_t>& dx)
{
    // Two bytes per unit, so the byte count is halved to get the number of characters the record
    // states.
    auto units = utf16le(utf8);
    return text_record(84, l, t, r, b, units, static_cast<std::uint32_t>(units.size() / 2), ref_x, ref_y, options, dx);
}

EmfBuilder& EmfBuilder::text_a(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, std::string_view bytes,
    std::int32_t ref_x, std::int32_t ref_y, std::uint32_t options, const std::vector<std::int32_t>& dx)
{
    std::vector<std::uint8_t> raw_bytes(bytes.begin(), bytes.end());
    return text_record(83, l, t, r, b, raw_bytes, static_cast<std::uint32_t>(raw_bytes.size()), ref_x, ref_y, options, dx);
}

// Writes the handle and a LOGFONTW: 4 + 28 + 64 bytes, a 96-byte body. The handle is the number
// later passed to select_object. Escapement is also used as the orientation, so the glyphs turn
// with the baseline.
EmfBuilder& EmfBuilder::font(std::uint32_t handle, std::int32_t height, std::string_view face, std::int32_t weight,
    std::uint8_t italic, std::uint8_t underline, std::uint8_t strike, std::uint8_t charset, std::uint8_t pitch_family,
    std::int32_t escapement)
{
    std::vector<std::uint8_t> body;
    put_u32(body, handle);
    put_i32(body, height);
    put_i32(body, 0); // width
    put_i32(body, escapement);
    put_i32(body, escapement); // orientation
    put_i32(body, weight);
    body.push_back(italic);
    body.push_back(underline);
    body.push_back(strike);
    body.push_back(charset);
    body.push_back(0); // out precision
    body.push_back(0); // clip precision
    body.push_back(0); // quality
    body.push_back(pitch_family);
    auto name = utf16le(face);
    // The face field is exactly 32 UTF-16 units. Shorter names are filled with zeros, which also
    // ends them, and longer ones are cut.
    name.resize(64, 0);
    body.insert(body.end(), name.begin(), name.end());
    return raw(82, body);
}

// The cast to signed keeps the bits, and put_i32 casts back, so stock handles with the top bit
// set, such as 0x80000004, reach the file unchanged.
EmfBuilder& EmfBuilder::select_object(std::uint32_t handle) { return record(37, { static_cast<std::int32_t>(handle) }); }
EmfBuilder& EmfBuilder::text_color(std::uint32_t color) { return record(24, { static_cast<std::int32_t>(color) }); }
EmfBuilder& EmfBuilder::bk_color(std::uint32_t color) { return record(25, { static_cast<std::int32_t>(color) }); }
EmfBuilder& EmfBuilder::text_align(std::uint32_t mode) { return record(22, { static_cast<std::int32_t>(mode) }); }
EmfBuilder& EmfBuilder::move_to(std::int32_t x, std::int32_t y) { return record(27, { x, y }); }
EmfBuilder& EmfBuilder::line_to(std::int32_t x, std::int32_t y) { return record(54, { x, y }); }
EmfBuilder& EmfBuilder::rectangle(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) { return record(43, { l, t, r, b }); }
EmfBuilder& EmfBuilder::ellipse(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) { return record(42, { l, t, r, b }); }
EmfBuilder& EmfBuilder::map_mode(std::int32_t mode) { return record(17, { mode }); }
EmfBuilder& EmfBuilder::window_org(std::int32_t x, std::int32_t y) { return record(10, { x, y }); }
EmfBuilder& EmfBuilder::window_ext(std::int32_t cx, std::int32_t cy) { return record(9, { cx, cy }); }
EmfBuilder& EmfBuilder::viewport_org(std::int32_t x, std::int32_t y) { return record(12, { x, y }); }
EmfBuilder& EmfBuilder::viewport_ext(std::int32_t cx, std::int32_t cy) { return record(11, { cx, cy }); }
EmfBuilder& EmfBuilder::save_dc() { return record(33, {}); }
EmfBuilder& EmfBuilder::restore_dc(std::int32_t relative) { return record(34, { relative }); }

EmfBuilder& EmfBuilder::world_transform(float m11, float m12, float m21, float m22, float dx, float dy)
{
    std::vector<std::uint8_t> body;
    for (float f : { m11, m12, m21, m22, dx, dy })
        put_f32(body, f);
    return raw(35, body);
}

// Same six floats as world_transform, followed by the mode that tells how they combine with the
// current transform.
EmfBuilder& EmfBuilder::modify_world_transform(
    float m11, float m12, float m21, float m22, float dx, float dy, std::uint32_t mode)
{
    std::vector<std::uint8_t> body;
    for (float f : { m11, m12, m21, m22, dx, dy })
        put_f32(body, f);
    put_u32(body, mode);
    return raw(36, body);
}

namespace {

// A BITMAPINFOHEADER and bottom-up 24-bit rows.
void dib_24(const std::vector<std::vector<std::uint32_t>>& rows, std::vector<std::uint8_t>& header,
    std::vector<std::uint8_t>& bits)
{
    // The width comes from the first row, so the rows should be equally long. No rows at all gives
    // a 0 x 0 bitmap with no bits.
    auto h = static_cast<std::int32_t>(rows.size());
    auto w = static_cast<std::int32_t>(rows.empty() ? 0 : rows[0].size());
    EmfBuilder::put_u32(header, 40);
    EmfBuilder::put_i32(header, w);
    EmfBuilder::put_i32(header, h);
    EmfBuilder::put_u16(header, 1);
    EmfBuilder::put_u16(header, 24);
    EmfBuilder::put_u32(header, 0);
    // Each row is padded to a multiple of four bytes: two pixels take 6 bytes and a stride of 8.
    std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) / 4 * 4;
    EmfBuilder::put_u32(header, static_cast<std::uint32_t>(stride * static_cast<std::size_t>(h)));
    EmfBuilder::put_i32(header, 0);
    EmfBuilder::put_i32(header, 0);
    EmfBuilder::put_u32(header, 0);
    EmfBuilder::put_u32(header, 0);
    // A positive height means the bottom row is stored first, so the rows, given top first, are
    // written in reverse.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        std::size_t start = bits.size();
        for (std::uint32_t rgb : *it) {
            bits.push_back(static_cast<std::uint8_t>(rgb));       // blue
            bits.push_back(static_cast<std::uint8_t>(rgb >> 8));  // green
            bits.push_back(static_cast<std::uint8_t>(rgb >> 16)); // red
        }
        bits.resize(start + stride, 0);
    }
}

} // namespace

EmfBuilder& EmfBuilder::stretch_dibits_24(std::int32_t x, std::int32_t y, std::int32_t dest_w, std::int32_t dest_h,
    const std::vector<std::vector<std::uint32_t>>& rows, std::uint32_t rop)
{
    std::vector<std::uint8_t> header, bits;
    dib_24(rows, header, bits);
    auto h = static_cast<std::int32_t>(rows.size());
    auto w = static_cast<std::int32_t>(rows.empty() ? 0 : rows[0].size());
    // [MS-EMF] 2.3.1.7: Bounds, xDest, yDest, xSrc, ySrc, cxSrc, cySrc, offBmiSrc,
    // cbBmiSrc, offBitsSrc, cbBitsSrc, UsageSrc, BitBltRasterOperation, cxDest, cyDest.
    std::vector<std::uint8_t> body;
    put_i32(body, x);
    put_i32(body, y);
    // Record bounds include their last pixel, hence the -1: 10 pixels from x = 5 end at 14.
    put_i32(body, x + dest_w - 1);
    put_i32(body, y + dest_h - 1);
    put_i32(body, x);
    put_i32(body, y);
    put_i32(body, 0);
    put_i32(body, 0);
    put_i32(body, w);
    put_i32(body, h);
    // The fixed part is 8 + 18 * 4 = 80 bytes, the bitmap header is 40, and so the bits start at
    // 120. These constants must change together with any field added above.
    put_u32(body, 80);
    put_u32(body, 40);
    put_u32(body, 120);
    put_u32(body, static_cast<std::uint32_t>(bits.size()));
    put_u32(body, 0); // DIB_RGB_COLORS
    put_u32(body, rop);
    put_i32(body, dest_w);
    put_i32(body, dest_h);
    body.insert(body.end(), header.begin(), header.end());
    body.insert(body.end(), bits.begin(), bits.end());
    return raw(81, body);
}

EmfBuilder& EmfBuilder::bitblt_24(std::int32_t x, std::int32_t y, const std::vector<std::vector<std::uint32_t>>& rows,
    std::uint32_t rop, std::uint32_t bk_color)
{
    std::vector<std::uint8_t> header, bits;
    dib_24(rows, header, bits);
    auto h = static_cast<std::int32_t>(rows.size());
    auto w = static_cast<std::int32_t>(rows.empty() ? 0 : rows[0].size());
    // [MS-EMF] 2.3.1.2: Bounds, xDest, yDest, cxDest, cyDest, BitBltRasterOperation,
    // xSrc, ySrc, XformSrc (24), BkColorSrc, UsageSrc, offBmiSrc, cbBmiSrc,
    // offBitsSrc, cbBitsSrc.
    std::vector<std::uint8_t> body;
    put_i32(body, x);
    put_i32(body, y);
    put_i32(body, x + w - 1);
    put_i32(body, y + h - 1);
    put_i32(body, x);
    put_i32(body, y);
    // The destination takes the bitmap's own size, so this record draws without scaling, unlike
    // stretch_dibits_24.
    put_i32(body, w);
    put_i32(body, h);
    put_u32(body, rop);
    put_i32(body, 0);
    put_i32(body, 0);
    for (float f : { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f })
        put_f32(body, f);
    put_u32(body, bk_color);
    put_u32(body, 0);
    // The fixed part here is 100 bytes, including the 24-byte identity transform, so the header
    // sits at 100 and the bits at 140.
    put_u32(body, 100);
    put_u32(body, 40);
    put_u32(body, 140);
    put_u32(body, static_cast<std::uint32_t>(bits.size()));
    body.insert(body.end(), header.begin(), header.end());
    body.insert(body.end(), bits.begin(), bits.end());
    return raw(76, body);
}

// Patches a copy and leaves the builder untouched, so more records can be appended and bytes()
// called again. The count includes the header and the end record. Buffers too short to hold both
// fields are returned as they are.
std::vector<std::uint8_t> EmfBuilder::bytes() const
{
    std::vector<std::uint8_t> out = m_bytes;
    if (out.size() >= 56) {
        auto size = static_cast<std::uint32_t>(out.size());
        for (int i = 0; i < 4; ++i) {
            // Low byte first: a size of 300 (0x12C) is stored as 2C 01 00 00.
            out[48 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
            out[52 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m_records >> (8 * i));
        }
    }
    return out;
}

std::string EmfBuilder::write(const std::string& path) const
{
    write_file(path, bytes());
    return path;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "glyphmill-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer,
    // and the final name is read back from it.
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
}

TempDir::~TempDir()
{
    // The error_code overload reports failure without throwing a filesystem error, which must not
    // escape a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::vector<std::string> TempDir::names() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    // Subfolders are listed by name but not entered.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened gives an empty string, the same as an empty file; file_exists tells
// the two apart.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

// Replaces existing content. Binary mode keeps bytes equal to a newline from being translated on
// platforms that do so.
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace glyphmill::test
