// Windows-metafile records: the type numbers, their names, the metafile header and
// a bounds-checked view of one record ([MS-WMF] 2.3: a 32-bit size in 16-bit words,
// a 16-bit function, then the parameters).
#pragma once

#include "platform/io/byte_reader.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace glyphmill {

/// [MS-WMF] 2.1.1.1 RecordType enumeration.
enum class WmfRecordType : std::uint16_t {
#define WMF_RECORD(name, number) name = number,
#include "platform/format/wmf_record_types.def"
#undef WMF_RECORD
};

/// "META_EXTTEXTOUT" and so on; "META_UNKNOWN(0x....)" for a number outside the table.
[[nodiscard]] std::string wmf_record_type_name(std::uint16_t function);

/// [MS-WMF] 2.1.1.17 MetafileEscapes: the escape that carries comments, among them
/// the chunks of an embedded enhanced metafile.
constexpr std::uint16_t MFCOMMENT = 0x000F;

/// One record of an in-memory WMF. Offsets are in bytes from the first parameter
/// (the byte after RecordFunction). A field that does not fit reads as 0 and `has`
/// says so, so a handler never reads into the next record or past the file.
class WmfRecord {
public:
    WmfRecord() = default;
    WmfRecord(std::span<const std::uint8_t> bytes, std::size_t file_offset)
        : m_bytes(bytes)
        , m_offset(file_offset)
    {
    }

    [[nodiscard]] std::uint16_t function() const { return raw_u16(4); }
    [[nodiscard]] WmfRecordType record_type() const { return static_cast<WmfRecordType>(function()); }
    /// The record's bytes: size, function and parameters.
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return m_bytes; }
    [[nodiscard]] std::size_t file_offset() const { return m_offset; }
    /// Bytes of parameters after the 6-byte record header.
    [[nodiscard]] std::size_t param_size() const { return m_bytes.size() < 6 ? 0 : m_bytes.size() - 6; }
    [[nodiscard]] std::span<const std::uint8_t> params() const
    {
        return m_bytes.size() < 6 ? std::span<const std::uint8_t> {} : m_bytes.subspan(6);
    }

    [[nodiscard]] bool has(std::size_t offset, std::size_t n) const
    {
        return offset <= param_size() && n <= param_size() - offset;
    }
    [[nodiscard]] std::uint8_t u8(std::size_t offset) const { return has(offset, 1) ? m_bytes[6 + offset] : 0; }
    [[nodiscard]] std::uint16_t u16(std::size_t offset) const { return has(offset, 2) ? raw_u16(6 + offset) : 0; }
    [[nodiscard]] std::int16_t i16(std::size_t offset) const { return static_cast<std::int16_t>(u16(offset)); }
    [[nodiscard]] std::uint32_t u32(std::size_t offset) const
    {
        return has(offset, 4) ? static_cast<std::uint32_t>(raw_u16(6 + offset)) | (static_cast<std::uint32_t>(raw_u16(8 + offset)) << 16)
                              : 0;
    }
    /// The parameter word `index` (0 = the first after RecordFunction).
    [[nodiscard]] std::int16_t word(std::size_t index) const { return i16(index * 2); }
    /// `n` parameter bytes at `offset`, or an empty span when they do not fit.
    [[nodiscard]] std::span<const std::uint8_t> span(std::size_t offset, std::size_t n) const
    {
        return has(offset, n) ? m_bytes.subspan(6 + offset, n) : std::span<const std::uint8_t> {};
    }
    /// A reader over the parameters, positioned at `offset`.
    [[nodiscard]] ByteReader reader(std::size_t offset = 0) const
    {
        ByteReader r(params());
        r.seek(offset);
        return r;
    }

private:
    [[nodiscard]] std::uint16_t raw_u16(std::size_t at) const
    {
        return at + 2 <= m_bytes.size() ? static_cast<std::uint16_t>(m_bytes[at] | (m_bytes[at + 1] << 8)) : 0;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_offset = 0;
};

/// [MS-WMF] 2.3.2.2 META_HEADER.
struct WmfHeader {
    std::uint16_t type = 0;        // 1 in memory, 2 on disk
    std::uint16_t header_size = 0; // in words, 9
    std::uint16_t version = 0;     // 0x0100 or 0x0300
    std::uint32_t size = 0;        // of the whole metafile, in words
    std::uint16_t objects = 0;     // the largest number of objects that exist at once
    std::uint32_t max_record = 0;  // the largest record, in words
};

/// The records of a WMF, framed: every record holds at least its 6-byte header and
/// lies inside the data. Framing stops at META_EOF, at the end of the data, or at the
/// first record whose size is below 3 words or runs past the data (`truncated`).
struct WmfRecords {
    WmfHeader header;
    std::vector<WmfRecord> records; // without META_EOF
    bool saw_eof = false;
    bool truncated = false;
};

/// The size of the placeable header that precedes META_HEADER in a placeable WMF.
constexpr std::size_t PlaceableHeaderSize = 22;

/// Frames the records of the WMF that starts at `wmf` (its META_HEADER, after any
/// placeable header). Empty when the metafile header itself is not valid: a type other
/// than 1 or 2, a header size other than 9 words, or fewer bytes than a header.
/// The header's own Size, MaxRecord and NumberOfObjects are reported but never
/// trusted: the data decides.
[[nodiscard]] std::optional<WmfRecords> frame_wmf_records(std::span<const std::uint8_t> wmf);

} // namespace glyphmill
