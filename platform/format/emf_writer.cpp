/*
 * Builds an enhanced metafile by assembling records in a growing buffer and handing that buffer to
 * a sink in large pieces. A position in the file is m_base (bytes already handed over) plus an
 * offset in the buffer, and Begin, the put functions and End all rely on that sum. A record that
 * outgrows the buffer switches the writer to direct sink writes until its End. The constructor
 * writes a provisional header; Finish appends the end record, flushes, then seeks back to fill in
 * the totals.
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
    // Widened to 64 bits before multiplying, so the product cannot overflow: 508 mm gives 508000,
    // while 3000000 mm would give 3000000000 and is held at 2147483647.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t { millimeters } * 1000, INT32_MIN, INT32_MAX));
}

} // namespace

EmfWriter::EmfWriter(Device device)
    : EmfWriter(nullptr, device)
{
}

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

// Reached when the buffer is too short or the record is already spilled. Begin can use the result
// unchecked, because a record of 8 bytes never passes the bound. Growing may move the buffer, so a
// pointer from an earlier call is no longer valid afterwards.
std::uint8_t* EmfWriter::room_slow(std::size_t n)
{
    if (m_spilled)
        return nullptr;
    // A record past the bound (a large bitmap) goes to the sink as it comes, with what
    // the buffer held before it; End patches its size in place.
    if (m_open && m_base + m_length - m_record_start + n > MaxBufferedRecord) {
        if (m_listener) {
            // Must come before the flush: it clears m_writes_taken, so the writer itself writes
            // the buffer, including the unfinished record that the listener is not given.
            settle(); // the buffer goes to the sink below, the whole of it
            // What the buffer holds before the open record is whole; the rest is not.
            const auto whole = static_cast<std::size_t>(m_record_start - m_base);
            if (whole > 0)
                m_listener->Records(std::span<const std::uint8_t>(m_buffer.data(), whole));
            m_listener->Spilled();
            m_listener = nullptr;
        }
        flush();
        m_spilled = true;
        return nullptr;
    }
    // The first call allocates FlushAt + 4096 = 266240 bytes. Since End flushes at 262144, runs of
    // small records seldom need more.
    m_buffer.resize(std::max({ m_buffer.size() * 2, m_length + n, FlushAt + 4096 }));
    std::uint8_t* at = m_buffer.data() + m_length;
    m_length += n;
    return at;
}

void EmfWriter::Listen(EmfRecordListener* listener)
{
    settle();
    m_listener = listener;
    m_writes_taken = listener && listener->TakeWrites(*m_out);
}

void EmfWriter::settle()
{
    if (!m_writes_taken)
        return;
    // Cleared before the call, so if Written throws, a later settle does not ask the listener
    // again.
    m_writes_taken = false;
    m_listener->Written();
}

void EmfWriter::flush()
{
    if (m_length > 0 && m_listener)
        m_listener->Records(std::span<const std::uint8_t>(m_buffer.data(), m_length));
    if (m_length > 0 && !m_writes_taken)
        m_out->Write(std::span<const std::uint8_t>(m_buffer.data(), m_length));
    // m_base advances even when the listener does the writing, since those bytes have their place
    // in the sink either way.
    m_base += m_length;
    m_length = 0;
}

void EmfWriter::put(std::span<const std::uint8_t> bytes)
{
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
    // Goes out in blocks of up to 64 bytes: 150 zeros become 64, 64 and 22.
    for (; n > 0; n -= std::min(n, sizeof zeros))
        put(std::span<const std::uint8_t>(zeros, std::min(n, sizeof zeros)));
    return *this;
}

std::size_t EmfWriter::RecordOffset() const { return m_open ? static_cast<std::size_t>(Size() - m_record_start) : 0; }

void EmfWriter::patch_u32(std::size_t at, std::uint32_t v)
{
    // A listener may still be writing to the sink, so it has to finish before the position is
    // moved. The old position is restored because a spilled record continues there and Size reads
    // it.
    settle();
    std::uint64_t end = m_out->Position();
    m_out->Seek(at);
    m_out->WriteU32(v);
    m_out->Seek(end);
}

void EmfWriter::set_record_u32(std::size_t offset, std::uint32_t v)
{
    if (m_spilled || m_record_start < m_base) {
        patch_u32(static_cast<std::size_t>(m_record_start + offset), v);
        return;
    }
    put_u32(m_buffer.data() + (m_record_start - m_base) + offset, v);
}

void EmfWriter::PatchU32(std::size_t offset, std::uint32_t v)
{
    // The whole field must already be written, otherwise the call does nothing: in a record of 10
    // bytes so far, offset 4 is accepted and offset 8 is ignored.
    if (m_open && m_record_start + offset + 4 <= Size())
        set_record_u32(offset, v);
}

void EmfWriter::end_slow()
{
    if (!m_open)
        return;
    static constexpr std::uint8_t zeros[4] = {};
    // A record of 18 bytes has a remainder of 2 and gets 2 zeros, making 20. The size is taken
    // after this, so it includes the padding.
    if (const std::size_t odd = (Size() - m_record_start) % 4)
        put(std::span<const std::uint8_t>(zeros, 4 - odd));
    std::size_t size = static_cast<std::size_t>(Size() - m_record_start);
    if (size > UINT32_MAX)
        throw Error(ErrorCategory::Limit, "A metafile record is larger than 4 GB");
    set_record_u32(4, static_cast<std::uint32_t>(size));
    if (m_spilled) {
        m_spilled = false;
        // The spill left the buffer empty and the later bytes bypassed it, so m_base catches up
        // with the sink before the next record is buffered.
        m_base = m_out->Position();
    }
    m_open = false;
    ++m_records;
    if (m_length >= FlushAt)
        flush();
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
        // The set is ordered, so its first element is the lowest. After 1, 2 and 3 are given out
        // and 2 is freed, 2 comes next, and m_handle_high stays 3.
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
    // Zero and handles not yet given out are ignored, and the set absorbs a handle freed twice.
    if (handle > 0 && handle < m_next_handle)
        m_free_handles.insert(handle);
}

std::vector<std::uint8_t> EmfWriter::Finish(const RectL& frame)
{
    // [MS-EMF] 2.3.4.1 EMR_EOF: no palette; SizeLast repeats the record's size.
    Begin(RecordType::EMR_EOF);
    U32(0);  // nPalEntries
    U32(16); // offPalEntries
    U32(20); // SizeLast
    End();
    // The records must all be in the sink before the header is patched there, hence the flush and
    // then the wait for the listener.
    flush();
    settle();
    if (Size() > UINT32_MAX)
        throw Error(ErrorCategory::Limit, "The metafile is larger than 4 GB");
    RectL bounds = m_bounds.value_or(RectL { 0, 0, -1, -1 });
    // Offsets count from the start of the file, with the header's type and size in the first 8
    // bytes: bounds at 8, frame at 24, byte total at 48, record count at 52, handles at 56.
    patch_u32(8, static_cast<std::uint32_t>(bounds.left));
    patch_u32(12, static_cast<std::uint32_t>(bounds.top));
    patch_u32(16, static_cast<std::uint32_t>(bounds.right));
    patch_u32(20, static_cast<std::uint32_t>(bounds.bottom));
    patch_u32(24, static_cast<std::uint32_t>(frame.left));
    patch_u32(28, static_cast<std::uint32_t>(frame.top));
    patch_u32(32, static_cast<std::uint32_t>(frame.right));
    patch_u32(36, static_cast<std::uint32_t>(frame.bottom));
    patch_u32(48, static_cast<std::uint32_t>(Size()));
    patch_u32(52, m_records);
    std::uint32_t handles = m_handle_high + 1;
    m_out->Seek(56);
    m_out->WriteU16(static_cast<std::uint16_t>(std::min<std::uint32_t>(handles, 0xFFFF)));
    static_assert(HeaderSize == 108);
    m_out->Seek(Size());
    return m_out == &m_memory ? m_memory.Take() : std::vector<std::uint8_t> {};
}

} // namespace glyphmill
