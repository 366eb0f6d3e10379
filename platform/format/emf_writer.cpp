/*
 * Writes an EMF file record by record into a caller's sink or an internal memory buffer. The
 * constructor writes the header with placeholder totals, Begin and the field writers build each
 * record, and End pads it, fills in its size and counts it. Small records are gathered in a buffer
 * and written whole, while large ones go to the sink as they arrive and are patched there. Finish
 * comes last: it adds the closing record and seeks back to fill in the header, so the sink must be
 * seekable and the header must start at position 0.
 */
#include "platform/format/emf_writer.h"

#include "platform/io/errors.h"

#include <algorithm>
#include <cstring>

namespace glyphmill {

namespace {

constexpr std::size_t HeaderSize = 108; // with both header extensions ([MS-EMF] 2.3.4.2)

// A device copied from a file may give any millimetres: the product saturates.
std::int32_t micrometres(std::int32_t millimeters)
{
    // Multiplies in 64 bits so the clamp sees the true product: 3000000 mm gives 3000000000,
    // stored as 2147483647.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t { millimeters } * 1000, INT32_MIN, INT32_MAX));
}

} // namespace

EmfWriter::EmfWriter(Device device)
    : EmfWriter(nullptr, device)
{
}

// The writer keeps a pointer to the sink, which must therefore outlive it.
EmfWriter::EmfWriter(ByteSink& out, Device device)
    : EmfWriter(&out, device)
{
}

EmfWriter::EmfWriter(ByteSink* out, Device device)
    : m_device(device)
    , m_out(out ? out : &m_memory)
{
    // [MS-EMF] 2.3.4.2 EMR_HEADER with Header, HeaderExtension1 and HeaderExtension2;
    // the totals are patched by Finish.
    Begin(RecordType::EMR_HEADER);
    // Right below left marks an empty rectangle; Finish writes the same value when no bounds were
    // included.
    Rect({ 0, 0, -1, -1 });                 // Bounds, device units
    Rect({ 0, 0, 0, 0 });                   // Frame, 0.01 mm
    U32(0x464D4520);                        // RecordSignature " EMF"
    U32(0x00010000);                        // Version
    // Finish patches by absolute offset, so the fields before this one must keep their order and
    // width: 8 bytes of type and size, 32 of rectangles, 4 of signature and 4 of version put Bytes
    // at 48.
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
    // Closes a record left open, so a caller may start the next one without calling End. This must
    // precede reading the position, which moves when the buffered record is written.
    if (m_open)
        End();
    m_record_start = static_cast<std::size_t>(m_out->Position());
    m_record_length = 0;
    m_spilled = false;
    m_open = true;
    U32(static_cast<std::uint32_t>(type));
    U32(0); // Size, set by End
    return *this;
}

// Returns space for n bytes in the record buffer, or null when the caller must write them to the
// sink itself.
std::uint8_t* EmfWriter::room_slow(std::size_t n)
{
    if (!m_open || m_spilled)
        return nullptr;
    // A record past the buffer's bound (a large bitmap) goes to the sink as it comes,
    // its size patched in place by End.
    if (m_record_length + n > MaxBufferedRecord) {
        // The bytes gathered so far go first to keep the record in order. Resetting the length
        // stops End from writing them again.
        m_out->Write(std::span<const std::uint8_t>(m_record.data(), m_record_length));
        m_record_length = 0;
        m_spilled = true;
        return nullptr;
    }
    // Doubling keeps repeated small appends cheap, and the other terms cover an empty buffer or
    // one large field: 256 full bytes plus 4 grow to 512.
    m_record.resize(std::max(m_record.size() * 2, std::max<std::size_t>(m_record_length + n, 256)));
    std::uint8_t* at = m_record.data() + m_record_length;
    m_record_length += n;
    return at;
}

void EmfWriter::put(std::span<const std::uint8_t> bytes)
{
    // An empty span may hold a null pointer, which memcpy must not be given.
    if (bytes.empty())
        return;
    if (std::uint8_t* at = room(bytes.size()))
        std::memcpy(at, bytes.data(), bytes.size());
    else
        m_out->Write(bytes);
}

EmfWriter& EmfWriter::F32(float v)
{
    std::uint32_t bits;
    // Copies the bit pattern; a cast would convert the value instead.
    std::memcpy(&bits, &v, sizeof bits);
    return U32(bits);
}

EmfWriter& EmfWriter::Bytes(std::span<const std::uint8_t> bytes)
{
    put(bytes);
    return *this;
}

EmfWriter& EmfWriter::Zeros(std::size_t n)
{
    static constexpr std::uint8_t zeros[64] = {};
    // Works in chunks of up to 64 bytes: 150 zeros go out as 64, 64 and 22.
    for (; n > 0; n -= std::min(n, sizeof zeros))
        put(std::span<const std::uint8_t>(zeros, std::min(n, sizeof zeros)));
    return *this;
}

std::size_t EmfWriter::RecordOffset() const { return m_open ? Size() - m_record_start : 0; }

void EmfWriter::patch_u32(std::size_t at, std::uint32_t v)
{
    // The end position is restored afterwards so that later writes append instead of overwriting
    // what follows the patched field.
    std::uint64_t end = m_out->Position();
    m_out->Seek(at);
    m_out->WriteU32(v);
    m_out->Seek(end);
}

void EmfWriter::set_record_u32(std::size_t offset, std::uint32_t v)
{
    // A spilled record already lies in the sink, so its offset is turned into a sink position;
    // otherwise the field is still in the buffer.
    if (m_spilled) {
        patch_u32(m_record_start + offset, v);
        return;
    }
    for (int i = 0; i < 4; ++i)
        m_record[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

void EmfWriter::PatchU32(std::size_t offset, std::uint32_t v)
{
    // Ignored unless a record is open and all four bytes of the field have been written. The
    // offset counts from the record's start, type and size included.
    if (m_open && m_record_start + offset + 4 <= Size())
        set_record_u32(offset, v);
}

void EmfWriter::End()
{
    if (!m_open)
        return;
    static constexpr std::uint8_t zeros[4] = {};
    // Records are aligned to 4 bytes, and the padding counts towards the size: 13 bytes get 3
    // zeros and are recorded as 16.
    if (const std::size_t odd = (Size() - m_record_start) % 4)
        put(std::span<const std::uint8_t>(zeros, 4 - odd));
    std::size_t size = Size() - m_record_start;
    if (size > UINT32_MAX)
        throw Error(ErrorCategory::Limit, "A metafile record is larger than 4 GB");
    // Has to come before the buffer is written, because for a buffered record it changes the
    // buffer.
    set_record_u32(4, static_cast<std::uint32_t>(size));
    // Zero for a spilled record, whose bytes are in the sink already.
    if (m_record_length > 0)
        m_out->Write(std::span<const std::uint8_t>(m_record.data(), m_record_length));
    m_record_length = 0;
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
    // Reusing freed handles before issuing new ones keeps down the handle count in the header.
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
    // Ignores 0 and numbers not yet issued, which NewHandle would otherwise hand out.
    if (handle > 0 && handle < m_next_handle)
        m_free_handles.insert(handle);
}

void EmfWriter::IncludeBounds(const RectL& r)
{
    // Corners may arrive in either order: 10, 20, 5, 8 becomes 5, 8, 10, 20.
    RectL n { std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right), std::max(r.top, r.bottom) };
    // The first rectangle is taken as it is; merging it with a default one would stretch the
    // bounds to the origin.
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
    if (Size() > UINT32_MAX)
        throw Error(ErrorCategory::Limit, "The metafile is larger than 4 GB");
    RectL bounds = m_bounds.value_or(RectL { 0, 0, -1, -1 });
    patch_u32(8, static_cast<std::uint32_t>(bounds.left));
    patch_u32(12, static_cast<std::uint32_t>(bounds.top));
    patch_u32(16, static_cast<std::uint32_t>(bounds.right));
    patch_u32(20, static_cast<std::uint32_t>(bounds.bottom));
    patch_u32(24, static_cast<std::uint32_t>(frame.left));
    patch_u32(28, static_cast<std::uint32_t>(frame.top));
    patch_u32(32, static_cast<std::uint32_t>(frame.right));
    patch_u32(36, static_cast<std::uint32_t>(frame.bottom));
    patch_u32(48, static_cast<std::uint32_t>(Size()));
    // End has counted every record by now, the header and the closing record among them.
    patch_u32(52, m_records);
    // Adds one for index 0, which EMF reserves for the metafile itself: a highest handle of 3
    // gives 4.
    std::uint32_t handles = m_handle_high + 1;
    // The handle count is 16 bits wide, so patch_u32 would overwrite the reserved field after it.
    m_out->Seek(56);
    m_out->WriteU16(static_cast<std::uint16_t>(std::min<std::uint32_t>(handles, 0xFFFF)));
    static_assert(HeaderSize == 108);
    m_out->Seek(Size());
    // With a caller's sink the result is empty, as the bytes are already there.
    return m_out == &m_memory ? m_memory.Take() : std::vector<std::uint8_t> {};
}

} // namespace glyphmill
