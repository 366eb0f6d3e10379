// Writing an enhanced metafile record by record ([MS-EMF] 2.3), with the header
// patched at the end: the converter of WMF input and the EMF recorder canvas both
// write through it.
#pragma once

#include "platform/format/records.h"
#include "platform/io/byte_sink.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

namespace glyphmill {

/// A rectangle of 32-bit coordinates, as RECTL holds it.
struct RectL {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const RectL&) const = default;
};

/// Writes records into memory, or into a seekable sink that starts empty. Protocol: construct (the header record is written at
/// once, its totals left open), then for each record `Begin(type)`, its fields with
/// the put functions, and `End()` (which pads to 4 bytes and sets the size); the
/// one-call `Record` does all three. `Finish` appends EMR_EOF and patches the header:
/// the bounds (the union of what `IncludeBounds` was given, or 0, 0, -1, -1 when
/// nothing was), the frame, nBytes, nRecords and nHandles (one more than the largest
/// handle `NewHandle` gave out). A writer into memory owns its bytes until `Finish`
/// hands them over; one into a sink leaves them there. After `Finish` it must not be
/// used.
class EmfWriter {
public:
    /// The reference device: its size in pixels and millimetres, which fix the pixels
    /// per millimetre that readers use for the metric map modes and the frame.
    struct Device {
        std::int32_t pixels_cx = 0, pixels_cy = 0, millimeters_cx = 0, millimeters_cy = 0;
    };
    /// A 96 dpi screen: 1920 x 1440 pixels over 508 x 381 mm, exactly 96 / 25.4
    /// pixels per millimetre both ways.
    static constexpr Device Screen96 { 1920, 1440, 508, 381 };

    explicit EmfWriter(Device device = Screen96);
    explicit EmfWriter(ByteSink& out, Device device = Screen96);
    EmfWriter(const EmfWriter&) = delete; // m_out may point into the writer
    EmfWriter& operator=(const EmfWriter&) = delete;

    [[nodiscard]] const Device& ReferenceDevice() const { return m_device; }

    EmfWriter& Begin(RecordType type);
    EmfWriter& U8(std::uint8_t v)
    {
        put(std::span<const std::uint8_t>(&v, 1));
        return *this;
    }
    EmfWriter& U16(std::uint16_t v)
    {
        const std::uint8_t b[2] = { static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8) };
        if (std::uint8_t* at = room(2))
            std::memcpy(at, b, 2);
        else
            m_out->Write(b);
        return *this;
    }
    EmfWriter& U32(std::uint32_t v)
    {
        const std::uint8_t b[4] = { static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24) };
        if (std::uint8_t* at = room(4))
            std::memcpy(at, b, 4);
        else
            m_out->Write(b);
        return *this;
    }
    EmfWriter& I16(std::int16_t v) { return U16(static_cast<std::uint16_t>(v)); }
    EmfWriter& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
    EmfWriter& F32(float v);
    EmfWriter& Rect(const RectL& r) { return I32(r.left).I32(r.top).I32(r.right).I32(r.bottom); }
    EmfWriter& Bytes(std::span<const std::uint8_t> bytes);
    EmfWriter& Zeros(std::size_t n);
    /// Bytes written so far in the open record, from its type field: the offset the
    /// next field gets (for offBmi, offString and the like).
    [[nodiscard]] std::size_t RecordOffset() const;
    /// Overwrites a 32-bit field of the open record at `offset` from its start.
    void PatchU32(std::size_t offset, std::uint32_t v);
    void End();

    /// A record of 32-bit fields.
    void Record(RecordType type, std::initializer_list<std::int32_t> fields);

    /// The lowest free object handle (1 and up; 0 is the metafile itself).
    [[nodiscard]] std::uint32_t NewHandle();
    void FreeHandle(std::uint32_t handle);

    /// Grows the picture's bounds by a rectangle in device units, inclusive.
    void IncludeBounds(const RectL& device_rect);

    [[nodiscard]] std::uint32_t RecordCount() const { return m_records; }
    [[nodiscard]] std::size_t Size() const { return static_cast<std::size_t>(m_out->Position()) + m_record_length; }

    /// Ends the metafile with EMR_EOF and patches the header. `frame` is in 0.01 mm.
    /// The bytes, for a writer into memory; empty for one into a sink.
    [[nodiscard]] std::vector<std::uint8_t> Finish(const RectL& frame);

private:
    EmfWriter(ByteSink* out, Device device);
    void patch_u32(std::size_t at, std::uint32_t v);
    void put(std::span<const std::uint8_t> bytes);
    /// Where the next `n` bytes of the open record go; null when they go to the sink.
    [[nodiscard]] std::uint8_t* room(std::size_t n)
    {
        if (m_open && !m_spilled && m_record_length + n <= m_record.size()) {
            std::uint8_t* at = m_record.data() + m_record_length;
            m_record_length += n;
            return at;
        }
        return room_slow(n);
    }
    [[nodiscard]] std::uint8_t* room_slow(std::size_t n);
    void set_record_u32(std::size_t offset, std::uint32_t v);

    // The open record is assembled here and handed to the sink whole by End, one
    // write instead of one per field; a record larger than the bound is spilled.
    static constexpr std::size_t MaxBufferedRecord = std::size_t { 1 } << 20;

    Device m_device;
    MemorySink m_memory;
    ByteSink* m_out; // m_memory or the caller's sink
    std::size_t m_record_start = 0;
    std::vector<std::uint8_t> m_record; // its first m_record_length bytes are the record
    std::size_t m_record_length = 0;
    bool m_spilled = false; // the open record went to the sink as it came
    bool m_open = false;
    std::uint32_t m_records = 0;
    std::set<std::uint32_t> m_free_handles; // below m_next_handle; 0 is the metafile
    std::uint32_t m_next_handle = 1;
    std::uint32_t m_handle_high = 0;
    std::optional<RectL> m_bounds;
};

} // namespace glyphmill
