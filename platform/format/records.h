// Enhanced-metafile records: the type numbers, their names, and a bounds-checked
// view of one record ([MS-EMF] 2.3: a 32-bit type, a 32-bit size, then the fields).
#pragma once

#include "platform/io/byte_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glyphmill {

/// [MS-EMF] 2.1.1 RecordType enumeration.
enum class RecordType : std::uint32_t {
#define EMF_RECORD(name, number) name = number,
#include "platform/format/emf_record_types.def"
#undef EMF_RECORD
};

/// A set of record types, for a reader that looks at only some of them. Types from
/// 128 on (none is defined there) are always in: a reader skips only what it knows.
class RecordTypeSet {
public:
    constexpr RecordTypeSet() = default;
    constexpr RecordTypeSet(std::initializer_list<RecordType> types)
    {
        for (RecordType type : types) {
            const auto t = static_cast<std::uint32_t>(type);
            m_bits[t >> 6] |= std::uint64_t { 1 } << (t & 63);
        }
    }
    /// Every type.
    [[nodiscard]] static constexpr RecordTypeSet Every()
    {
        RecordTypeSet every;
        every.m_bits[0] = every.m_bits[1] = ~std::uint64_t { 0 };
        return every;
    }
    [[nodiscard]] constexpr bool Contains(std::uint32_t type) const
    {
        return type >= 128 || ((m_bits[type >> 6] >> (type & 63)) & 1) != 0;
    }
    [[nodiscard]] constexpr RecordTypeSet operator|(const RecordTypeSet& other) const
    {
        RecordTypeSet both;
        both.m_bits[0] = m_bits[0] | other.m_bits[0];
        both.m_bits[1] = m_bits[1] | other.m_bits[1];
        return both;
    }

private:
    std::uint64_t m_bits[2] {};
};

/// "EMR_EXTTEXTOUTW" and so on; "EMR_UNKNOWN(n)" for a number outside the table.
[[nodiscard]] std::string record_type_name(std::uint32_t type);

/// The BITMAPINFO and the bits of a DIB that a record carries.
struct DibSpans {
    std::span<const std::uint8_t> Header, Bits;
};

/// One record of an in-memory enhanced metafile. The view never reaches outside the
/// record: a field that does not fit reads as 0 (and `has` says so), so a handler
/// can never read into the next record or past the file.
class EmfRecord {
public:
    EmfRecord() = default;
    explicit EmfRecord(std::span<const std::uint8_t> bytes, std::size_t file_offset = 0)
        : m_data(bytes.data())
        , m_size(static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), UINT32_MAX)))
        , m_offset(static_cast<std::uint32_t>(std::min<std::size_t>(file_offset, UINT32_MAX)))
    {
    }

    [[nodiscard]] std::uint32_t type() const { return u32(0); }
    [[nodiscard]] RecordType record_type() const { return static_cast<RecordType>(type()); }
    [[nodiscard]] std::uint32_t size() const { return m_size; }
    [[nodiscard]] std::size_t file_offset() const { return m_offset; }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return { m_data, m_size }; }

    /// True when `n` bytes at `offset` lie inside the record.
    [[nodiscard]] bool has(std::size_t offset, std::size_t n) const { return offset <= m_size && n <= m_size - offset; }
    [[nodiscard]] std::uint8_t u8(std::size_t offset) const { return has(offset, 1) ? m_data[offset] : 0; }
    [[nodiscard]] std::uint16_t u16(std::size_t offset) const { return has(offset, 2) ? load_le16(m_data + offset) : 0; }
    [[nodiscard]] std::uint32_t u32(std::size_t offset) const { return has(offset, 4) ? load_le32(m_data + offset) : 0; }

    /// The little-endian value at `at`, which the caller has checked: one load where
    /// the machine is little-endian (the compiler does not always join byte loads).
    [[nodiscard]] static std::uint16_t load_le16(const std::uint8_t* at)
    {
        std::uint16_t v;
        __builtin_memcpy(&v, at, sizeof v);
        if constexpr (std::endian::native == std::endian::big)
            v = __builtin_bswap16(v);
        return v;
    }
    [[nodiscard]] static std::uint32_t load_le32(const std::uint8_t* at)
    {
        std::uint32_t v;
        __builtin_memcpy(&v, at, sizeof v);
        if constexpr (std::endian::native == std::endian::big)
            v = __builtin_bswap32(v);
        return v;
    }
    [[nodiscard]] std::int16_t i16(std::size_t offset) const { return static_cast<std::int16_t>(u16(offset)); }
    [[nodiscard]] std::int32_t i32(std::size_t offset) const { return static_cast<std::int32_t>(u32(offset)); }
    [[nodiscard]] float f32(std::size_t offset) const
    {
        std::uint32_t bits = u32(offset);
        float value;
        __builtin_memcpy(&value, &bits, sizeof value);
        return value;
    }
    /// `n` bytes at `offset`, or an empty span when they do not fit in the record.
    [[nodiscard]] std::span<const std::uint8_t> span(std::size_t offset, std::size_t n) const
    {
        return has(offset, n) ? bytes().subspan(offset, n) : std::span<const std::uint8_t> {};
    }
    /// The DIB named by the four fields at `fields_at` (offBmi, cbBmi, offBits, cbBits),
    /// or nothing when the declared sizes disagree: either range outside the record, or
    /// a header whose own size field is below the smallest BITMAPINFO (12 bytes) or
    /// above cbBmi. Every reader of a record's DIB goes through this, so none can trust
    /// one size and copy by another.
    [[nodiscard]] std::optional<DibSpans> dib(std::size_t fields_at) const;
    /// A reader over the whole record, positioned at `offset`.
    [[nodiscard]] ByteReader reader(std::size_t offset = 0) const
    {
        ByteReader r(bytes());
        r.seek(offset);
        return r;
    }

private:
    // 16 bytes, not a span and a 64-bit offset: a metafile of 10^6 records holds one of
    // these per record for the whole run. Files above 4 GiB 2 GiB are refused at
    // load (MaxInputFileSize), so both counts fit 32 bits.
    const std::uint8_t* m_data = nullptr;
    std::uint32_t m_size = 0;
    std::uint32_t m_offset = 0;
};

/// The fields of the EMF header record that the library uses ([MS-EMF] 2.2.9).
struct EmfHeaderInfo {
    std::int32_t bounds_left = 0, bounds_top = 0, bounds_right = 0, bounds_bottom = 0;
    std::int32_t frame_left = 0, frame_top = 0, frame_right = 0, frame_bottom = 0;
    std::uint32_t bytes = 0;
    std::uint32_t records = 0;
    std::uint16_t handles = 0;
    std::int32_t device_cx = 0, device_cy = 0;           // reference device, pixels
    std::int32_t millimeters_cx = 0, millimeters_cy = 0; // reference device, millimetres
};

/// Reads the header fields from the first record of an EMF.
[[nodiscard]] EmfHeaderInfo read_emf_header(const EmfRecord& header);

/// The records of validated EMF bytes in file order, found as they are walked: no
/// index is made, so a single pass over a large metafile costs nothing per record.
/// The bytes must have passed `validate_emf`; the walk stops after EMR_EOF or at a
/// record that does not fit.
class EmfRecordRange {
public:
    explicit EmfRecordRange(std::span<const std::uint8_t> emf)
        : m_emf(emf)
    {
    }

    class Iterator {
    public:
        Iterator(std::span<const std::uint8_t> emf, std::size_t pos)
            : m_emf(emf)
            , m_pos(pos)
        {
            settle();
        }
        [[nodiscard]] const EmfRecord& operator*() const { return m_record; }
        Iterator& operator++()
        {
            m_pos = m_record.type() == static_cast<std::uint32_t>(RecordType::EMR_EOF) ? m_emf.size()
                                                                                      : m_pos + m_record.size();
            settle();
            return *this;
        }
        bool operator==(const Iterator& other) const { return m_pos == other.m_pos; }

    private:
        // Every conversion walks every record through here: the size is read straight
        // from the bytes, with the same rules as the checked walk.
        void settle()
        {
            const std::size_t end = m_emf.size();
            if (m_pos > end || end - m_pos < 8) {
                m_pos = end;
                return;
            }
            const std::uint8_t* at = m_emf.data() + m_pos;
            const std::uint32_t size = EmfRecord::load_le32(at + 4);
            if (size < 8 || size > end - m_pos) {
                m_pos = end;
                return;
            }
            m_record = EmfRecord(std::span<const std::uint8_t>(at, size), m_pos);
        }

        std::span<const std::uint8_t> m_emf;
        std::size_t m_pos;
        EmfRecord m_record;
    };

    [[nodiscard]] Iterator begin() const { return { m_emf, 0 }; }
    [[nodiscard]] Iterator end() const { return { m_emf, m_emf.size() }; }

private:
    std::span<const std::uint8_t> m_emf;
};

/// Where and why an EMF record chain was refused.
struct RecordChainFault {
    std::size_t offset = 0;      // of the record (or field) that broke the rule
    std::optional<std::uint32_t> type; // the record's type, when it could be read
    std::string rule;            // the rule broken, in words
    /// "offset 0x34 (52), EMR_POLYGON: its size 6 is not a multiple of 4".
    [[nodiscard]] std::string Describe() const;
};

/// The one walk over an EMF record chain. Its rules: at least the 88 bytes of the
/// smallest header; the first record is EMR_HEADER with " EMF" at byte 40 and a size
/// of at least 88; every record has room for its type and size, a size of at least 8,
/// a multiple of 4, inside the data; the chain ends with EMR_EOF (bytes after it are
/// not part of the picture). `records` are views into `emf`, up to the fault if any.
/// With KeepRecords::No only the fault is found, and nothing is allocated per record.
struct EmfRecordChain {
    std::vector<EmfRecord> records;
    std::optional<RecordChainFault> fault;
    std::size_t count = 0; // the whole records walked, kept or not
};
enum class KeepRecords { Yes, No };
/// `behind`, when given, is told every few MiB that the bytes before its argument are
/// walked (a mapped file gives their pages back).
[[nodiscard]] EmfRecordChain walk_emf_records(std::span<const std::uint8_t> emf, KeepRecords keep = KeepRecords::Yes,
    const std::function<void(std::size_t)>& behind = {});

/// The first of the walk's rules, those of the header, checked alone: the fault, or
/// nothing when the header is sound.
[[nodiscard]] std::optional<RecordChainFault> emf_header_fault(std::span<const std::uint8_t> emf);

/// The records of an EMF whose header has passed `emf_header_fault`, in file order,
/// with the rest of the walk's rules checked on the way: a chain that is read once
/// is then checked by that reading, not by a walk of its own. `Next` gives null after
/// EMR_EOF or at the first record that breaks a rule; `Fault` then says which, in
/// the words `walk_emf_records` would use.
class CheckedRecordWalk {
public:
    explicit CheckedRecordWalk(std::span<const std::uint8_t> emf)
        : m_emf(emf)
    {
    }

    /// The next record of a type in `types`, the others passed over in one loop that
    /// reads only their type and size; `walked` counts every record, passed over or
    /// not. Null after EMR_EOF or at a broken record.
    [[nodiscard]] const EmfRecord* Next(const RecordTypeSet& types, std::uint64_t& walked)
    {
        const std::size_t end = m_emf.size();
        const std::uint8_t* data = m_emf.data();
        std::size_t pos = m_pos;
        while (!m_done) {
            if (end - pos < 8) [[unlikely]] {
                m_done = true;
                break;
            }
            const std::uint32_t type = EmfRecord::load_le32(data + pos);
            const std::uint32_t size = EmfRecord::load_le32(data + pos + 4);
            if (size < 8 || size % 4 != 0 || size > end - pos) [[unlikely]] {
                m_done = true;
                break;
            }
            ++walked;
            if (type == static_cast<std::uint32_t>(RecordType::EMR_EOF))
                m_done = m_whole = true;
            if (types.Contains(type)) {
                m_record = EmfRecord(std::span<const std::uint8_t>(data + pos, size), pos);
                m_pos = pos + size;
                return &m_record;
            }
            pos += size;
        }
        m_pos = pos;
        return nullptr;
    }
    /// Where the chain broke, once `Next` has given null; nothing for a whole chain.
    [[nodiscard]] std::optional<RecordChainFault> Fault() const;

private:
    std::span<const std::uint8_t> m_emf;
    std::size_t m_pos = 0;
    bool m_done = false;
    bool m_whole = false;
    EmfRecord m_record;
};

/// The records of a chain that `walk_emf_records` accepts (views into the bytes),
/// counted first so that the list is allocated once at its size.
[[nodiscard]] std::vector<EmfRecord> split_emf_records(std::span<const std::uint8_t> emf);

/// True when `walk_emf_records` finds no fault.
[[nodiscard]] bool validate_emf(std::span<const std::uint8_t> emf);

} // namespace glyphmill
