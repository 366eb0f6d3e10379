// Writing an enhanced metafile record by record ([MS-EMF] 2.3), with the header
// patched at the end: the converter of WMF input and the EMF recorder canvas both
// write through it.
#pragma once

#include "platform/format/records.h"
#include "platform/io/byte_sink.h"

#include <algorithm>
#include <bit>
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

/// Told of the records as the writer hands them to its sink: whole records in order,
/// the header (as first written, before Finish completes it) among them.
class EmfRecordListener {
public:
    virtual ~EmfRecordListener() = default;
    virtual void Records(std::span<const std::uint8_t> records) = 0;
    /// A record too large to buffer went to the sink in pieces: the listener is told
    /// no more.
    virtual void Spilled() = 0;
    /// Asked when it starts listening: true when the listener writes every piece it is
    /// handed into `sink` itself, in order (on a thread of its own), and the writer
    /// leaves those writes to it until `Written`.
    virtual bool TakeWrites(ByteSink& sink)
    {
        (void)sink;
        return false;
    }
    /// Before the writer uses its sink again: every piece taken is in it, or the
    /// write's error is thrown here. The listener takes no writes after it.
    virtual void Written() { }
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
    /// From now on `listener` sees every record, from the header on; null stops it.
    void Listen(EmfRecordListener* listener);
    /// nHandles as Finish will write it.
    [[nodiscard]] std::uint32_t Handles() const { return m_handle_high + 1; }

    EmfWriter& Begin(RecordType type)
    {
        if (m_open)
            End();
        m_record_start = m_base + m_length;
        m_open = true;
        std::uint8_t* at = room(8);
        put_u32(at, static_cast<std::uint32_t>(type));
        put_u32(at + 4, 0); // Size, set by End
        return *this;
    }
    EmfWriter& U8(std::uint8_t v)
    {
        put(std::span<const std::uint8_t>(&v, 1));
        return *this;
    }
    EmfWriter& U16(std::uint16_t v)
    {
        if (std::uint8_t* at = room(2)) {
            at[0] = static_cast<std::uint8_t>(v);
            at[1] = static_cast<std::uint8_t>(v >> 8);
        } else {
            m_out->WriteU16(v);
        }
        return *this;
    }
    EmfWriter& U32(std::uint32_t v)
    {
        if (std::uint8_t* at = room(4))
            put_u32(at, v);
        else
            m_out->WriteU32(v);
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
    void End()
    {
        // The common record: assembled in the buffer, a multiple of 4 bytes already.
        if (m_open && !m_spilled && (m_base + m_length - m_record_start) % 4 == 0) {
            const std::size_t size = static_cast<std::size_t>(m_base + m_length - m_record_start);
            put_u32(m_buffer.data() + (m_record_start - m_base) + 4, static_cast<std::uint32_t>(size));
            m_open = false;
            ++m_records;
            if (m_length >= FlushAt)
                flush();
            return;
        }
        end_slow();
    }

    /// Room for `count` whole records of `bytes` in all, which the caller fills, type
    /// and size fields included, before the next call: a few small records written at
    /// once, without a call per field. Null when they are too large to buffer; the
    /// caller then writes them with Begin and the put functions.
    [[nodiscard]] std::uint8_t* Records(std::size_t bytes, std::uint32_t count)
    {
        if (m_open)
            End();
        if (bytes > MaxBufferedRecord || bytes % 4 != 0)
            return nullptr;
        if (m_length >= FlushAt)
            flush();
        std::uint8_t* at = room(bytes);
        m_records += count;
        return at;
    }
    /// Little-endian 32-bit field at `at`, for the callers of Records.
    static void Put32(std::uint8_t* at, std::uint32_t v) { put_u32(at, v); }

    /// A record of 32-bit fields.
    void Record(RecordType type, std::initializer_list<std::int32_t> fields);

    /// The lowest free object handle (1 and up; 0 is the metafile itself).
    [[nodiscard]] std::uint32_t NewHandle();
    void FreeHandle(std::uint32_t handle);

    /// Grows the picture's bounds by a rectangle in device units, inclusive.
    void IncludeBounds(const RectL& r)
    {
        const RectL n { std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
            std::max(r.top, r.bottom) };
        if (!m_bounds) {
            m_bounds = n;
            return;
        }
        m_bounds->left = std::min(m_bounds->left, n.left);
        m_bounds->top = std::min(m_bounds->top, n.top);
        m_bounds->right = std::max(m_bounds->right, n.right);
        m_bounds->bottom = std::max(m_bounds->bottom, n.bottom);
    }

    [[nodiscard]] std::uint32_t RecordCount() const { return m_records; }
    [[nodiscard]] std::size_t Size() const
    {
        return static_cast<std::size_t>(m_spilled ? m_out->Position() : m_base + m_length);
    }

    /// Ends the metafile with EMR_EOF and patches the header. `frame` is in 0.01 mm.
    /// The bytes, for a writer into memory; empty for one into a sink.
    [[nodiscard]] std::vector<std::uint8_t> Finish(const RectL& frame);

private:
    EmfWriter(ByteSink* out, Device device);
    static void put_u32(std::uint8_t* at, std::uint32_t v)
    {
        if constexpr (std::endian::native == std::endian::little) {
            // One store: the compiler gathered the byte stores of neighbouring fields
            // into registers, put them on the stack and read them back whole, which the
            // store buffer cannot forward (a stall per few fields of every record).
            std::memcpy(at, &v, sizeof v);
        } else {
            at[0] = static_cast<std::uint8_t>(v);
            at[1] = static_cast<std::uint8_t>(v >> 8);
            at[2] = static_cast<std::uint8_t>(v >> 16);
            at[3] = static_cast<std::uint8_t>(v >> 24);
        }
    }
    void patch_u32(std::size_t at, std::uint32_t v);
    void put(std::span<const std::uint8_t> bytes);
    /// Where the next `n` bytes of the open record go; null when they go to the sink.
    [[nodiscard]] std::uint8_t* room(std::size_t n)
    {
        if (!m_spilled && m_length + n <= m_buffer.size()) {
            std::uint8_t* at = m_buffer.data() + m_length;
            m_length += n;
            return at;
        }
        return room_slow(n);
    }
    [[nodiscard]] std::uint8_t* room_slow(std::size_t n);
    void end_slow();
    void flush();
    void settle(); // the sink is the writer's own again
    void set_record_u32(std::size_t offset, std::uint32_t v);

    // Records are assembled in one buffer and handed to the sink in large pieces, one
    // write for many records instead of one per field; a record larger than the bound
    // is spilled to the sink as it comes.
    static constexpr std::size_t MaxBufferedRecord = std::size_t { 1 } << 20;
    static constexpr std::size_t FlushAt = std::size_t { 256 } << 10;

    Device m_device;
    MemorySink m_memory;
    ByteSink* m_out; // m_memory or the caller's sink
    std::vector<std::uint8_t> m_buffer; // its first m_length bytes follow the sink's
    std::size_t m_length = 0;
    std::uint64_t m_base = 0;         // where the buffer's bytes go in the sink
    std::uint64_t m_record_start = 0; // of the open record, in the sink
    bool m_spilled = false; // the open record went to the sink as it came
    bool m_open = false;
    std::uint32_t m_records = 0;
    std::set<std::uint32_t> m_free_handles; // below m_next_handle; 0 is the metafile
    std::uint32_t m_next_handle = 1;
    std::uint32_t m_handle_high = 0;
    std::optional<RectL> m_bounds;
    EmfRecordListener* m_listener = nullptr;
    bool m_writes_taken = false; // m_listener writes the pieces into m_out
};

} // namespace glyphmill
