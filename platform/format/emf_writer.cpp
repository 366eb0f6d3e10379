#include "platform/format/emf_writer.h"

#include "platform/io/errors.h"

#include <algorithm>
#include <cstring>

namespace glyphmill {

namespace {

constexpr std::size_t HeaderSize = 108; // with both header extensions ([MS-EMF] 2.3.4.2)

void put32_at(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A device copied from a file may give any millimetres: the product saturates.
std::int32_t micrometres(std::int32_t millimeters)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t { millimeters } * 1000, INT32_MIN, INT32_MAX));
}

} // namespace

EmfWriter::EmfWriter(Device device)
    : m_device(device)
{
    // [MS-EMF] 2.3.4.2 EMR_HEADER with Header, HeaderExtension1 and HeaderExtension2;
    // the totals are patched by Finish.
    Begin(RecordType::EMR_HEADER);
    Rect({ 0, 0, -1, -1 });                 // Bounds, device units
    Rect({ 0, 0, 0, 0 });                   // Frame, 0.01 mm
    U32(0x464D4520);                        // RecordSignature " EMF"
    U32(0x00010000);                        // Version
    U32(0);                                 // Bytes
    U32(0);                                 // Records
    U16(0);                                 // Handles
    U16(0);                                 // Reserved
    U32(0);                                 // nDescription
    U32(0);                                 // offDescription
    U32(0);                                 // nPalEntries
    I32(device.pixels_cx);                  // Device
    I32(device.pixels_cy);
    I32(device.millimeters_cx);             // Millimeters
    I32(device.millimeters_cy);
    U32(0);                                 // cbPixelFormat
    U32(0);                                 // offPixelFormat
    U32(0);                                 // bOpenGL
    I32(micrometres(device.millimeters_cx)); // MicrometersX
    I32(micrometres(device.millimeters_cy)); // MicrometersY
    End();
}

EmfWriter& EmfWriter::Begin(RecordType type)
{
    if (m_open)
        End();
    m_record_start = m_bytes.size();
    m_open = true;
    U32(static_cast<std::uint32_t>(type));
    U32(0); // Size, set by End
    return *this;
}

EmfWriter& EmfWriter::U8(std::uint8_t v)
{
    m_bytes.push_back(v);
    return *this;
}

EmfWriter& EmfWriter::U16(std::uint16_t v)
{
    m_bytes.push_back(static_cast<std::uint8_t>(v));
    m_bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
}

EmfWriter& EmfWriter::U32(std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}

EmfWriter& EmfWriter::F32(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return U32(bits);
}

EmfWriter& EmfWriter::Bytes(std::span<const std::uint8_t> bytes)
{
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

EmfWriter& EmfWriter::Zeros(std::size_t n)
{
    m_bytes.insert(m_bytes.end(), n, 0);
    return *this;
}

std::size_t EmfWriter::RecordOffset() const { return m_open ? m_bytes.size() - m_record_start : 0; }

void EmfWriter::PatchU32(std::size_t offset, std::uint32_t v)
{
    if (m_open && m_record_start + offset + 4 <= m_bytes.size())
        put32_at(m_bytes, m_record_start + offset, v);
}

void EmfWriter::End()
{
    if (!m_open)
        return;
    while ((m_bytes.size() - m_record_start) % 4 != 0)
        m_bytes.push_back(0);
    std::size_t size = m_bytes.size() - m_record_start;
    if (size > UINT32_MAX)
        throw Error(ErrorCategory::Limit, "A metafile record is larger than 4 GB");
    put32_at(m_bytes, m_record_start + 4, static_cast<std::uint32_t>(size));
    m_open = false;
    ++m_records;
}

void EmfWriter::Record(RecordType type, std::initializer_list<std::int32_t> fields)
{
    Begin(type);
    for (std::int32_t f : fields)
        I32(f);
    End();
}

std::uint32_t EmfWriter::NewHandle()
{
    std::uint32_t handle;
    if (!m_free_handles.empty()) {
        handle = *m_free_handles.begin();
        m_free_handles.erase(m_free_handles.begin());
    } else {
        handle = m_next_handle++;
    }
    m_handle_high = std::max(m_handle_high, handle);
    return handle;
}

void EmfWriter::FreeHandle(std::uint32_t handle)
{
    if (handle > 0 && handle < m_next_handle)
        m_free_handles.insert(handle);
}

void EmfWriter::IncludeBounds(const RectL& r)
{
    RectL n { std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right), std::max(r.top, r.bottom) };
    if (!m_bounds) {
        m_bounds = n;
        return;
    }
    m_bounds->left = std::min(m_bounds->left, n.left);
    m_bounds->top = std::min(m_bounds->top, n.top);
    m_bounds->right = std::max(m_bounds->right, n.right);
    m_bounds->bottom = std::max(m_bounds->bottom, n.bottom);
}

std::vector<std::uint8_t> EmfWriter::Finish(const RectL& frame)
{
    // [MS-EMF] 2.3.4.1 EMR_EOF: no palette; SizeLast repeats the record's size.
    Begin(RecordType::EMR_EOF);
    U32(0);  // nPalEntries
    U32(16); // offPalEntries
    U32(20); // SizeLast
    End();
    if (m_bytes.size() > UINT32_MAX)
        throw Error(ErrorCategory::Limit, "The metafile is larger than 4 GB");
    RectL bounds = m_bounds.value_or(RectL { 0, 0, -1, -1 });
    put32_at(m_bytes, 8, static_cast<std::uint32_t>(bounds.left));
    put32_at(m_bytes, 12, static_cast<std::uint32_t>(bounds.top));
    put32_at(m_bytes, 16, static_cast<std::uint32_t>(bounds.right));
    put32_at(m_bytes, 20, static_cast<std::uint32_t>(bounds.bottom));
    put32_at(m_bytes, 24, static_cast<std::uint32_t>(frame.left));
    put32_at(m_bytes, 28, static_cast<std::uint32_t>(frame.top));
    put32_at(m_bytes, 32, static_cast<std::uint32_t>(frame.right));
    put32_at(m_bytes, 36, static_cast<std::uint32_t>(frame.bottom));
    put32_at(m_bytes, 48, static_cast<std::uint32_t>(m_bytes.size()));
    put32_at(m_bytes, 52, m_records);
    std::uint32_t handles = m_handle_high + 1;
    m_bytes[56] = static_cast<std::uint8_t>(std::min<std::uint32_t>(handles, 0xFFFF));
    m_bytes[57] = static_cast<std::uint8_t>(std::min<std::uint32_t>(handles, 0xFFFF) >> 8);
    static_assert(HeaderSize == 108);
    return std::move(m_bytes);
}

} // namespace glyphmill
